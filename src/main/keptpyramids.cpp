#include "main/keptpyramids.h"

#include <QSettings>
#include <memory>

#include "platform/megabytes.h"

TBuildSettings KeptPyramidSettings(const QString& settingsFile, std::vector<std::string>& warnings) {
  const std::unique_ptr<QSettings> settings =
      settingsFile.isEmpty() ? std::make_unique<QSettings>(QStringLiteral("glisko"), QStringLiteral("glisko"))
                             : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
  const QVariant value = settings->value(QStringLiteral("cache/limitMB"));
  const std::string text = value.isValid() ? value.toString().toStdString() : std::string();
  const platform::TMegabytes limit = platform::ParseMegabytes("cache/limitMB", text.c_str(), 0);
  if (!limit.Warning.empty()) warnings.push_back(limit.Warning);
  return BuildSettingsFromEnvironment(true, limit.Bytes, warnings);
}
