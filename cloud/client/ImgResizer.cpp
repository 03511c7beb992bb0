/*
 * Shrinks gray and three-byte images by averaging 2 x 2 blocks and by a bicubic filter of 4 x 4
 * taps. The general resize halves until the wanted width is more than half the current one, then
 * leaves the remaining factor to the bicubic step. The public functions fix the pixel type and
 * forward to shared helpers, which return null for a missing image or another type.
 */
#include "cloud/client/ImgResizer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvexAR::cloudclient {

namespace {

int32_t channelsOf(int32_t type) { return type == IMG_TYPE_BGR888 ? 3 : 1; }

std::shared_ptr<Img> createLike(int32_t type, int32_t width, int32_t height) {
  return type == IMG_TYPE_BGR888 ? Img_Create_BGR888(width, height) : Img_Create_Y8(width, height);
}

// An odd last column or row is dropped: 5 x 3 becomes 2 x 1.
std::shared_ptr<Img> halve(const std::shared_ptr<Img>& img, int32_t type) {
  if (!img || img->type != type) return nullptr;
  const int32_t ch = channelsOf(type);
  const int32_t w = img->width / 2;
  const int32_t h = img->height / 2;
  auto out = createLike(type, w, h);
  if (!out) return nullptr;
  const size_t srcRow = size_t(img->width) * ch;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* top = img->data.get() + size_t(2 * y) * srcRow;
    const uint8_t* bottom = top + srcRow;
    uint8_t* dst = out->data.get() + size_t(y) * w * ch;
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t c = 0; c < ch; ++c) {
        const int32_t i = 2 * x * ch + c;
        // The shift rounds down: 10, 11, 11 and 11 sum to 43 and give 10.
        dst[x * ch + c] = static_cast<uint8_t>((top[i] + top[i + ch] + bottom[i] + bottom[i + ch]) >> 2);
      }
    }
  }
  return out;
}

/// Sampling of one axis: base index truncated toward zero, the four kernel
/// weights and the four clamped source indices of every output position.
struct AxisTaps {
  std::vector<float> weight;   ///< 4 per position
  std::vector<int32_t> index;  ///< 4 per position
};

/// `negate`: the column axis takes the fraction as base - f (and weights at
/// fraction + k), the row axis as f - base (and weights at fraction - j).
AxisTaps axisTaps(int32_t outSize, int32_t inSize, float ratio, bool negate) {
  AxisTaps taps;
  taps.weight.resize(size_t(outSize) * 4);
  taps.index.resize(size_t(outSize) * 4);
  for (int32_t o = 0; o < outSize; ++o) {
    // Ratio 1.5 and position 2 give f = 2.5, base 2 and taps 1 .. 4 at distances 1.5, 0.5, 0.5,
    // 1.5, weighted -0.0625, 0.5625, 0.5625, -0.0625.
    const float f = ratio * static_cast<float>(o) - 0.5f;
    const int32_t base = static_cast<int32_t>(f);  // |f| < 2^24: no overflow
    const float t = negate ? static_cast<float>(base) - f : f - static_cast<float>(base);
    for (int32_t k = -1; k <= 2; ++k) {
      const float kf = static_cast<float>(k);
      taps.weight[size_t(o) * 4 + (k + 1)] = ImgResizer_BiCubicKernel(negate ? t + kf : t - kf);
      // Taps past an edge repeat the border pixel, so the sampling loop needs no bounds test.
      taps.index[size_t(o) * 4 + (k + 1)] = std::min(std::max(base + k, 0), inSize - 1);
    }
  }
  return taps;
}

