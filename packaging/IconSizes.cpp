// SPDX-License-Identifier: MIT
// Writes the program's icon into an icon theme at the sizes desktop menus
// use, from the one 32 by 32 image that the window shows. Pixels are repeated
// or dropped, never blended, so every size keeps the icon's sixteen colours.
//
//   tessmir-icon-sizes <icon.ico> <theme folder> <name> <size>...
//
// writes <theme folder>/<size>x<size>/apps/<name>.png for each size.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <icon.ico> <theme folder> <name> <size>...\n", argv[0]);
    return 2;
  }
  // The ICO reader is a plugin, which Qt finds through the application.
  QCoreApplication application(argc, argv);
  const QImage icon(QString::fromLocal8Bit(argv[1]), "ICO");
  if (icon.isNull() || icon.size() != QSize(32, 32)) {
    std::fprintf(stderr, "%s: not a 32 by 32 icon\n", argv[1]);
    return 1;
  }
  const QString theme = QString::fromLocal8Bit(argv[2]);
  const QString name = QString::fromLocal8Bit(argv[3]);
  for (int i = 4; i < argc; ++i) {
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
    if (!ok || size < 1 || size > 1024) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
    const QString file = folder + '/' + name + QStringLiteral(".png");
    const QImage scaled = icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!QDir().mkpath(folder) || !scaled.save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
