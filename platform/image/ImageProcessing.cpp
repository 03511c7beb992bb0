// Plain forms of the image-processing kernels and the timer.

#include "platform/image/ImageProcessing.h"

#include <algorithm>
#include <chrono>

#include "platform/image/ImageProcessingReference.h"
#include "platform/ios/PlatformLog.h"

namespace orvexAR {

namespace {

inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

/// Sum of the eight neighbours of the centre row[0].
inline int32_t neighbourSum(const uint8_t* up, const uint8_t* row, const uint8_t* down) {
  return int32_t(up[-1]) + up[0] + up[1] + row[-1] + row[1] + down[-1] + down[0] + down[1];
}

}  // namespace

void ImageProcessing::timeCheck(const std::function<void()>& block) {
  const auto start = std::chrono::steady_clock::now();
  if (block) block();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  platformLog("executionTime = %f", seconds.count());
}

void ImageProcessing::ImgUtil_ConvertBGRA888ToY8(const uint8_t* source, int32_t width,
                                                 int32_t height, uint8_t* dest) {
  if (source == nullptr || dest == nullptr || width < 1 || height < 1) return;
  const int64_t n = int64_t(width) * height;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* p = source + 4 * i;
    dest[i] = static_cast<uint8_t>((29u * p[0] + 150u * p[1] + 77u * p[2]) >> 8);
  }
}

void ImageProcessing::ImgUtil_ConvertY8ToBGRA(const uint8_t* source, int32_t width, int32_t height,
                                              uint8_t* dest) {
  if (source == nullptr || dest == nullptr || width < 1 || height < 1) return;
  const int64_t n = int64_t(width) * height;
  for (int64_t i = 0; i < n; ++i) {
    uint8_t* p = dest + 4 * i;
    p[0] = p[1] = p[2] = source[i];
    p[3] = 1;
  }
}

void ImageProcessing::gaussian_3x3(int32_t width, int32_t height, int32_t stride,
                                   const uint8_t* source, uint8_t* dest) {
  forEachInterior3x3(width, height, stride, source, dest,
                     [](const uint8_t* u, const uint8_t* r, const uint8_t* d) {
                       const unsigned sum = 1u * u[-1] + 2u * u[0] + 1u * u[1] + 2u * r[-1] +
                                            4u * r[0] + 2u * r[1] + 1u * d[-1] + 2u * d[0] +
                                            1u * d[1];
                       return static_cast<uint8_t>(sum >> 4);
                     });
}

void ImageProcessing::boxblur(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                              uint8_t* dest) {
  forEachInterior3x3(width, height, stride, source, dest,
                     [](const uint8_t* u, const uint8_t* r, const uint8_t* d) {
                       return static_cast<uint8_t>((neighbourSum(u, r, d) + r[0]) / 9);
                     });
}

void ImageProcessing::edgeDection1(int32_t width, int32_t height, int32_t stride,
                                   const uint8_t* source, uint8_t* dest) {
  forEachInterior3x3(width, height, stride, source, dest,
                     [](const uint8_t* u, const uint8_t*, const uint8_t* d) {
                       return clampByte(int32_t(u[-1]) + d[1] - u[1] - d[-1]);
                     });
}

void ImageProcessing::edgeDection2(int32_t width, int32_t height, int32_t stride,
                                   const uint8_t* source, uint8_t* dest) {
  forEachInterior3x3(width, height, stride, source, dest,
                     [](const uint8_t* u, const uint8_t* r, const uint8_t* d) {
                       return clampByte(int32_t(u[0]) + r[-1] + r[1] + d[0] - 4 * r[0]);
                     });
}

void ImageProcessing::edgeDection3(int32_t width, int32_t height, int32_t stride,
                                   const uint8_t* source, uint8_t* dest) {
  forEachInterior3x3(width, height, stride, source, dest,
                     [](const uint8_t* u, const uint8_t* r, const uint8_t* d) {
                       return clampByte(8 * r[0] - neighbourSum(u, r, d));
                     });
}

void ImageProcessing::sharpen(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                              uint8_t* dest) {
  forEachInterior3x3(width, height, stride, source, dest,
                     [](const uint8_t* u, const uint8_t* r, const uint8_t* d) {
                       return clampByte(5 * r[0] - u[0] - r[-1] - r[1] - d[0]);
                     });
}

void ImageProcessing::halfImage(int32_t width, int32_t height, int32_t stride, int32_t destStride,
                                const uint8_t* source, uint8_t* dest) {
  if (height < 2 || source == nullptr || dest == nullptr) return;
  for (int32_t i = 0; i < height / 2; ++i) {
    const uint8_t* up = source + int64_t(2 * i) * stride;
    const uint8_t* low = up + stride;
    uint8_t* out = dest + int64_t(i) * destStride;
    for (int32_t j = 0; j < width / 2; ++j) {
      const unsigned sum = 1u * up[2 * j] + up[2 * j + 1] + low[2 * j] + low[2 * j + 1];
      out[j] = static_cast<uint8_t>(sum >> 2);
    }
  }
}

}  // namespace orvexAR
