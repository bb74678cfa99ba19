/*
 * Gathers the build settings from the environment and the caller's arguments, appending refused
 * values to the caller's warnings and leaving the default memory limit to be looked up at each
 * Limit() call.
 */
#include "calc/pyramid/buildsettings.h"

#include "calc/pyramid/memorylimit.h"
#include "platform/megabytes.h"

uint64_t TBuildSettings::Limit() const { return MemoryLimit != 0 ? MemoryLimit : DefaultMemoryLimit(); }

TBuildSettings BuildSettingsFromEnvironment(bool keep, std::optional<uint64_t> cacheLimit,
                                            std::vector<std::string>& warnings) {
  // A memory limit of 0 would refuse every image; a cache limit of 0 keeps
  // nothing, which is a fair wish.
  const platform::TMegabytes memory = platform::MegabytesFromEnvironment("GLISKO_MEMORY_LIMIT_MB", 1);
  const platform::TMegabytes cache = platform::MegabytesFromEnvironment("GLISKO_CACHE_LIMIT_MB", 0);
  for (const auto* setting : {&memory, &cache}) {
    if (!setting->Warning.empty()) warnings.push_back(setting->Warning);
  }
  std::string keepWarning;
  const uint32_t keepAfterMs = TPyramidCache::KeepAfterFromEnvironment(&keepWarning);
  if (!keepWarning.empty()) warnings.push_back(keepWarning);
  TBuildSettings settings;
  // No value becomes 0, which Limit() turns into the default.
  settings.MemoryLimit = memory.Bytes.value_or(0);
  // The cache limit is tested for presence, not for being nonzero: a given 0 overrides a
  // cacheLimit of 500, and with neither given the option stays empty.
  settings.Cache = std::make_shared<TPyramidCache>(
      TPyramidCache::TOptions{TPyramidCache::DefaultFolder(), keep, cache.Bytes ? cache.Bytes : cacheLimit,
                              keepAfterMs});
  return settings;
}
