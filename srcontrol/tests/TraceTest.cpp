// SPDX-License-Identifier: MIT
// The request trace of a whole session, as an end-to-end test or a
// programmer reads it: one JSON object per line, in the order things happened.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/com/MemoryStream.h"
#include "platform/com/SafeArray.h"
#include "srcontrol/tests/ControlFixture.h"
#include "srcontrol/tests/TraceReader.h"

namespace quorvane::sr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs controls with the request trace switched on and reads the file back as JSON, or checks what
// standard error says when there is no trace. The fixture points QUORVANE_SR_TRACE at a file of
// its own for each test; Steps and Find then pick one object's lines out of the parsed whole. The
// first tests cover a normal session, failed calls, escaping and release during a task. The later
// ones make the trace fail to open or stop midway through paths, links, pipes, a size limit and a
// FIFO, and check that requests still succeed. Those that replace the path do so before they
// create the control concerned.
class TraceTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes that run at the same time from sharing a file.
    path_ = ::testing::TempDir() + "sr-trace-" + info->name() + "-" + std::to_string(getpid()) + ".jsonl";
    // A leftover from an earlier process with the same id would otherwise mix its lines with this
    // test's.
    std::filesystem::remove(path_);
    env_.emplace("QUORVANE_SR_TRACE", path_.c_str());
  }
  void TearDown() override {
    ControlTest::TearDown();
    // The variable stays set during the fixture's own teardown and is put back before the file is
    // removed.
    env_.reset();
    std::filesystem::remove(path_);
  }

  // Lines of one object, as "kind name" (or "kind what" for tasks).
  static std::vector<std::string> Steps(const std::vector<Json>& lines, long long obj) {
    std::vector<std::string> steps;
    for (const Json& line : lines) {
      // Controls in one process share a trace, so lines of other objects are passed over.
      if (line["obj"].Integer() != obj) continue;
      std::string step = line["kind"].Text();
      if (line.Has("name")) step += " " + line["name"].Text();
      if (line.Has("what")) step += " " + line["what"].Text();
      steps.push_back(step);
    }
    return steps;
  }

  // Finds the line of that kind whose name, or "what" for tasks, matches; nth counts the matches
  // from 0. The result refers into lines, so the vector must outlive it, and a temporary must not
  // be passed.
  static const Json& Find(const std::vector<Json>& lines, long long obj, const std::string& kind,
                          const std::string& name, int nth = 0) {
    for (const Json& line : lines) {
      if (line["obj"].Integer() != obj || line["kind"].Text() != kind) continue;
      const std::string key = line.Has("name") ? "name" : "what";
      // The count goes down only once all else matches, thanks to the short circuit. With nth = 1
      // the first match sees 1 and lowers it, and the second sees 0 and is returned.
      if (line.Has(key) && line[key].Text() == name && nth-- == 0) return line;
    }
    ADD_FAILURE() << "no " << kind << " " << name;
    // Static, so the reference stays good after the return. It has no fields, so a caller that
    // looks one up gets an exception from at() and the test ends there, with the failure above
    // already recorded.
    static const Json none{Json::Object{}};
    return none;
  }

  std::string path_;

 private:
  std::optional<ScopedEnv> env_;
};

