/*
 * Checks the flight path that TZelkmath computes between two views for a given rho. The first
 * tests compare it with literal figures and with closed forms for special paths: identical views,
 * the halfway point and pure zooms. The stability tests then compare r, pan and width with their
 * direct formulas over a grid of ordinary paths, and where those formulas break down they check
 * only properties: finite, bounded, never panning backwards, ending on the finish. The tests share
 * no state; the path length S comes first wherever points are sampled, because s runs from 0 to S.
 */
#include "calc/flight/zelkmath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A figure written with the digits it is known to: "2.70963" holds within
// half a unit of its last digit.
void ExpectFigure(double got, const std::string& figure, const std::string& what) {
  // "2.70963" has 7 characters with the dot at index 1, so 5 decimals and a tolerance of 0.000005.
  // A figure without a dot counts as whole and gets 0.5.
  const auto dot = figure.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(figure.size() - dot - 1);
  const double tolerance = 0.5 * std::pow(10.0, -decimals);
  EXPECT_NEAR(got, std::stod(figure), tolerance) << what;
}

// The order is shared with the table in Name, which is indexed by the enumerator's value. A new
// quantity needs an entry at the same place there and a case in Measure.
enum class TQuantity { B0, B1, R0, R1, S, MidX, MidY, MidAltitude, EndX, EndY, EndAltitude, Peak, PeakAt };

const char* Name(TQuantity q) {
  static const char* names[] = {"b0", "b1", "r0", "r1", "S", "mid X", "mid Y", "mid altitude",
                                "end X", "end Y", "end altitude", "peak altitude", "peak at s/S"};
  return names[static_cast<int>(q)];
}

double Measure(const TZelkmath& z, TQuantity q) {
  const double S = z.PathLength();
  switch (q) {
    case TQuantity::B0: return z.BCoef(0);
    case TQuantity::B1: return z.BCoef(1);
    case TQuantity::R0: return z.RCoef(0);
    case TQuantity::R1: return z.RCoef(1);
    case TQuantity::S: return S;
    case TQuantity::MidX: return z.PointAt(S / 2).X;
    case TQuantity::MidY: return z.PointAt(S / 2).Y;
    case TQuantity::MidAltitude: return z.PointAt(S / 2).Altitude;
    case TQuantity::EndX: return z.PointAt(S).X;
    case TQuantity::EndY: return z.PointAt(S).Y;
    case TQuantity::EndAltitude: return z.PointAt(S).Altitude;
    // The peak is found by sampling 20001 evenly spaced points, so its place is known to 1/20000
    // of the path. That is enough for the "0.404" figures, which allow 0.0005.
    case TQuantity::Peak:
    // An array without a size takes its length from the entries, so a missing name would make the
    // lookup of the last quantity read past the end.
    case TQuantity::PeakAt: {
      const int n = 20000;
      int best = 0;
      double peak = 0;
      for (int i = 0; i <= n; ++i) {
        const double w = z.PointAt(S * i / n).Altitude;
        // The strict comparison keeps the first of equal maxima, so a path that only descends
        // reports its peak at 0.
        if (w > peak) peak = w, best = i;
      }
      return q == TQuantity::Peak ? peak : static_cast<double>(best) / n;
    }
  }
  // Reached only by a value outside the enumeration. NaN is near nothing, so the expectation then
  // fails instead of passing by chance.
  return NAN;
}

// The figure is text because its digits set the tolerance: "300.000000" allows 0.0000005, while
// "300" would accept anything from 299.5 to 300.5.
struct TFigureCase {
  TViewPoint start, finish;
  double rho;
  TQuantity quantity;
  const char* figure;
};

