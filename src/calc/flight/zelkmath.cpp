#include "calc/flight/zelkmath.h"

#include <cmath>

namespace {

// The path's logarithms are to the base 2.718281828, a decimal constant held in
// extended precision; it is slightly below e, so r_i and S come out about
// 1.7e-10 larger (relatively) than with natural logarithms and PointAt(S)
// misses the finish by about 1e-9, which the animation covers by placing the
// finish exactly after the last frame.
constexpr long double LogBase = 2.718281828L;

// cosh(a) / cosh(b) through exponentials of differences: |a| and |b| can be
// large enough for cosh itself to overflow while the ratio stays moderate.
long double CoshRatio(long double a, long double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  return std::exp(a - b) * (1 + std::exp(-2 * a)) / (1 + std::exp(-2 * b));
}

// sinh(c) / cosh(b) in the same way; expm1 keeps sinh of a small c accurate.
long double SinhCoshRatio(long double c, long double b) {
  const long double ac = std::fabs(c);
  b = std::fabs(b);
  const long double r = std::exp(ac - b) * -std::expm1(-2 * ac) / (1 + std::exp(-2 * b));
  return c < 0 ? -r : r;
}

}  // namespace

TZelkmath::TZelkmath(TViewPoint Start, TViewPoint Finish, double Rho) {
  FStart = Start;
  FFinish = Finish;
  FU0 = 0;
  const long double dx = static_cast<long double>(Finish.X) - Start.X;
  const long double dy = static_cast<long double>(Finish.Y) - Start.Y;
  FU1 = static_cast<double>(std::sqrt(dx * dx + dy * dy));
  FW0 = Start.Altitude;
  FW1 = Finish.Altitude;
  FRho = Rho;
  FR0 = FR1 = FS = 0;
  Prepare();
}

void TZelkmath::Prepare() {
  FR0 = RCoef(0);
  FR1 = RCoef(1);
  FS = static_cast<double>((static_cast<long double>(FR1) - FR0) / FRho);
}

long double TZelkmath::ExtendedBCoef(int i) const {
  const long double rho = FRho;
  const long double d = static_cast<long double>(FU1) - FU0;
  const long double w0 = FW0;
  const long double w1 = FW1;
  const long double wi = i == 0 ? w0 : w1;
  const long double pan = rho * rho * rho * rho * (d * d);
  const long double n = (i == 0 ? pan : -pan) + (w1 * w1 - w0 * w0);
  // With coinciding centres d is 0; the denominator takes 1 in its place so
  // the pure zoom still gets a finite coefficient.
  const long double den = 2 * wi * (rho * rho) * (CentresCoincide() ? 1.0L : d);
  return n / den;
}

double TZelkmath::BCoef(int i) const { return static_cast<double>(ExtendedBCoef(i)); }

double TZelkmath::RCoef(int i) const {
  const double b = BCoef(i);
  // A start far below the distance makes b too large for a double; the
  // extended value is always finite for finite positive inputs and keeps S
  // finite.
  const long double bx = std::isfinite(b) ? static_cast<long double>(b) : ExtendedBCoef(i);
  // r = log(sqrt(b^2 + 1) - b) written as -asinh(b): the difference loses
  // every digit once b is large (from about 4.3e9 on it is 0 and r infinite),
  // while asinh does not cancel.
  return static_cast<double>(-std::asinh(bx) / std::log(LogBase));
}

double TZelkmath::PanAt(double s) const {
  // u(s) = (w0 / rho^2) (cosh r0 tanh(rho s + r0) - sinh r0), which equals
  // (w0 / rho^2) sinh(rho s) / cosh(rho s + r0); the second form has no
  // difference of nearly equal terms when |r0| is large.
  const long double rho = FRho;
  const long double t = rho * s;
  return static_cast<double>(FW0 / (rho * rho) * SinhCoshRatio(t, t + FR0));
}

double TZelkmath::WidthAt(double s) const {
  const long double t = static_cast<long double>(FRho) * s + FR0;
  return static_cast<double>(FW0 * CoshRatio(FR0, t));
}

TViewPoint TZelkmath::PointAt(double s) const {
  const long double u = PanAt(s);
  // With coinciding centres there is no line to divide by; X0 = X1 then, so
  // the mixing weight only has to stay finite.
  const long double a = CentresCoincide() ? u : u / (static_cast<long double>(FU1) - FU0);
  TViewPoint p;
  p.X = static_cast<double>((1 - a) * FStart.X + a * FFinish.X);
  p.Y = static_cast<double>((1 - a) * FStart.Y + a * FFinish.Y);
  p.Altitude = WidthAt(s);
  return p;
}