std::shared_ptr<Img> bicubic(const std::shared_ptr<Img>& img, double s, int32_t type) {
  // The negated range also rejects a NaN scale.
  if (!img || img->type != type || !(s > 0.5 && s < 1.0)) return nullptr;
  const int32_t outW = static_cast<int32_t>(std::round(img->width * s));
  const int32_t outH = static_cast<int32_t>(std::round(img->height * s));
  auto out = createLike(type, outW, outH);
  if (!out || outW == 0 || outH == 0) return out;
  const int32_t ch = channelsOf(type);
  // The ratio uses the rounded size, not 1 / s: width 101 at 0.7 gives 71 columns and rx = 101 /
  // 71. Zero sizes have already returned, so neither division is by 0.
  const float rx = static_cast<float>(img->width) / static_cast<float>(outW);
  const float ry = static_cast<float>(img->height) / static_cast<float>(outH);
  const AxisTaps cols = axisTaps(outW, img->width, rx, true);
  const AxisTaps rows = axisTaps(outH, img->height, ry, false);
  const uint8_t* src = img->data.get();
  const size_t srcRow = size_t(img->width) * ch;
  for (int32_t r = 0; r < outH; ++r) {
    const float* wy = &rows.weight[size_t(r) * 4];
    const int32_t* iy = &rows.index[size_t(r) * 4];
    uint8_t* dst = out->data.get() + size_t(r) * outW * ch;
    for (int32_t c = 0; c < outW; ++c) {
      const float* wx = &cols.weight[size_t(c) * 4];
      const int32_t* ix = &cols.index[size_t(c) * 4];
      for (int32_t channel = 0; channel < ch; ++channel) {
        float sum = 0.0f;
        for (int32_t j = 0; j < 4; ++j) {
          const uint8_t* row = src + size_t(iy[j]) * srcRow + channel;
          for (int32_t k = 0; k < 4; ++k) {
            // Single-precision sums depend on grouping and order, and the truncation below can
            // turn a last-bit difference into another byte value. Keep the weight product first
            // and the taps in row-major order.
            sum += (wy[j] * wx[k]) * static_cast<float>(row[size_t(ix[k]) * ch]);
          }
        }
        // Truncation toward zero, clamped before the conversion.
        dst[size_t(c) * ch + channel] =
            sum <= 0.0f ? 0 : (sum >= 255.0f ? 255 : static_cast<uint8_t>(static_cast<int32_t>(sum)));
      }
    }
  }
  return out;
}

std::shared_ptr<Img> resize(const std::shared_ptr<Img>& img, double s, int32_t type) {
  if (!img || img->type != type || !std::isfinite(s) || s <= 0.0 || s >= 1.0) return nullptr;
  const double target = std::round(img->width * s);
  std::shared_ptr<Img> image = img;
  // Width 1000 with target 200 goes through 500 to 250, leaving 0.8 for the bicubic step. Halving
  // needs 2 x target <= width, so the width cannot drop below the target.
  while (target / image->width <= 0.5) {  // 0 / 0 is NaN and ends the loop
    image = halve(image, type);
    if (!image) return nullptr;
  }
  // Without any halving this is met when the size rounds back, as width 10 at 0.96 does; the
  // caller then gets the input image itself, not a copy.
  if (image->width == static_cast<int32_t>(target)) return image;
  return bicubic(image, target / image->width, type);
}

}  // namespace

std::shared_ptr<Img> ImgResizer_HalfImgBy2x2Avg_Y8(const std::shared_ptr<Img>& img) {
  return halve(img, IMG_TYPE_Y8);
}

std::shared_ptr<Img> ImgResizer_HalfImgBy2x2Avg_BGR888(const std::shared_ptr<Img>& img) {
  return halve(img, IMG_TYPE_BGR888);
}

// Even in t, 1 at 0, and 0 at 1, where the two cubic pieces meet. Between 1 and 2 it is negative,
// so weighted sums can leave 0 .. 255 and bicubic has to clamp them.
float ImgResizer_BiCubicKernel(float t) {
  const float u = std::fabs(t);
  if (u <= 1.0f) return ((1.5f * u - 2.5f) * u) * u + 1.0f;
  if (u < 2.0f) return ((-0.5f * u + 2.5f) * u - 4.0f) * u + 2.0f;
  return 0.0f;
}

std::shared_ptr<Img> ImgResizer_Bicubic_Y8(const std::shared_ptr<Img>& img, double s) {
  return bicubic(img, s, IMG_TYPE_Y8);
}

std::shared_ptr<Img> ImgResizer_Bicubic_BGR888(const std::shared_ptr<Img>& img, double s) {
  return bicubic(img, s, IMG_TYPE_BGR888);
}

std::shared_ptr<Img> ImgResizer_ResizeImg_Y8(const std::shared_ptr<Img>& img, double s) {
  return resize(img, s, IMG_TYPE_Y8);
}

std::shared_ptr<Img> ImgResizer_ResizeImg_BGR888(const std::shared_ptr<Img>& img, double s) {
  return resize(img, s, IMG_TYPE_BGR888);
}

}  // namespace orvexAR::cloudclient