TEST(ZelkmathPath, ReproducesKnownFigures) {
  using Q = TQuantity;
  const TViewPoint origin{0, 0, 300}, east{1000, 0, 300}, harbour{5000, 3000, 50};
  // For equal altitudes b0 is rho^2 * d / (2 * w0), so the pan to east gives 2.25 * 1000 / 600 =
  // 3.75. Its length is (r1 - r0) / rho = 4.06444 / 1.5 = 2.70963. Halfway to harbour the share is
  // 300 / 350, and 5000 times that is 4285.71.
  const TFigureCase cases[] = {
      // Pure pan at equal altitude: symmetric arc, highest in the middle.
      {origin, east, 1.5, Q::B0, "3.75"},
      {origin, east, 1.5, Q::B1, "-3.75"},
      {origin, east, 1.5, Q::R0, "-2.03222"},
      {origin, east, 1.5, Q::R1, "2.03222"},
      {origin, east, 1.5, Q::S, "2.70963"},
      {origin, east, 1.5, Q::MidX, "500.00"},
      {origin, east, 1.5, Q::MidY, "0.000000"},
      {origin, east, 1.5, Q::MidAltitude, "1164.31"},
      {origin, east, 1.5, Q::Peak, "1164.31"},
      {origin, east, 1.5, Q::EndX, "1000.000000"},
      {origin, east, 1.5, Q::EndY, "0.000000"},
      {origin, east, 1.5, Q::EndAltitude, "300.000000"},
      // Halfway the centre has covered w0 / (w0 + w1) of the way, for any rho.
      {origin, harbour, 0.1, Q::MidX, "4285.71"},
      {origin, harbour, 0.1, Q::MidY, "2571.43"},
      {origin, harbour, 1.5, Q::MidX, "4285.71"},
      {origin, harbour, 1.5, Q::MidY, "2571.43"},
      {origin, harbour, 5.0, Q::MidX, "4285.71"},
      {origin, harbour, 5.0, Q::MidY, "2571.43"},
      // Rho sets the height of the arc.
      {origin, harbour, 0.1, Q::S, "18.2984"},
      {origin, harbour, 0.1, Q::Peak, "300.000000"},
      {origin, harbour, 0.1, Q::PeakAt, "0.0000"},
      {origin, harbour, 1.5, Q::S, "6.23231"},
      {origin, harbour, 1.5, Q::Peak, "6563.35"},
      {origin, harbour, 1.5, Q::PeakAt, "0.404"},
      {origin, harbour, 5.0, Q::S, "2.83276"},
      {origin, harbour, 5.0, Q::Peak, "72887.2"},
      {origin, harbour, 5.0, Q::PeakAt, "0.437"},
      // The logarithm base 2.718281828 makes the end miss by about 1e-9.
      {origin, harbour, 5.0, Q::EndX, "5000.000005"},
      // Pure zoom: the altitude ends short of the finish altitude.
      {origin, {0, 0, 150}, 1.5, Q::S, "0.462048"},
      {origin, {0, 0, 150}, 1.5, Q::EndAltitude, "150.022"},
      {origin, {0, 0, 290}, 5.0, Q::S, "0.00251852"},
      {origin, {0, 0, 290}, 5.0, Q::EndAltitude, "298.600"},
      {{0, 0, 50}, {0, 0, 300}, 1.5, Q::S, "1.19447"},
      {{0, 0, 50}, {0, 0, 300}, 1.5, Q::EndAltitude, "299.965"},
      // A tiny move gives a tiny path.
      {origin, {0.01, 0, 300}, 1.5, Q::S, "0.00005"},
  };
  for (const auto& c : cases) {
    const TZelkmath z(c.start, c.finish, c.rho);
    ExpectFigure(Measure(z, c.quantity), c.figure,
                 std::string(Name(c.quantity)) + " of (" + std::to_string(c.start.X) + "," +
                     std::to_string(c.start.Y) + "," + std::to_string(c.start.Altitude) + ") to (" +
                     std::to_string(c.finish.X) + "," + std::to_string(c.finish.Y) + "," +
                     std::to_string(c.finish.Altitude) + ") rho " + std::to_string(c.rho));
  }
}

// The general formula for b divides by the distance, which is 0 here, so equal views need their
// own branch. A NaN from 0 / 0 would fail these exact comparisons, and PointAt(0) must return the
// view without any rounding.
TEST(ZelkmathPath, IdenticalViewsGiveAnEmptyPath) {
  const TViewPoint views[] = {{0, 0, 300}, {1234.5, -80.25, 7}, {1e9, 1e9, 1e-6}};
  for (const auto& v : views) {
    for (const double rho : {0.1, 1.5, 5.0}) {
      const TZelkmath z(v, v, rho);
      EXPECT_EQ(z.BCoef(0), 0);
      EXPECT_EQ(z.BCoef(1), 0);
      EXPECT_EQ(z.RCoef(0), 0);
      EXPECT_EQ(z.RCoef(1), 0);
      EXPECT_EQ(z.PathLength(), 0);
      EXPECT_EQ(z.PointAt(0), v) << v.X << " rho " << rho;
    }
  }
}