// What a program's window does with its two controls, from activation to release.
TEST_F(TraceTest, WholeSessionReadsAsTheRequestsSent) {
  // Declarators are initialised from left to right, so di is created first; the object numbers
  // worked out from the trace below depend on it.
  com::ComPtr<IDispatch> di = Create(), ai = Create();
  // The saved state given to both controls. The trace must show these same 17 bytes in hexadecimal
  // on both load lines.
  const std::vector<std::byte> block = {
      std::byte{0x00}, std::byte{0x00}, std::byte{0x04}, std::byte{0x00}, std::byte{0xE5}, std::byte{0x02},
      std::byte{0x00}, std::byte{0x00}, std::byte{0xE5}, std::byte{0x02}, std::byte{0x00}, std::byte{0x00},
      std::byte{0x40}, std::byte{0x00}, std::byte{0x00}, std::byte{0x00}, std::byte{0x01}};
  for (IDispatch* object : {di.get(), ai.get()})
    ASSERT_EQ(com::ComPtr<IDispatch>(object).query<IPersistStreamInit>()->Load(com::CreateMemoryStream(block).get()),
              S_OK);
  const auto sink = RecordingSink::Make(&clock_);
  // Just the analog control has a sink, so no event line is expected for the digital one.
  Advise(ai.get(), sink.get());

  WriteInitialise(0, u"qmb6080s", di.get());
  ASSERT_EQ(Refresh(di.get()), 0);
  // The name and device are read from one control and written to the other, which is why the
  // expected steps of di have two gets after its first Refresh.
  PutText(dispid::Req_DLL_name, com::FromUtf8(GetText(dispid::Req_DLL_name, di.get())), ai.get());
  PutI2(dispid::Req_device, static_cast<SHORT>(GetInteger(dispid::Req_device, di.get())), ai.get());

  WriteDigitalRead(di.get());
  ASSERT_EQ(Refresh(di.get()), 0);
  EXPECT_EQ(GetInteger(dispid::Res_Sta_ioValue, di.get()), 165);

  WritePacedStart(ai.get());
  ASSERT_EQ(Refresh(ai.get()), 0);
  // The copy is made from inside the event handler, as a program would do it. The event's line is
  // written when the handler has returned, so the copy comes before it in the trace.
  sink->onEvent = [&] {
    com::unique_variant array;
    array->vt = VT_ARRAY | VT_R4;
    // 101 elements with lower bound 0 run from 0 to 100, the bounds checked in the trace below;
    // 100 of them are filled.
    array->parray = SafeArrayCreateVector(VT_R4, 0, 101);
    LONG result = -1;
    EXPECT_EQ(CopyBuffer(sink->calls.back().values[4], 0, 100, *array.get(), 4, 0, 0, &result, nullptr, ai.get()),
              S_OK);
  };
  // 100 samples at 10 ms each take exactly one second, so the task ends and its event arrives
  // within this step.
  Elapse(1s);
  ASSERT_EQ(sink->calls.size(), 1u);

  // The task is over by now, so this stop finds nothing running and still succeeds.
  PutI4(dispid::Req_op, 1, ai.get());
  Refresh(ai.get());
  PutText(dispid::Req_DLL_name, u"", ai.get());
  PutText(dispid::Req_DLL_name, u"", di.get());
  // Both controls are released before the file is read; otherwise their destroy lines would be
  // missing.
  di = nullptr;
  ai = nullptr;

  const std::vector<Json> lines = ReadTrace(path_);
  ASSERT_FALSE(lines.empty());
  // Taken from the trace and not assumed to be 1, since other tests in the same process may have
  // created controls before. The two were created one after the other, so their numbers are
  // neighbours.
  const long long diObj = lines.front()["obj"].Integer();
  const long long aiObj = diObj + 1;

  // The get of Res_result after each Refresh comes from the fixture's Refresh, which reads the
  // code back. A change to the order of writes in the fixture's helpers shows up here.
  const std::vector<std::string> diSteps = {"create",
                                            "load",
                                            "put Req_DLL_name",
                                            "put Req_device",
                                            "put Req_subsystem",
                                            "put Req_mode",
                                            "put Req_op",
                                            "call Refresh",
                                            "get Res_result",
                                            "get Req_DLL_name",
                                            "get Req_device",
                                            "put Req_op",
                                            "put Req_subsystem",
                                            "put Req_mode",
                                            "put Evt_Tim_type",
                                            "put Evt_Str_type",
                                            "put Evt_Stp_type",
                                            "put Sel_chan_N",
                                            "put Sel_chan_start",
                                            "put Sel_chan_startGainCode",
                                            "put Sel_buf_N",
                                            "put Sel_chan_format",
                                            "call Refresh",
                                            "get Res_result",
                                            "get Res_Sta_ioValue",
                                            "put Req_DLL_name",
                                            "destroy"};
  EXPECT_THAT(Steps(lines, diObj), ElementsAreArray(diSteps));
  // A call's line is written when the call returns, so the task start that Refresh brings about
  // stands before the Refresh line itself. The conversion calls stand just before the puts that
  // use their results.
  const std::vector<std::string> aiSteps = {"create",
                                            "load",
                                            "put Req_DLL_name",
                                            "put Req_device",
                                            "put Req_op",
                                            "put Req_subsystem",
                                            "put Req_mode",
                                            "put Evt_Tim_type",
                                            "put Evt_Tim_rateChannel",
                                            "put Evt_Tim_rateMode",
                                            "put Evt_Tim_rateClock",
                                            "call ConvertPeriodToTicks",
                                            "put Evt_Tim_ratePeriod",
                                            "put Evt_Tim_rateGate",
                                            "put Evt_Str_type",
                                            "put Evt_Stp_type",
                                            "put Sel_chan_N",
                                            "put Sel_chan_start",
                                            "call ConvertGainToCode",
                                            "put Sel_chan_startGainCode",
                                            "put Sel_buf_N",
                                            "put Sel_buf_samples",
                                            "put Sel_buf_notify",
                                            "put Sel_chan_format",
                                            "task start",
                                            "call Refresh",
                                            "get Res_result",
                                            "task end",
                                            "call CopyBufferToArray",
                                            "event OnBufferFilled",
                                            "put Req_op",
                                            "call Refresh",
                                            "get Res_result",
                                            "put Req_DLL_name",
                                            "destroy"};
  EXPECT_THAT(Steps(lines, aiObj), ElementsAreArray(aiSteps));

  const Json& first = lines.front();
  EXPECT_EQ(first["kind"].Text(), "create");
  // Times count from the first line, in microseconds.
  EXPECT_EQ(first["t_us"].Integer(), 0);
  EXPECT_EQ(first["di"].Integer(), 165);
  ASSERT_EQ(first["devices"].Items().size(), 1u);
  EXPECT_EQ(first["devices"][0].Integer(), 0);

  // Checks the load lines of both controls; that each has one follows from the step lists above.
  for (const Json& line : lines) {
    if (line["kind"].Text() != "load") continue;
    EXPECT_EQ(line["bytes"].Text(), "00 00 04 00 E5 02 00 00 E5 02 00 00 40 00 00 00 01");
    EXPECT_EQ(line["hr"].Integer(), 0);
  }

  const Json& name = Find(lines, diObj, "put", "Req_DLL_name");
  EXPECT_EQ(name["dispid"].Integer(), dispid::Req_DLL_name);
  EXPECT_EQ(name["hr"].Integer(), 0);
  ASSERT_EQ(name["args"].Items().size(), 1u);
  EXPECT_EQ(name["args"][0]["vt"].Integer(), VT_BSTR);
  EXPECT_EQ(name["args"][0]["value"].Text(), "qmb6080s");

  const Json& device = Find(lines, diObj, "put", "Req_device");
  EXPECT_EQ(device["args"][0]["vt"].Integer(), VT_I2);
  EXPECT_EQ(device["args"][0]["value"].Integer(), 0);

  const Json& init = Find(lines, diObj, "call", "Refresh", 0);
  // -550 is the standard DISPID_REFRESH of OLE controls, not a number of this control's own.
  EXPECT_EQ(init["dispid"].Integer(), -550);
  EXPECT_EQ(init["result"].Integer(), 0);
  EXPECT_EQ(init["message"].Text(), "Board 0 initialized");
  EXPECT_THAT(init["args"].Items(), ::testing::IsEmpty());

  const Json& read = Find(lines, diObj, "call", "Refresh", 1);
  EXPECT_EQ(read["message"].Text(), "DI port 0 read: 165");
  const Json& value = Find(lines, diObj, "get", "Res_Sta_ioValue");
  EXPECT_EQ(value["value"]["vt"].Integer(), VT_I4);
  EXPECT_EQ(value["value"]["value"].Integer(), 165);

  const Json& ticks = Find(lines, aiObj, "call", "ConvertPeriodToTicks");
  EXPECT_EQ(ticks["args"][0]["vt"].Integer(), VT_I2);
  EXPECT_EQ(ticks["args"][0]["value"].Integer(), 253);
  EXPECT_EQ(ticks["args"][1]["vt"].Integer(), VT_R4);
  // The argument went out as a 32-bit float, so the parsed double is narrowed before the
  // comparison; as a double it need not equal 0.01.
  EXPECT_FLOAT_EQ(static_cast<float>(ticks["args"][1]["value"].Number()), 0.01f);
  EXPECT_EQ(ticks["value"]["value"].Integer(), 10000);

  const Json& start = Find(lines, aiObj, "task", "start");
  EXPECT_EQ(start["task"].Integer(), 1);
  EXPECT_EQ(start["samples"].Integer(), 100);
  EXPECT_EQ(start["period_ticks"].Integer(), 10000);
  EXPECT_EQ(start["gain_code"].Integer(), 4);
  // 100 samples * 10000 ticks = 1000000 ticks, and a tick is one microsecond.
  EXPECT_EQ(start["due_us"].Integer() - start["t_us"].Integer(), 1000000);
  const Json& end = Find(lines, aiObj, "task", "end");
  // The end carries the time it was due, not a later one at which it was noticed.
  EXPECT_EQ(end["t_us"].Integer(), start["due_us"].Integer());

  const Json& copy = Find(lines, aiObj, "call", "CopyBufferToArray");
  ASSERT_EQ(copy["args"].Items().size(), 7u);
  // The array travels inside a VARIANT passed by reference, so the trace nests: the argument's
  // value is itself a type and a value, and the innermost value holds the bounds.
  EXPECT_EQ(copy["args"][3]["vt"].Integer(), VT_VARIANT | VT_BYREF);
  EXPECT_EQ(copy["args"][3]["value"]["vt"].Integer(), VT_ARRAY | VT_R4);
  EXPECT_EQ(copy["args"][3]["value"]["value"]["lbound"].Integer(), 0);
  EXPECT_EQ(copy["args"][3]["value"]["value"]["ubound"].Integer(), 100);
  EXPECT_EQ(copy["result"].Integer(), 0);
  EXPECT_EQ(copy["value"]["value"].Integer(), 0);

  const Json& event = Find(lines, aiObj, "event", "OnBufferFilled");
  EXPECT_EQ(event["dispid"].Integer(), 1);
  EXPECT_EQ(event["t_us"].Integer(), start["due_us"].Integer());
  EXPECT_TRUE(event["taken"].Bool());
  EXPECT_EQ(event["hr"].Integer(), 0);
  std::vector<long long> types, values;
  for (const Json& arg : event["args"].Items()) {
    types.push_back(arg["vt"].Integer());
    values.push_back(arg["value"].Integer());
  }
  // The event passes all five arguments as references to 16-bit integers, and the trace shows the
  // numbers they refer to.
  constexpr long long kShortRef = VT_I2 | VT_BYREF;
  EXPECT_THAT(types, ElementsAre(kShortRef, kShortRef, kShortRef, kShortRef, kShortRef));
  EXPECT_THAT(values, ElementsAre(1, 0, 1, 3, 0));

  // Index 1 is the second Refresh of this control, the one that asked for the stop.
  const Json& release = Find(lines, aiObj, "call", "Refresh", 1);
  EXPECT_EQ(release["result"].Integer(), 0);
  EXPECT_EQ(release["message"].Text(), "No task running");
  const Json& unload = Find(lines, aiObj, "put", "Req_DLL_name", 1);
  // The empty name goes out as a null BSTR, and the trace tells it from "".
  EXPECT_TRUE(unload["args"][0]["value"].IsNull());
}

