// SPDX-License-Identifier: MIT
#pragma once
// Creation of objects by class identifier. A class is found first among the
// class objects that the running process registered (CoRegisterClassObject),
// then in the registry of in-process servers: a folder holding one file per
// class, named after the CLSID's registry form with ".reg", whose content is
//     InprocServer32=/absolute/path/to/module.so
// A module is a shared library exporting, with C linkage,
//     HRESULT DllGetClassObject(REFCLSID, REFIID, void**);
//     HRESULT DllCanUnloadNow();
// It is loaded once, kept while the process has live objects of it, and
// unloaded after the last CoUninitialize when it says it can be.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/com/Interfaces.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// REGDB_E_CLASSNOTREG for an unknown class, CO_E_DLLNOTFOUND for a module that
// cannot be loaded, CO_E_ERRORINDLL for one without the entry point,
// CO_E_NOTINITIALIZED on a thread without CoInitialize. Neither waits on
// anything: a registration or module that is no regular file (a FIFO, a
// device) is refused unopened. CreationErrorMessage tells why in words.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** object);
// The registration holds a reference to factory until it is revoked; it is
// the process's, found from every apartment. The latest registration of a
// class wins. Revoking an unknown cookie answers CO_E_OBJNOTREG.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

namespace com {

// The registry folder: the one set last by SetRegistryFolder, else the
// COM_REGISTRY environment value, else RegistryFolderFor the running
// executable. Throws std::runtime_error saying why when the executable's
// path cannot be read: there is then no folder, never one relative to the
// working directory.
std::filesystem::path RegistryFolder();
void SetRegistryFolder(std::filesystem::path folder);

// The default folder of a program at executable (<prefix>/bin/<name>):
// <prefix>/com-registry, where the build puts it, unless only the installed
// one, <prefix>/lib/tessmir/com-registry, exists.
std::filesystem::path RegistryFolderFor(const std::filesystem::path& executable);

// The module that folder's registration of clsid names, or nothing when there
// is none or it is malformed (such a class counts as not registered); then
// problem, if given, says why when a registration is there ("malformed
// registration FILE", "FILE: not a regular file"), and is left empty when
// there is none.
std::optional<std::filesystem::path> RegisteredServer(const std::filesystem::path& folder, REFCLSID clsid,
                                                      std::string* problem = nullptr);

// The text for a failure hr of the calling thread's last CoCreateInstance or
// CoGetClassObject: the system's text for hr, followed by which file and why
// when the registry or the loader said more, e.g.
//     DLL for class not found: /opt/x/module.so: invalid ELF header
// Only the system's text when that call failed otherwise or with another code.
std::string CreationErrorMessage(HRESULT hr);

// What the register command does; also used by tests with a folder of their
// own. Creates the folder when needed; throws std::filesystem_error when it
// cannot write. A module beside the folder or below it is written relative
// to the folder (e.g. "../module.so"), so that both can move together; any
// other as an absolute path. Returns the path as written.
std::string RegisterServer(const std::filesystem::path& folder, REFCLSID clsid, const std::filesystem::path& module);
// Returns whether a registration was there to remove.
bool UnregisterServer(const std::filesystem::path& folder, REFCLSID clsid);

}  // namespace com
