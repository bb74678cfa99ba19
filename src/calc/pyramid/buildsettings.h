#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calc/pyramid/pyramidcache.h"

// What a pyramid's build may use: given by the program's entry to the
// loader or the build, never set for the whole process.
struct TBuildSettings {
  // The most bytes a pyramid (plus the decoder's own image-sized buffers) may
  // take; 0: DefaultMemoryLimit(), read when a build starts.
  uint64_t MemoryLimit = 0;
  // Where pyramids are kept between runs, and where those too large for the
  // memory limit are backed by files; none keeps every pyramid in memory and
  // refuses those that do not fit.
  std::shared_ptr<TPyramidCache> Cache;

  // MemoryLimit, or the default.
  uint64_t Limit() const;
};

// The programs' settings: the memory limit from GLISKO_MEMORY_LIMIT_MB
// (whole mebibytes, at least 1) or the default; kept pyramids in
// TPyramidCache::DefaultFolder(), read and written when keep is set, limited
// by GLISKO_CACHE_LIMIT_MB or else cacheLimit (bytes) or else the cache's
// default. A value refused adds a line to warnings and counts as not given.
TBuildSettings BuildSettingsFromEnvironment(bool keep, std::optional<uint64_t> cacheLimit,
                                            std::vector<std::string>& warnings);
