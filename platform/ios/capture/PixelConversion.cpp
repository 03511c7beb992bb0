/*
 * Repacks camera frames as NV12, row by row, using the caller's strides. Luma is copied in each
 * conversion; they differ in how chroma is averaged, interleaved or copied. Nothing is allocated
 * or checked, so the caller provides planes that are large enough and do not overlap.
 */
#include "platform/ios/capture/PixelConversion.h"

#include <cstring>

namespace orvexAR::capture {

namespace {
// Copies only rowBytes of each row, so padding in the destination keeps its old content.
void copyPlane(const uint8_t* src, int srcStride, int rowBytes, int rows, uint8_t* dst,
               int dstStride) {
  for (int r = 0; r < rows; ++r) {
    std::memcpy(dst + static_cast<size_t>(r) * dstStride, src + static_cast<size_t>(r) * srcStride,
                static_cast<size_t>(rowBytes));
  }
}
}  // namespace

void yuyvToNv12(const uint8_t* src, int srcStride, int width, int height, uint8_t* luma,
                int lumaStride, uint8_t* chroma, int chromaStride) {
  // Each pass handles a 2x2 block and touches row r + 1 and column x + 1 unchecked, which is why
  // both sizes must be even.
  for (int r = 0; r < height; r += 2) {
    const uint8_t* a = src + static_cast<size_t>(r) * srcStride;
    const uint8_t* b = a + srcStride;
    uint8_t* ya = luma + static_cast<size_t>(r) * lumaStride;
    uint8_t* yb = ya + lumaStride;
    uint8_t* uv = chroma + static_cast<size_t>(r / 2) * chromaStride;
    for (int x = 0; x < width; x += 2) {
      const uint8_t* pa = a + 2 * x;
      const uint8_t* pb = b + 2 * x;
      ya[x] = pa[0];
      ya[x + 1] = pa[2];
      yb[x] = pb[0];
      yb[x + 1] = pb[2];
      // The sum is computed as int, so it cannot overflow a byte; the added 1 rounds halves up:
      // 100 and 103 give 204 >> 1 = 102.
      uv[x] = static_cast<uint8_t>((pa[1] + pb[1] + 1) >> 1);
      uv[x + 1] = static_cast<uint8_t>((pa[3] + pb[3] + 1) >> 1);
    }
  }
}

void yu12ToNv12(const uint8_t* srcY, int srcYStride, const uint8_t* srcU, const uint8_t* srcV,
                int srcChromaStride, int width, int height, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride) {
  copyPlane(srcY, srcYStride, width, height, luma, lumaStride);
  for (int r = 0; r < height / 2; ++r) {
    const uint8_t* u = srcU + static_cast<size_t>(r) * srcChromaStride;
    const uint8_t* v = srcV + static_cast<size_t>(r) * srcChromaStride;
    uint8_t* uv = chroma + static_cast<size_t>(r) * chromaStride;
    for (int x = 0; x < width / 2; ++x) {
      uv[2 * x] = u[x];
      uv[2 * x + 1] = v[x];
    }
  }
}

void copyNv12(const uint8_t* srcY, int srcYStride, const uint8_t* srcUV, int srcUVStride,
              int width, int height, uint8_t* luma, int lumaStride, uint8_t* chroma,
              int chromaStride) {
  copyPlane(srcY, srcYStride, width, height, luma, lumaStride);
  // A chroma row is also `width` bytes long: width / 2 pairs of two bytes.
  copyPlane(srcUV, srcUVStride, width, height / 2, chroma, chromaStride);
}

}  // namespace orvexAR::capture
