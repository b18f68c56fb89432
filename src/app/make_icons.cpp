// Writes the program's icon as the PNG files of the hicolor theme:
// <folder>/<n>x<n>/apps/quillon.png for every installed size.
#include <cstdio>
#include <string>

#include <QDir>

#include "foundation/ProgramIcon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <hicolor folder>\n", argv[0]);
    return 2;
  }
  for (int size : modBranding::kProgramIconSizes) {
    const QString folder = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
    if (!QDir().mkpath(folder) || !modBranding::DrawProgramIcon(size).save(folder + "/quillon.png", "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s/quillon.png\n", argv[0], folder.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
