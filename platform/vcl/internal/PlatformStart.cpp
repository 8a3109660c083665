// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/PlatformStart.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/vcl/internal/Display.h"
#include "platform/vcl/internal/QtBridge.h"

namespace vcl {

// Collects Qt's messages from construction to destruction, then sends them on in order. The
// handler is a plain function, so title, platforms and held messages are static, shared by all
// instances. A fatal message never reaches the destructor: Hold prints one line and ends the
// process.
PlatformStart::PlatformStart(std::string title, std::vector<std::string> platforms) {
  title_ = std::move(title);
  platforms_ = std::move(platforms);
  qInstallMessageHandler(&PlatformStart::Hold);
}

PlatformStart::~PlatformStart() {
  // Qt's default handler has to be back first, or qt_message_output would hand each message to
  // Hold again.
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
  const std::string problem = StartFailure(platforms_);
  const std::string line =
      problem.empty() ? title_ + ": " + FromQString(text.trimmed()) : DisplayFailureLine(title_, problem);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // Leaves without destructors or exit handlers, and without flushing, hence the fflush before it.
  std::_Exit(1);
}

}  // namespace vcl
