// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/Registry.h"

namespace fs = std::filesystem;

namespace {

// Runs the comreg command as a child process and checks its exit codes, its printed text and the
// files it leaves in the registry folder. The fixture makes a fresh temporary folder for each
// test, which reaches the command through --registry or COM_REGISTRY, and RunComreg hands back
// what the command answered. Some tests then look into the folder themselves or ask
// com::RegisteredServer, which ties the command and the library to the same registrations.
// COMREG_COMMAND and TEST_SERVER_MODULE must expand to string literals, since they are joined to
// their neighbours at compile time.
constexpr char kClsid[] = "{7E57C1A5-0003-4000-8000-000000000003}";

struct Result {
  int exitCode;
  std::string output;  // stdout and stderr together, or stdout alone
};

// Dropping standard error lets a test prove that an answer came on standard output; the failure
// tests need both streams, to find the messages wherever they are printed.
enum class Output { kBoth, kStandardOutput };

// Runs the command through the shell; arguments here hold no characters that need quoting.
Result RunComreg(const std::string& arguments, const std::string& environment = "", Output output = Output::kBoth) {
  // The environment text stands in front of the command, so it can be an assignment such as
  // COM_REGISTRY=DIR or a wrapper such as "timeout 20".
  const std::string command =
      environment + " '" COMREG_COMMAND "' " + arguments + (output == Output::kBoth ? " 2>&1" : " 2>/dev/null");
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  char buffer[256];
  std::string text;
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  // The pipe is read to its end before pclose, so a child with much to print is neither blocked on
  // a full pipe nor cut off.
  int status = pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit; any other end gives -1, which matches none
  // of the exit codes expected here.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

class ComregTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/comreg-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The leading space lets tests append this straight to a command or its last argument.
    registry_ = " --registry " + folder_.string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::string registry_;
};

TEST_F(ComregTest, RegistersListsAndUnregisters) {
  Result r = RunComreg(std::string("register ") + kClsid + " " TEST_SERVER_MODULE + registry_);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Reads the registration back through the library, so agreement does not rest on comreg's own
  // output.
  EXPECT_EQ(com::RegisteredServer(folder_, *com::ParseGuid(kClsid)), fs::path(TEST_SERVER_MODULE));

  r = RunComreg("list" + registry_);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Both streams are captured here, so the exact match also shows that nothing was printed to
  // standard error.
  EXPECT_EQ(r.output, std::string(kClsid) + " " TEST_SERVER_MODULE "\n");

  r = RunComreg(std::string("unregister ") + kClsid + registry_);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(com::RegisteredServer(folder_, *com::ParseGuid(kClsid)));
  r = RunComreg("list" + registry_);
  EXPECT_EQ(r.exitCode, 0);
  // An empty registry is no failure: list prints nothing and exits with 0.
  EXPECT_EQ(r.output, "");
}

TEST_F(ComregTest, ClassIdentifiersAreReadInEitherCaseAndWrittenUpperCase) {
  Result r = RunComreg("register {7e57c1a5-0003-4000-8000-000000000003} " TEST_SERVER_MODULE + registry_);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The file is named after the parsed identifier, not the text typed, so either spelling leads to
  // the same registration.
  EXPECT_TRUE(fs::exists(folder_ / (std::string(kClsid) + ".reg")));
}

TEST_F(ComregTest, FindsTheRegistryThroughTheEnvironment) {
  ASSERT_EQ(RunComreg(std::string("register ") + kClsid + " " TEST_SERVER_MODULE, "COM_REGISTRY=" + folder_.string())
                .exitCode,
            0);
  EXPECT_TRUE(fs::exists(folder_ / (std::string(kClsid) + ".reg")));
}

TEST_F(ComregTest, ListReportsMalformedRegistrationsAndGoesOn) {
  // Two ways to be malformed: a valid name with unusable content, and usable content under a name
  // that is no class identifier. Neither may hide the good registration or change the exit code.
  std::ofstream(folder_ / "{7E57C1A5-0004-4000-8000-000000000004}.reg") << "garbage";
  std::ofstream(folder_ / "not-a-guid.reg") << "InprocServer32=/x.so";
  ASSERT_EQ(RunComreg(std::string("register ") + kClsid + " " TEST_SERVER_MODULE + registry_).exitCode, 0);
  Result r = RunComreg("list" + registry_);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find(std::string(kClsid) + " " TEST_SERVER_MODULE), std::string::npos);
  EXPECT_NE(r.output.find("malformed registration " + (folder_ / "not-a-guid.reg").string()), std::string::npos);
  EXPECT_NE(r.output.find("{7E57C1A5-0004-4000-8000-000000000004}.reg"), std::string::npos);
}

