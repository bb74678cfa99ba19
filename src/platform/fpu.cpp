#include "platform/fpu.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace platform {

void SetFloatingPointMode() {
  std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(__i386__)
  // x87: all exceptions masked, 64-bit significand, round to nearest; the
  // long double arithmetic of the path relies on the full significand.
  const uint16_t control = 0x037F;
  __asm__ volatile("fldcw %0" : : "m"(control));
  // SSE: all exceptions masked, round to nearest, no flush-to-zero.
  const uint32_t mxcsr = 0x1F80;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
#endif
  std::feclearexcept(FE_ALL_EXCEPT);
}

namespace {
template <typename F, typename I>
I Saturate(F r) {
  if (std::isnan(r)) return 0;
  if (r <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (r >= static_cast<F>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(r);
}
}  // namespace

// nearbyint rounds in the current mode, which SetFloatingPointMode (and the
// C default) makes ties-to-even.
int32_t Round(double v) { return Saturate<double, int32_t>(std::nearbyint(v)); }
int32_t Round(long double v) { return Saturate<long double, int32_t>(std::nearbyintl(v)); }
int64_t Round64(double v) { return Saturate<long double, int64_t>(std::nearbyintl(static_cast<long double>(v))); }
int32_t Floor(double v) { return Saturate<double, int32_t>(std::floor(v)); }

}  // namespace platform
