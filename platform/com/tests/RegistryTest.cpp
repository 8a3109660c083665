// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/com/Apartment.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Registry.h"
#include "platform/com/tests/Support.h"
#include "platform/com/tests/TestServer.h"

namespace fs = std::filesystem;

namespace {

using comtest::kTestServerClass;
using comtest::RefCount;

// Tests creation of COM objects from a folder of registration files, one per class, each naming
// the module that serves it. A test writes a registration, through RegisterServer or as raw text,
// then calls CoCreateInstance and checks the code, the object and the text of
// CreationErrorMessage. The fixture gives each test a temporary folder and an open apartment, both
// of which creation needs. The registry folder, the registered class objects and the loaded
// modules are state of the process, so tests must revoke, release and uninitialise what they use.
// Where several cases run in one test, they share a registration path and clear it first.
constexpr CLSID kOtherClass{0x7E57C1A5, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};

bool IsLoaded(const char* module) {
  // RTLD_NOLOAD finds a loaded module without loading it, but counts a reference.
  void* handle = dlopen(module, RTLD_NOW | RTLD_NOLOAD);
  // Gives back the reference the probe took; otherwise asking would itself keep the module loaded
  // and spoil the unload test.
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// A registry folder of the test's own, in an apartment of its own.
class RegistryTest : public comtest::BalancedTest {
 protected:
  // The folder is set before the apartment opens, so nothing in a test can be looked up in a
  // folder left by an earlier one.
  void SetUp() override {
    BalancedTest::SetUp();
    char pattern[] = "/tmp/comrt-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    com::SetRegistryFolder(folder_);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  // Undoes SetUp in reverse. The apartment closes while the folder still exists, and the base's
  // TearDown comes last, when the apartment is gone.
  void TearDown() override {
    CoUninitialize();
    fs::remove_all(folder_);
    BalancedTest::TearDown();
  }
  // Writes the text as given, past RegisterServer, so that malformed content can be planted.
  // Binary mode keeps each byte, NUL and carriage return included.
  void WriteRegistration(const CLSID& clsid, const std::string& text) {
    std::ofstream(folder_ / (com::FormatGuid(clsid) + ".reg"), std::ios::binary) << text;
  }
  // Asks for IPersist because GetClassID then tells which class answered. The code is returned,
  // not asserted, so failing creations can use it as well.
  HRESULT Create(const CLSID& clsid, com::ComPtr<IPersist>& out, IUnknown* outer = nullptr) {
    return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, IPersist::iid, out.put_void());
  }

  fs::path folder_;
};

TEST_F(RegistryTest, CreatesAnObjectOfARegisteredModule) {
  com::RegisterServer(folder_, kTestServerClass, TEST_SERVER_MODULE);
  com::ComPtr<IPersist> object;
  ASSERT_EQ(Create(kTestServerClass, object), S_OK);
  CLSID clsid{};
  ASSERT_EQ(object->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kTestServerClass);
  // The factory used on the way must hold nothing back: the caller's reference is the only one.
  EXPECT_EQ(RefCount(object.get()), 1u);
  EXPECT_EQ(com::RegisteredServer(folder_, kTestServerClass), fs::path(TEST_SERVER_MODULE));
}

// An install whose module lies beside its registry folder moves whole: the
// registration names the module relative to the folder. One elsewhere keeps
// its absolute path.
TEST_F(RegistryTest, AModuleBesideTheFolderIsRegisteredRelativeToIt) {
  const fs::path install = folder_ / "install";
  fs::create_directories(install / "lib" / "plugins");
  fs::create_directories(install / "lib" / "com-registry" / "plugins");
  // Copies are used because the whole install is renamed below, and the module must move with it.
  fs::copy_file(TEST_SERVER_MODULE, install / "lib" / "server.so");
  fs::copy_file(TEST_SERVER_MODULE, install / "lib" / "com-registry" / "plugins" / "server.so");
  fs::copy_file(TEST_SERVER_MODULE, install / "lib" / "plugins" / "server.so");
  const fs::path registry = install / "lib" / "com-registry";

  // RegisterServer returns the path as it wrote it. The module lies in the registry folder's own
  // parent, so it is stored as one step up.
  EXPECT_EQ(com::RegisterServer(registry, kTestServerClass, install / "lib" / "server.so"), "../server.so");
  // A module beneath the registry folder is stored relative too.
  EXPECT_EQ(com::RegisterServer(registry, kOtherClass, registry / "plugins" / "server.so"), "plugins/server.so");
  // This one is under the parent but not directly in it, so it stays absolute.
  EXPECT_EQ(com::RegisterServer(registry, kOtherClass, install / "lib" / "plugins" / "server.so"),
            (install / "lib" / "plugins" / "server.so").string());
  // Seen from registry/sub, the parent is com-registry and server.so is two levels up, which is
  // too far for a relative path.
  EXPECT_EQ(com::RegisterServer(registry / "sub", kOtherClass, install / "lib" / "server.so"),
            (install / "lib" / "server.so").string());
  EXPECT_EQ(com::RegisterServer(registry, kOtherClass, TEST_SERVER_MODULE), fs::path(TEST_SERVER_MODULE).string());

  const fs::path moved = folder_ / "moved";
  // After the rename the old absolute path no longer exists, so creation can succeed only if
  // "../server.so" is resolved against the folder's new place. The calls for kOtherClass above did
  // not touch this class's registration.
  fs::rename(install, moved);
  com::SetRegistryFolder(moved / "lib" / "com-registry");
  com::ComPtr<IPersist> object;
  EXPECT_EQ(Create(kTestServerClass, object), S_OK) << com::CreationErrorMessage(E_FAIL);
}

TEST_F(RegistryTest, TwoObjectsOfOneModule) {
  com::RegisterServer(folder_, kTestServerClass, TEST_SERVER_MODULE);
  com::ComPtr<IPersist> first, second;
  ASSERT_EQ(Create(kTestServerClass, first), S_OK);
  ASSERT_EQ(Create(kTestServerClass, second), S_OK);
  EXPECT_NE(first.get(), second.get());
  CLSID a{}, b{};
  EXPECT_EQ(first->GetClassID(&a), S_OK);
  EXPECT_EQ(second->GetClassID(&b), S_OK);
  EXPECT_EQ(a, b);
  // Both come from the one loaded copy of the module.
  Dl_info infoA{}, infoB{};
  // An object's first word points to its table of virtual functions, which lies inside the module
  // that defines the class. dladdr maps that address to the module's load base, so equal bases
  // mean one loaded copy.
  ASSERT_NE(dladdr(*reinterpret_cast<void**>(first.get()), &infoA), 0);
  ASSERT_NE(dladdr(*reinterpret_cast<void**>(second.get()), &infoB), 0);
  EXPECT_EQ(infoA.dli_fbase, infoB.dli_fbase);
}

// What the loader itself says of a module, without the module's path that
// it leads with: the reason the creation's message must carry.
std::string LoaderSays(const std::string& module) {
  // Asking the loader at run time, instead of writing its wording here, keeps the expected text
  // right whatever C library the test runs on.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) {
    dlclose(handle);
    // Empty means that the module did load and there is no reason to give.
    return "";
  }
  // dlerror hands out the latest failure once and then clears it, so it is read straight after the
  // failed dlopen.
  std::string reason = dlerror();
  // The extra 2 covers the colon and the blank: "/x/a.so: bad" becomes "bad".
  if (reason.rfind(module + ": ", 0) == 0) reason.erase(0, module.size() + 2);
  return reason;
}

// Each case puts one registration in place, creates from it and checks three things: the code, the
// cleared out pointer and the full message. The codes separate the stages: no usable registration,
// a module that does not load, one that loads without an entry point, and one whose entry point
// refuses the class.
TEST_F(RegistryTest, AnswersTheFittingCodeForEachBrokenRegistration) {
  const fs::path notAModule = folder_ / "not-a-module.so";
  // Longer than an ELF header, so that the loader reads it as one.
  std::ofstream(notAModule) << std::string(200, 'x') << "\n";
  // Real modules cut short: inside the ELF header, which the loader notices,
  // and after the headers, inside the segments, which the loader would map
  // and die of SIGBUS touching.
  const auto head = [&](const char* name, std::size_t size) {
    std::ifstream in(TEST_SERVER_MODULE, std::ios::binary);
    // The string is sized first and read into in place, so the file written has exactly size
    // bytes, a true prefix of the module.
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return (folder_ / name).string();
  };
  // 40 bytes is less than an ELF header, which takes 52 bytes in the 32-bit form and 64 in the
  // 64-bit one.
  const std::string truncated = head("truncated.so", 40);
  // 2048 bytes keep the header whole, so this cut shows only when the file's size is compared with
  // what its segments claim.
  const std::string cutInSegments = head("cut-in-segments.so", 2048);
  const std::string gone = (folder_ / "gone.so").string();
  const std::string registration = folder_ / (com::FormatGuid(kOtherClass) + ".reg");
  struct Case {
    const char* name;
    std::string registration;  // empty: none at all
    HRESULT hr;
    std::string message;  // CreationErrorMessage's text for hr
  };
  const Case cases[] = {
      {"unregistered", "", REGDB_E_CLASSNOTREG, "Class not registered"},
      {"missing module", "InprocServer32=" + gone, CO_E_DLLNOTFOUND,
       "DLL for class not found: " + gone + ": No such file or directory"},
      {"no entry point", std::string("InprocServer32=") + TEST_NO_ENTRY_MODULE, CO_E_ERRORINDLL,
       std::string("Error in the DLL: ") + TEST_NO_ENTRY_MODULE + ": undefined symbol: DllGetClassObject"},
      {"not a shared library", "InprocServer32=" + notAModule.string(), CO_E_DLLNOTFOUND,
       "DLL for class not found: " + notAModule.string() + ": " + LoaderSays(notAModule)},
      {"truncated", "InprocServer32=" + truncated, CO_E_DLLNOTFOUND,
       "DLL for class not found: " + truncated + ": " + LoaderSays(truncated)},
      {"cut short inside its segments", "InprocServer32=" + cutInSegments, CO_E_DLLNOTFOUND,
       "DLL for class not found: " + cutInSegments + ": truncated (2048 bytes, shorter than its segments)"},
      {"needs a library that is not there", std::string("InprocServer32=") + TEST_NEEDS_HIDDEN_MODULE, CO_E_DLLNOTFOUND,
       std::string("DLL for class not found: ") + TEST_NEEDS_HIDDEN_MODULE + ": " +
           LoaderSays(TEST_NEEDS_HIDDEN_MODULE)},
      {"module serves another class", std::string("InprocServer32=") + TEST_SERVER_MODULE, CLASS_E_CLASSNOTAVAILABLE,
       "ClassFactory cannot supply requested class"},
      {"malformed registration", "InprocServer32", REGDB_E_CLASSNOTREG,
       "Class not registered: malformed registration " + registration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so that an empty registration really means none. On the
    // first round there is nothing to remove, and the result is ignored.
    com::UnregisterServer(folder_, kOtherClass);
    if (!c.registration.empty()) WriteRegistration(kOtherClass, c.registration);
    // Any non-null start value will do: a failed creation must overwrite it with nullptr.
    IPersist* raw = reinterpret_cast<IPersist*>(&raw);
    const HRESULT hr =
        CoCreateInstance(kOtherClass, nullptr, CLSCTX_INPROC_SERVER, IPersist::iid, reinterpret_cast<void**>(&raw));
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(raw, nullptr);
    // Asked on the same thread and before another creation, because the detail kept for a failure
    // belongs to the latest one.
    EXPECT_EQ(com::CreationErrorMessage(hr), c.message);
  }
  // The loader's reasons differ, and each names what went wrong.
  EXPECT_NE(LoaderSays(notAModule), LoaderSays(truncated));
  EXPECT_NE(LoaderSays(TEST_NEEDS_HIDDEN_MODULE).find("libcomrt_test_hidden_dependency.so"), std::string::npos);
}

// A failure's text belongs to its own call: a later success, another code,
// or another thread does not show it.
TEST_F(RegistryTest, ACreationsReasonIsOnlyItsOwn) {
  const std::string gone = (folder_ / "gone.so").string();
  WriteRegistration(kOtherClass, "InprocServer32=" + gone);
  com::ComPtr<IPersist> object;
  ASSERT_EQ(Create(kOtherClass, object), CO_E_DLLNOTFOUND);
  const std::string reason = com::CreationErrorMessage(CO_E_DLLNOTFOUND);
  EXPECT_NE(reason.find(gone), std::string::npos);
  // Asking for a different code gives only its general text, without the missing module's path,
  // and does not discard the kept reason, as the later comparison with reason shows.
  EXPECT_EQ(com::CreationErrorMessage(REGDB_E_CLASSNOTREG), "Class not registered");
  // The other thread has had no failure of its own, so it gets the bare text. The join comes
  // before the next check, so the captured locals outlive the thread.
  std::thread([&] { EXPECT_EQ(com::CreationErrorMessage(CO_E_DLLNOTFOUND), "DLL for class not found"); }).join();
  EXPECT_EQ(com::CreationErrorMessage(CO_E_DLLNOTFOUND), reason);

  com::RegisterServer(folder_, kTestServerClass, TEST_SERVER_MODULE);
  ASSERT_EQ(Create(kTestServerClass, object), S_OK);
  // The successful creation dropped the reason, so the same code now yields the general text
  // again.
  EXPECT_EQ(com::CreationErrorMessage(CO_E_DLLNOTFOUND), "DLL for class not found");
}

// Nothing the registry or the loader opens may wait: a FIFO blocks its
// opener until a writer comes, which for a program at start is for ever.
// The watchdog turns such a hang into a failure.
TEST_F(RegistryTest, FifosAndDevicesAreRefusedWithoutWaitingOnThem) {
  comtest::Watchdog watchdog;
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string registration = folder_ / (com::FormatGuid(kOtherClass) + ".reg");
  struct Case {
    const char* name;
    // A function, not ready-made text, because the cases need different kinds of file at one path;
    // each is built just before its own turn.
    std::function<void()> make;
    HRESULT hr;
    std::string message;
  };
  const Case cases[] = {
      {"registration is a FIFO", [&] { fs::create_symlink(fifo, registration); }, REGDB_E_CLASSNOTREG,
       "Class not registered: " + registration + ": not a regular file"},
      {"registration is a folder", [&] { fs::create_directory(registration); }, REGDB_E_CLASSNOTREG,
       "Class not registered: " + registration + ": not a regular file"},
      {"registration is a device", [&] { fs::create_symlink("/dev/zero", registration); }, REGDB_E_CLASSNOTREG,
       "Class not registered: " + registration + ": not a regular file"},
      {"module is a FIFO", [&] { WriteRegistration(kOtherClass, "InprocServer32=" + fifo.string()); }, CO_E_DLLNOTFOUND,
       "DLL for class not found: " + fifo.string() + ": not a regular file"},
      {"module is a device", [&] { WriteRegistration(kOtherClass, "InprocServer32=/dev/zero"); }, CO_E_DLLNOTFOUND,
       "DLL for class not found: /dev/zero: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works for a link, a folder and a plain file alike. It removes a link itself and not its
    // target, so the shared FIFO survives for the later cases.
    fs::remove_all(registration);
    c.make();
    com::ComPtr<IPersist> object;
    const HRESULT hr = Create(kOtherClass, object);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(com::CreationErrorMessage(hr), c.message);
    std::string problem;
    // Only in these cases is the registration itself at fault. In the module cases it is a
    // well-formed file, and the refusal comes later, when the module is looked at.
    if (c.hr == REGDB_E_CLASSNOTREG) {
      EXPECT_FALSE(com::RegisteredServer(folder_, kOtherClass, &problem));
      EXPECT_EQ(problem, registration + ": not a regular file");
    }
  }
  // Clears the last case's file, so the lookup at the end can only find what RegisterServer
  // writes.
  fs::remove_all(registration);
  // Nor does registering wait on a FIFO left under a name it writes.
  const std::string name = com::FormatGuid(kOtherClass) + ".reg";
  // Both are hidden names next to the registration, one fixed and one carrying the process number,
  // such as ".{...}.reg.1234.tmp". Neither may make RegisterServer wait.
  for (const std::string& left : {"." + name + ".tmp", "." + name + "." + std::to_string(getpid()) + ".tmp"})
    ASSERT_EQ(mkfifo((folder_ / left).c_str(), 0600), 0) << left;
  com::RegisterServer(folder_, kOtherClass, TEST_SERVER_MODULE);
  EXPECT_EQ(com::RegisteredServer(folder_, kOtherClass), fs::path(TEST_SERVER_MODULE));
}

// The registration and the module are opened to be looked at: each is
// closed again, whatever the look finds.
TEST_F(RegistryTest, NoCreationLeavesAFileOpen) {
  comtest::Watchdog watchdog;
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path notAModule = folder_ / "not-a-module.so";
  std::ofstream(notAModule) << std::string(200, 'x') << "\n";
  const fs::path cutInSegments = folder_ / "cut-in-segments.so";
  {
    std::ifstream in(TEST_SERVER_MODULE, std::ios::binary);
    // The same cut as in the broken-registration test: the headers are whole but the segments are
    // not, so the check has to open the file and read it before refusing.
    std::string bytes(2048, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(cutInSegments, std::ios::binary) << bytes;
  }
  const fs::path registration = folder_ / (com::FormatGuid(kOtherClass) + ".reg");
  const struct {
    const char* name;
    CLSID clsid;
    std::function<void()> make;
    HRESULT hr;
  } cases[] = {
      {"created", kTestServerClass, [&] { com::RegisterServer(folder_, kTestServerClass, TEST_SERVER_MODULE); }, S_OK},
      {"registration is a folder", kOtherClass, [&] { fs::create_directory(registration); }, REGDB_E_CLASSNOTREG},
      {"malformed registration", kOtherClass, [&] { WriteRegistration(kOtherClass, "InprocServer32"); },
       REGDB_E_CLASSNOTREG},
      {"module is a FIFO", kOtherClass, [&] { WriteRegistration(kOtherClass, "InprocServer32=" + fifo.string()); },
       CO_E_DLLNOTFOUND},
      {"not a shared library", kOtherClass,
       [&] { WriteRegistration(kOtherClass, "InprocServer32=" + notAModule.string()); }, CO_E_DLLNOTFOUND},
      {"cut short inside its segments", kOtherClass,
       [&] { WriteRegistration(kOtherClass, "InprocServer32=" + cutInSegments.string()); }, CO_E_DLLNOTFOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(registration);
    c.make();
    // Counted after the case is set up and just before the creation, so only what the creation
    // opens can make a difference.
    const int before = comtest::OpenDescriptors();
    {
      // The inner block releases the object before the second count. The module may stay loaded,
      // but a mapped module needs no open descriptor.
      com::ComPtr<IPersist> object;
      EXPECT_EQ(Create(c.clsid, object), c.hr);
    }
    EXPECT_EQ(comtest::OpenDescriptors(), before);
  }
}

// A registration that cannot be understood counts as absent: creation answers REGDB_E_CLASSNOTREG
// and RegisteredServer finds nothing, so the two readers agree. The rows include an empty file, a
// key without a value, a missing equals sign, the same key twice, a NUL after a good path, an
// oversized file and a file without the needed key.
TEST_F(RegistryTest, MalformedRegistrationsCountAsNotRegistered) {
  const std::string good = std::string("InprocServer32=") + TEST_SERVER_MODULE;
  const std::string malformed[] = {
      "",
      "garbage",
      "InprocServer32=",
      "InprocServer32 " + std::string(TEST_SERVER_MODULE),
      good + "\n" + good,
      good + std::string(1, '\0') + "x",
      std::string(70000, 'x'),
      "\xFF\xFE\x00\x01",
      "Other=1\n",
  };
  for (const std::string& text : malformed) {
    // Cut to 40 characters so that the row of 70000 does not flood a failure's output.
    SCOPED_TRACE(text.substr(0, 40));
    WriteRegistration(kTestServerClass, text);
    com::ComPtr<IPersist> object;
    EXPECT_EQ(Create(kTestServerClass, object), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(com::RegisteredServer(folder_, kTestServerClass));
  }
}

// Shows what the reader tolerates: comment and blank lines, blanks around the key and the value, a
// CRLF line end, other keys next to the needed one, a missing final newline and a relative path.
// An unknown key is harmless here, while in the malformed list it stood alone.
TEST_F(RegistryTest, WellFormedRegistrationsInOtherShapes) {
  const fs::path module = TEST_SERVER_MODULE;
  const std::string shapes[] = {
      "# written by hand\n\nInprocServer32=" + module.string() + "\n",
      "  InprocServer32 = " + module.string() + "  \r\n",
      "ThreadingModel=Apartment\nInprocServer32=" + module.string(),
      // Relative to the registry folder.
      "InprocServer32=" + fs::relative(module, folder_).string(),
  };
  for (const std::string& text : shapes) {
    SCOPED_TRACE(text);
    WriteRegistration(kTestServerClass, text);
    com::ComPtr<IPersist> object;
    EXPECT_EQ(Create(kTestServerClass, object), S_OK);
  }
}

// Not the fixture: the module's unloading waits for the process's last
// apartment, so this test opens and closes its own.
TEST(RegistryUnloadTest, ModuleStaysWhileItsObjectsLiveAndUnloadsAfterUninitialize) {
  char pattern[] = "/tmp/comrt-registry-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  struct Cleanup {
    const fs::path& folder;
    ~Cleanup() { fs::remove_all(folder); }  // also when an assertion ends the test early
  } cleanup{folder};
  com::SetRegistryFolder(folder);
  com::RegisterServer(folder, kTestServerClass, TEST_SERVER_MODULE);
  // A precondition for all that follows: tests run earlier in the same process must have let go of
  // the module, or the later checks would prove nothing.
  ASSERT_FALSE(IsLoaded(TEST_SERVER_MODULE));

  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  com::ComPtr<IPersist> object;
  ASSERT_EQ(CoCreateInstance(kTestServerClass, nullptr, CLSCTX_INPROC_SERVER, IPersist::iid, object.put_void()), S_OK);
  EXPECT_TRUE(IsLoaded(TEST_SERVER_MODULE));
  // This is the last apartment, so an unload is considered here; the live object is what prevents
  // it.
  CoUninitialize();
  // An object outlived the apartment: its module must stay, and it still works.
  ASSERT_TRUE(IsLoaded(TEST_SERVER_MODULE));
  CLSID clsid{};
  EXPECT_EQ(object->GetClassID(&clsid), S_OK);
  // The last Release runs code inside the module, which is one reason it has to stay mapped until
  // the object is gone.
  object.reset();
  EXPECT_TRUE(IsLoaded(TEST_SERVER_MODULE));  // unloading waits for an uninitialise

  // Opening an apartment again is what makes another closing, and so another chance to unload,
  // possible.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // By now no object holds the module. The other thread's CoUninitialize could unload it, but this
  // thread's apartment is still open, so it must stay.
  std::thread other([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();  // not the process's last apartment
  });
  other.join();
  EXPECT_TRUE(IsLoaded(TEST_SERVER_MODULE));
  // Now both conditions hold, no live object and no apartment left, and the module goes.
  CoUninitialize();
  EXPECT_FALSE(IsLoaded(TEST_SERVER_MODULE));

  // And it loads again when needed.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoCreateInstance(kTestServerClass, nullptr, CLSCTX_INPROC_SERVER, IPersist::iid, object.put_void()), S_OK);
  // Released before the apartment closes; in the other order the module would stay loaded, as in
  // the first half of the test.
  object.reset();
  CoUninitialize();
  EXPECT_FALSE(IsLoaded(TEST_SERVER_MODULE));
}

// A class object of the process's own, as the tests' stand-in control registers.
class LocalObject final : public com::Object<LocalObject, IPersist> {
 public:
  // Answers with a class other than the one it gets registered under, so a test can tell this
  // object from the module's, which reports kTestServerClass.
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = kOtherClass;
    return S_OK;
  }
};

TEST_F(RegistryTest, ARegisteredClassObjectComesBeforeTheRegistry) {
  // Both sources are offered for the same class, so the result shows which is asked first.
  com::RegisterServer(folder_, kTestServerClass, TEST_SERVER_MODULE);
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(com::ServeClassObject<LocalObject>(IClassFactory::iid, factory.put_void()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kTestServerClass, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_EQ(RefCount(factory.get()), 2u);  // the registration holds one

  com::ComPtr<IPersist> object;
  ASSERT_EQ(Create(kTestServerClass, object), S_OK);
  CLSID clsid{};
  object->GetClassID(&clsid);
  EXPECT_EQ(clsid, kOtherClass);  // ours, not the module's
  // The module was not even loaded: a registered class object ends the search before the folder
  // matters.
  EXPECT_FALSE(IsLoaded(TEST_SERVER_MODULE));

  com::ComPtr<IClassFactory> found;
  ASSERT_EQ(CoGetClassObject(kTestServerClass, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid, found.put_void()),
            S_OK);
  // The same pointer comes back, so the registered factory itself is handed out and not a wrapper.
  EXPECT_EQ(found.get(), factory.get());
  found.reset();

  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A cookie works once; a second revocation is refused and releases nothing further, as the count
  // of 1 below confirms.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(RefCount(factory.get()), 1u);
  // With the class object revoked, the same call falls back to the registration file, which was
  // there all along.
  ASSERT_EQ(Create(kTestServerClass, object), S_OK);
  object->GetClassID(&clsid);
  EXPECT_EQ(clsid, kTestServerClass);  // the registry again
}

TEST_F(RegistryTest, AggregationIsRefused) {
  com::RegisterServer(folder_, kTestServerClass, TEST_SERVER_MODULE);
  // The outer object has to be a live one; its cast to IPersist* serves only to reach an IUnknown.
  auto outer = LocalObject::Make();
  com::ComPtr<IPersist> object;
  EXPECT_EQ(Create(kTestServerClass, object, static_cast<IPersist*>(outer.get())), CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(object);
}

TEST_F(RegistryTest, BadArgumentsAreRefused) {
  com::RegisterServer(folder_, kTestServerClass, TEST_SERVER_MODULE);
  // A non-null start value, so the check after the first refused creation shows that it was
  // cleared.
  void* out = &out;
  int reserved = 0;
  DWORD cookie = 0;
  auto factory = LocalObject::Make();
  EXPECT_EQ(CoCreateInstance(kTestServerClass, nullptr, CLSCTX_INPROC_SERVER, IPersist::iid, nullptr), E_POINTER);
  // The class is registered, but a context of 0 does not ask for an in-process server, so it
  // counts as not found.
  EXPECT_EQ(CoCreateInstance(kTestServerClass, nullptr, 0, IPersist::iid, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  // The third parameter is reserved and must be null; the address of a local is just some non-null
  // value.
  EXPECT_EQ(CoGetClassObject(kTestServerClass, CLSCTX_INPROC_SERVER, &reserved, IClassFactory::iid, &out),
            E_INVALIDARG);
  EXPECT_EQ(CoGetClassObject(kTestServerClass, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid, nullptr), E_POINTER);
  EXPECT_EQ(CoRegisterClassObject(kOtherClass, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            E_INVALIDARG);
  EXPECT_EQ(CoRegisterClassObject(kOtherClass, static_cast<IPersist*>(factory.get()), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, nullptr),
            E_INVALIDARG);
  // A registered class object that is no factory cannot create objects.
  ASSERT_EQ(CoRegisterClassObject(kOtherClass, static_cast<IPersist*>(factory.get()), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  com::ComPtr<IPersist> object;
  // Registration accepts any object, so the mismatch shows only at creation: LocalObject does not
  // answer IClassFactory, and that code reaches the caller.
  EXPECT_EQ(Create(kOtherClass, object), E_NOINTERFACE);
  // The registration holds a reference to the object and belongs to the process, so it must not
  // outlast this test.
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(RegistryTest, NothingWorksWithoutCoInitialize) {
  com::RegisterServer(folder_, kTestServerClass, TEST_SERVER_MODULE);
  auto factory = LocalObject::Make();
  // The fixture has initialised its own thread, so a new one is needed to stand outside an
  // apartment. The class is properly registered, which leaves the missing CoInitialize as the only
  // reason to fail.
  std::thread([&] {
    void* out = &out;
    // Not zero at first, so the later check proves that the refused registration cleared it.
    DWORD cookie = 5;
    EXPECT_EQ(CoCreateInstance(kTestServerClass, nullptr, CLSCTX_INPROC_SERVER, IPersist::iid, &out),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CoGetClassObject(kTestServerClass, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid, &out),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoRegisterClassObject(kOtherClass, static_cast<IPersist*>(factory.get()), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(cookie, 0u);
  }).join();
  // The refused registration took no reference, or the count would be 2.
  EXPECT_EQ(RefCount(factory.get()), 1u);
}

TEST_F(RegistryTest, RegisterAndUnregisterWriteAndRemoveOneFile) {
  // Neither folder exists yet; RegisterServer has to create both.
  const fs::path nested = folder_ / "a" / "b";
  com::RegisterServer(nested, kOtherClass, TEST_SERVER_MODULE);
  // Spelled out instead of built with FormatGuid, so the test also fixes the file name on disk:
  // braces, upper case and the .reg ending.
  const fs::path file = nested / "{7E57C1A5-0002-4000-8000-000000000002}.reg";
  ASSERT_TRUE(fs::exists(file));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, std::string("InprocServer32=") + TEST_SERVER_MODULE);
  // True means that a file was removed, so the second call answers false instead of failing.
  EXPECT_TRUE(com::UnregisterServer(nested, kOtherClass));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(com::UnregisterServer(nested, kOtherClass));
  // The folder is empty, so writing left no temporary file behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested), fs::directory_iterator()), 0);
}

TEST_F(RegistryTest, TheFolderSetLastIsTheOneUsed) {
  EXPECT_EQ(com::RegistryFolder(), folder_);
  // This folder does not exist. Setting it is still accepted, and creation then reports the class
  // as not registered.
  com::SetRegistryFolder(folder_ / "elsewhere");
  EXPECT_EQ(com::RegistryFolder(), folder_ / "elsewhere");
  com::RegisterServer(folder_, kTestServerClass, TEST_SERVER_MODULE);
  com::ComPtr<IPersist> object;
  EXPECT_EQ(Create(kTestServerClass, object), REGDB_E_CLASSNOTREG);
  com::SetRegistryFolder(folder_);
  // Switching back works at once, without a new apartment or a new registration: the folder is
  // looked at on each creation.
  EXPECT_EQ(Create(kTestServerClass, object), S_OK);
}

// A program in <prefix>/bin finds the build tree's folder, or the installed
// one under lib/ when that alone exists.
TEST_F(RegistryTest, AProgramsDefaultFolderIsTheBuildsOrTheInstalledOne) {
  // The prefix is two steps up from the program: for folder_/bin/program it is folder_. The
  // program need not exist, since only its path is used.
  const fs::path built = folder_ / "com-registry";
  const fs::path installed = folder_ / "lib" / "tessmir" / "com-registry";
  struct Case {
    const char* name;
    bool builtExists;
    bool installedExists;
    fs::path expected;
  };
  // The installed folder is chosen only when it exists and the build tree's does not. With neither
  // present the answer is still the build tree's path, so the caller gets a definite folder.
  const Case cases[] = {
      {"build tree", true, false, built},
      {"installed", false, true, installed},
      {"both: the build tree's", true, true, built},
      {"neither: the build tree's", false, false, built},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are removed each round, so that a case sees only the folders it asks for.
    fs::remove_all(built);
    fs::remove_all(folder_ / "lib");
    if (c.builtExists) fs::create_directories(built);
    if (c.installedExists) fs::create_directories(installed);
    EXPECT_EQ(com::RegistryFolderFor(folder_ / "bin" / "program"), c.expected);
  }
  // A file of the build tree's name is no folder.
  fs::create_directories(installed);
  // The path is free at this point because the last case created neither folder, so a plain file
  // can take the name. Mere existence must not count: the answer has to move on to the installed
  // folder.
  std::ofstream(built) << "not a folder";
  EXPECT_EQ(com::RegistryFolderFor(folder_ / "bin" / "program"), installed);
}

}  // namespace
