#include "platform/vcl/SysUtils.h"

#include <cstdio>

namespace {

std::string SystemText(HRESULT code) {
  if (const char* text = com::SystemErrorText(code)) return text;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "OLE error %.8x", static_cast<unsigned>(code));
  return buffer;
}

}  // namespace

EOleSysError::EOleSysError(HRESULT code) : EOleSysError(SystemText(code), code) {}

EOleSysError::EOleSysError(const std::string& message, HRESULT code) : EOleError(message), code_(code) {}

EOleException::EOleException(const std::string& message, HRESULT code, std::string source)
    : EOleSysError(message, code), source_(std::move(source)) {}

void OleCheck(HRESULT hr) {
  if (FAILED(hr)) throw EOleSysError(hr);
}
