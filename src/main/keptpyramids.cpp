/*
 * Reads the cache limits and sets up the one disc cache for map tiles. KeptPyramidSettings stores
 * that cache in a function's static variable and returns the pyramid settings; KeptTiles hands out
 * the same pointer. Refused values are collected as warnings and do not stop the set-up.
 */
#include "main/keptpyramids.h"

#include <QSettings>
#include <memory>

#include "calc/tiles/tilediscache.h"
#include "platform/megabytes.h"

namespace {

// Returns a reference so that KeptPyramidSettings can assign to it. A second call there replaces
// the cache, while holders of the old pointer keep theirs alive.
std::shared_ptr<TTileDiscCache>& KeptTilesSlot() {
  static std::shared_ptr<TTileDiscCache> kept;
  return kept;
}

// A size in mebibytes from the settings' key; none when not set, a warning
// when refused.
std::optional<uint64_t> SettingsMegabytes(QSettings& settings, const char* key, std::vector<std::string>& warnings) {
  const QVariant value = settings.value(QString::fromLatin1(key));
  const std::string text = value.isValid() ? value.toString().toStdString() : std::string();
  const platform::TMegabytes megabytes = platform::ParseMegabytes(key, text.c_str(), 0);
  if (!megabytes.Warning.empty()) warnings.push_back(megabytes.Warning);
  return megabytes.Bytes;
}

}  // namespace

std::shared_ptr<TTileDiscCache> KeptTiles() { return KeptTilesSlot(); }

TBuildSettings KeptPyramidSettings(const QString& settingsFile, std::vector<std::string>& warnings) {
  const std::unique_ptr<QSettings> settings =
      settingsFile.isEmpty() ? std::make_unique<QSettings>(QStringLiteral("glisko"), QStringLiteral("glisko"))
                             : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
  const std::optional<uint64_t> limit = SettingsMegabytes(*settings, "cache/limitMB", warnings);
  const platform::TMegabytes tilesFromEnvironment = platform::MegabytesFromEnvironment("GLISKO_TILE_CACHE_LIMIT_MB", 0);
  if (!tilesFromEnvironment.Warning.empty()) warnings.push_back(tilesFromEnvironment.Warning);
  // The file's key is read only when the environment gives no size, so a bad entry there raises no
  // warning while the environment decides.
  const std::optional<uint64_t> tilesLimit =
      tilesFromEnvironment.Bytes ? tilesFromEnvironment.Bytes : SettingsMegabytes(*settings, "cache/tilesLimitMB", warnings);
  KeptTilesSlot() = std::make_shared<TTileDiscCache>(
      TTileDiscCache::TOptions{TTileDiscCache::DefaultFolder(), tilesLimit.value_or(TTileDiscCache::DefaultLimit)});
  return BuildSettingsFromEnvironment(true, limit, warnings);
}
