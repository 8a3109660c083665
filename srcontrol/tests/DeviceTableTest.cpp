// SPDX-License-Identifier: MIT
// The device table and the settings file, as a program sees them: which
// device numbers initialise, and what a request says of a bad entry.

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "srcontrol/tests/ControlFixture.h"

namespace quorvane::sr::testing {
namespace {

using ::testing::HasSubstr;

// Longer than this, a request's message no longer fits a log line; a
// status line's tooltip shows it whole.
constexpr std::size_t kLongestMessage = 1024;

// A text of the rows below kept for the test program's life.
const char* Kept(std::string text) {
  // A deque keeps its elements in place when it grows at the end, so pointers handed out earlier
  // stay valid. In a vector, growth would move the strings, and short ones keep their characters
  // inside the string object.
  static std::deque<std::string> texts;
  return texts.emplace_back(std::move(text)).c_str();
}

// Gives an empty text when times is 0 or less.
std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A row with neither environment nor file shows the built-in table, in which device 0 is
// installed.
struct TableCase {
  const char* name;
  const char* environment;  // QUORVANE_SR_DEVICES, or nullptr
  const char* file;         // the settings file, or nullptr for none
  SHORT device;
  // 0 when the board initialises, 4 when the table gives no usable board for the number, 12 when
  // the entry is well formed but its device cannot be opened or is of the wrong kind.
  LONG result;
  const char* message;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

// Serves the parameterised rows and also the plain tests further down, which must not call
// GetParam because they have no row.
class DeviceTableTest : public ControlTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(DeviceTableTest, InitialiseSaysWhatTheTableHolds) {
  const TableCase& c = GetParam();
  // The variable and the file must be in place before WriteInitialise: the control is created at
  // its first use and reads its settings then.
  ScopedEnv devices("QUORVANE_SR_DEVICES", c.environment);
  if (c.file) WriteSettingsFile(c.file);
  WriteInitialise(c.device);
  EXPECT_EQ(Refresh(), c.result);
  EXPECT_THAT(Message(), HasSubstr(c.message));
  // Holds even for rows with thousands of bad entries, because the message names a few, cuts long
  // ones short and counts the rest.
  EXPECT_LE(Message().size(), kLongestMessage);
}

// A bad entry spoils only its own device: with "0,1=comedi0", device 0 still initialises. Of
// 20,000 stray entries three are named and 19,997 counted; the empty piece after the last comma is
// not one of them. The entry of 5,002 characters is quoted by its first 60, "1=" and 58 letters,
// before the dots. Bytes that are not UTF-8 appear as escapes, so the byte E9 reads \xe9.
INSTANTIATE_TEST_SUITE_P(
    Entries, DeviceTableTest,
    ::testing::Values(
        TableCase{"SimulatedBesideComedi", "0,1=/dev/comedi0", nullptr, 0, 0, "Board 0 initialized"},
        TableCase{"SpacesAroundEquals", " 2 = /dev/comedi0 , 0", nullptr, 0, 0, "Board 0 initialized"},
        TableCase{"RelativeFile", "0,1=comedi0", nullptr, 1, 4,
                  "Device 1 is not installed: in QUORVANE_SR_DEVICES, the entry \"1=comedi0\" names no board: write "
                  "1=/dev/comedi0, say, for a comedi device, or 1=iio:NAME for an IIO device"},
        TableCase{"EmptyFile", "1=", nullptr, 1, 4, "the entry \"1=\" names no board: write 1=/dev/comedi0"},
        TableCase{"IioWithoutName", "0,1=iio:", nullptr, 1, 4,
                  "Device 1 is not installed: in QUORVANE_SR_DEVICES, the entry \"1=iio:\" names no IIO device: "
                  "write 1=iio:NAME with the name that iio_info lists"},
        TableCase{"IioWithoutHost", "2=iio:board0@ip:", nullptr, 2, 4,
                  "the entry \"2=iio:board0@ip:\" names no machine: write 2=iio:board0@ip:HOST for the device "
                  "that iiod serves on HOST"},
        TableCase{"IioNameNotUtf8", "2=iio:adc\xC0\x96@usb:", nullptr, 2, 4,
                  "names no machine: write 2=iio:adc\\xc0\\x96@ip:HOST"},
        TableCase{"IioOverAnotherBackend", "2=iio:board0@usb:1.2.3", nullptr, 2, 4,
                  "the entry \"2=iio:board0@usb:1.2.3\" names no machine"},
        TableCase{"IioTwiceAsDifferentDevices", "1=iio:board0,1=iio:board1", nullptr, 1, 4,
                  "it is given twice, as different boards"},
        TableCase{"BadEntryLeavesOthers", "0,1=comedi0", nullptr, 0, 0, "Board 0 initialized"},
        TableCase{"TwiceAsDifferentBoards", "1,1=/dev/comedi0", nullptr, 1, 4,
                  "it is given twice, as different boards"},
        TableCase{"TwiceTheSame", "0,0", nullptr, 0, 0, "Board 0 initialized"},
        TableCase{"StrayEntries", "0,x,=/dev/comedi0", nullptr, 3, 4,
                  "Device 3 is not installed: QUORVANE_SR_DEVICES has entries that are no device: \"x\", "
                  "\"=/dev/comedi0\" (an entry is a device number 0-32767, N=FILE for a comedi device, or N=iio:NAME "
                  "for an IIO device)"},
        TableCase{"StrayEntriesSpareInstalled", "0,x", nullptr, 0, 0, "Board 0 initialized"},
        TableCase{"MissingComediDevice", "0,1=/dev/comedi-none", nullptr, 1, 12,
                  "Device 1 (/dev/comedi-none) cannot be opened: No such file or directory"},
        TableCase{"NotADevice", "0,1=/proc/self/status", nullptr, 1, 12,
                  "Device 1 (/proc/self/status) is not a comedi device: it is not a character device"},
        TableCase{"ManyStrayEntriesCounted", Kept(Repeated("x,", 20000)), nullptr, 3, 4,
                  "QUORVANE_SR_DEVICES has entries that are no device: \"x\", \"x\", \"x\" and 19,997 more (an "
                  "entry is"},
        TableCase{"LongEntryCut", Kept("1=" + std::string(5000, 'a')), nullptr, 1, 4,
                  Kept("the entry \"1=" + std::string(58, 'a') + "...\" names no board")},
        TableCase{"EntryNotUtf8", "0,1=caf\xE9", nullptr, 1, 4, "the entry \"1=caf\\xe9\" names no board"},
        TableCase{"DeviceFileNotUtf8", "0,1=/dev/caf\xE9", nullptr, 1, 12,
                  "Device 1 (/dev/caf\\xe9) cannot be opened"}),
    [](const auto& info) { return std::string(info.param.name); });

// A list in the file replaces the built-in one, so "devices=4" leaves device 0 out, and the
// environment replaces the file's. Line numbers count blank and comment lines. Of 32,768 junk
// lines, three are named and 32,765 counted. The byte order mark stands in a literal of its own
// because a hex escape takes every hex digit after it, and would swallow the "de" of devices.
INSTANTIATE_TEST_SUITE_P(
    SettingsFile, DeviceTableTest,
    ::testing::Values(
        TableCase{"FileInstalls", nullptr, "# boards\ndevices = 0, 4\n", 4, 0, "Board 4 initialized"},
        TableCase{"FileReplacesDefault", nullptr, "devices=4\n", 0, 4, "Device 0 is not installed"},
        TableCase{"EnvironmentWins", "0", "devices = 4\n", 4, 4, "Device 4 is not installed"},
        TableCase{"FileEntryNamed", nullptr, "\n\ndevices = 0,1=dev\n", 1, 4, "line 3, the entry \"1=dev\""},
        TableCase{"UnknownSetting", nullptr, "device = 4\n", 4, 4,
                  "line 1 is not a setting: the settings are devices, di and trace"},
        TableCase{"NoFile", nullptr, nullptr, 0, 0, "Board 0 initialized"},
        TableCase{"ByteOrderMarkSkipped", nullptr,
                  "\xEF\xBB\xBF"
                  "devices = 4\n",
                  4, 0, "Board 4 initialized"},
        TableCase{"SettingTwiceTheLastCounts", nullptr, "devices = 4\n# later\ndevices = 5\n", 5, 0,
                  "Board 5 initialized"},
        TableCase{"SettingTwiceSaid", nullptr, "devices = 4\n# later\ndevices = 5\n", 4, 4,
                  "line 3 sets devices again, after line 1: the last one counts"},
        TableCase{"JunkLinesCounted", nullptr, Kept(Repeated("a\n", 32768)), 2, 4,
                  "line 3 is not a setting: the settings are devices, di and trace; and 32,765 more"},
        TableCase{"JunkLinesAfterTheEntry", nullptr, Kept("devices = 0,1=x\n" + Repeated("a\n", 500)), 1, 4,
                  "the entry \"1=x\" names no board: write 1=/dev/comedi0, say, for a comedi "
                  "device, or 1=iio:NAME for an IIO device; "}),
    [](const auto& info) { return std::string(info.param.name); });

// RowName needs the member called name. make is a plain function pointer, so the lambdas in the
// rows cannot capture anything and get the folder as their argument.
struct RefusedCase {
  const char* name;
  // Makes the refused settings file in folder; returns XDG_CONFIG_HOME.
  std::string (*make)(const std::string& folder);
  // The end of the message, right after the file's path.
  const char* why;
  bool byMode = false;  // refused by its mode bits, which root's reads pass
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettingsFile : public ControlTest, public ::testing::WithParamInterface<RefusedCase> {};

// A settings file that is there but cannot be read installs nothing, and
// a request that finds its device missing says why, as for a FIFO.
TEST_P(RefusedSettingsFile, IsSaidInTheMessage) {
  const RefusedCase& c = GetParam();
  // Writing the file and removing it again leaves the quorvane folder standing with the file's
  // place free, so that make can put something else there.
  WriteSettingsFile("");
  std::filesystem::remove(settingsFile());
  if (c.byMode && geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string home = c.make(folder());
  // Replaces the fixture's own setting until the test ends. It has to come before the first
  // WriteInitialise, which creates the control.
  ScopedEnv config("XDG_CONFIG_HOME", home.c_str());
  // Device 0 still initialises, so a refused file leaves the built-in table in force.
  WriteInitialise(0);
  EXPECT_EQ(Refresh(), 0) << Message();
  // Device 2 is not in the built-in table, and the rows that write a readable-looking list put 2
  // in it, so result 4 also shows that the list was not used.
  WriteInitialise(2);
  EXPECT_EQ(Refresh(), 4);
  // Compares the whole message, so nothing may follow the reason.
  EXPECT_EQ(Message(), "Device 2 is not installed; " + home + "/quorvane/service-request.conf " + c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedSettingsFile,
    ::testing::Values(RefusedCase{"LinkLoop",
                                  [](const std::string& folder) {
                                    // A relative link target is looked up in the link's own
                                    // folder, so this link points to itself.
                                    EXPECT_EQ(symlink("service-request.conf",
                                                      (folder + "/quorvane/service-request.conf").c_str()),
                                              0);
                                    return folder;
                                  },
                                  "cannot be read: Too many levels of symbolic links"},
                      RefusedCase{"AnotherUsersFile",
                                  [](const std::string& folder) {
                                    // The temporary stream closes at the end of this statement, so
                                    // the text is on file before the mode bits are taken away.
                                    std::ofstream(folder + "/quorvane/service-request.conf") << "devices = 2\n";
                                    chmod((folder + "/quorvane/service-request.conf").c_str(), 0);
                                    return folder;
                                  },
                                  "cannot be read: Permission denied", true},
                      RefusedCase{"ConfigFolderIsAFile",
                                  [](const std::string& folder) {
                                    std::ofstream(folder + "/file") << "devices = 2\n";
                                    // Uses a regular file as the configuration folder, so the path
                                    // fails at its first step below it. The NameTooLong row fails
                                    // in the path too: its 300 characters exceed the 255 bytes
                                    // that Linux file systems commonly allow for one name.
                                    return folder + "/file";
                                  },
                                  "cannot be read: Not a directory"},
                      RefusedCase{"NameTooLong",
                                  [](const std::string& folder) { return folder + "/" + std::string(300, 'n'); },
                                  "cannot be read: File name too long"},
                      RefusedCase{"Folder",
                                  [](const std::string& folder) {
                                    // Creates only the last part of the path, so the quorvane
                                    // folder must exist already. Linux lets a folder be opened for
                                    // reading, which is why the reason here is the kind of file
                                    // and not a failed open.
                                    std::filesystem::create_directory(folder + "/quorvane/service-request.conf");
                                    return folder;
                                  },
                                  "is not a regular file"}),
    RowName<RefusedCase>);

// Two controls in one process show the order of precedence: the first sees only the file, the
// second sees the same file and a variable as well. The value is accepted in hexadecimal, 0x3C
// being 60, and in decimal.
TEST_F(DeviceTableTest, SettingsFileSetsTheSwitchBankUnderTheEnvironment) {
  WriteSettingsFile("di = 0x3C\n");
  WriteInitialise(0);
  ASSERT_EQ(Refresh(), 0) << Message();
  WriteDigitalRead();
  ASSERT_EQ(Refresh(), 0) << Message();
  EXPECT_EQ(GetInteger(dispid::Res_Sta_ioValue), 0x3C);

  ScopedEnv di("QUORVANE_SR_DI", "7");
  // A new control is needed because the fixture's own was created before the variable was set.
  // Each call below must name it, since the helpers otherwise act on the fixture's control.
  com::ComPtr<IDispatch> second = Create();
  WriteInitialise(0, u"qmb6080s", second.get());
  ASSERT_EQ(Refresh(second.get()), 0);
  WriteDigitalRead(second.get());
  ASSERT_EQ(Refresh(second.get()), 0);
  EXPECT_EQ(GetInteger(dispid::Res_Sta_ioValue, second.get()), 7);
}

// Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
// here. A control that waited would be stopped by the fixture's watchdog after 30 seconds.
TEST_F(DeviceTableTest, FifoAsSettingsFileNeitherBlocksNorCounts) {
  WriteSettingsFile("");
  std::remove(settingsFile().c_str());
  // mkfifo fails if the path exists, hence the removal just before.
  ASSERT_EQ(mkfifo(settingsFile().c_str(), 0600), 0);
  WriteInitialise(0);
  EXPECT_EQ(Refresh(), 0) << Message();
  // Device 0 has initialised without the file; asking for one that is missing brings out the
  // reason the file was passed over.
  WriteInitialise(2);
  EXPECT_EQ(Refresh(), 4);
  EXPECT_THAT(Message(), HasSubstr("service-request.conf is not a regular file"));
}

}  // namespace
}  // namespace quorvane::sr::testing
