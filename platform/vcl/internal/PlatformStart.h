// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the trap for the message with which Qt ends
// the process when its platform cannot start.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

namespace vcl {

// Qt ends the process with an abort when its platform cannot start. While
// Qt's application is made, its messages are held back: a failure ends the
// program with exit code 1 and a line on standard error that says which
// display could not be opened and what to do; otherwise the held messages go
// on as they came.
class PlatformStart {
 public:
  // platforms: those Qt tries, in its order.
  PlatformStart(std::string title, std::vector<std::string> platforms);
  ~PlatformStart();
  PlatformStart(const PlatformStart&) = delete;
  PlatformStart& operator=(const PlatformStart&) = delete;

 private:
  struct Held {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
  };

  static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text);

  static inline std::string title_;
  static inline std::vector<std::string> platforms_;
  static inline std::vector<Held> held_;
};

}  // namespace vcl
