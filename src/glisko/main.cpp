// Glisko: a viewer for one large raster map.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "calc/tiles/tilecache.h"
#include "main/icons.h"
#include "main/keptpyramids.h"
#include "main/mainform.h"
#include "platform/fpu.h"

namespace {

constexpr char kUsage[] =
    "Usage: glisko [FILE]\n"
    "Shows one large raster map. FILE, an image (JPEG, PNG, TIFF, WebP, JPEG 2000, GIF)\n"
    "or a map file (.txt), is opened at start as if chosen with File > Open.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

int main(int argc, char* argv[]) {
  platform::SetFloatingPointMode();

  // Answered before Qt starts, so they work without a display.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("glisko %s\n", GLISKO_VERSION);
      return 0;
    }
  }

  try {
    // Qt takes its own options (-platform, -display ...) out of argv.
    QApplication app(argc, argv);
    // The name's bytes as the system gave them: through a QString, a byte
    // that is not UTF-8 would become U+FFFD and name no file.
    std::string fileName;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (!optionsEnded && arg == "--") {
        optionsEnded = true;
        continue;
      }
      if ((!optionsEnded && arg.starts_with('-')) || !fileName.empty()) {
        std::fprintf(stderr, "glisko: unexpected argument '%s'\n%s", argv[i], kUsage);
        return 2;
      }
      fileName = arg;
    }
    QApplication::setApplicationName(QStringLiteral("glisko"));
    // No display name: Qt would append it to every other window's title
    // ("Error — Glisko"), and the window's own caption already names the
    // program.
    QApplication::setApplicationVersion(QStringLiteral(GLISKO_VERSION));
    // Lets a Wayland desktop find the desktop entry, and with it the icon
    // and name it shows for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral(GLISKO_APP_ID));
    QApplication::setWindowIcon(ProgramIcon());
    std::vector<std::string> warnings;
    TBuildSettings settings = KeptPyramidSettings(QString(), warnings);
    TTileCache::DefaultLimit(&warnings);  // the window's tile cache reads it again when first used
    for (const std::string& warning : warnings) std::fprintf(stderr, "glisko: %s\n", warning.c_str());

    TMainForm form;
    form.UsePyramidSettings(std::move(settings));
    form.show();
    if (!fileName.empty() || !warnings.empty()) {
      // Once the window is laid out, so the map box has its size.
      QTimer::singleShot(0, &form, [&form, fileName, warnings] {
        form.ShowSettingsWarnings(warnings);
        if (!fileName.empty()) form.AcceptOpenFile(fileName);
      });
    }
    return QApplication::exec();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "glisko: %s\n", error.what());
    return 1;
  }
}
