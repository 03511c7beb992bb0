/*
 * Manages 8-bit gray pixel buffers and derives smaller, blurred, sharpened or cropped images from
 * them. Sizes are checked at construction, so later code can rely on width x height fitting an
 * int32_t. Pixels are reached through m_data whether they are owned or borrowed; m_buffer is set
 * only for owned ones. The make functions start from a zero-filled owning image and pass its
 * pixels to a kernel or a local loop, so whatever that step does not write stays 0. The fill
 * functions write into an image the caller already has.
 */
#include "foundation/image/GrayImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/image/ImageKernels.h"
#include "foundation/util/Log.h"
#include "platform/image/VImageFunction.h"

namespace orvexAR {

namespace {

/// Pyramid depth rule: widths below this have no level.
constexpr int32_t PYRAMID_MIN_WIDTH = 25;
/// Pyramid depth rule: the coarsest level is at most this wide.
constexpr int32_t PYRAMID_TOP_WIDTH = 50;

/// Validated sizes: negative sizes, and images of more than INT32_MAX
/// pixels, become 0 x 0.
bool validSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0) {
    logLine("GrayImage: invalid size %d x %d", width, height);
    return false;
  }
  // Multiplied in 64 bits because the int32_t product could overflow before the test: 50000 x
  // 50000 is 2,500,000,000.
  if (int64_t(width) * height > std::numeric_limits<int32_t>::max()) {
    logLine("GrayImage: image of %d x %d pixels is too large", width, height);
    return false;
  }
  return true;
}

/// Float to int with truncation, clamped to [0, hi]; NaN gives 0.
inline int32_t truncClamp(float v, int32_t hi) {
  if (!(v > 0.0f)) return 0;
  // Tested before the cast, since converting a float outside the int32_t range is undefined.
  if (v >= float(hi)) return hi;
  return std::min(static_cast<int32_t>(v), hi);
}

}  // namespace

GrayImage::GrayImage() = default;

GrayImage::GrayImage(int32_t width, int32_t height, const uint8_t* source, bool convert) {
  allocate(width, height, source, convert);
}

GrayImage::GrayImage(int32_t width, int32_t height, uint8_t* source, bool convert, bool own) {
  if (own) {
    allocate(width, height, source, convert);
    return;
  }
  // A rejected size leaves a 0 x 0 image that still holds the source pointer; convert has no
  // effect on a borrowing image.
  if (!validSize(width, height)) width = height = 0;
  m_width = width;
  m_height = height;
  m_stride = width;
  m_size = width * height;
  m_owns = false;
  m_data = source;
}

GrayImage::GrayImage(GrayImage&& other) noexcept { *this = std::move(other); }

GrayImage& GrayImage::operator=(GrayImage&& other) noexcept {
  if (this != &other) {
    m_width = std::exchange(other.m_width, 0);
    m_height = std::exchange(other.m_height, 0);
    m_stride = std::exchange(other.m_stride, 0);
    m_size = std::exchange(other.m_size, 0);
    // Stays valid after the move below, because moving m_buffer hands over the same heap array
    // without relocating it.
    m_data = std::exchange(other.m_data, nullptr);
    // The emptied image counts as owning again, so a later setSharedData on it is ignored.
    m_owns = std::exchange(other.m_owns, true);
    m_buffer = std::move(other.m_buffer);
  }
  return *this;
}

void GrayImage::allocate(int32_t width, int32_t height, const uint8_t* source, bool convert) {
  if (!validSize(width, height)) width = height = 0;
  m_width = width;
  m_height = height;
  m_stride = width;
  m_size = width * height;
  m_owns = true;
  // At least one byte is allocated, so m_data is non-null even for an empty image; the trailing ()
  // zeroes the buffer.
  m_buffer.reset(new uint8_t[std::max<int32_t>(m_size, 1)]());
  m_data = m_buffer.get();
  if (source == nullptr || m_size == 0) return;
  if (!convert) {
    std::memcpy(m_data, source, size_t(m_size));
    return;
  }
  neon_cvtColorRGB2Gray(source, m_data, m_size);
  // The kernel converts whole groups of eight pixels only, and this loop finishes the rest: of 20
  // pixels, the kernel does 0 to 15 and the loop 16 to 19.
  for (int32_t i = (m_size / 8) * 8; i < m_size; ++i) {
    const uint8_t* p = source + 3 * int64_t(i);
    m_data[i] = grayFromBytes(p[0], p[1], p[2]);
  }
}

// Releases m_buffer only; borrowed pixels stay with their holder.
GrayImage::~GrayImage() = default;

void GrayImage::setSharedData(uint8_t* pixels) {
  if (!m_owns) m_data = pixels;
}

void GrayImage::setZero() {
  if (m_data != nullptr && m_size > 0) std::memset(m_data, 0, size_t(m_size));
}

int32_t GrayImage::getExponentialFromMinSize(bool flag) const {
  if (m_width < PYRAMID_MIN_WIDTH) return -1;
  int32_t b = 0;
  while ((m_width >> b) > PYRAMID_TOP_WIDTH) ++b;
  // Width 640 gives b = 4 (640 >> 3 is 80, 640 >> 4 is 40), or 8 with flag set.
  return flag ? b << 1 : b;
}

bool GrayImage::isPointInsideImage(float x, float y, float border) const {
  return border <= x && x < float(m_width) - border && border <= y && y < float(m_height) - border;
}

std::unique_ptr<GrayImage> GrayImage::cloneN(const GrayImage* image) {
  if (image == nullptr) return nullptr;
  // The copy owns its pixels even when the original borrows them.
  return std::make_unique<GrayImage>(image->m_width, image->m_height, image->m_data, false);
}

