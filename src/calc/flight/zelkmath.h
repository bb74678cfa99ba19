#pragma once
#include "calc/view/viewpoint.h"

// The optimal combined zoom-and-pan path between two views. A view is treated
// as a point (u, w): u runs along the straight line from the start centre to
// the finish centre, w is the altitude. Rho sets how high the path climbs. The
// path is parameterised by s from 0 to PathLength(); advancing s at a constant
// rate gives a constant perceived speed.
//
// Every expression is evaluated in long double (64-bit significand); fields and
// results are rounded to double where they are stored or returned (the
// exactness rules are in platform/fpu.h).
class TZelkmath {
 public:
  // Start and Finish are copied; Rho > 0. Altitudes must be positive.
  TZelkmath(TViewPoint Start, TViewPoint Finish, double Rho);

  // S, the length of the path in the units of s.
  double PathLength() const { return FS; }

  // The view at s, 0 <= s <= PathLength().
  TViewPoint PointAt(double s) const;

  // The pieces of the path, public so that its tests can check them:
  // b_i and r_i of the start (i = 0) and finish (i = 1), the distance along the
  // line u(s) and the altitude w(s).
  double BCoef(int i) const;
  double RCoef(int i) const;
  double PanAt(double s) const;
  double WidthAt(double s) const;

 private:
  void Prepare();
  long double ExtendedBCoef(int i) const;
  bool CentresCoincide() const { return FU0 - FU1 == 0; }

  double FU0;           // level-0 map pixels along the line from the start centre; always 0
  double FU1;           // level-0 map pixels from the start centre to the finish centre
  double FW0;           // start altitude, level-0 pixels
  double FW1;           // finish altitude, level-0 pixels
  double FR0;           // path coefficient r0 (no unit)
  double FR1;           // path coefficient r1 (no unit)
  double FRho;          // curvature of the path (no unit)
  double FS;            // path length
  TViewPoint FStart;    // start view, level-0 map pixels, a copy owned by this path
  TViewPoint FFinish;   // finish view, level-0 map pixels, a copy owned by this path
};
