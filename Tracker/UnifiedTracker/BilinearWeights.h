#pragma once
// Bilinear sampling of 8-bit images at a fixed sub-pixel offset: the four
// weights of the fractions (fx, fy), computed once and applied to every
// pixel of a patch, the patch aligners' and the frame-to-frame alignment's
// inner loop.
//
// Threading: a plain value.

#include <cstdint>

namespace orvexAR {

struct BilinearWeights {
  float w00 = 1.0f;  ///< (1 - fx)(1 - fy), pixel (x, y)
  float w01 = 0.0f;  ///< fx (1 - fy), pixel (x + 1, y)
  float w10 = 0.0f;  ///< (1 - fx) fy, pixel (x, y + 1)
  float w11 = 0.0f;  ///< fx fy, pixel (x + 1, y + 1)

  /// The weights of the fractions fx, fy in [0, 1).
  static BilinearWeights of(float fx, float fy) {
    BilinearWeights w;
    w.w00 = (1.0f - fx) * (1.0f - fy);
    w.w01 = fx * (1.0f - fy);
    w.w10 = (1.0f - fx) * fy;
    w.w11 = fx * fy;
    return w;
  }
  /// The sample whose top-left pixel is p, rows `stride` bytes apart; the
  /// caller keeps the 2 x 2 neighbourhood inside the image.
  float at(const uint8_t* p, int stride) const {
    return w00 * float(p[0]) + w01 * float(p[1]) + w10 * float(p[stride]) + w11 * float(p[stride + 1]);
  }
};

}  // namespace orvexAR
