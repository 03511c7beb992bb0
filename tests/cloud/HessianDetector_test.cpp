// The cloud client's Hessian detector and 4 x 4-cell extractor on synthetic
// levels: blobs, saddles, flat and tiny levels, and a brute-force scan of the
// margins and the per-cell selection. Free of OpenCV so that the 64-bit Arm
// check runs it too.

#include "cloud/client/HessianDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "cloud/client/FeatureExtractor.h"
#include "cloud/client/HessianKernelsScalar.h"
#include "foundation/Configuration.h"
#include "tests/cloud/HessianSelectionReference.h"

namespace orvexAR::cloudclient {
namespace {

struct Blob {
  float x, y, sigma, amplitude;
};

/// Gray level: background plus Gaussian blobs, rounded and clamped.
std::shared_ptr<Img> blobImage(int32_t w, int32_t h, float background, const std::vector<Blob>& blobs) {
  auto img = Img_Create_Y8(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      float v = background;
      for (const Blob& b : blobs) {
        const float d2 = (x - b.x) * (x - b.x) + (y - b.y) * (y - b.y);
        v += b.amplitude * std::exp(-d2 / (2.0f * b.sigma * b.sigma));
      }
      img->data[size_t(y) * w + x] = static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
    }
  }
  return img;
}

/// A level of many random blobs of both polarities.
std::shared_ptr<Img> randomBlobs(int32_t w, int32_t h, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> px(0.0f, float(w)), py(0.0f, float(h)), sigma(1.5f, 4.0f),
      amp(-90.0f, 90.0f);
  std::vector<Blob> blobs;
  for (int i = 0; i < count; ++i) blobs.push_back({px(rng), py(rng), sigma(rng), amp(rng)});
  return blobImage(w, h, 128.0f, blobs);
}

using reference::Found;

std::vector<Found> detect(const std::shared_ptr<Img>& level, DoRect cell, int32_t threshold = 1000,
                          int32_t maxCount = 4) {
  auto list = std::make_shared<FeatureList>();
  HessianDetector4_FindFeatures_neon(level, 1.5f, std::make_shared<DoRect>(cell), threshold, maxCount, list);
  std::vector<Found> found;
  for (int32_t i = 0; i < list->count(); ++i) {
    const auto& f = list->Get(i);
    EXPECT_EQ(f->scale, 1.5f);
    EXPECT_FALSE(f->descriptor);
    found.emplace_back(f->x, f->y, f->flag);
  }
  return found;
}

/// Brute force with the plain sums.
std::vector<Found> bruteForce(const Img& level, DoRect cell, int32_t threshold, int32_t maxCount) {
  return reference::selectInCell(level, cell, threshold, maxCount, [&](int32_t x, int32_t y) {
    return scalar::hessian_sums(level.data.get(), level.width, x, y);
  });
}

DoRect whole(const Img& img) { return DoRect{0, 0, img.width, img.height}; }

TEST(CloudHessianDetector, FlatLevelGivesNothing) {
  for (uint8_t v : {0, 128, 255}) {
    auto flat = blobImage(96, 80, v, {});
    const HessianSums s = scalar::hessian_sums(flat->data.get(), flat->width, 40, 40);
    EXPECT_EQ(s.xx, -21 * v);
    EXPECT_EQ(s.yy, -21 * v);
    EXPECT_EQ(s.xy, 0);
    EXPECT_TRUE(detect(flat, whole(*flat), 1000, 4).empty());
    EXPECT_TRUE(detect(flat, whole(*flat), 0, 4).empty());  // responses are 0, not above 0
  }
}

TEST(CloudHessianDetector, SaddleNeverPasses) {
  // Four quadrants, bright and dark crosswise: at the junction a strong mixed
  // derivative whose square alone would pass the threshold many times over,
  // but a negative determinant. (The quadrants' corners next to it are
  // blob-like and may pass.)
  auto img = Img_Create_Y8(64, 64);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) img->data[size_t(y) * 64 + x] = ((x < 32) == (y < 32)) ? 218 : 38;
  }
  const auto found = detect(img, whole(*img), 1000, 1000);
  EXPECT_EQ(found, bruteForce(*img, whole(*img), 1000, 1000));
  for (int32_t y = 31; y <= 32; ++y) {
    for (int32_t x = 31; x <= 32; ++x) {
      const HessianSums s = scalar::hessian_sums(img->data.get(), 64, x, y);
      EXPECT_GT(int64_t(s.xy) * s.xy, int64_t(1000) << 36);
      EXPECT_LT(hessianResponse(s), 0);
      for (const auto& f : found) EXPECT_FALSE(std::get<0>(f) == x && std::get<1>(f) == y);
    }
  }
  for (const auto& f : found) {
    const HessianSums s = scalar::hessian_sums(img->data.get(), 64, std::get<0>(f), std::get<1>(f));
    EXPECT_GT(int64_t(s.xx) * s.yy, int64_t(s.xy) * s.xy);
  }
}

