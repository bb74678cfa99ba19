#include "main/keptpyramids.h"

#include <QSettings>
#include <memory>
#include <optional>

#include "calc/pyramid/mipmapmap.h"
#include "calc/pyramid/pyramidcache.h"

void UseKeptPyramids(const QString& settingsFile) {
  const std::unique_ptr<QSettings> settings =
      settingsFile.isEmpty() ? std::make_unique<QSettings>(QStringLiteral("glisko"), QStringLiteral("glisko"))
                             : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
  std::optional<uint64_t> limit;
  bool ok = false;
  const qulonglong megabytes = settings->value(QStringLiteral("cache/limitMB")).toULongLong(&ok);
  if (ok && megabytes <= (UINT64_MAX >> 20)) limit = static_cast<uint64_t>(megabytes) << 20;
  TMipMapMap::SetPyramidCache(std::make_shared<TPyramidCache>(
      TPyramidCache::TOptions{TPyramidCache::DefaultFolder(), true, TPyramidCache::LimitFromEnvironment(limit),
                              TPyramidCache::KeepAfterFromEnvironment()}));
}
