#pragma once
// Binarisers of QR-code detection, over a luminance plane (one byte a pixel,
// row after row, no padding).
//
// The hybrid binariser thresholds each 8 x 8 block against the mean of the
// black points of the 5 x 5 blocks around it: a block with enough contrast
// has its mean as black point, a flat one half its minimum, raised to its
// neighbours' when they are brighter (a flat block inside a light area is
// then light). It needs at least 40 pixels a side. The global binariser
// splits the whole image at one threshold (the largest between-class
// variance of its histogram).
//
// Threading: free functions over caller-owned buffers.

#include <cstdint>

#include "markers/qr/BitMatrix.h"

namespace orvexAR {

/// Smallest side, in pixels, of an image the hybrid binariser takes.
constexpr int QR_HYBRID_MIN_SIDE = 40;

/// Dark pixels of `luma` by the hybrid rule; an empty matrix when either
/// side is below QR_HYBRID_MIN_SIDE or `luma` is null.
BitMatrix binarizeHybrid(const uint8_t* luma, int width, int height);
/// Dark pixels of `luma` at or below one global threshold; empty for a null
/// buffer or an empty size.
BitMatrix binarizeGlobal(const uint8_t* luma, int width, int height);

}  // namespace orvexAR
