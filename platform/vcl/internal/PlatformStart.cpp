#include "platform/vcl/internal/PlatformStart.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/vcl/Application.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/internal/QtBridge.h"

namespace vcl {

PlatformStart::PlatformStart(std::string title, std::string failure) {
  title_ = std::move(title);
  failure_ = std::move(failure);
  qInstallMessageHandler(&PlatformStart::Hold);
}

PlatformStart::~PlatformStart() {
  qInstallMessageHandler(nullptr);
  for (const Held& held : std::exchange(held_, {}))
    qt_message_output(
        held.type,
        QMessageLogContext(held.file.constData(), held.line, held.function.constData(), held.category.constData()),
        held.text);
}

void PlatformStart::Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    held_.push_back({type, context.file, context.function, context.category, context.line, text});
    return;
  }
  const Exception error(failure_.empty() ? FromQString(text.trimmed()) : failure_);
  std::fprintf(stderr, "%s\n", LastResortText(error, title_).c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace vcl