TEST(CloudHessianDetector, BlobPolarityGivesTheSignFlag) {
  const struct {
    float amplitude;
    int flag;
  } cases[] = {{100.0f, 0}, {-100.0f, 1}};  // bright: negative trace
  for (const auto& c : cases) {
    auto img = blobImage(64, 64, 128.0f, {{32.0f, 32.0f, 2.5f, c.amplitude}});
    const auto found = detect(img, whole(*img), 1000, 4);
    ASSERT_FALSE(found.empty()) << c.amplitude;
    EXPECT_NE(std::find(found.begin(), found.end(), Found{32, 32, c.flag}), found.end());
    for (const auto& f : found) {
      EXPECT_EQ(std::get<2>(f), c.flag);
      EXPECT_LE(std::abs(std::get<0>(f) - 32) + std::abs(std::get<1>(f) - 32), 2);
    }
  }
}

TEST(CloudHessianDetector, LevelsBelow33PixelsHaveNoCandidate) {
  const struct {
    int32_t size;
    size_t features;
  } cases[] = {{31, 0}, {32, 0}, {33, 1}};
  for (const auto& c : cases) {
    auto img = blobImage(c.size, c.size, 128.0f, {{16.0f, 16.0f, 2.5f, 100.0f}});
    const auto found = detect(img, whole(*img), 1000, 4);
    ASSERT_EQ(found.size(), c.features) << c.size;
    if (c.features) {
      EXPECT_EQ(found[0], (Found{16, 16, 0}));
    }
  }
}

TEST(CloudHessianDetector, SelectionMatchesBruteForce) {
  auto img = randomBlobs(160, 120, 60, Configuration::Global::RANDOM_SEED);
  const int32_t q = img->width / 4, p = img->height / 4;
  size_t total = 0;
  for (int32_t maxCount : {1, 4, 10, 1000000}) {
    for (int32_t i = 0; i < 4; ++i) {
      for (int32_t j = 0; j < 4; ++j) {
        const DoRect cell{j * q, i * p, q, p};
        const auto found = detect(img, cell, 1000, maxCount);
        ASSERT_EQ(found, bruteForce(*img, cell, 1000, maxCount)) << maxCount << " cell " << i << "," << j;
        total += found.size();
      }
    }
    // Cells reaching past the level and odd rectangles.
    for (DoRect cell : {DoRect{-10, -10, 80, 70}, DoRect{100, 50, 500, 500}, DoRect{0, 0, 160, 120}}) {
      ASSERT_EQ(detect(img, cell, 1000, maxCount), bruteForce(*img, cell, 1000, maxCount));
    }
  }
  EXPECT_GT(total, 40u);
}

TEST(CloudHessianDetector, TiesAtTheLimitAreAllKept) {
  // Six identical blobs in one cell: their equal responses tie at the 4th
  // largest, so all six centres (and their tied neighbours) stay.
  std::vector<Blob> blobs;
  for (int k = 0; k < 6; ++k) blobs.push_back({20.0f + 12.0f * float(k % 3), 20.0f + 14.0f * float(k / 3), 2.5f, 100.0f});
  auto img = blobImage(96, 80, 128.0f, blobs);
  const auto found = detect(img, whole(*img), 1000, 4);
  EXPECT_EQ(found, bruteForce(*img, whole(*img), 1000, 4));
  ASSERT_GE(found.size(), 6u);
  for (const Blob& b : blobs) {
    EXPECT_NE(std::find(found.begin(), found.end(), Found{int32_t(b.x), int32_t(b.y), 0}), found.end());
  }
  // As many candidates as the count allows: all kept.
  const auto all = bruteForce(*img, whole(*img), 1000, INT32_MAX);
  EXPECT_EQ(detect(img, whole(*img), 1000, int32_t(all.size())), all);
}

