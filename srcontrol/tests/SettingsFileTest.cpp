// SPDX-License-Identifier: MIT
// The settings file on its own: opened without blocking, whatever lies
// under its name, and closed again whatever the read finds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "boards/interface/DeviceTable.h"
#include "srcontrol/tests/ControlFixture.h"

namespace quorvane::sr::testing {
namespace {

struct FileCase {
  const char* name;
  // Makes what lies under the settings file's name.
  void (*make)(const std::string& file);
  const char* problem;  // what Read says of the file, "" for nothing
};

// The fixture's folder is the control's XDG_CONFIG_HOME.
class SettingsFile : public ControlTest, public ::testing::WithParamInterface<FileCase> {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    std::filesystem::create_directories(folder() + "/quorvane");
  }
};

TEST_P(SettingsFile, IsClosedWhateverTheReadFinds) {
  const FileCase& c = GetParam();
  c.make(settingsFile());
  const int before = OpenDescriptors();
  const Settings settings = Settings::Read();
  EXPECT_EQ(OpenDescriptors(), before);
  if (*c.problem) {
    ASSERT_EQ(settings.fileProblems.size(), 1u);
    EXPECT_EQ(settings.fileProblems[0], settingsFile() + " " + c.problem);
  } else {
    EXPECT_TRUE(settings.fileProblems.empty()) << settings.fileProblems[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFile,
    ::testing::Values(FileCase{"Read", [](const std::string& file) { std::ofstream(file) << "di = 7\n"; }, ""},
                      FileCase{"Missing", [](const std::string&) {}, ""},
                      FileCase{"TooLong",
                               [](const std::string& file) { std::ofstream(file) << std::string(64 * 1024 + 1, '#'); },
                               "is too long for a settings file"},
                      FileCase{"Folder", [](const std::string& file) { std::filesystem::create_directory(file); },
                               "is not a regular file"},
                      FileCase{"Fifo", [](const std::string& file) { EXPECT_EQ(mkfifo(file.c_str(), 0600), 0); },
                               "is not a regular file"}),
    RowName<FileCase>);

}  // namespace
}  // namespace quorvane::sr::testing
