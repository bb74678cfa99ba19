#pragma once

// The vector kernels are x86 code. Elsewhere they are not compiled at all and
// every caller runs its scalar loop, which gives the same bytes (the
// exactness rules are in platform/fpu.h). GLISKO_SCALAR_ONLY builds that
// form on x86 too, to check it compiles and gives the same bytes.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(GLISKO_SCALAR_ONLY)
#define GLISKO_X86 1
#include <immintrin.h>
#endif

namespace platform {

// What the processor running the program offers, asked once and kept: the
// kernels choose on every call, so the check must cost nothing.
struct TProcessorFeatures {
  bool Ssse3 = false;           // 128-bit byte shuffles
  bool Avx2 = false;            // 256-bit integer and double vectors
  bool Avx512Permutes = false;  // AVX-512 F, BW, VL, DQ and VBMI: 512-bit vectors with byte permutes
};
const TProcessorFeatures& ProcessorFeatures();

}  // namespace platform