TEST(CloudHessianDetector, NoFeatureForACountBelowOneOrABadInput) {
  // Without the guard a count of 0 reads the sorted responses past their end.
  auto img = randomBlobs(160, 120, 60, Configuration::Global::RANDOM_SEED);
  ASSERT_FALSE(detect(img, whole(*img), 1000, 4).empty());
  EXPECT_TRUE(detect(img, whole(*img), 1000, 0).empty());
  EXPECT_TRUE(detect(img, whole(*img), 1000, -3).empty());
  auto list = std::make_shared<FeatureList>();
  HessianDetector4_FindFeatures_neon(Img_Create_BGR888(160, 120), 1.0f, std::make_shared<DoRect>(whole(*img)),
                                     1000, 4, list);
  HessianDetector4_FindFeatures_neon(img, 1.0f, nullptr, 1000, 4, list);
  HessianDetector4_FindFeatures_neon(nullptr, 1.0f, std::make_shared<DoRect>(whole(*img)), 1000, 4, list);
  EXPECT_EQ(list->count(), 0);
}

TEST(CloudFeatureExtractor, CellsRunRowByRowAndEveryFeatureIsDescribed) {
  auto img = randomBlobs(200, 160, 80, 21);
  auto features = std::make_shared<FeatureList>();
  ASSERT_TRUE(FeatureExtractor_HessianDetector4_4x4Cell_GradientDescriptor_MakeOrientationDescriptor_neon(
      img, 2.0f, 1000, 4, 0.8f, features));
  // The detections come first, cell by cell, then the extra orientations.
  std::vector<Found> expected;
  const int32_t q = 50, p = 40;
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      const auto cell = bruteForce(*img, DoRect{j * q, i * p, q, p}, 1000, 4);
      expected.insert(expected.end(), cell.begin(), cell.end());
    }
  }
  ASSERT_GE(features->count(), int32_t(expected.size()));
  ASSERT_FALSE(expected.empty());
  for (int32_t i = 0; i < features->count(); ++i) {
    const auto& f = features->Get(i);
    ASSERT_TRUE(f->descriptor);
    EXPECT_EQ(f->descriptor->count, 64);
    EXPECT_EQ(f->scale, 2.0f);
    if (i < int32_t(expected.size())) {
      EXPECT_EQ(Found(f->x, f->y, f->flag), expected[size_t(i)]) << i;
    }
  }
  EXPECT_FALSE(FeatureExtractor_HessianDetector4_4x4Cell_GradientDescriptor_MakeOrientationDescriptor_neon(
      Img_Create_BGR888(200, 160), 1.0f, 1000, 4, 0.8f, features));
}

TEST(CloudFeatureExtractor, ExtractionRunsOverThePyramidLevels) {
  auto img = randomBlobs(320, 240, 200, 33);
  auto features = std::make_shared<FeatureList>();
  ExtractFeature_Y8(img, features);
  ASSERT_GT(features->count(), 0);
  // Scales appear in pyramid order, starting with level 0's.
  const float scales[] = {1.0f, 320.0f / 226.0f, 2.0f, 320.0f / 113.0f, 4.0f, 320.0f / 57.0f, 8.0f};
  size_t level = 0;
  EXPECT_EQ(features->Get(0)->scale, 1.0f);
  for (int32_t i = 0; i < features->count(); ++i) {
    const float s = features->Get(i)->scale;
    while (level < 7 && scales[level] != s) ++level;
    ASSERT_LT(level, 7u) << "scale " << s << " out of order at " << i;
  }
  // A colour image fails at level 0: nothing.
  auto none = std::make_shared<FeatureList>();
  auto color = Img_Create_BGR888(320, 240);
  std::memset(color->data.get(), 0, size_t(color->size));
  ExtractFeature_Y8(color, none);
  EXPECT_EQ(none->count(), 0);
}

}  // namespace
}  // namespace orvexAR::cloudclient
