// SPDX-License-Identifier: MIT
#include "boards/interface/RequestTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "boards/interface/NoSigpipe.h"
#include "boards/interface/ReadableText.h"
#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

namespace quorvane::sr {
namespace {

RequestTrace::time_point Now() {
  const com::Apartment* apartment = com::Apartment::Current();
  return apartment ? apartment->Now() : std::chrono::steady_clock::now();
}

void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // The backslash of \xHH doubled, as a JSON string writes it.
      i += AppendReadableRun(out, text.substr(i), "\\\\x");
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
    ++i;
  }
  out += '"';
}

void AppendNumber(std::string& out, long long value) { out += std::to_string(value); }

// The shortest text that reads back as the same value; JSON has no NaN or
// infinities, so those are strings.
template <typename Real>
void AppendReal(std::string& out, Real value) {
  if (std::isnan(value)) {
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    out += value < 0 ? "\"-Infinity\"" : "\"Infinity\"";
  } else {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  }
}

void AppendFloat(std::string& out, float value) { AppendReal(out, value); }

// Says text on standard error once while the module is loaded (in a
// program, once): every object opens the trace anew, and a program that
// makes many must not repeat itself for each.
void SayOnce(const std::string& text) {
  static std::mutex mutex;
  static std::set<std::string> said;
  {
    std::lock_guard lock(mutex);
    if (!said.insert(text).second) return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

constexpr int kAppend = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The trace's file opened for appending, or -1 with why. The file is
// opened in its folder, so that what the folder holds is judged where it
// is opened: in a sticky folder that others can write, another user can
// plant a link at the trace's name (or one to a file not yet there) and
// have the program append to, or create, whatever the link names, with the
// program's rights. There a link is followed only when it is the user's
// own or the folder owner's, as the kernel's protected_symlinks decides;
// the sticky bit keeps others from replacing such a link afterwards. Only
// the trace's own name is judged: links among the folders above it are
// followed as the path gives them.
com::unique_fd OpenForAppending(const std::string& path, std::string& why) {
  if (path.front() != '/') {
    why = "it is not an absolute path";
    return {};
  }
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
  // A path ending in a slash names a folder, which cannot be appended to.
  const std::string name = slash + 1 == path.size() ? "." : path.substr(slash + 1);
  const com::unique_fd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    why = std::strerror(errno);
    return {};
  }
  struct stat folderStat {};
  const bool shared =
      ::fstat(folder.get(), &folderStat) == 0 && (folderStat.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  com::unique_fd fd(::openat(folder.get(), name.c_str(), kAppend | (shared ? O_NOFOLLOW : 0), 0644));
  if (!fd && shared) {
    // Refused as a link (ELOOP; with O_CREAT some kernels answer EACCES
    // instead): whose link it is decides.
    const int error = errno;
    struct stat link {};
    if (::fstatat(folder.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
      if (link.st_uid != ::geteuid() && link.st_uid != folderStat.st_uid) {
        why = "it is a symbolic link of another user in a folder others can write";
        return {};
      }
      fd.reset(::openat(folder.get(), name.c_str(), kAppend, 0644));
    } else {
      errno = error;
    }
  }
  if (!fd) {
    const int error = errno;
    struct stat st {};
    if (error == ENXIO && ::fstatat(folder.get(), name.c_str(), &st, 0) == 0 && S_ISFIFO(st.st_mode))
      why = "it is a FIFO that no program reads";
    else
      why = std::strerror(error);
  }
  return fd;
}

}  // namespace

void TraceLine::Key(std::string_view key) {
  text_ += ',';
  AppendString(text_, key);
  text_ += ':';
}

TraceLine& TraceLine::Field(std::string_view key, long long value) {
  Key(key);
  AppendNumber(text_, value);
  return *this;
}

TraceLine& TraceLine::Field(std::string_view key, std::string_view text) {
  Key(key);
  AppendString(text_, text);
  return *this;
}

TraceLine& TraceLine::Field(std::string_view key, double value) {
  Key(key);
  AppendReal(text_, value);
  return *this;
}

TraceLine& TraceLine::Field(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

TraceLine& TraceLine::Null(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}

TraceLine& TraceLine::Hex(std::string_view key, std::span<const std::byte> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (const std::byte b : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kHex[std::to_integer<unsigned>(b) >> 4];
    hex += kHex[std::to_integer<unsigned>(b) & 0xF];
  }
  return Field(key, std::string_view(hex));
}

namespace {

template <class T, class Append>
void AppendArray(std::string& text, std::span<const T> values, Append append) {
  text += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += ',';
    append(text, values[i]);
  }
  text += ']';
}

}  // namespace

TraceLine& TraceLine::Integers(std::string_view key, std::span<const SHORT> values) {
  Key(key);
  AppendArray(text_, values, [](std::string& text, SHORT value) { AppendNumber(text, value); });
  return *this;
}

TraceLine& TraceLine::Texts(std::string_view key, std::span<const std::string> values) {
  Key(key);
  AppendArray(text_, values, [](std::string& text, const std::string& value) { AppendString(text, value); });
  return *this;
}

TraceLine& TraceLine::Variant(std::string_view key, const VARIANT& value) {
  Key(key);
  VariantValue(value, 0);
  return *this;
}

TraceLine& TraceLine::Arguments(const DISPPARAMS& params) {
  Key("args");
  text_ += '[';
  for (UINT i = params.cArgs; i-- > 0;) {
    VariantValue(params.rgvarg[i], 0);
    if (i) text_ += ',';
  }
  text_ += ']';
  return *this;
}

void TraceLine::VariantValue(const VARIANT& v, int depth) {
  text_ += "{\"vt\":";
  AppendNumber(text_, v.vt);
  text_ += ",\"value\":";
  const bool byRef = (v.vt & VT_BYREF) != 0;
  if (byRef && !v.byref) {
    text_ += "null}";
    return;
  }
  if (v.vt & VT_ARRAY) {
    SAFEARRAY* array = byRef ? *v.pparray : v.parray;
    LONG low = 0, high = -1;
    if (!array || FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high))) {
      text_ += "null}";
      return;
    }
    text_ += "{\"lbound\":";
    AppendNumber(text_, low);
    text_ += ",\"ubound\":";
    AppendNumber(text_, high);
    text_ += "}}";
    return;
  }
  switch (v.vt & VT_TYPEMASK) {
    case VT_EMPTY: text_ += "null"; break;
    case VT_I2: AppendNumber(text_, byRef ? *v.piVal : v.iVal); break;
    case VT_I4:
    case VT_ERROR: AppendNumber(text_, byRef ? *v.plVal : v.lVal); break;
    case VT_R4: AppendFloat(text_, byRef ? *v.pfltVal : v.fltVal); break;
    case VT_BOOL: text_ += (byRef ? *v.pboolVal : v.boolVal) ? "true" : "false"; break;
    case VT_BSTR: {
      // A null BSTR is the empty text to the control, but the trace keeps
      // the difference: a caller clearing a name sends null.
      const BSTR text = byRef ? *v.pbstrVal : v.bstrVal;
      if (text)
        AppendString(text_, com::ToUtf8(text));
      else
        text_ += "null";
      break;
    }
    case VT_VARIANT:
      // A variant by reference shows the variant it points to; a cycle of
      // them is cut short rather than followed.
      if (byRef && depth < 4)
        VariantValue(*v.pvarVal, depth + 1);
      else
        text_ += "null";
      break;
    default: text_ += "null"; break;
  }
  text_ += '}';
}

