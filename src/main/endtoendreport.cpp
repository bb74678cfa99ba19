/*
 * Turns each event into one line of text and appends it to a file whose path is read once, at
 * construction; the file is opened and closed for every line.
 */
#include "main/endtoendreport.h"

#include <QFile>
#include <QtGlobal>

TEndToEndReport::TEndToEndReport() : FPath(qEnvironmentVariable("GLISKO_E2E_REPORT")) {}

void TEndToEndReport::Ready(const TViewPoint& view, int boxLeft, int boxTop, int boxWidth, int boxHeight) const {
  if (!Active()) return;
  // Seventeen significant digits parse back to the same double; arg() on a double would keep six
  // by default.
  auto n = [](double v) { return QString::number(v, 'g', 17); };
  Append(QStringLiteral("ready %1 %2 %3 box %4 %5 %6 %7\n")
             .arg(n(view.X), n(view.Y), n(view.Altitude))
             .arg(boxLeft)
             .arg(boxTop)
             .arg(boxWidth)
             .arg(boxHeight),
         "");
}

void TEndToEndReport::Loading(int thousandths, int rows) const {
  Append(QStringLiteral("loading %1 rows %2\n").arg(thousandths).arg(rows), ".loading");
}

void TEndToEndReport::Cancelled() const { Append(QStringLiteral("cancelled\n"), ".loading"); }

void TEndToEndReport::Append(const QString& line, const char* suffix) const {
  // Loading and Cancelled do not test Active(), so without this check they would write to a file
  // named just ".loading".
  if (FPath.isEmpty()) return;
  QFile file(FPath + QLatin1String(suffix));
  // A test hook: a report that cannot be written fails the test reading it.
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  file.write(line.toUtf8());
}
