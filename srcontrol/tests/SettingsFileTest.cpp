// SPDX-License-Identifier: MIT
// The settings file on its own: opened without blocking, whatever lies
// under its name, and closed again whatever the read finds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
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

class SettingsFile : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    folder_ = ::testing::TempDir() + "sr-settings.XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    std::filesystem::create_directory(folder_ + "/quorvane");
    config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", folder_.c_str());
  }
  void TearDown() override {
    config_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::string file() const { return folder_ + "/quorvane/service-request.conf"; }

 private:
  std::string folder_;
  std::unique_ptr<ScopedEnv> config_;
};

TEST_P(SettingsFile, IsClosedWhateverTheReadFinds) {
  const FileCase& c = GetParam();
  c.make(file());
  const int before = OpenDescriptors();
  const Settings settings = Settings::Read();
  EXPECT_EQ(OpenDescriptors(), before);
  if (*c.problem) {
    ASSERT_EQ(settings.fileProblems.size(), 1u);
    EXPECT_EQ(settings.fileProblems[0], file() + " " + c.problem);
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
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::sr::testing
