#pragma once
#include <QString>

#include "calc/view/viewpoint.h"

// The window's report to the end-to-end tests: with GLISKO_E2E_REPORT naming
// a file, the window appends what a test driving it from outside cannot see
// on the screen. Without it, nothing is written. The lines:
// - to the file itself, at every "Ready": "ready X Y A box LEFT TOP WIDTH
//   HEIGHT", the view in level-0 map pixels (17 significant digits) and the
//   map box's place on the screen in logical screen pixels;
// - to the file + ".loading", while a map loads: "loading <thousandths> rows
//   <level-0 rows>" at every refresh, and "cancelled" when the load is
//   cancelled.
class TEndToEndReport {
 public:
  // The file GLISKO_E2E_REPORT names, or none.
  TEndToEndReport();

  bool Active() const { return !FPath.isEmpty(); }
  void Ready(const TViewPoint& view, int boxLeft, int boxTop, int boxWidth, int boxHeight) const;
  void Loading(int thousandths, int rows) const;
  void Cancelled() const;

 private:
  // Appends line to the file named FPath + suffix, when there is one.
  void Append(const QString& line, const char* suffix) const;

  QString FPath;  // GLISKO_E2E_REPORT, empty when not set
};
