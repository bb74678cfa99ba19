#pragma once
#include "platform/bitmap.h"
#include "platform/raster.h"

namespace platform {

// The instruction sets the stretch can run on. Every kernel computes the same
// integer formula, so the choice changes the speed and never a byte.
enum class TStretchKernel {
  Scalar,  // plain C++, any x86-64
  Avx2,    // 256-bit integer vectors
};

// The fastest kernel this processor runs.
TStretchKernel BestStretchKernel();

// StretchBlt with an explicit kernel and number of threads (1 or more; more
// than the stretch can use count as its maximum). Lets the tests compare every
// combination with the plain single-threaded one.
void StretchBltWith(TBitmap& dst, int dx, int dy, int dw, int dh, const TBitmap& src, int sx, int sy, int sw,
                    int sh, TStretchMode mode, TStretchKernel kernel, int threads);

}  // namespace platform
