// SPDX-License-Identifier: MIT
// The descriptor's owner closes what it holds exactly once, whichever way
// it lets go.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/com/UniqueFd.h"

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesWhatItHoldsWhenItGoesOrTakesAnother) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    com::unique_fd reader(fds[0]);
    com::unique_fd writer(fds[1]);
    EXPECT_TRUE(reader);
    reader.reset();
    EXPECT_FALSE(IsOpen(fds[0]));
    EXPECT_FALSE(reader);
    EXPECT_TRUE(IsOpen(fds[1]));
  }
  EXPECT_FALSE(IsOpen(fds[1]));
}

TEST(UniqueFdTest, AMoveHandsTheDescriptorOnAndReleaseGivesItUp) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  com::unique_fd first(fds[0]);
  com::unique_fd second = std::move(first);
  EXPECT_EQ(first.get(), -1);
  EXPECT_EQ(second.get(), fds[0]);
  com::unique_fd third(fds[1]);
  third = std::move(second);  // closes fds[1], takes fds[0]
  EXPECT_FALSE(IsOpen(fds[1]));
  EXPECT_EQ(third.get(), fds[0]);
  const int raw = third.release();
  EXPECT_FALSE(third);
  EXPECT_TRUE(IsOpen(raw));
  ::close(raw);
}

}  // namespace
