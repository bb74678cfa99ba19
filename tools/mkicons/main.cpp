// Writes the program's icon at the sizes the desktop asks for, as
// glisko-<size>.png into the folder named on the command line. Run at build
// time, so that the installed icons always match the one the window shows.
#include <QDir>
#include <QImage>
#include <cstdio>

#include "main/icons.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkicons <output folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "mkicons: cannot create %s\n", argv[1]);
    return 1;
  }
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QString path = QDir(folder).filePath(QStringLiteral("glisko-%1.png").arg(size));
    if (!ProgramImage(size).save(path, "PNG")) {
      std::fprintf(stderr, "mkicons: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
