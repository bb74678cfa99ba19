// glisko-render cache: lists the kept pyramids, or deletes them.
#include <cstdio>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "calc/pyramid/pyramidcache.h"
#include "glisko-render/command.h"

namespace {

constexpr const char* Usage =
    "  cache [--clear]\n"
    "      lists the kept pyramids, the most recently opened first: each one's size and image,\n"
    "      then their total and the limit; --clear deletes them (and nothing else of the folder)";

// 1 << 20 is 1048576 bytes, so a file of 1572864 bytes prints as 1.5 MiB.
double Mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

void PrintFile(const TPyramidCache::TKeptFile& file) {
  std::printf("%10.1f MiB  %s\n", Mebibytes(file.Bytes),
              file.ImagePath.empty() ? "(a damaged kept file)" : file.ImagePath.c_str());
}

uint64_t Total(const std::vector<TPyramidCache::TKeptFile>& files) {
  uint64_t total = 0;
  for (const auto& file : files) total += file.Bytes;
  return total;
}

int Run(const std::vector<std::string>& args, const TBuildSettings& settings) {
  // --clear counts only as the sole argument; with a second one, clear stays false and the check
  // below refuses the line before anything is deleted.
  const bool clear = args.size() == 1 && args[0] == "--clear";
  if (!args.empty() && !clear) {
    // Usage + 2 skips the two spaces that indent the text in the --help list.
    std::fprintf(stderr, "glisko-render cache: unexpected argument '%s'\nusage: glisko-render %s\n", args[0].c_str(),
                 Usage + 2);
    return ExitError;
  }
  const auto& cache = settings.Cache;
  const std::string& folder = cache->Options().Folder;
  if (clear) {
    // Clear hands back the files it deleted, so the lines and the total below tell what went, not
    // what was there beforehand.
    const auto deleted = cache->Clear();
    for (const auto& file : deleted) PrintFile(file);
    std::printf("deleted %zu kept %s, %.1f MiB, from %s\n", deleted.size(), deleted.size() == 1 ? "pyramid" : "pyramids",
                Mebibytes(Total(deleted)), folder.c_str());
    return ExitOk;
  }
  const auto files = cache->KeptFiles();
  for (const auto& file : files) PrintFile(file);
  std::printf("%zu kept %s, %.1f MiB, in %s; limit %.1f MiB\n", files.size(), files.size() == 1 ? "pyramid" : "pyramids",
              Mebibytes(Total(files)), folder.c_str(), Mebibytes(cache->Limit()));
  return ExitOk;
}

// Runs before main() does. The order of registration across files is not fixed, which is why
// PrintUsage sorts the commands by name.
TRegisterCommand reg{{"cache", Usage, &Run}};

}  // namespace
