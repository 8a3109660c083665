// SPDX-License-Identifier: MIT
#include "srcontrol/RequestTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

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
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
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

TraceLine& TraceLine::Integers(std::string_view key, std::span<const SHORT> values) {
  Key(key);
  text_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text_ += ',';
    AppendNumber(text_, values[i]);
  }
  text_ += ']';
  return *this;
}

TraceLine& TraceLine::Texts(std::string_view key, std::span<const std::string> values) {
  Key(key);
  text_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text_ += ',';
    AppendString(text_, values[i]);
  }
  text_ += ']';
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

std::unique_ptr<RequestTrace> RequestTrace::Open(const char* path, long object) {
  if (!path || !*path) return nullptr;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<RequestTrace>(new RequestTrace(fd, path, object));
}

RequestTrace::RequestTrace(int fd, std::string path, long object)
    : fd_(fd), path_(std::move(path)), object_(object), created_(Now()) {}

RequestTrace::~RequestTrace() { ::close(fd_); }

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
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk or a pipe that is not read loses the trace, never the
      // request, and never holds the program.
      Stop(errno, line.text_.size() - left);
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void RequestTrace::Stop(int error, std::size_t written) {
  stopped_ = true;
  // The part of a line already written goes again, so the file ends with
  // its last whole line. A pipe has no end to seek to and keeps what it
  // took: nothing can be taken back there, and the failure says so no
  // better than the message below. A file that cannot be cut keeps its
  // torn line the same way.
  if (written > 0) {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end >= 0) std::ignore = ::ftruncate(fd_, end - static_cast<off_t>(written));
  }
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    std::fprintf(stderr, "QuorvaneSR: the request trace to %s stopped: %s\n", path_.c_str(), std::strerror(error));
}

}  // namespace quorvane::sr
