// SPDX-License-Identifier: MIT
// The default registry folder when the program's own path cannot be read:
// there is none, never one relative to the working directory. The programs
// run from a folder deeper than the kernel gives out as /proc/self/exe
// (PATH_MAX), with a registry planted where a relative folder would point.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/com/tests/TestServer.h"

extern char** environ;

namespace {

class DeepFolder {
 public:
  DeepFolder() {
    char pattern[] = "/tmp/comrt-deep-XXXXXX";
    if (!mkdtemp(pattern)) return;
    base_ = pattern;
    fd_ = ::open(pattern, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Step by step, each relative to the last: the whole path is too long
    // for any call that takes one.
    const std::string segment(200, 'd');
    for (std::size_t length = base_.size(); fd_ >= 0 && length <= 4300; length += 1 + segment.size()) {
      const int next = ::mkdirat(fd_, segment.c_str(), 0700) == 0
                           ? ::openat(fd_, segment.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
      ::close(fd_);
      fd_ = next;
    }
  }
  ~DeepFolder() {
    if (fd_ >= 0) ::close(fd_);
    // rm walks the tree relative to each folder, as no path call could.
    if (!base_.empty()) {
      EXPECT_EQ(std::system(("rm -rf '" + base_ + "'").c_str()), 0);
    }
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  bool Made() const { return fd_ >= 0; }

  bool Write(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    const int out = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) return false;
    const bool written = ::write(out, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(out) == 0 && written;
  }
  bool CopyIn(const std::string& source, const std::string& name) const {
    std::ifstream in(source, std::ios::binary);
    if (!in) return false;
    return Write(name, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, 0755);
  }
  bool MakeFolder(const std::string& name) const { return ::mkdirat(fd_, name.c_str(), 0700) == 0; }

  struct Result {
    int exitCode;
    std::string output;  // stdout and stderr together
  };
  // Runs ./program inside, without COM_REGISTRY unless given, and with the
  // runtime found through LD_LIBRARY_PATH: the programs' own run path is
  // relative to their folder, which the loader cannot read either.
  Result Run(const std::string& program, const std::vector<std::string>& args, const std::string& registry = "") const {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "COM_REGISTRY=", 13) != 0 && std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0)
        environment.emplace_back(*e);
    environment.push_back(std::string("LD_LIBRARY_PATH=") + COMRT_LIBRARY_DIR);
    if (!registry.empty()) environment.push_back("COM_REGISTRY=" + registry);
    std::vector<std::string> words{"./" + program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    for (std::string& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {-1, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(pipe[1], 1);
      ::dup2(pipe[1], 2);
      if (::fchdir(fd_) == 0) ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::close(pipe[1]);
    Result result{-1, ""};
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    // A sanitizer's runtime says it cannot read the program's path either;
    // its lines start "==pid==" and are none of the program's.
    std::string own;
    for (std::size_t at = 0; at < result.output.size();) {
      const std::size_t end = std::min(result.output.find('\n', at), result.output.size() - 1) + 1;
      if (result.output.compare(at, 2, "==") != 0) own.append(result.output, at, end - at);
      at = end;
    }
    result.output = own;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
  }

 private:
  std::string base_;
  int fd_ = -1;
};

class RegistryFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(deep_.Made());
    // Where a folder relative to the working directory would lead.
    ASSERT_TRUE(deep_.MakeFolder("com-registry"));
    ASSERT_TRUE(deep_.Write("com-registry/" + com::FormatGuid(comtest::kTestServerClass) + ".reg",
                            std::string("InprocServer32=") + TEST_SERVER_MODULE + "\n"));
    ASSERT_TRUE(deep_.CopyIn(CREATE_PROBE_COMMAND, "probe"));
    ASSERT_TRUE(deep_.CopyIn(COMREG_COMMAND, "comreg"));
    char pattern[] = "/tmp/comrt-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    named_ = pattern;
    std::ofstream(named_ + "/" + com::FormatGuid(comtest::kTestServerClass) + ".reg")
        << "InprocServer32=" << TEST_SERVER_MODULE << "\n";
  }
  void TearDown() override {
    if (!named_.empty()) {
      EXPECT_EQ(std::system(("rm -rf '" + named_ + "'").c_str()), 0);
    }
  }

  DeepFolder deep_;
  std::string named_;  // a registry named in full, holding the same class
};

constexpr char kNoFolder[] = "no registry folder: the program's own path cannot be read (/proc/self/exe: ";

TEST_F(RegistryFolderTest, AProgramWhosePathCannotBeReadCreatesNothingFromTheWorkingDirectory) {
  const DeepFolder::Result r = deep_.Run("probe", {});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(r.output.find("created"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.rfind(std::string("Class not registered: ") + kNoFolder, 0), 0u) << r.output;
  EXPECT_NE(r.output.find("name one in COM_REGISTRY"), std::string::npos) << r.output;
  // A folder named in full still serves.
  const DeepFolder::Result named = deep_.Run("probe", {}, named_);
  EXPECT_EQ(named.exitCode, 0) << named.output;
  EXPECT_EQ(named.output, "created\n");
}

TEST_F(RegistryFolderTest, ComregWhosePathCannotBeReadListsNothingFromTheWorkingDirectory) {
  const DeepFolder::Result r = deep_.Run("comreg", {"list"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(r.output.find(TEST_SERVER_MODULE), std::string::npos) << r.output;
  EXPECT_EQ(r.output.rfind(std::string("comreg: ") + kNoFolder, 0), 0u) << r.output;
  // The command line's folder and the environment's need no lookup.
  const std::string line = com::FormatGuid(comtest::kTestServerClass) + " " + TEST_SERVER_MODULE + "\n";
  EXPECT_EQ(deep_.Run("comreg", {"list", "--registry", named_}).output, line);
  EXPECT_EQ(deep_.Run("comreg", {"list"}, named_).output, line);
}

}  // namespace