TEST_F(TraceTest, FailedCallsShowTheirCodeAndReason) {
  com::unique_variant value;
  EXPECT_EQ(com::GetProperty(control(), 999, value.get()), DISP_E_MEMBERNOTFOUND);
  VARIANT gain[] = {com::MakeVariantR4(3.0f)};
  EXPECT_EQ(com::InvokeMethod(control(), dispid::ConvertGainToCode, gain, value.get()), DISP_E_EXCEPTION);
  // 70000 does not fit a 16-bit property, whose largest value is 32767, so the conversion fails
  // before anything is stored.
  EXPECT_EQ(com::PutProperty(control(), dispid::Req_device, com::MakeVariantI4(70000)), DISP_E_OVERFLOW);

  const std::vector<Json> lines = ReadTrace(path_);
  // The create line and one line for each of the three failed calls.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1]["kind"].Text(), "get");
  EXPECT_EQ(lines[1]["dispid"].Integer(), 999);
  // 999 belongs to no member, so there is a number to show but no name.
  EXPECT_TRUE(lines[1]["name"].IsNull());
  EXPECT_EQ(lines[1]["hr"].Integer(), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(lines[2]["hr"].Integer(), DISP_E_EXCEPTION);
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(lines[2]["error"].Text().rfind("The board has no gain of 3", 0), 0u);
  EXPECT_FALSE(lines[2].Has("value"));
  EXPECT_EQ(lines[3]["hr"].Integer(), DISP_E_OVERFLOW);
  // The argument is traced as the caller sent it, not as the property would have held it.
  EXPECT_EQ(lines[3]["args"][0]["value"].Integer(), 70000);
}

TEST_F(TraceTest, TextsAreEscaped) {
  // The newline matters most: written raw, it would split one trace line into two, and neither
  // half would parse.
  const std::string awkward = "a \"quoted\"\tname\\with\nbreaks";
  PutText(dispid::Req_DLL_name, com::FromUtf8(awkward));
  WriteInitialise(0, com::FromUtf8(awkward));
  Refresh();
  const std::vector<Json> lines = ReadTrace(path_);
  const Json& put = Find(lines, lines.front()["obj"].Integer(), "put", "Req_DLL_name");
  EXPECT_EQ(put["args"][0]["value"].Text(), awkward);
  const Json& refresh = Find(lines, lines.front()["obj"].Integer(), "call", "Refresh");
  // The name comes back inside the message, with quotes of its own around it, so both places must
  // escape it.
  EXPECT_EQ(refresh["message"].Text(), "Unknown driver \"" + awkward + "\": the only driver is \"qmb6080s\"");
}

TEST_F(TraceTest, ReleaseDuringTaskIsTracedAsStop) {
  com::ComPtr<IDispatch> object = Create();
  StartAcquisition(object.get());
  // Releases the control before the task is due; a finished task would leave an "end" line and no
  // "stop".
  Elapse(500ms);
  object = nullptr;
  const std::vector<Json> lines = ReadTrace(path_);
  const long long obj = lines.front()["obj"].Integer();
  const Json& stop = Find(lines, obj, "task", "stop");
  EXPECT_EQ(stop["why"].Text(), "release");
  EXPECT_EQ(stop["task"].Integer(), 1);
  EXPECT_EQ(stop["t_us"].Integer(), 500000);
  // The stop must come before destroy, which closes the object's part of the trace.
  EXPECT_EQ(Steps(lines, obj).back(), "destroy");
}

// Each row names the trace either in the environment or in the settings file, never in both.
struct UnopenedCase {
  const char* name;
  const char* variable;  // QUORVANE_SR_TRACE, or nullptr
  const char* file;      // the settings file, or nullptr
  const char* path;      // the trace's path, as said
  const char* why;
};

class UnopenedTrace : public TraceTest, public ::testing::WithParamInterface<UnopenedCase> {};

// No trace, requests as ever, and standard error says once why the trace
// is off: a user who asked for one would otherwise look for a file that
// never comes.
TEST_P(UnopenedTrace, SaysWhyOnceAndChangesNothingElse) {
  const UnopenedCase& c = GetParam();
  // Where a relative path would lead if it were accepted. It is removed beforehand so that a
  // leftover cannot fail the check below, and again afterwards.
  const std::filesystem::path relative = std::filesystem::current_path() / "sr-relative-trace.jsonl";
  std::filesystem::remove(relative);
  // Replaces the path the fixture set. In the row that uses the settings file the pointer is null,
  // so that the fixture's path does not stand in the way of the file's.
  ScopedEnv trace("QUORVANE_SR_TRACE", c.variable);
  if (c.file) WriteSettingsFile(c.file);
  ::testing::internal::CaptureStderr();
  WriteInitialise(0);
  EXPECT_EQ(Refresh(), 0);
  // A second control in the same process must not repeat the message.
  com::ComPtr<IDispatch> second = Create();
  WriteInitialise(0, u"qmb6080s", second.get());
  EXPECT_EQ(Refresh(second.get()), 0);
  const std::string said = ::testing::internal::GetCapturedStderr();

  const std::string line = std::string("QuorvaneSR: trace ") + c.path + " not opened: " + c.why + "\n";
  // Equality, not a search: a second message or any other output would fail it.
  EXPECT_EQ(said, line);
  EXPECT_FALSE(std::filesystem::exists(relative)) << "a trace relative to the working folder";
  std::filesystem::remove(relative);
  // The missing folder must not have been created to make room for the trace.
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnopenedTrace,
    ::testing::Values(UnopenedCase{"MissingFolder", "/nonexistent-folder/for/a/trace.jsonl", nullptr,
                                   "/nonexistent-folder/for/a/trace.jsonl", "No such file or directory"},
                      UnopenedCase{"Folder", "/tmp/", nullptr, "/tmp/", "Is a directory"},
                      UnopenedCase{"RelativeInTheEnvironment", "sr-relative-trace.jsonl", nullptr,
                                   "sr-relative-trace.jsonl", "it is not an absolute path"},
                      UnopenedCase{"RelativeInTheFile", nullptr, "trace = sr-relative-trace.jsonl\n",
                                   "sr-relative-trace.jsonl", "it is not an absolute path"}),
    RowName<UnopenedCase>);

struct LinkCase {
  const char* name;
  bool folderOthersWrite;  // sticky and writable by all, as /tmp
  bool othersLink;         // the link belongs to another user
  bool targetExists;
  bool followed;
};

class TraceThroughLink : public TraceTest, public ::testing::WithParamInterface<LinkCase> {
 protected:
  void TearDown() override {
    for (const std::string& folder : folders_) std::filesystem::remove_all(folder);
    TraceTest::TearDown();
  }
  // Makes a fresh folder under the temporary one and notes it for removal in TearDown.
  std::string Folder(const char* kind, mode_t mode) {
    std::string folder = ::testing::TempDir() + "sr-trace-" + kind + ".XXXXXX";
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer.
    EXPECT_NE(mkdtemp(folder.data()), nullptr);
    // mkdtemp gives mode 0700, and chmod, unlike mkdir, is not subject to the umask, so the folder
    // gets exactly the mode asked for.
    EXPECT_EQ(chmod(folder.c_str(), mode), 0);
    folders_.push_back(folder);
    return folder;
  }

 private:
  std::vector<std::string> folders_;
};

// A link planted by another user in a folder everyone can write makes the
// program append to, or create, the file it names with the program's
// rights. There only the user's own links are followed, as the kernel's
// protected_symlinks would have it (which this test does not need on).
TEST_P(TraceThroughLink, InAFolderOthersCanWriteOnlyTheUsersOwnIsFollowed) {
  const LinkCase& c = GetParam();
  if (c.othersLink && geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  // The target lies in a private folder of its own, so the outcome depends on the link and the
  // folder that holds it.
  const std::string target = Folder("target", 0700) + "/precious";
  // Creates an empty file; its size stays 0 unless something is appended through the link.
  if (c.targetExists) std::ofstream{target};
  // 01777 is writable by all with the sticky bit, 0755 writable by its owner alone.
  const std::string link = Folder("folder", c.folderOthersWrite ? 01777 : 0755) + "/trace.jsonl";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  if (c.othersLink) {
    // lchown changes the link itself; chown would follow it to the target. The number only has to
    // differ from the user running the test, who is root here.
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  }
  ScopedEnv trace("QUORVANE_SR_TRACE", link.c_str());

  ::testing::internal::CaptureStderr();
  WriteInitialise(0);
  EXPECT_EQ(Refresh(), 0);
  const std::string said = ::testing::internal::GetCapturedStderr();

  if (c.followed) {
    EXPECT_FALSE(ReadTrace(target).empty());
    EXPECT_EQ(said, "");
  } else {
    // A refused link must neither create a missing target nor touch an existing one.
    EXPECT_EQ(std::filesystem::exists(target), c.targetExists);
    if (c.targetExists) {
      EXPECT_EQ(std::filesystem::file_size(target), 0u) << "appended through the link";
    }
    EXPECT_EQ(said, "QuorvaneSR: trace " + link +
                        " not opened: it is a symbolic link of another user in a folder others can write\n");
  }
}

// The first four rows cover a shared folder with both owners and with the target present or
// dangling; the user's own link is followed either way. The last shows that another user's link is
// followed where others cannot write.
INSTANTIATE_TEST_SUITE_P(Links, TraceThroughLink,
                         ::testing::Values(LinkCase{"OthersInStickyFolder", true, true, true, false},
                                           LinkCase{"OthersDanglingInStickyFolder", true, true, false, false},
                                           LinkCase{"OwnInStickyFolder", true, false, true, true},
                                           LinkCase{"OwnDanglingInStickyFolder", true, false, false, true},
                                           LinkCase{"OthersInPrivateFolder", false, true, true, true}),
                         RowName<LinkCase>);

struct PipeCase {
  const char* name;
  bool blocked;  // the calling thread blocks SIGPIPE itself
  bool pending;  // and holds one already
};

class BrokenPipe : public TraceTest, public ::testing::WithParamInterface<PipeCase> {};

// A trace on a pipe whose reader has gone (QUORVANE_SR_TRACE=/dev/stdout
// into `grep -m1`): the write fails, the trace stops as after any failed
// write, and the program goes on. SIGPIPE is left as the host had it: its
// disposition, the thread's mask, and a signal it held pending.
TEST_P(BrokenPipe, StopsTheTraceAndLeavesSigpipeAsTheHostHadIt) {
  const PipeCase& c = GetParam();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Opening this name gives the write end of the pipe, so the trace needs an ordinary path and no
  // special support.
  const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
  ScopedEnv trace("QUORVANE_SR_TRACE", path.c_str());
  // Created while the read end is still open, so that the trace opens and the create line is
  // written. The reader goes afterwards, and the next line is the one that fails.
  com::ComPtr<IDispatch> object = Create();
  ::close(fds[0]);

  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // Sets the mask the row asks for and keeps the old one for the end of the test.
  ASSERT_EQ(pthread_sigmask(c.blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipeSignal, &before), 0);
  if (c.pending) {
    // A blocked signal raised here stays pending. Rows with pending set must also have blocked
    // set, or this would end the process.
    ASSERT_EQ(raise(SIGPIPE), 0);
  }
  struct sigaction disposition {};
  // With no new action given, sigaction only reports the current one.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &disposition), 0);

  ::testing::internal::CaptureStderr();
  WriteInitialise(0, u"qmb6080s", object.get());
  EXPECT_EQ(Refresh(object.get()), 0);
  const std::string said = ::testing::internal::GetCapturedStderr();

  sigset_t mask, pending;
  // With a null set nothing is changed and the first argument is ignored; the call only reads the
  // mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  sigpending(&pending);
  struct sigaction after {};
  sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), c.blocked ? 1 : 0);
  // A SIGPIPE caused by the trace's own write must not be left pending, and one the host already
  // held must not be swallowed.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), c.pending ? 1 : 0);
  EXPECT_EQ(after.sa_handler, disposition.sa_handler) << "the process's SIGPIPE disposition changed";
  EXPECT_EQ(said, "QuorvaneSR: the request trace to " + path + " stopped: Broken pipe\n");

  const timespec now{};
  // Takes the pending signal away, with a timeout of zero so as not to wait. This must come before
  // the old mask returns: unblocked, the signal would be delivered and end the test process.
  if (sigismember(&pending, SIGPIPE)) sigtimedwait(&pipeSignal, nullptr, &now);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  object = nullptr;
  ::close(fds[1]);
}

