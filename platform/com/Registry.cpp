#include "platform/com/Registry.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Internal.h"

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

std::string DefaultFolder() {
  if (const char* env = std::getenv("COM_REGISTRY"); env && *env) return env;
  // The program's file and the folders beside it stay where they are while
  // it runs: looked up once, not for every object created.
  static const std::string beside = [] {
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof exe) return std::string("com-registry");
    return FolderBeside(std::string_view(exe, static_cast<std::size_t>(length)));
  }();
  return beside;
}

std::string Folder() {
  std::lock_guard lock(g_folderMutex);
  if (g_folder) return g_folder->native();
  return DefaultFolder();
}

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

std::optional<std::string> ReadRegistration(std::string_view folder, REFCLSID clsid) {
  // Read with stdio: the first file stream of a process sets up the C++
  // locale, which every program creating a control paid for at start-up.
  const std::string file = Join(folder, com::FormatGuid(clsid) + ".reg");
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return std::nullopt;
  // In pieces: a registration is one short line, and a buffer of the
  // largest size allowed would be cleared for each object created.
  std::string text;
  char piece[512];
  while (const std::size_t read = std::fread(piece, 1, sizeof piece, in.get())) {
    text.append(piece, read);
    if (text.size() > kMaxRegistrationSize) return std::nullopt;
  }
  if (std::ferror(in.get())) return std::nullopt;
  return ParseRegistration(text, folder);
}

// Call with g_modulesMutex held.
HRESULT LoadModule(const std::string& key, Module** out) {
  if (auto it = g_modules.find(key); it != g_modules.end()) {
    *out = &it->second;
    return S_OK;
  }
  void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return CO_E_DLLNOTFOUND;
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    dlclose(handle);
    return CO_E_ERRORINDLL;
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
  if (!com::Apartment::Current()) return CO_E_NOTINITIALIZED;
  // Only in-process servers exist here.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return com::Guard([&] {
    if (com::ComPtr<IUnknown> factory = FindRegisteredClass(clsid)) return factory->QueryInterface(riid, object);
    std::optional<std::string> server = ReadRegistration(Folder(), clsid);
    if (!server) return REGDB_E_CLASSNOTREG;
    std::lock_guard lock(g_modulesMutex);
    Module* module = nullptr;
    HRESULT hr = LoadModule(*server, &module);
    if (FAILED(hr)) return hr;
    hr = module->getClassObject(clsid, riid, object);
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
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie) {
  (void)flags;  // every registration serves any number of objects
  if (!cookie) return E_INVALIDARG;
  *cookie = 0;
  if (!factory || !(context & CLSCTX_INPROC_SERVER)) return E_INVALIDARG;
  if (!com::Apartment::Current()) return CO_E_NOTINITIALIZED;
  return com::Guard([&] {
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

fs::path RegistryFolder() { return Folder(); }

void SetRegistryFolder(fs::path folder) {
  std::lock_guard lock(g_folderMutex);
  g_folder = std::move(folder);
}

fs::path RegistryFolderFor(const fs::path& executable) {
  return FolderBeside(executable.lexically_normal().native());
}

std::optional<fs::path> RegisteredServer(const fs::path& folder, REFCLSID clsid) {
  std::optional<std::string> server = ReadRegistration(folder.native(), clsid);
  if (!server) return std::nullopt;
  return fs::path(std::move(*server));
}

void RegisterServer(const fs::path& folder, REFCLSID clsid, const fs::path& module) {
  const std::string path = fs::absolute(module).lexically_normal().string();
  if (path.find_first_of("\r\n") != std::string::npos || path.find('\0') != std::string::npos)
    throw std::invalid_argument("module path holds a line break: " + path);
  fs::create_directories(folder);
  const std::string name = FormatGuid(clsid) + ".reg";
  // Written beside and renamed over, so a reader never sees half a file.
  const fs::path temporary = folder / ("." + name + ".tmp");
  {
    // With stdio, like the reading: a file stream would bring the C++
    // stream classes into every program's start-up for this one line.
    const std::string text = std::string(kServerKey) + '=' + path + '\n';
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    const bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if ((out && std::fclose(out) != 0) || !written) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw fs::filesystem_error("cannot write registration", temporary,
                                 std::make_error_code(std::errc::io_error));
    }
  }
  fs::rename(temporary, folder / name);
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
