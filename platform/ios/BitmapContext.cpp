#include "platform/ios/BitmapContext.h"

#include <new>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ios/PlatformLog.h"

namespace orvexAR {

std::unique_ptr<CGImage> createImageFromData(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return nullptr;
  const cv::Mat encoded(1, int(length), CV_8U, const_cast<uint8_t*>(bytes));
  cv::Mat pixels;
  try {
    pixels = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return nullptr;
  }
  if (pixels.empty()) return nullptr;
  auto image = std::make_unique<CGImage>();
  image->pixels = std::move(pixels);
  return image;
}

BitmapContext::BitmapContext(int width, int height, std::unique_ptr<uint8_t[]> data)
    : m_width(width), m_height(height), m_data(std::move(data)) {}

void BitmapContext::drawImage(const CGImage& image) {
  if (m_data == nullptr || image.pixels.empty()) return;
  cv::Mat eight = image.pixels;
  if (eight.depth() != CV_8U) {
    // 16-bit channels to 8 bits: v / 257, rounded (65535 -> 255).
    const double scale = eight.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
    eight.convertTo(eight, CV_8U, scale);
  }
  cv::Mat rgba;
  switch (eight.channels()) {
    case 1:
      cv::cvtColor(eight, rgba, cv::COLOR_GRAY2RGBA);
      break;
    case 2: {
      // Gray with alpha.
      cv::Mat planes[2];
      cv::split(eight, planes);
      const cv::Mat channels[4] = {planes[0], planes[0], planes[0], planes[1]};
      cv::merge(channels, 4, rgba);
      break;
    }
    case 3:
      cv::cvtColor(eight, rgba, cv::COLOR_BGR2RGBA);
      break;
    case 4:
      cv::cvtColor(eight, rgba, cv::COLOR_BGRA2RGBA);
      break;
    default:
      return;
  }
  const int width = std::min(m_width, rgba.cols);
  const int height = std::min(m_height, rgba.rows);
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = rgba.ptr<uint8_t>(y);
    uint8_t* to = m_data.get() + size_t(y) * bytesPerRow();
    for (int x = 0; x < width; ++x, from += 4, to += 4) {
      const unsigned alpha = from[3];
      for (int c = 0; c < 3; ++c) to[c] = static_cast<uint8_t>((from[c] * alpha + 127u) / 255u);
      to[3] = static_cast<uint8_t>(alpha);
    }
  }
}

std::unique_ptr<BitmapContext> newBitmapRGBA8ContextFromImage(CGImage* image) {
  if (image == nullptr || image->pixels.empty()) {
    platformLog("Bitmap context not created");
    return nullptr;
  }
  const size_t bytes = size_t(image->width()) * 4 * size_t(image->height());
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[bytes]());
  if (data == nullptr) {
    platformLog("Error allocating memory for bitmap\n");
    return nullptr;
  }
  return std::make_unique<BitmapContext>(image->width(), image->height(), std::move(data));
}

}  // namespace orvexAR
