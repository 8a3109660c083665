// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>

#include "platform/com/MemoryStream.h"
#include "platform/com/tests/Support.h"

namespace {

// Exercises the in-memory IStream through its COM methods and compares the resulting bytes with
// MemoryStreamBytes. Each test makes its own stream, from a given block or empty, and reads,
// writes, seeks or resizes it. The stream keeps one position that Read, Write and Seek share, so
// the calls within a test depend on their order.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

LARGE_INTEGER Move(std::int64_t n) { return LARGE_INTEGER{n}; }

class MemoryStreamTest : public comtest::BalancedTest {};

TEST_F(MemoryStreamTest, ReadsWhatItWasGivenThenReportsTheShortRead) {
  const auto block = Bytes({1, 2, 3, 4, 5});
  auto stream = com::CreateMemoryStream(block);
  std::array<std::byte, 3> buffer{};
  ULONG read = 0;
  EXPECT_EQ(stream->Read(buffer.data(), 3, &read), S_OK);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(buffer[2], std::byte{3});
  // Two of the five bytes are left, so a request for three delivers 4 and 5 and answers S_FALSE. A
  // read at the end gives the same code with a count of 0, so the count, not the code, tells the
  // two apart.
  EXPECT_EQ(stream->Read(buffer.data(), 3, &read), S_FALSE);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(buffer[1], std::byte{5});
  EXPECT_EQ(stream->Read(buffer.data(), 3, &read), S_FALSE);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(stream->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
  EXPECT_EQ(com::MemoryStreamBytes(stream.get()), block);
}

TEST_F(MemoryStreamTest, SeeksFromEachOriginAndRefusesBadOnes) {
  auto stream = com::CreateMemoryStream(Bytes({1, 2, 3, 4}));
  struct Case {
    std::int64_t move;
    DWORD origin;
    HRESULT hr;
    std::uint64_t position;  // after the seek
  };
  // The rows run on one stream of four bytes, each starting where the last left off: 2, then
  // 2+1=3, then 4-1=3, then 4+10=14, since a position past the end is allowed. The four refused
  // moves (below zero, 14-15=-1, an unknown origin, an overflow of 4+INT64_MAX) must leave 14 in
  // place.
  const Case cases[] = {
      {2, STREAM_SEEK_SET, S_OK, 2},
      {1, STREAM_SEEK_CUR, S_OK, 3},
      {-1, STREAM_SEEK_END, S_OK, 3},
      {10, STREAM_SEEK_END, S_OK, 14},
      {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 14},
      {-15, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 14},
      {0, 7, STG_E_INVALIDFUNCTION, 14},
      {INT64_MAX, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 14},
      {0, STREAM_SEEK_SET, S_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.move << " from " << c.origin);
    ULARGE_INTEGER position{12345};
    EXPECT_EQ(stream->Seek(Move(c.move), c.origin, &position), c.hr);
    // A move of zero from the current position only reports it, which checks the position after
    // refused seeks too.
    ULARGE_INTEGER now{};
    ASSERT_EQ(stream->Seek(Move(0), STREAM_SEEK_CUR, &now), S_OK);
    EXPECT_EQ(now.QuadPart, c.position);
  }
}

TEST_F(MemoryStreamTest, WritesGrowTheBlockAndFillGapsWithZeros) {
  auto stream = com::CreateMemoryStream();
  const auto head = Bytes({9, 8});
  ULONG written = 0;
  ASSERT_EQ(stream->Write(head.data(), 2, &written), S_OK);
  EXPECT_EQ(written, 2u);
  // Seeking past the end does not grow the block; the write at 4 does, and bytes 2 and 3 become
  // zeros.
  ASSERT_EQ(stream->Seek(Move(4), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Write(head.data(), 1, nullptr), S_OK);
  EXPECT_EQ(com::MemoryStreamBytes(stream.get()), Bytes({9, 8, 0, 0, 9}));
  ASSERT_EQ(stream->Seek(Move(1), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Write(head.data(), 1, nullptr), S_OK);  // overwrites in place
  EXPECT_EQ(com::MemoryStreamBytes(stream.get()), Bytes({9, 9, 0, 0, 9}));
  EXPECT_EQ(stream->Write(nullptr, 1, &written), STG_E_INVALIDPOINTER);
  EXPECT_EQ(written, 0u);
}

TEST_F(MemoryStreamTest, SetSizeCutsAndExtends) {
  auto stream = com::CreateMemoryStream(Bytes({1, 2, 3}));
  ASSERT_EQ(stream->SetSize(ULARGE_INTEGER{1}), S_OK);
  EXPECT_EQ(com::MemoryStreamBytes(stream.get()), Bytes({1}));
  ASSERT_EQ(stream->SetSize(ULARGE_INTEGER{3}), S_OK);
  // The bytes cut off by the first SetSize do not come back: the extension is zeros, not the old 2
  // and 3.
  EXPECT_EQ(com::MemoryStreamBytes(stream.get()), Bytes({1, 0, 0}));
  EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{UINT64_MAX}), STG_E_MEDIUMFULL);
}

TEST_F(MemoryStreamTest, AnswersItsInterfacesAndOnlyItsOwnBytes) {
  auto stream = com::CreateMemoryStream(Bytes({1}));
  EXPECT_TRUE(stream.try_query<ISequentialStream>());
  EXPECT_FALSE(stream.try_query<IDispatch>());
  EXPECT_TRUE(com::MemoryStreamBytes(nullptr).empty());
}

}  // namespace