TEST(ZelkmathPath, HalfwayCoversTheShareOfTheStartAltitude) {
  struct TCase {
    TViewPoint start, finish;
  } cases[] = {
      {{0, 0, 300}, {5000, 3000, 50}},
      {{100, 200, 40}, {-900, 5200, 1200}},
      {{0, 0, 1}, {3, 4, 1}},
      {{7e5, 0, 2e4}, {0, 1e6, 30}},
  };
  for (const auto& c : cases) {
    // The lower end gets the smaller part: from altitude 300 to 50 the centre has covered 6/7 of
    // the way at S / 2. Rho does not enter, hence the sweep from 0.1 to 5.0 against one share.
    const double share = c.start.Altitude / (c.start.Altitude + c.finish.Altitude);
    for (int r = 1; r <= 50; ++r) {
      const TZelkmath z(c.start, c.finish, r / 10.0);
      const TViewPoint mid = z.PointAt(z.PathLength() / 2);
      const double expectedX = c.start.X + share * (c.finish.X - c.start.X);
      const double expectedY = c.start.Y + share * (c.finish.Y - c.start.Y);
      // The tolerance grows with the distance, since the error of the pan does: 5830.95 units for
      // the first case allow about 0.00006.
      const double scale = std::hypot(c.finish.X - c.start.X, c.finish.Y - c.start.Y);
      EXPECT_NEAR(mid.X, expectedX, 1e-8 * scale) << "rho " << r / 10.0;
      EXPECT_NEAR(mid.Y, expectedY, 1e-8 * scale) << "rho " << r / 10.0;
    }
  }
}

TEST(ZelkmathPath, PureZoomStaysCentredAndEndsAtItsClosedForm) {
  struct TCase {
    double x, y, w0, w1;
  } cases[] = {
      {0, 0, 300, 150}, {0, 0, 300, 290}, {0, 0, 50, 300}, {4096.5, 77, 1, 1000}, {-20, 5e6, 1e4, 3},
  };
  for (const auto& c : cases) {
    for (const double rho : {0.1, 1.5, 5.0}) {
      const TZelkmath z({c.x, c.y, c.w0}, {c.x, c.y, c.w1}, rho);
      const double S = z.PathLength();
      ASSERT_GT(S, 0);
      // Starting from w0 makes the first sample count too: the altitude may not step the wrong way
      // even at s = 0.
      double previous = c.w0;
      for (int i = 0; i <= 200; ++i) {
        const TViewPoint p = z.PointAt(S * i / 200);
        // Relative for large coordinates, absolute near 0, where a purely relative tolerance would
        // shrink to nothing.
        EXPECT_NEAR(p.X, c.x, 1e-12 * std::max(1.0, std::fabs(c.x)));
        EXPECT_NEAR(p.Y, c.y, 1e-12 * std::max(1.0, std::fabs(c.y)));
        if (c.w1 > c.w0) {
          EXPECT_GE(p.Altitude, previous);
        } else {
          EXPECT_LE(p.Altitude, previous);
        }
        previous = p.Altitude;
      }
      // From 300 to 290 at rho 5, K is (84100 - 90000) / 50 = -118, and the end is 290 *
      // sqrt(103924 / 98024) = 298.6, not 290. K enters only squared, so zooming in and out share
      // the formula.
      const double K = (c.w1 * c.w1 - c.w0 * c.w0) / (2 * rho * rho);
      const double end = c.w1 * std::sqrt((c.w0 * c.w0 + K * K) / (c.w1 * c.w1 + K * K));
      EXPECT_NEAR(z.PointAt(S).Altitude, end, 1e-8 * end) << c.w0 << " to " << c.w1 << " rho " << rho;
    }
  }
}