std::unique_ptr<GrayImage> GrayImage::makeHalfImageN(const GrayImage* src) {
  if (src == nullptr) return nullptr;
  auto dst = std::make_unique<GrayImage>(src->m_width >> 1, src->m_height >> 1, nullptr, false);
  if (src->m_data != nullptr) {
    // The kernel writes columns in groups of eight: a 100-wide source gives a 50-wide result with
    // columns 48 and 49 left at 0.
    neon_resize_half(src->m_width, src->m_stride, src->m_height, src->m_data, dst->m_data);
  }
  return dst;
}

void GrayImage::fillHalfImage(GrayImage* dst, const GrayImage* src) {
  if (dst == nullptr || src == nullptr || dst->m_data == nullptr || src->m_data == nullptr) return;
  // The kernel is not told the destination's size, so a mismatch would write out of bounds or
  // misplace rows.
  if (dst->m_width != (src->m_width >> 1) || dst->m_height != (src->m_height >> 1)) return;
  // Columns the kernel skips keep their previous contents here, unlike in makeHalfImageN.
  neon_resize_half(src->m_width, src->m_stride, src->m_height, src->m_data, dst->m_data);
}

void GrayImage::fillOneThirdImage(GrayImage* dst, const GrayImage* src) {
  if (dst == nullptr || src == nullptr || dst->m_data == nullptr || src->m_data == nullptr) return;
  if (dst->m_width != src->m_width / 3 || dst->m_height != src->m_height / 3) return;
  neon_resize_one_third(src->m_width, src->m_stride, src->m_height, src->m_data, dst->m_data);
}

void GrayImage::fillQuaterImage(GrayImage* dst, const GrayImage* src) {
  if (dst == nullptr || src == nullptr || dst->m_data == nullptr || src->m_data == nullptr) return;
  if (dst->m_width != src->m_width / 4 || dst->m_height != src->m_height / 4) return;
  neon_resize_quater(src->m_width, src->m_stride, src->m_height, src->m_data, dst->m_data);
}

std::unique_ptr<GrayImage> GrayImage::makeGaussianImageN(const GrayImage* src) {
  if (src == nullptr) return nullptr;
  auto dst = std::make_unique<GrayImage>(src->m_width, src->m_height, nullptr, false);
  vImage_function::vImage_gaussian_3x3(src->m_width, src->m_stride, src->m_height, src->m_data,
                                       dst->m_data);
  return dst;
}

std::unique_ptr<GrayImage> GrayImage::makeSharpenImageN(const GrayImage* src) {
  if (src == nullptr) return nullptr;
  auto dst = std::make_unique<GrayImage>(src->m_width, src->m_height, nullptr, false);
  const int32_t w = src->m_width, h = src->m_height, s = src->m_stride;
  if (src->m_data == nullptr || w < 3 || h < 3) return dst;
  for (int32_t y = 1; y <= h - 2; ++y) {
    const uint8_t* up = src->m_data + int64_t(y - 1) * s;
    const uint8_t* mid = up + s;
    const uint8_t* down = mid + s;
    // Output rows are w bytes apart, as a new image's stride equals its width.
    uint8_t* out = dst->m_data + int64_t(y) * w;
    for (int32_t x = 1; x <= w - 2; ++x) {
      const int32_t c = mid[x];
      const int32_t edges = up[x] + mid[x - 1] + mid[x + 1] + down[x];
      const int32_t corners = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
      // The weights 1, 2 and 4 add up to 16, so the shift yields a weighted mean.
      const int32_t blurred = (corners + 2 * edges + 4 * c) >> 4;
      const int32_t d = 3 * c - blurred;
      // Halving d gives (3c - blurred) / 2, which keeps flat areas unchanged: c = 100 gives d =
      // 200 and 100 again. With c = 200 among neighbours of 100, blurred is 125, d is 475 and the
      // output 237.
      out[x] = static_cast<uint8_t>(d < 0 ? 0 : d > 509 ? 255 : d >> 1);
    }
  }
  return dst;
}

std::unique_ptr<GrayImage> GrayImage::makeRoiImageN(const GrayImage* src, float x, float y, float w,
                                                    float h) {
  if (src == nullptr) return nullptr;
  // Negated comparisons also reject NaN; a negative extent is no region.
  if (!(x >= 0.0f) || !(y >= 0.0f) || !(w >= 0.0f) || !(h >= 0.0f) || !(x + w <= 1.0f) ||
      !(y + h <= 1.0f)) {
    return nullptr;
  }
  const int32_t W = src->m_width, H = src->m_height;
  const int32_t col = truncClamp(float(W) * x, W);
  const int32_t row = truncClamp(float(H) * y, H);
  // Start and extent are truncated separately: W = 101 with x = w = 0.5 gives col 50 and outW 50,
  // leaving out the last column. The bound W - col keeps the copy inside the row.
  const int32_t outW = std::min(truncClamp(float(W) * w, W), W - col);
  const int32_t outH = std::min(truncClamp(float(H) * h, H), H - row);
  auto dst = std::make_unique<GrayImage>(outW, outH, nullptr, false);
  if (src->m_data == nullptr || outW == 0) return dst;
  for (int32_t j = 0; j < outH; ++j) {
    // Copied row by row because source rows are m_stride apart and output rows outW.
    std::memcpy(dst->m_data + int64_t(j) * outW,
                src->m_data + int64_t(row + j) * src->m_stride + col, size_t(outW));
  }
  return dst;
}

}  // namespace orvexAR