// A pending signal on a thread that does not block it is missing, as it would be delivered at
// once.
INSTANTIATE_TEST_SUITE_P(Hosts, BrokenPipe,
                         ::testing::Values(PipeCase{"SignalNotBlocked", false, false},
                                           PipeCase{"SignalBlocked", true, false},
                                           PipeCase{"SignalBlockedAndPending", true, true}),
                         RowName<PipeCase>);

// Texts from outside (the settings file's folder, its lines, device entries
// and paths, a board's message) are UTF-8 in the trace whatever their
// bytes, and the create line lists the first problems and counts the rest.
TEST_F(TraceTest, CreateLineIsUtf8AndListsTheFirstProblems) {
  // The byte E9 on its own is not valid UTF-8, so the trace cannot copy it as it stands.
  const std::string home = folder() + "/caf\xE9";
  ScopedEnv config("XDG_CONFIG_HOME", home.c_str());
  std::filesystem::create_directories(home + "/quorvane");
  std::string junk;
  // 32768 lines of two bytes make 65536 bytes, 64 KiB, the longest settings file that is still
  // read. Each line is a problem of its own.
  for (int i = 0; i < 32768; ++i) junk += "a\n";
  std::ofstream(home + "/quorvane/service-request.conf") << junk;
  // Device 1 has an entry that names no board, and device 2 a path with the same odd byte. So one
  // device problem adds to those of the file.
  ScopedEnv devices("QUORVANE_SR_DEVICES", "0,1=caf\xE9,2=/dev/caf\xE9");
  WriteInitialise(2);
  EXPECT_EQ(Refresh(), 12) << Message();

  const std::vector<Json> lines = ReadTrace(path_);
  ASSERT_FALSE(lines.empty());
  const Json& create = lines.front();
  // The escaped backslash is a real one in the text: the byte appears as the four characters \xe9.
  const std::string readableHome = folder() + "/caf\\xe9";
  EXPECT_EQ(create["settings"].Text(), readableHome + "/quorvane/service-request.conf");
  ASSERT_EQ(create["boards"].Items().size(), 2u);
  EXPECT_EQ(create["boards"][1].Text(), "/dev/caf\\xe9");
  const Json::Array& problems = create["problems"].Items();
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0].Text(),
            "device 1: the entry \"1=caf\\xe9\" names no board: write 1=/dev/comedi0, say, for a comedi device, or "
            "1=iio:NAME for an IIO device");
  EXPECT_EQ(problems[1].Text(), readableHome +
                                    "/quorvane/service-request.conf line 1 is not a setting: the settings "
                                    "are devices, di and trace");
  // One device problem and 32768 bad lines make 32769; three are listed, which leaves 32766 for
  // the count.
  EXPECT_EQ(problems[3].Text(), "and 32,766 more");
  const Json& refresh = Find(lines, create["obj"].Integer(), "call", "Refresh");
  EXPECT_THAT(refresh["message"].Text(), ::testing::StartsWith("Device 2 (/dev/caf\\xe9) cannot be opened"));
}

