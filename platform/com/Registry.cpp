// SPDX-License-Identifier: MIT
#include "platform/com/Registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Internal.h"
#include "platform/com/UniqueFd.h"

namespace fs = std::filesystem;

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

constexpr char kServerKey[] = "InprocServer32";
// A registration is one short line; anything much longer is not one.
constexpr std::size_t kMaxRegistrationSize = 64 * 1024;

struct Module {
  void* handle;
  GetClassObjectFn getClassObject;
  CanUnloadNowFn canUnloadNow;  // may be missing: the module then stays loaded
};

// Recursive because a module's DllGetClassObject, called under it so that
// the module cannot be unloaded meanwhile, may itself create objects.
std::recursive_mutex g_modulesMutex;
std::map<std::string, Module> g_modules;  // by the path the registration names

struct Registration {
  DWORD cookie;
  CLSID clsid;
  com::ComPtr<IUnknown> factory;
};
std::mutex g_classesMutex;
std::vector<Registration> g_classes;
DWORD g_nextCookie = 1;

std::mutex g_folderMutex;
std::optional<fs::path> g_folder;

// What the calling thread's last creation found wrong beyond its code: which
// file, and why. Only the thread's own calls write it, so it needs no lock.
struct CreationFailure {
  HRESULT hr = S_OK;
  std::string detail;
};
thread_local CreationFailure t_failure;

HRESULT Fail(HRESULT hr, std::string detail) {
  t_failure.hr = hr;
  t_failure.detail = std::move(detail);
  return hr;
}

void ForgetFailure() noexcept {
  t_failure.hr = S_OK;
  t_failure.detail.clear();
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// Paths here are plain strings: the registry is read while a program starts,
// and the first use of the library's path objects costs it more than all
// the rest of creating a control.

// folder / name, as paths join: nothing added to an empty folder or after a
// separator.
std::string Join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  return joined += name;
}

// The folder holding path, as a path's parent: "/" for the root's children,
// empty for a bare name.
std::string_view Parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// RegistryFolderFor an executable's path without "." or ".." components.
std::string FolderBeside(std::string_view executable) {
  const std::string_view prefix = Parent(Parent(executable));
  std::string built = Join(prefix, "com-registry");
  std::string installed = Join(prefix, "lib/tessmir/com-registry");
  if (!IsDirectory(built) && IsDirectory(installed)) return installed;
  return built;
}

// The folder beside the program, or empty with why there is none. The
// program's file and the folders beside it stay where they are while it
// runs: looked up once, not for every object created.
struct ProgramFolder {
  std::string folder;
  std::string problem;
};

const ProgramFolder& FolderBesideProgram() {
  static const ProgramFolder beside = [] {
    // Without the program's own path there is no folder to trust: one
    // relative to the working directory would load whatever lies there.
    const auto none = [](const std::string& why) {
      return ProgramFolder{
          {}, "no registry folder: the program's own path cannot be read (" + why + "); name one in COM_REGISTRY"};
    };
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe);
    if (length < 0) return none("/proc/self/exe: " + ErrnoText(errno));
    if (static_cast<std::size_t>(length) >= sizeof exe) return none("/proc/self/exe: " + ErrnoText(ENAMETOOLONG));
    if (exe[0] != '/') return none("/proc/self/exe: not an absolute path");
    return ProgramFolder{FolderBeside(std::string_view(exe, static_cast<std::size_t>(length))), {}};
  }();
  return beside;
}

// The registry folder, or empty with why there is none in problem.
std::string Folder(std::string& problem) {
  {
    std::lock_guard lock(g_folderMutex);
    if (g_folder) return g_folder->native();
  }
  if (const char* env = std::getenv("COM_REGISTRY"); env && *env) return env;
  const ProgramFolder& beside = FolderBesideProgram();
  problem = beside.problem;
  return beside.folder;
}