std::unique_ptr<RequestTrace> RequestTrace::Open(const char* path, long object, WriteFunction write) {
  if (!path || !*path) return nullptr;
  std::string why;
  com::unique_fd fd = OpenForAppending(path, why);
  if (!fd) {
    SayOnce("QuorvaneSR: trace " + ReadableUtf8(path) + " not opened: " + why);
    return nullptr;
  }
  struct stat st {};
  const bool pipe = ::fstat(fd.get(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  return std::unique_ptr<RequestTrace>(new RequestTrace(std::move(fd), pipe, path, object, write));
}

RequestTrace::RequestTrace(com::unique_fd fd, bool pipe, std::string path, long object, WriteFunction write)
    : fd_(std::move(fd)), pipe_(pipe), path_(std::move(path)), object_(object), created_(Now()), write_(write) {}

long long RequestTrace::Micros(time_point time) const {
  return std::chrono::duration_cast<std::chrono::microseconds>(time - created_).count();
}

TraceLine RequestTrace::Line(std::string_view kind) const {
  std::string start =
      "{\"t_us\":" + std::to_string(Micros(Now())) + ",\"obj\":" + std::to_string(object_) + ",\"kind\":";
  AppendString(start, kind);
  return TraceLine(std::move(start));
}

void RequestTrace::Write(TraceLine& line) {
  if (stopped_) return;
  line.text_ += "}\n";
  const char* data = line.text_.data();
  std::size_t left = line.text_.size();
  // On a pipe whose reader has gone the write fails with EPIPE, the failure
  // handled below, instead of raising SIGPIPE, which would end the program.
  std::optional<NoSigpipe> block;
  if (pipe_) block.emplace();
  bool movedNothing = false;
  while (left > 0) {
    const ssize_t n = write_(fd_.get(), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk, or a pipe that is not read or has lost its reader,
      // loses the trace, never the request, and never holds the program.
      const int error = errno;
      Stop(std::strerror(error), line.text_.size() - left);
      return;
    }
    if (n == 0) {
      // As a short write: the next write says why. One that moves nothing
      // again is the failure its file system did not name.
      if (movedNothing) {
        Stop("its file takes no more bytes", line.text_.size() - left);
        return;
      }
      movedNothing = true;
      continue;
    }
    movedNothing = false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void RequestTrace::Stop(std::string_view why, std::size_t written) {
  stopped_ = true;
  // The part of a line already written goes again, so the file ends with
  // its last whole line. A pipe has no end to seek to and keeps what it
  // took: nothing can be taken back there, and the failure says so no
  // better than the message below. A file that cannot be cut keeps its
  // torn line the same way.
  if (written > 0) {
    const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
    if (end >= 0) std::ignore = ::ftruncate(fd_.get(), end - static_cast<off_t>(written));
  }
  SayOnce("QuorvaneSR: the request trace to " + ReadableUtf8(path_) + " stopped: " + std::string(why));
}

}  // namespace quorvane::sr
