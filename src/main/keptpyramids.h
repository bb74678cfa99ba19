#pragma once
#include <QString>

// The program's pyramid cache: kept pyramids in the default folder, limited by
// GLISKO_CACHE_LIMIT_MB or else by "cache/limitMB" in settingsFile
// (~/.config/glisko/glisko.conf when empty), or by the default limit.
// Called once by the program's entry; window tests leave it unset, so they
// keep nothing.
void UseKeptPyramids(const QString& settingsFile = QString());
