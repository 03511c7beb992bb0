#pragma once
// The platform's image helper that gives gray images their 3 x 3 Gaussian blur.

#include <cstdint>

namespace orvexAR {

/// Image helpers of the platform layer; class functions only, no state.
struct vImage_function {
  /// Writes into dest the width x height plane source convolved with the
  /// Gaussian [1 2 1; 2 4 2; 1 2 1] / 16 (integer division, edges extended).
  /// Both planes have rows width bytes apart; stride is not used. Null planes
  /// or sizes below 1 do nothing.
  static void vImage_gaussian_3x3(int32_t width, int32_t stride, int32_t height,
                                  const uint8_t* source, uint8_t* dest);
};

}  // namespace orvexAR
