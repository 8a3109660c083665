// SPDX-License-Identifier: MIT
#pragma once
// The request trace: one JSON object per line for everything the control is
// asked and does, appended to the file that QUORVANE_SR_TRACE names. Each
// line starts with t_us (microseconds since the object was created, on its
// apartment's clock), obj (the object's number) and kind.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/com/Interfaces.h"
#include "platform/com/UniqueFd.h"

namespace quorvane::sr {

// One line being built; fields appear in the order they are added. Every
// text is a JSON string of valid UTF-8, whatever its bytes: those that are
// not UTF-8 are written as ReadableUtf8 writes them (\xHH).
class TraceLine {
 public:
  TraceLine& Field(std::string_view key, long long value);
  TraceLine& Field(std::string_view key, std::string_view text);
  TraceLine& Field(std::string_view key, const char* text) { return Field(key, std::string_view(text)); }
  TraceLine& Field(std::string_view key, double value);
  TraceLine& Field(std::string_view key, bool value);
  TraceLine& Null(std::string_view key);
  TraceLine& Hex(std::string_view key, std::span<const std::byte> bytes);
  TraceLine& Integers(std::string_view key, std::span<const SHORT> values);
  TraceLine& Texts(std::string_view key, std::span<const std::string> values);
  // {"vt":..,"value":..} of a variant as given, by value or by reference.
  TraceLine& Variant(std::string_view key, const VARIANT& value);
  // "args": the arguments first-first, each as Variant() writes it.
  TraceLine& Arguments(const DISPPARAMS& params);

 private:
  friend class RequestTrace;
  explicit TraceLine(std::string start) : text_(std::move(start)) {}
  void Key(std::string_view key);
  void VariantValue(const VARIANT& value, int depth);

  std::string text_;
};

class RequestTrace {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  // The write a trace makes: ::write, or a test's stand-in for what a file
  // system may answer.
  using WriteFunction = decltype(&::write);

  // nullptr when path is null, empty, or names no file that can be opened
  // for appending; standard error then says why, once for each path and
  // reason while the module is loaded. A relative path is refused (it
  // would depend on the program's working folder). Opened without
  // blocking: a FIFO without a reader is no trace. In a sticky folder
  // that others can write (/tmp), a symbolic link is followed only when it
  // is the user's own or the folder owner's, as the kernel's
  // protected_symlinks has it, whether that protection is on or not.
  static std::unique_ptr<RequestTrace> Open(const char* path, long object, WriteFunction write = ::write);
  RequestTrace(const RequestTrace&) = delete;
  RequestTrace& operator=(const RequestTrace&) = delete;

  TraceLine Line(std::string_view kind) const;
  // Microseconds since creation of time, for fields such as a due time.
  long long Micros(time_point time) const;
  // One write per line, so objects tracing into one file never interleave.
  // A line that cannot be written whole (a full disk, a pipe whose reader
  // does not read or has gone, a file that takes no bytes) ends the trace:
  // the file keeps its whole lines only, and standard error says so once
  // for each path and reason while the module is loaded. The program
  // never waits here, and never ends here (SIGPIPE included).
  void Write(TraceLine& line);
  void Write(TraceLine&& line) { Write(line); }
  // Whether a failed write ended the trace; it writes nothing more then.
  bool Stopped() const noexcept { return stopped_; }

 private:
  RequestTrace(com::unique_fd fd, bool pipe, std::string path, long object, WriteFunction write);
  // written: the bytes of the failed line that did reach the file.
  void Stop(std::string_view why, std::size_t written);

  com::unique_fd fd_;
  bool pipe_;  // a FIFO or socket: a write there can raise SIGPIPE
  bool stopped_ = false;
  std::string path_;
  long object_;
  time_point created_;
  WriteFunction write_;
};

}  // namespace quorvane::sr