// path opened for reading without waiting on anyone, or no fd and why not.
// A FIFO would block its opener until a writer comes, and a device is no
// file of the registry's: both are refused before opening, and again once
// open, since the file may have been swapped since it was looked at.
struct RegularFile {
  com::unique_fd fd;
  struct stat status {};
  std::string why;
  bool missing = false;   // nothing at all under path
  bool unopened = false;  // a regular file when looked at, but open failed

  explicit RegularFile(const std::string& path) {
    if (::stat(path.c_str(), &status) != 0) {
      missing = errno == ENOENT || errno == ENOTDIR;
      why = ErrnoText(errno);
      return;
    }
    if (!S_ISREG(status.st_mode)) {
      why = "not a regular file";
      return;
    }
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
      unopened = true;
      why = ErrnoText(errno);
      return;
    }
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
      fd.reset();
      why = "not a regular file";
    }
  }
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The module path in a registration text, or nothing when the text is not a
// well-formed registration: blank and '#' lines aside, every line is
// key=value, and exactly one names the server.
std::optional<std::string> ParseRegistration(std::string_view text, std::string_view folder) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> server;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (key != kServerKey) continue;
    if (server || value.empty()) return std::nullopt;
    server = value.front() == '/' ? std::string(value) : Join(folder, value);
  }
  return server;
}

// The module that folder's registration of clsid names. Nothing when there
// is none, and then problem says why when one is there but unusable.
std::optional<std::string> ReadRegistration(std::string_view folder, REFCLSID clsid, std::string& problem) {
  const std::string file = Join(folder, com::FormatGuid(clsid) + ".reg");
  const RegularFile opened(file);
  if (!opened.fd) {
    if (!opened.missing) problem = file + ": " + opened.why;
    return std::nullopt;
  }
  // Plain reads, not a stream: the first file stream of a process sets up
  // the C++ locale, which every program creating a control would pay for at
  // start-up.
  // In pieces: a registration is one short line, and a buffer of the
  // largest size allowed would be cleared for each object created.
  std::string text;
  char piece[512];
  for (;;) {
    const ssize_t got = ::read(opened.fd.get(), piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = file + ": " + ErrnoText(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(piece, static_cast<std::size_t>(got));
    if (text.size() > kMaxRegistrationSize) break;
  }
  std::optional<std::string> server;
  if (text.size() <= kMaxRegistrationSize) server = ParseRegistration(text, folder);
  if (!server) problem = "malformed registration " + file;
  return server;
}

// Why an open module file is cut short, or empty when it is not or is no ELF file
// of this machine's class (the loader then says why itself). The loader maps
// a module's segments as its headers say, and touching one that the file
// ends before is a SIGBUS: a module cut off by a broken copy or a full disk
// would end the program instead of failing its creation.
std::string CutShort(const RegularFile& module) {
  const int fd = module.fd.get();
  ElfW(Ehdr) header{};
  if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return {};
  constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kClass ||
      header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0)
    return {};
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  const auto size = static_cast<std::uint64_t>(module.status.st_size);
  const std::size_t bytes = segments.size() * sizeof(ElfW(Phdr));
  if (header.e_phoff > size ||
      ::pread(fd, segments.data(), bytes, static_cast<off_t>(header.e_phoff)) != static_cast<ssize_t>(bytes))
    return {};
  for (const ElfW(Phdr) & segment : segments)
    if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
      return "truncated (" + std::to_string(size) + " bytes, shorter than its segments)";
  return {};
}

// The loader's reason without the module's path, which it often leads with
// and the caller names anyway.
std::string LoaderReason(const std::string& module) {
  const char* error = dlerror();
  std::string_view reason = error ? error : "unknown loader error";
  if (reason.size() > module.size() + 2 && reason.substr(0, module.size()) == module &&
      reason.substr(module.size(), 2) == ": ")
    reason.remove_prefix(module.size() + 2);
  return module + ": " + std::string(reason);
}

// Call with g_modulesMutex held.
HRESULT LoadModule(const std::string& key, Module** out) {
  if (auto it = g_modules.find(key); it != g_modules.end()) {
    *out = &it->second;
    return S_OK;
  }
  // The loader opens the file itself and would wait on a FIFO for ever.
  // Someone who can swap the module between this look and the load could
  // as well have replaced it with another library. A module that cannot be
  // opened here is left to the loader, which then says why itself.
  {
    const RegularFile opened(key);
    if (!opened.fd && !opened.unopened) return Fail(CO_E_DLLNOTFOUND, key + ": " + opened.why);
    if (std::string why = !opened.fd ? std::string() : CutShort(opened); !why.empty())
      return Fail(CO_E_DLLNOTFOUND, key + ": " + why);
  }
  void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Fail(CO_E_DLLNOTFOUND, LoaderReason(key));
  dlerror();
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    std::string reason = LoaderReason(key);
    dlclose(handle);
    return Fail(CO_E_ERRORINDLL, std::move(reason));
  }
  auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
  try {
    *out = &g_modules.emplace(key, Module{handle, getClassObject, canUnloadNow}).first->second;
  } catch (...) {
    dlclose(handle);
    throw;
  }
  return S_OK;
}