// The direct forms of r, u and w, log(sqrt(b^2 + 1) - b) and
// cosh r0 tanh(rho s + r0) - sinh r0: accurate wherever their differences do
// not cancel, and there the path must agree with them.
long double TextbookR(double b) {
  const long double x = std::sqrt(static_cast<long double>(b) * b + 1) - b;
  // The quotient is the logarithm to base 2.718281828, not e. The natural logarithm would differ
  // by about 1.7e-10 of the value, far more than the 1e-15 the comparison allows.
  return std::log2(x) / std::log2(2.718281828L);
}

TEST(ZelkmathStability, AgreesWithTheTextbookFormsWhereTheyAreAccurate) {
  int comparedR = 0;
  for (const double w0 : {1.0, 50.0, 300.0, 1e4}) {
    for (const double w1 : {1.0, 50.0, 150.0, 300.0, 1e4}) {
      for (const double d : {0.0, 0.01, 1.0, 100.0, 1000.0, 5830.95, 1e5}) {
        for (int r = 1; r <= 50; ++r) {
          // The division happens in double before widening, so this is exactly the rho that z
          // gets; 10.0L would give a slightly different one.
          const long double rho = r / 10.0;
          const TZelkmath z({0, 0, w0}, {d, 0, w1}, r / 10.0);
          for (const int i : {0, 1}) {
            const double b = z.BCoef(i);
            // Below |b| = 0.01 the textbook logarithm of a number near 1 is
            // inaccurate itself; above 10 its difference cancels.
            if (std::fabs(b) < 0.01 || b > 10) continue;
            // Large negative b stays in, because the two terms then add up: b = -100 gives about
            // 200, with nothing cancelled.
            const double textbook = static_cast<double>(TextbookR(b));
            EXPECT_NEAR(z.RCoef(i), textbook, 1e-15 * std::fabs(textbook)) << "b " << b;
            ++comparedR;
          }
          // r0 is taken from the path itself, so the loop below tests PanAt and WidthAt for that
          // r0; an error in r0 has to show in the comparison above.
          const long double r0 = z.RCoef(0);
          const double S = z.PathLength();
          for (int k = 0; k <= 20; ++k) {
            const double s = S * k / 20;
            const long double t = rho * s + r0;
            const long double scale = w0 / (rho * rho) * std::cosh(r0);
            // At s = 0 the terms are equal, as cosh r0 * tanh r0 is sinh r0, so the pan starts at
            // 0 by cancellation.
            const long double u = scale * std::tanh(t) - w0 / (rho * rho) * std::sinh(r0);
            const long double w = w0 * std::cosh(r0) / std::cosh(t);
            // The textbook pan is only as good as its larger term allows.
            EXPECT_NEAR(z.PanAt(s), static_cast<double>(u), static_cast<double>(4e-16 * scale));
            EXPECT_NEAR(z.WidthAt(s), static_cast<double>(w), 4.5e-16 * static_cast<double>(w));
          }
        }
      }
    }
  }
  // Guards the skip above: if the coefficients left the accepted range, the loop would compare
  // nothing and still pass.
  EXPECT_GT(comparedR, 1000);
}

struct TExtremeCase {
  TViewPoint start, finish;
  double rho;
};

std::vector<TExtremeCase> ExtremeCases() {
  std::vector<TExtremeCase> cases;
  // A start far below the distance: the textbook sqrt(b^2 + 1) - b is 0 here.
  cases.push_back({{0, 0, 1e-6}, {1000, 0, 1e-6}, 5.0});
  cases.push_back({{0, 0, 1e-6}, {1000, 0, 300}, 5.0});
  cases.push_back({{1000, 0, 300}, {0, 0, 1e-6}, 5.0});
  // Zoom ratios up to 2^60, both ways, with and without a move.
  for (int k = 20; k <= 60; k += 10) {
    const double ratio = std::ldexp(1.0, k);
    for (const double rho : {0.1, 1.5, 5.0}) {
      for (const double d : {0.0, 1.0, 1e6}) {
        cases.push_back({{0, 0, 1}, {d, 0, ratio}, rho});
        cases.push_back({{0, 0, ratio}, {d, 0, 1}, rho});
        cases.push_back({{0, 0, 1e-3}, {0, d, 1e-3 * ratio}, rho});
      }
    }
  }
  // Distances up to 1e12 times the altitude.
  for (const double f : {1e6, 1e9, 1e12}) {
    for (const double rho : {0.1, 1.5, 5.0}) {
      cases.push_back({{0, 0, 1}, {f, 0, 1}, rho});
      // 0.6 and -0.8 form a unit vector, so the distance is 300 * f while both coordinates move,
      // one of them downwards.
      cases.push_back({{0, 0, 300}, {0.6 * 300 * f, -0.8 * 300 * f, 300}, rho});
      cases.push_back({{0, 0, 1e-6}, {1e-6 * f, 0, 2e-6}, rho});
    }
  }
  return cases;
}

