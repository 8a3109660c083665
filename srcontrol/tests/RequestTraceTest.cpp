// SPDX-License-Identifier: MIT
// The trace's writer on its own, with the answers of the write a file
// system may give put in through its seam, and the texts it writes read
// back as a strict JSON reader reads them.

#include "boards/interface/RequestTrace.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "boards/interface/ReadableText.h"
#include "srcontrol/tests/ControlFixture.h"
#include "srcontrol/tests/TraceReader.h"

namespace quorvane::sr::testing {
namespace {

using ::testing::HasSubstr;

// One answer of the stand-in write: bytes moved to the file (kAll for the
// whole rest), or a failure with its errno.
struct Answer {
  static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  std::size_t bytes = 0;
  int error = 0;
};
constexpr Answer Moves(std::size_t bytes) { return {bytes, 0}; }
constexpr Answer kAllOfIt{Answer::kAll, 0};
constexpr Answer kNothing{0, 0};
constexpr Answer Fails(int error) { return {0, error}; }

// What the stand-in write answers, in turn; once they are used up it moves
// nothing, for ever, as the file system that hung the program did.
std::vector<Answer> g_answers;
std::size_t g_calls = 0;

ssize_t ScriptedWrite(int fd, const void* data, std::size_t size) {
  const Answer answer = g_calls < g_answers.size() ? g_answers[g_calls] : kNothing;
  ++g_calls;
  if (answer.error) {
    errno = answer.error;
    return -1;
  }
  return ::write(fd, data, std::min(size, answer.bytes));
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    path_ = ::testing::TempDir() + "sr-writer-" + std::to_string(getpid()) + "-" + name + ".jsonl";
    std::filesystem::remove(path_);
    g_answers.clear();
    g_calls = 0;
  }
  void TearDown() override { std::filesystem::remove(path_); }

