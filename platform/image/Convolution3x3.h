#pragma once
// Host stand-in of the platform's planar 8-bit 3 x 3 convolution.

#include <cstdint>

namespace orvexAR {

/// Convolves a width x height 8-bit plane with a 3 x 3 kernel of signed 16-bit
/// weights (row by row, kernel[0] on the upper-left neighbour). Pixels outside
/// the plane repeat the nearest border pixel (edges extended). Each weighted
/// sum is divided by divisor as integers (truncation; a divisor of 0 counts as
/// 1) and clamped to 0..255. Every destination pixel is written; source and
/// destination must not overlap. Sizes below 1 do nothing.
void convolvePlanar8Extend3x3(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination,
                              int32_t destinationRowBytes, int32_t width, int32_t height,
                              const int16_t kernel[9], int32_t divisor);

}  // namespace orvexAR
