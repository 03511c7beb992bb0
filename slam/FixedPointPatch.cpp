/*
 * Turns a float pixel position into an integer pixel plus fixed-point fractions, then reads
 * bilinear samples around it: one, a patch, or a patch with gradients. locate() has to accept the
 * position first, because its border test is the only bounds check and the samplers index the
 * image directly. Each sampler builds one Weights from the fractions and applies it to every 2 x 2
 * pixel square it reads.
 */
#include "slam/FixedPointPatch.h"

#include <algorithm>
#include <cmath>

#include "foundation/image/GrayImage.h"

namespace orvexAR::fixedpoint {

bool locate(float x, float y, int width, int height, FixedPosition& out) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  // Clamp before converting: a float beyond the int range has no conversion.
  constexpr float LIMIT = 1.0e9f;
  const int ix = static_cast<int>(std::clamp(x, -LIMIT, LIMIT));
  const int iy = static_cast<int>(std::clamp(y, -LIMIT, LIMIT));
  // Both limits are tight. At ix = 3 the gradient block starts at column 0; at the largest
  // accepted ix, width - 4, its last sample at offset 2 also reads column width - 1.
  if (ix < BORDER || iy < BORDER || ix >= width - BORDER || iy >= height - BORDER) return false;
  constexpr float ONE = static_cast<float>(1 << WEIGHT_BITS);
  out.x = ix;
  out.y = iy;
  // ix is positive here, so truncation equals floor and the fraction is not negative. With 8
  // weight bits x = 10.75 gives ix = 10 and fx = 192.
  out.fx = std::clamp(static_cast<int>((x - static_cast<float>(ix)) * ONE), 0, (1 << WEIGHT_BITS) - 1);
  out.fy = std::clamp(static_cast<int>((y - static_cast<float>(iy)) * ONE), 0, (1 << WEIGHT_BITS) - 1);
  return true;
}

namespace {

struct Weights {
  int32_t w00, w01, w10, w11;
  explicit Weights(const FixedPosition& p) {
    constexpr int32_t ONE = 1 << WEIGHT_BITS;
    // The four products sum to ONE * ONE, so a flat area keeps its grey level. With ONE = 256, fx
    // = 192 and fy = 64 they are 12288, 36864, 4096 and 12288, together 65536.
    w00 = (ONE - p.fx) * (ONE - p.fy);
    w01 = p.fx * (ONE - p.fy);
    w10 = (ONE - p.fx) * p.fy;
    w11 = p.fx * p.fy;
  }
  int32_t at(const uint8_t* q, int stride) const {
    return w00 * q[0] + w01 * q[1] + w10 * q[stride] + w11 * q[stride + 1];
  }
};

}  // namespace

int32_t sample(const GrayImage& image, const FixedPosition& p, int dx, int dy) {
  const int stride = image.getStride();
  const uint8_t* q = image.getData() + static_cast<ptrdiff_t>(p.y + dy) * stride + (p.x + dx);
  return Weights(p).at(q, stride);
}

void samplePatch(const GrayImage& image, const FixedPosition& p, int32_t out[PATCH_AREA]) {
  const Weights w(p);
  const int stride = image.getStride();
  const uint8_t* base = image.getData();
  for (int r = 0; r < PATCH_WIDTH; ++r) {
    const uint8_t* q = base + static_cast<ptrdiff_t>(p.y + r - PATCH_WIDTH / 2) * stride + (p.x - PATCH_WIDTH / 2);
    for (int c = 0; c < PATCH_WIDTH; ++c) out[r * PATCH_WIDTH + c] = w.at(q + c, stride);
  }
}

void samplePatchWithGradient(const GrayImage& image, const FixedPosition& p, int32_t out[PATCH_AREA],
                             float gx[PATCH_AREA], float gy[PATCH_AREA]) {
  // A 6 x 6 block of samples at offsets -3 .. 2: the patch is its inside.
  constexpr int BLOCK = PATCH_WIDTH + 2;
  const Weights w(p);
  const int stride = image.getStride();
  const uint8_t* base = image.getData();
  int32_t block[BLOCK * BLOCK];
  for (int r = 0; r < BLOCK; ++r) {
    const uint8_t* q = base + static_cast<ptrdiff_t>(p.y + r - BORDER) * stride + (p.x - BORDER);
    for (int c = 0; c < BLOCK; ++c) block[r * BLOCK + c] = w.at(q + c, stride);
  }
  // One factor removes the samples' fractional bits, the extra bit halves the difference taken
  // across two pixels. Neighbours of grey 100 and 110 give a gradient of 5.
  constexpr float HALF_GREY = 1.0f / static_cast<float>(1 << (SAMPLE_BITS + 1));
  for (int r = 0; r < PATCH_WIDTH; ++r) {
    for (int c = 0; c < PATCH_WIDTH; ++c) {
      // Skips the block's outer ring, so k - 1, k + 1 and k -/+ BLOCK stay inside it: the first
      // patch sample is block entry 7.
      const int k = (r + 1) * BLOCK + (c + 1);
      const int i = r * PATCH_WIDTH + c;
      out[i] = block[k];
      gx[i] = static_cast<float>(block[k + 1] - block[k - 1]) * HALF_GREY;
      gy[i] = static_cast<float>(block[k + BLOCK] - block[k - BLOCK]) * HALF_GREY;
    }
  }
}

}  // namespace orvexAR::fixedpoint