com::ComPtr<IUnknown> FindRegisteredClass(REFCLSID clsid) {
  std::lock_guard lock(g_classesMutex);
  // The latest registration of a class is the one found.
  for (auto it = g_classes.rbegin(); it != g_classes.rend(); ++it)
    if (it->clsid == clsid) return it->factory;
  return nullptr;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (reserved) return E_INVALIDARG;
  ForgetFailure();
  if (!com::Apartment::Current()) return CO_E_NOTINITIALIZED;
  // Only in-process servers exist here.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return com::GuardComBorder([&] {
    if (com::ComPtr<IUnknown> factory = FindRegisteredClass(clsid)) return factory->QueryInterface(riid, object);
    std::string problem;
    const std::string folder = Folder(problem);
    if (folder.empty()) return Fail(REGDB_E_CLASSNOTREG, problem);
    std::optional<std::string> server = ReadRegistration(folder, clsid, problem);
    if (!server) return Fail(REGDB_E_CLASSNOTREG, problem);
    std::lock_guard lock(g_modulesMutex);
    Module* module = nullptr;
    HRESULT hr = LoadModule(*server, &module);
    if (FAILED(hr)) return hr;
    hr = module->getClassObject(clsid, riid, object);
    // The module's own answer, and what a creation inside it left is not ours to tell.
    ForgetFailure();
    if (FAILED(hr)) *object = nullptr;
    return hr;
  });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  com::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IClassFactory::iid, factory.put_void());
  if (FAILED(hr)) return hr;
  if (!factory) return E_NOINTERFACE;
  // The factory decides about outer; no class here supports aggregation, so
  // each answers CLASS_E_NOAGGREGATION.
  hr = factory->CreateInstance(outer, riid, object);
  ForgetFailure();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie) {
  (void)flags;  // every registration serves any number of objects
  if (!cookie) return E_INVALIDARG;
  *cookie = 0;
  if (!factory || !(context & CLSCTX_INPROC_SERVER)) return E_INVALIDARG;
  if (!com::Apartment::Current()) return CO_E_NOTINITIALIZED;
  return com::GuardComBorder([&] {
    std::lock_guard lock(g_classesMutex);
    g_classes.push_back(Registration{g_nextCookie, clsid, com::ComPtr<IUnknown>(factory)});
    *cookie = g_nextCookie++;
    return S_OK;
  });
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  com::ComPtr<IUnknown> factory;
  {
    std::lock_guard lock(g_classesMutex);
    auto it = std::find_if(g_classes.begin(), g_classes.end(),
                           [cookie](const Registration& r) { return r.cookie == cookie; });
    if (it == g_classes.end()) return CO_E_OBJNOTREG;
    factory = std::move(it->factory);
    g_classes.erase(it);
  }
  // Released outside the lock: the factory's end may reach the registry.
  factory.reset();
  return S_OK;
}

