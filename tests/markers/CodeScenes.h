#pragma once
// Camera-like frames of printed codes: a label made with the barcode
// library's encoder, placed on a sample photo with rotation and perspective
// tilt, then blurred, given sensor noise and JPEG loss. Each frame of a scene
// differs by a sub-pixel shake and its own noise, as frames of a hand-held
// camera do. Everything is drawn from fixed seeds.

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TestData.h"

namespace orvexAR {
namespace test {

/// One printed code in front of the camera.
struct CodeScene {
  ZXing::BarcodeFormat format = ZXing::BarcodeFormat::QRCode;
  std::string text;       ///< encoded, and what a correct read gives
  float module = 3.0f;    ///< module size in frame pixels at the label centre
  float angle = 0.0f;     ///< in-plane rotation, degrees
  float tilt = 0.0f;      ///< scale change from the label's centre to its right edge
  float cx = 320.0f;      ///< label centre in the frame
  float cy = 190.0f;
  float blur = 0.0f;      ///< Gaussian sigma in pixels (0: none)
  float noise = 0.0f;     ///< sensor noise sigma in gray levels
  int jpegQuality = 0;    ///< 0: no JPEG round trip
  std::string photo;      ///< test-data photo behind the label (empty: mid gray)
};

/// Digits with the EAN/UPC check digit appended.
inline std::string withCheckDigit(const std::string& digits) {
  int sum = 0;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) sum += (digits[n - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
  return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

/// The label in module units: 0 for ink, 255 for paper, with the quiet
/// zone; linear codes get bars 0.45 x their width high.
inline cv::Mat codeLabel(ZXing::BarcodeFormat format, const std::string& text) {
  const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 1, 1);
  const bool linear = bits.height() == 1;
  const int quietX = linear ? 10 : 4;
  const int quietY = linear ? 4 : 4;
  const int barHeight = linear ? std::max(10, static_cast<int>(bits.width() * 0.45f)) : bits.height();
  cv::Mat label(barHeight + 2 * quietY, bits.width() + 2 * quietX, CV_8U, cv::Scalar(255));
  for (int r = 0; r < barHeight; ++r) {
    for (int c = 0; c < bits.width(); ++c) {
      if (bits.get(c, linear ? 0 : r)) label.at<unsigned char>(r + quietY, c + quietX) = 0;
    }
  }
  return label;
}

/// A sample photo as a width x height gray background (cached per name).
inline const cv::Mat& sceneBackground(const std::string& photo, int width, int height) {
  struct Entry {
    std::string name;
    int width, height;
    cv::Mat image;
  };
  static std::vector<Entry> cache;
  for (const Entry& e : cache) {
    if (e.name == photo && e.width == width && e.height == height) return e.image;
  }
  cv::Mat image(height, width, CV_8U, cv::Scalar(128));
  if (!photo.empty()) {
    const cv::Mat loaded = loadTestImage(photo);
    if (!loaded.empty()) cv::resize(loaded, image, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  }
  cache.push_back({photo, width, height, image});
  return cache.back().image;
}

/// Frame `frameSeed` of `scene`: width x height gray pixels, row after row.
inline std::vector<unsigned char> renderCodeFrame(const CodeScene& scene, int width, int height,
                                                  uint32_t frameSeed) {
  constexpr int OVERSAMPLE = 4;
  const cv::Mat label = codeLabel(scene.format, scene.text);
  std::mt19937 shakeRng(frameSeed);
  std::uniform_real_distribution<float> shake(-0.5f, 0.5f);
  const float dx = shake(shakeRng);
  const float dy = shake(shakeRng);
  const float angle = (scene.angle + 0.6f * shake(shakeRng)) * static_cast<float>(CV_PI) / 180.0f;

  // Label corners (module units, centred) to frame pixels, oversampled.
  const float halfW = label.cols * 0.5f;
  const float halfH = label.rows * 0.5f;
  std::vector<cv::Point2f> from = {{0, 0},
                                   {static_cast<float>(label.cols), 0},
                                   {static_cast<float>(label.cols), static_cast<float>(label.rows)},
                                   {0, static_cast<float>(label.rows)}};
  std::vector<cv::Point2f> to;
  for (const cv::Point2f& p : from) {
    const float u = p.x - halfW;
    const float v = p.y - halfH;
    const float k = scene.module * (1.0f + scene.tilt * u / halfW);
    const float x = u * k;
    const float y = v * k;
    to.emplace_back(OVERSAMPLE * (scene.cx + dx + x * std::cos(angle) - y * std::sin(angle)),
                    OVERSAMPLE * (scene.cy + dy + x * std::sin(angle) + y * std::cos(angle)));
  }
  // Only the label's bounding box is drawn oversampled.
  const cv::Rect box =
      cv::boundingRect(to) & cv::Rect(0, 0, width * OVERSAMPLE, height * OVERSAMPLE);
  const cv::Rect small(box.x / OVERSAMPLE, box.y / OVERSAMPLE,
                       (box.x + box.width + OVERSAMPLE - 1) / OVERSAMPLE - box.x / OVERSAMPLE,
                       (box.y + box.height + OVERSAMPLE - 1) / OVERSAMPLE - box.y / OVERSAMPLE);
  for (cv::Point2f& p : to) p -= cv::Point2f(static_cast<float>(small.x * OVERSAMPLE),
                                             static_cast<float>(small.y * OVERSAMPLE));
  const cv::Mat warp = cv::getPerspectiveTransform(from, to);
  const cv::Size big(small.width * OVERSAMPLE, small.height * OVERSAMPLE);
  cv::Mat ink;
  cv::Mat cover;
  cv::warpPerspective(label, ink, warp, big, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(255));
  cv::warpPerspective(cv::Mat(label.size(), CV_8U, cv::Scalar(255)), cover, warp, big,
                      cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::resize(ink, ink, small.size(), 0, 0, cv::INTER_AREA);
  cv::resize(cover, cover, small.size(), 0, 0, cv::INTER_AREA);

  // Paper 230, ink 30, over the photo by coverage.
  cv::Mat image;
  sceneBackground(scene.photo, width, height).convertTo(image, CV_32F);
  for (int r = 0; r < small.height; ++r) {
    for (int c = 0; c < small.width; ++c) {
      const float a = cover.at<unsigned char>(r, c) / 255.0f;
      const float printed = 30.0f + 200.0f * (ink.at<unsigned char>(r, c) / 255.0f);
      float& pixel = image.at<float>(small.y + r, small.x + c);
      pixel = a * printed + (1.0f - a) * pixel;
    }
  }
  if (scene.blur > 0.0f) cv::GaussianBlur(image, image, cv::Size(0, 0), scene.blur);
  if (scene.noise > 0.0f) {
    cv::Mat noise(image.size(), CV_32F);
    cv::RNG noiseRng(frameSeed * 2654435761u + 1u);
    noiseRng.fill(noise, cv::RNG::NORMAL, 0.0, scene.noise);
    image += noise;
  }
  cv::Mat gray;
  image.convertTo(gray, CV_8U);  // rounds and saturates
  if (scene.jpegQuality > 0) {
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", gray, jpeg, {cv::IMWRITE_JPEG_QUALITY, scene.jpegQuality});
    gray = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
  }
  return std::vector<unsigned char>(gray.datastart, gray.dataend);
}

/// `perFormat` scenes of each of QR, EAN-13, UPC-A, Code 128 and Code 39
/// for a 640 x 480 camera, the label inside the code reader's crop: random
/// texts, module sizes, rotations (a quarter of the linear codes lie
/// across, read from the turned crop), tilts, blur, noise and JPEG quality,
/// on the sample photos.
inline std::vector<CodeScene> codeSceneSet(int perFormat, uint32_t seed) {
  using F = ZXing::BarcodeFormat;
  const F formats[] = {F::QRCode, F::EAN13, F::UPCA, F::Code128, F::Code39};
  const char* photos[] = {"fruits.jpg", "baboon.jpg", "building.jpg", "starry_night.jpg",
                          "aloeL.jpg"};
  std::mt19937 rng(seed);
  auto uniform = [&rng](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  auto digits = [&rng](int n, bool nonZeroFirst) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      const int lo = (i == 0 && nonZeroFirst) ? 1 : 0;
      s += static_cast<char>('0' + std::uniform_int_distribution<int>(lo, 9)(rng));
    }
    return s;
  };
  std::vector<CodeScene> scenes;
  for (F format : formats) {
    for (int i = 0; i < perFormat; ++i) {
      CodeScene s;
      s.format = format;
      switch (format) {
        case F::QRCode: s.text = "https://example.org/item/" + digits(6, false); break;
        case F::EAN13: s.text = withCheckDigit(digits(12, true)); break;
        case F::UPCA: s.text = withCheckDigit(digits(11, false)); break;
        case F::Code128: s.text = "ORVEX-" + digits(5, false); break;
        default: s.text = "OVX " + digits(4, false); break;
      }
      const int modules = codeLabel(format, s.text).cols;
      const bool linear = format != F::QRCode;
      const float largest = std::min(linear ? 3.5f : 7.0f, 300.0f / static_cast<float>(modules));
      s.module = uniform(std::min(linear ? 2.0f : 3.0f, largest), largest);
      if (linear) {
        s.angle = uniform(-30.0f, 30.0f) + (i % 4 == 3 ? 90.0f : 0.0f);
      } else {
        s.angle = uniform(0.0f, 360.0f);
      }
      s.tilt = uniform(-0.25f, 0.25f);
      s.cx = 320.0f + uniform(-15.0f, 15.0f);
      s.cy = 192.0f + uniform(-40.0f, 40.0f);
      s.blur = uniform(0.0f, 1.2f);
      s.noise = uniform(2.0f, 8.0f);
      s.jpegQuality = static_cast<int>(uniform(40.0f, 90.0f));
      s.photo = photos[static_cast<size_t>(i) % (sizeof(photos) / sizeof(photos[0]))];
      scenes.push_back(s);
    }
  }
  return scenes;
}

}  // namespace test
}  // namespace orvexAR