// A write that stops short, as on a full disk: the file keeps its whole
// lines, tracing stops, and standard error says so once. The file-size
// limit makes the short write happen at a byte the test chooses.
TEST_F(TraceTest, ShortWriteLeavesWholeLinesAndStopsOnce) {
  WriteInitialise(0);
  ASSERT_EQ(Refresh(), 0);
  // Measured after a complete request, so the limit below falls inside lines still to come.
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(path_));
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Only the soft limit is lowered. The hard limit stays, or an ordinary user could not raise the
  // soft one again.
  const rlimit limit{size + 40, before.rlim_max};
  // A write beyond the limit raises SIGXFSZ, which ends the process by default; ignored, it makes
  // the write fail with "File too large".
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  ::testing::internal::CaptureStderr();
  // The first lines run into the limit, and the rest would report again if tracing had not
  // stopped.
  for (int i = 0; i < 20; ++i) PutI4(dispid::Req_op, i);
  // A new control must not take up the stopped trace again or repeat the message.
  com::ComPtr<IDispatch> second = Create();
  PutI4(dispid::Req_op, 1, second.get());
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Put back before the checks, so that a failing one cannot leave the limit on the rest of the
  // process.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);

  EXPECT_LE(std::filesystem::file_size(path_), size + 40);
  std::ifstream file(path_);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  // The part of a line that still fitted must have been taken off again, so the file ends with a
  // newline.
  EXPECT_EQ(text.back(), '\n') << "a torn last line";
  EXPECT_NO_FATAL_FAILURE(ReadTrace(path_));
  EXPECT_THAT(said, ::testing::HasSubstr("QuorvaneSR: the request trace to " + path_ + " stopped: File too large"));
  // The search starts after the first character, so it finds a second report and not the first.
  EXPECT_EQ(said.find("QuorvaneSR", 1), std::string::npos) << said;

  // What comes after is not traced, and the requests themselves go on.
  PutI4(dispid::Req_op, 4);
  // The loop left operation 19 behind; with 4 written back the request is an initialisation again.
  EXPECT_EQ(Refresh(), 0);
  // The limit is lifted by now, so a file that has not grown shows that tracing itself has
  // stopped.
  EXPECT_LE(std::filesystem::file_size(path_), size + 40);
}

