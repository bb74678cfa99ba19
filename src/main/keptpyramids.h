#pragma once
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "calc/pyramid/buildsettings.h"

// The window's pyramid settings: BuildSettingsFromEnvironment with keeping
// on, the cache's limit falling back to "cache/limitMB" in settingsFile
// (~/.config/glisko/glisko.conf when empty). Read once by the program's entry
// and given to the window; window tests leave the window's own, which keep
// nothing. A value refused adds a line to warnings.
TBuildSettings KeptPyramidSettings(const QString& settingsFile, std::vector<std::string>& warnings);

class TTileDiscCache;

// The tiles of remote maps kept on disc beside the pyramids, in their own
// folder within their own limit: GLISKO_TILE_CACHE_LIMIT_MB, else
// "cache/tilesLimitMB" in the same settings file, else 1 GiB. Set up by
// KeptPyramidSettings; null before, so window tests keep no tiles.
std::shared_ptr<TTileDiscCache> KeptTiles();