  std::string path_;
  Watchdog watchdog_{std::chrono::seconds(30)};
};

struct WriteCase {
  const char* name;
  std::vector<Answer> answers;  // for the second line
  bool stops;
  const char* said;  // on standard error, or "" for nothing
};

class WriteAnswers : public TraceFile, public ::testing::WithParamInterface<WriteCase> {};

// The first line goes through whole; the second meets the case's answers.
// A trace that stops keeps its whole lines only, and says why once.
TEST_P(WriteAnswers, EndInAWholeLineOrAStop) {
  const WriteCase& c = GetParam();
  g_answers = {kAllOfIt};
  g_answers.insert(g_answers.end(), c.answers.begin(), c.answers.end());
  auto trace = RequestTrace::Open(path_.c_str(), 1, ScriptedWrite);
  ASSERT_NE(trace, nullptr);
  trace->Write(trace->Line("create"));
  ::testing::internal::CaptureStderr();
  trace->Write(trace->Line("put").Field("name", "Req_op"));
  trace->Write(trace->Line("put").Field("name", "Req_device"));
  const std::string said = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(trace->Stopped(), c.stops);
  const std::string text = FileText(path_);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "a torn last line";
  const std::vector<Json> lines = ReadTrace(path_);
  if (c.stops) {
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_THAT(said, HasSubstr("QuorvaneSR: the request trace to " + path_ + " " + c.said));
  } else {
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[1]["name"].Text(), "Req_op");
    EXPECT_TRUE(said.empty()) << said;
  }
  // A stopped trace does not try again.
  EXPECT_LE(g_calls, g_answers.size() + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteAnswers,
    ::testing::Values(
        WriteCase{"WholeAtOnce", {kAllOfIt, kAllOfIt}, false, ""},
        WriteCase{"ShortWritesGoOn", {Moves(5), Moves(7), kAllOfIt, kAllOfIt}, false, ""},
        WriteCase{"NothingOnceIsAShortWrite", {kNothing, kAllOfIt, kAllOfIt}, false, ""},
        WriteCase{"NothingBetweenProgress", {Moves(4), kNothing, Moves(4), kNothing, kAllOfIt, kAllOfIt}, false, ""},
        WriteCase{"NothingTwiceStops", {kNothing, kNothing}, true, "stopped: its file takes no more bytes"},
        WriteCase{
            "ShortThenNothingStops", {Moves(9), kNothing, kNothing}, true, "stopped: its file takes no more bytes"},
        WriteCase{"NothingThenTheReason", {kNothing, Fails(ENOSPC)}, true, "stopped: No space left on device"},
        WriteCase{"ShortThenTheReason", {Moves(9), Fails(EIO)}, true, "stopped: Input/output error"}),
    RowName<WriteCase>);

struct TextCase {
  const char* name;
  std::string bytes;
  std::string readable;  // as ReadableUtf8 gives it, and as the trace's reader reads it back
};

class TraceTexts : public TraceFile, public ::testing::WithParamInterface<TextCase> {};

// Whatever the bytes of a text, its line is UTF-8 JSON and reads back as
// the readable text: well-formed UTF-8 as it is, every other byte \xHH.
TEST_P(TraceTexts, AreUtf8JsonThatReadsBackReadable) {
  const TextCase& c = GetParam();
  EXPECT_EQ(ReadableUtf8(c.bytes), c.readable);
  auto trace = RequestTrace::Open(path_.c_str(), 1);
  ASSERT_NE(trace, nullptr);
  const std::vector<std::string> list = {c.bytes, "x"};
  trace->Write(trace->Line(c.bytes).Field("file", std::string_view(c.bytes)).Texts("boards", list));
  const std::vector<Json> lines = ReadTrace(path_);
  ASSERT_EQ(lines.size(), 1u) << FileText(path_);
  EXPECT_EQ(lines[0]["kind"].Text(), c.readable);
  EXPECT_EQ(lines[0]["file"].Text(), c.readable);
  EXPECT_EQ(lines[0]["boards"][0].Text(), c.readable);
}

INSTANTIATE_TEST_SUITE_P(Bytes, TraceTexts,
                         ::testing::Values(TextCase{"Ascii", "/dev/comedi0", "/dev/comedi0"},
                                           TextCase{"WellFormedUtf8", "/dev/caf\xC3\xA9 \xF0\x9F\x98\x80",
                                                    "/dev/caf\xC3\xA9 \xF0\x9F\x98\x80"},
                                           TextCase{"Latin1Byte", "/dev/caf\xE9", "/dev/caf\\xe9"},
                                           TextCase{"StrayContinuation", "a\x80z", "a\\x80z"},
                                           TextCase{"TruncatedSequence", "a\xE2\x82z", "a\\xe2\\x82z"},
                                           TextCase{"TruncatedAtEnd", "a\xF0\x9F\x98", "a\\xf0\\x9f\\x98"},
                                           TextCase{"Overlong", "\xC0\xAF", "\\xc0\\xaf"},
                                           TextCase{"EncodedSurrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
                                           TextCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                                           TextCase{"BadByteBeforeGood", "\xFF\xC3\xA9", "\\xff\xC3\xA9"},
                                           TextCase{"ControlsAndQuotes", "\"a\\b\"\t\x01", "\"a\\b\"\t\x01"}),
                         RowName<TextCase>);

struct OpenCase {
  const char* name;
  // Makes what the trace's path meets in folder, and gives the path.
  std::string (*make)(const std::string& folder);
  bool opens;
};

class TraceOpens : public ::testing::TestWithParam<OpenCase> {
 protected:
  void SetUp() override {
    folder_ = ::testing::TempDir() + "sr-trace-opens.XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
};

// An open holds its folder and the file while it looks at them: whatever it
// finds, the trace's own descriptor is the only one left, and it goes with
// the trace.
TEST_P(TraceOpens, KeepNoDescriptorButTheTracesOwn) {
  const OpenCase& c = GetParam();
  const std::string path = c.make(folder_);
  const int before = OpenDescriptors();
  ::testing::internal::CaptureStderr();
  std::unique_ptr<RequestTrace> trace = RequestTrace::Open(path.c_str(), 1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(trace != nullptr, c.opens) << said;
  EXPECT_EQ(OpenDescriptors(), before + (c.opens ? 1 : 0));
  trace.reset();
  EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TraceOpens,
    ::testing::Values(
        OpenCase{"NewFile", [](const std::string& folder) { return folder + "/trace.jsonl"; }, true},
        OpenCase{"OwnLinkInAFolderOthersCanWrite",
                 [](const std::string& folder) {
                   EXPECT_EQ(chmod(folder.c_str(), 01777), 0);
                   EXPECT_EQ(symlink("target.jsonl", (folder + "/trace.jsonl").c_str()), 0);
                   return folder + "/trace.jsonl";
                 },
                 true},
        OpenCase{"Relative", [](const std::string&) { return std::string("sr-relative-trace.jsonl"); }, false},
        OpenCase{"MissingFolder", [](const std::string& folder) { return folder + "/none/trace.jsonl"; }, false},
        OpenCase{"Folder", [](const std::string& folder) { return folder + "/"; }, false},
        OpenCase{"FifoWithoutReader",
                 [](const std::string& folder) {
                   EXPECT_EQ(mkfifo((folder + "/trace.jsonl").c_str(), 0600), 0);
                   return folder + "/trace.jsonl";
                 },
                 false}),
    RowName<OpenCase>);

}  // namespace
}  // namespace quorvane::sr::testing