// A FIFO must never hold the program: without a reader there is no trace;
// with a reader that does not read, tracing stops once the pipe is full.
TEST_F(TraceTest, FifoNeverBlocks) {
  // mkfifo fails when the name is already taken.
  std::filesystem::remove(path_);
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  WriteInitialise(0);
  EXPECT_EQ(Refresh(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "QuorvaneSR: trace " + path_ + " not opened: it is a FIFO that no program reads\n");

  // Without O_NONBLOCK this open would wait for a writer and hang the test.
  const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::testing::internal::CaptureStderr();
  // A new control, created now that there is a reader, so the trace can open this time.
  com::ComPtr<IDispatch> object = Create();
  // Far more than a pipe holds (64 KiB), with the watchdog as the judge.
  for (int i = 0; i < 5000; ++i) PutI4(dispid::Req_op, i, object.get());
  object = nullptr;
  // Collected while the reader is still open: closing it first could turn a full pipe into a
  // broken one and change the message.
  const std::string said = ::testing::internal::GetCapturedStderr();
  ::close(reader);
  // The system's text for EAGAIN, which a non-blocking write gives when the pipe is full.
  EXPECT_THAT(said, ::testing::HasSubstr("stopped: Resource temporarily unavailable"));
}

}  // namespace
}  // namespace quorvane::sr::testing
