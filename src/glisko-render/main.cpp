// glisko-render: renders what the viewer shows, without a window, and checks
// map files.
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "calc/pyramid/buildsettings.h"
#include "calc/tiles/tilecache.h"
#include "platform/errors.h"
#include "platform/fpu.h"
#include "glisko-render/command.h"

std::vector<TCommand>& Commands() {
  static std::vector<TCommand> commands;
  return commands;
}

namespace {
void PrintUsage(std::FILE* out) {
  auto commands = Commands();
  std::sort(commands.begin(), commands.end(),
            [](const TCommand& a, const TCommand& b) { return std::strcmp(a.Name, b.Name) < 0; });
  std::fprintf(out, "usage: glisko-render COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& c : commands) std::fprintf(out, "%s\n", c.Usage);
  std::fprintf(out,
               "\nPyramids are kept in $XDG_CACHE_HOME/glisko (~/.cache/glisko) so that a map opened\n"
               "before opens at once; --no-cache, anywhere among a command's arguments,\n"
               "neither reads nor writes them.\n");
}
}  // namespace

int main(int argc, char** argv) {
  platform::SetFloatingPointMode();
  if (argc < 2) {
    PrintUsage(stderr);
    return ExitError;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return ExitOk;
  }
  // Tiled maps are fetched through Qt Network, whose event loops need it.
  QCoreApplication app(argc, argv);
  for (const auto& c : Commands()) {
    if (name == c.Name) {
      try {
        std::vector<std::string> args(argv + 2, argv + argc);
        const auto noCache = std::remove(args.begin(), args.end(), std::string("--no-cache"));
        const bool keep = noCache == args.end();
        args.erase(noCache, args.end());
        // Even with keeping off, the cache folder backs pyramids too large
        // for memory (with files that are unlinked at once).
        std::vector<std::string> warnings;
        const TBuildSettings settings = BuildSettingsFromEnvironment(keep, std::nullopt, warnings);
        TTileCache::DefaultLimit(&warnings);  // read again where a tiled map's cache is made
        for (const std::string& warning : warnings) std::fprintf(stderr, "glisko-render: %s\n", warning.c_str());
        return c.Run(args, settings);
      } catch (const platform::EGliskoError& e) {
        // The detail's lines (which file, and why) follow on one line.
        std::string detail = e.Detail();
        for (size_t at; (at = detail.find('\n')) != std::string::npos;) detail.replace(at, 1, ": ");
        std::fprintf(stderr, "glisko-render %s: %s%s%s%s\n", c.Name, e.what(), detail.empty() ? "" : " (",
                     detail.c_str(), detail.empty() ? "" : ")");
        return ExitError;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "glisko-render %s: %s\n", c.Name, e.what());
        return ExitError;
      }
    }
  }
  std::fprintf(stderr, "glisko-render: unknown command '%s'\n", name.c_str());
  PrintUsage(stderr);
  return ExitError;
}