namespace com {

fs::path RegistryFolder() {
  std::string problem;
  std::string folder = Folder(problem);
  if (folder.empty()) throw std::runtime_error(problem);
  return folder;
}

void SetRegistryFolder(fs::path folder) {
  std::lock_guard lock(g_folderMutex);
  g_folder = std::move(folder);
}

fs::path RegistryFolderFor(const fs::path& executable) { return FolderBeside(executable.lexically_normal().native()); }

std::optional<fs::path> RegisteredServer(const fs::path& folder, REFCLSID clsid, std::string* problem) {
  std::string why;
  std::optional<std::string> server = ReadRegistration(folder.native(), clsid, why);
  if (!server) {
    if (problem) *problem = std::move(why);
    return std::nullopt;
  }
  return fs::path(std::move(*server));
}

std::string CreationErrorMessage(HRESULT hr) {
  std::string message = ErrorMessage(hr);
  if (FAILED(hr) && t_failure.hr == hr && !t_failure.detail.empty()) message += ": " + t_failure.detail;
  return message;
}

std::string RegisterServer(const fs::path& folder, REFCLSID clsid, const fs::path& module) {
  const fs::path absolute = fs::absolute(module).lexically_normal();
  // A module beside the registry folder (in the folder that holds it) or
  // below it is named relative to the folder, so that the install they both
  // belong to can move whole.
  const fs::path relative = absolute.lexically_relative(fs::absolute(folder).lexically_normal());
  const bool below = !relative.empty() && std::find(relative.begin(), relative.end(), "..") == relative.end();
  const bool beside =
      std::distance(relative.begin(), relative.end()) == 2 && *relative.begin() == ".." && relative.filename() != "..";
  const std::string path = below || beside ? relative.string() : absolute.string();
  if (path.find_first_of("\r\n") != std::string::npos || path.find('\0') != std::string::npos)
    throw std::invalid_argument("module path holds a line break: " + path);
  fs::create_directories(folder);
  const std::string name = FormatGuid(clsid) + ".reg";
  // Written beside and renamed over, so a reader never sees half a file.
  // Made afresh, never opened as found: whatever lies under the name, a
  // FIFO among them, is left by someone else, and a FIFO would block.
  const fs::path temporary = folder / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
  std::error_code ignored;
  fs::remove(temporary, ignored);
  {
    const std::string text = std::string(kServerKey) + '=' + path + '\n';
    // x: created here or not at all (O_EXCL, which follows no link either);
    // e: closed in any program this one starts.
    std::FILE* out = std::fopen(temporary.c_str(), "wbxe");
    if (!out)
      throw fs::filesystem_error("cannot write registration", temporary,
                                 std::error_code(errno, std::generic_category()));
    int error = std::fwrite(text.data(), 1, text.size(), out) == text.size() ? 0 : errno;
    if (std::fclose(out) != 0 && error == 0) error = errno;
    if (error != 0) {
      fs::remove(temporary, ignored);
      throw fs::filesystem_error("cannot write registration", temporary,
                                 std::error_code(error, std::generic_category()));
    }
  }
  fs::rename(temporary, folder / name);
  return path;
}

bool UnregisterServer(const fs::path& folder, REFCLSID clsid) {
  return fs::remove(folder / (FormatGuid(clsid) + ".reg"));
}

namespace internal {

void UnloadUnusedModules() noexcept {
  std::lock_guard lock(g_modulesMutex);
  // Another thread may have opened an apartment since the last one closed.
  if (OpenApartmentCount() > 0) return;
  for (auto it = g_modules.begin(); it != g_modules.end();) {
    const Module& module = it->second;
    if (module.canUnloadNow && module.canUnloadNow() == S_OK) {
      dlclose(module.handle);
      it = g_modules.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace internal

}  // namespace com
