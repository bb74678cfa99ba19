#pragma once
#include "platform/bitmap.h"

// The halving that makes each pyramid level from the one before: every
// channel the truncated mean of a 2 x 2 block. The vector kernels give the
// same integers as the plain loop.

// Row r of destination from rows 2r and 2r + 1 of source; an odd last column
// is not read.
void HalveRow(const platform::TBitmap& source, platform::TBitmap& destination, int r);

// The whole of destination, sized (width div 2) x (height div 2), from source.
void HalveInto(const platform::TBitmap& source, platform::TBitmap& destination);