TEST(ZelkmathStability, ExtremeRegimesStayFiniteBoundedAndMonotone) {
  for (const auto& c : ExtremeCases()) {
    const TZelkmath z(c.start, c.finish, c.rho);
    const std::string what = "(" + std::to_string(c.start.X) + "," + std::to_string(c.start.Y) + "," +
                             std::to_string(c.start.Altitude) + ") to (" + std::to_string(c.finish.X) + "," +
                             std::to_string(c.finish.Y) + "," + std::to_string(c.finish.Altitude) + ") rho " +
                             std::to_string(c.rho);
    const double S = z.PathLength();
    ASSERT_TRUE(std::isfinite(S)) << what;
    ASSERT_GT(S, 0) << what;
    const long double r0 = z.RCoef(0);
    const long double r1 = z.RCoef(1);
    ASSERT_TRUE(std::isfinite(static_cast<double>(r0)) && std::isfinite(static_cast<double>(r1))) << what;
    // The highest point is where rho s + r0 passes 0, if it does.
    const long double top = std::clamp(0.0L, std::min(r0, r1), std::max(r0, r1));
    // The altitude is w0 * cosh r0 / cosh(rho s + r0), largest where the cosine's argument is
    // nearest 0. With r0 = -2.03222 and r1 = 2.03222 top is 0 and the peak 300 * 3.88104 =
    // 1164.31; with both of one sign top is the nearer one and the peak lies at an end.
    const double peak = static_cast<double>(c.start.Altitude * std::cosh(r0) / std::cosh(top));
    const double endAltitude = z.PointAt(S).Altitude;
    // The curve has one maximum and no dip, so its lowest point is an end. The computed end
    // altitude is used because a pure zoom stops short of the finish. The factor only absorbs
    // rounding.
    const double low = std::min(c.start.Altitude, endAltitude) * (1 - 1e-12);
    const double high = std::max(peak, std::max(c.start.Altitude, endAltitude)) * (1 + 1e-12);
    const double distance = std::hypot(c.finish.X - c.start.X, c.finish.Y - c.start.Y);
    double previousU = 0;
    const int n = 1000;
    for (int i = 0; i <= n; ++i) {
      // S * n / n can round to a neighbour of S, so the last sample takes S itself.
      const double s = i == n ? S : S * i / n;
      const TViewPoint p = z.PointAt(s);
      ASSERT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Altitude)) << what << " s " << s;
      EXPECT_GE(p.Altitude, low) << what << " s " << s;
      EXPECT_LE(p.Altitude, high) << what << " s " << s;
      const double u = z.PanAt(s);
      // No tolerance here: even a rounding step backwards would make the centre of the view move
      // back during a flight.
      EXPECT_GE(u, previousU) << what << " s " << s;
      previousU = u;
    }
    // Pure zooms are left out because they miss the finish altitude by design of the formula: 300
    // to 150 at rho 1.5 ends at 150.022, about 150 times the deviation allowed here.
    if (distance > 0) {
      // Apart from the logarithm base the path ends on the finish.
      const TViewPoint end = z.PointAt(S);
      EXPECT_NEAR(std::hypot(end.X - c.finish.X, end.Y - c.finish.Y), 0, 1e-6 * distance) << what;
      EXPECT_NEAR(end.Altitude, c.finish.Altitude, 1e-6 * c.finish.Altitude) << what;
    }
  }
}

}  // namespace