// A FIFO would block list for ever; timeout ends a hang as a failure.
TEST_F(ComregTest, ListDoesNotWaitOnARegistrationThatIsAFifo) {
  const fs::path fifo = folder_ / "{7E57C1A5-0005-4000-8000-000000000005}.reg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(RunComreg(std::string("register ") + kClsid + " " TEST_SERVER_MODULE + registry_).exitCode, 0);
  // When the time runs out, timeout itself exits with 124, so the check for 0 below fails instead
  // of the test run hanging.
  Result r = RunComreg("list" + registry_, "timeout 20");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(std::string(kClsid) + " " TEST_SERVER_MODULE), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("comreg: ignoring " + fifo.string() + ": not a regular file"), std::string::npos) << r.output;
}

TEST_F(ComregTest, WrongCommandLinesAndFailuresHaveTheirExitCodes) {
  struct Case {
    std::string arguments;
    int exitCode;
    const char* message;
  };
  // Exit code 2 stands for a command line that cannot be carried out as written, 1 for a
  // well-formed request that failed. In "list --registry" the option comes last, so no folder
  // follows it.
  const Case cases[] = {
      {"", 2, "no command given"},
      {"frobnicate" + registry_, 2, "unknown command: frobnicate"},
      {"register {nope} " TEST_SERVER_MODULE + registry_, 2, "not a class identifier: {nope}"},
      {std::string("register ") + kClsid + registry_, 2, "register takes a CLSID and a module file"},
      {"unregister" + registry_, 2, "unregister takes a CLSID"},
      {"list extra" + registry_, 2, "list takes no arguments"},
      {"list --registry", 2, "--registry needs a folder"},
      {std::string("register ") + kClsid + " /no/such/module.so" + registry_, 1, "no module file"},
      {std::string("unregister ") + kClsid + registry_, 1, "is not registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Result r = RunComreg(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // Not one of the refused commands may leave a file behind, not even the register whose module
  // does not exist.
  EXPECT_TRUE(fs::is_empty(folder_));
}

// As GNU programs answer them: on standard output, with exit code 0,
// wherever they stand and whatever else is given.
TEST_F(ComregTest, HelpAndVersionAnswerOnStandardOutput) {
  struct Case {
    std::string arguments;
    const char* answer;  // how the answer begins
  };
  const Case cases[] = {
      {"--help", "usage: comreg register <CLSID> <module.so> [--registry DIR]\n"},
      {"-h", "usage: comreg register "},
      {"list --help" + registry_, "usage: comreg register "},
      {"--version", "comreg (Tessmir example) "},
      {"frobnicate --version", "comreg (Tessmir example) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = RunComreg(c.arguments, "", Output::kStandardOutput);
    EXPECT_EQ(r.exitCode, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // text before the answer would make it fail.
    EXPECT_EQ(r.output.rfind(c.answer, 0), 0u) << r.output;
  }
  const std::string version = RunComreg("--version", "", Output::kStandardOutput).output;
  // The newline in the search text requires the notice to begin a line of its own after the first.
  EXPECT_NE(version.find("\nCopyright (C) "), std::string::npos) << version;
  EXPECT_NE(version.find("\nLicense MIT"), std::string::npos) << version;
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(ComregTest, ReportsARegistryItCannotWrite) {
  // A regular file in place of the folder makes writing fail even for root, whom permission bits
  // would not stop.
  const fs::path blocked = folder_ / "file";
  std::ofstream(blocked) << "a file where the folder should be";
  Result r = RunComreg(std::string("register ") + kClsid + " " TEST_SERVER_MODULE " --registry " + blocked.string());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("comreg: "), std::string::npos) << r.output;
}

}  // namespace
