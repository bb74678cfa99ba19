#pragma once
#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

// libjpeg-turbo's floating-point inverse DCT of one 8x8 block on 256-bit
// vectors: the dequantisation, the two one-dimensional passes and the
// rounding of its 128-bit kernel, operation for operation and in the same
// order on every lane, so that each pixel is the same byte. libjpeg's kernel
// does four columns (then four rows) at a time; this one does all eight, and
// a block whose coefficients are all zero but the first (flat areas, most of
// a map's sea and paper) is filled with its one value, which the whole
// transform would give too: every other term it adds is zero. The inverse
// DCT is about a fifth of a decode's time.
//
// Where the sums must stay exact: each pass computes in single precision,
// every sum and product rounded on its own (the build forms no fused
// multiply-add), the two passes in the kernel's order; a pixel is the sum
// rounded to a multiple of 8 by adding 1.5 * 2^26, its low 16 bits read as a
// signed integer, saturated to a signed byte and moved up by 128.
class TJpegIdct {
 public:
  // The processor can run the wide transform (AVX2).
  static bool Available();

  // After jpeg_start_decompress: puts the wide transform in place of
  // libjpeg's own for each component whose method gives the same bytes on a
  // set of probe blocks with the component's own table (libjpeg's choice
  // depends on its build and on its environment: its plain C transform
  // rounds otherwise, and is left in place). Returns the number of
  // components changed; 0 where the processor lacks AVX2 or the decode is
  // not the full-size floating-point one.
  static int UseWide(j_decompress_ptr info);
};
