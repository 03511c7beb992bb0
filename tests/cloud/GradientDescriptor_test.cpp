// The cloud client's orientation histogram, peaks and 64-value descriptor on
// levels with known gradients. Free of OpenCV so that the 64-bit Arm check
// runs it too.

#include "cloud/client/GradientDescriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace orvexAR::cloudclient {
namespace {

std::shared_ptr<Img> image(int32_t w, int32_t h, const std::function<int(int32_t, int32_t)>& f) {
  auto img = Img_Create_Y8(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) img->data[size_t(y) * w + x] = static_cast<uint8_t>(f(x, y));
  }
  return img;
}

std::shared_ptr<Feature> featureAt(int32_t x, int32_t y) {
  auto f = std::make_shared<Feature>();
  f->x = x;
  f->y = y;
  f->flag = 1;
  f->scale = 1.0f;
  return f;
}

std::shared_ptr<FeatureList> listOf(const std::vector<std::shared_ptr<Feature>>& features) {
  auto list = std::make_shared<FeatureList>();
  for (const auto& f : features) list->Add(f);
  return list;
}

/// The descriptor of an unrotated grid (X = x + m, Y = y + l), summed directly.
std::vector<float> unrotated(const Img& img, int32_t x, int32_t y) {
  const int32_t start[4] = {-10, -5, 0, 5};
  std::vector<float> v(64, 0.0f);
  for (int32_t b = 0; b < 4; ++b) {
    for (int32_t k = 0; k < 4; ++k) {
      for (int32_t l = start[b]; l < start[b] + 6; ++l) {
        for (int32_t m = start[k]; m < start[k] + 6; ++m) {
          const float gx = float(gradientX(img, x + m, y + l));
          const float gy = float(gradientY(img, x + m, y + l));
          v[size_t(8 * b + 2 * k)] += gx;
          v[size_t(8 * b + 2 * k + 1)] += gy;
          v[size_t(32 + 8 * b + 2 * k)] += std::fabs(gx);
          v[size_t(32 + 8 * b + 2 * k + 1)] += std::fabs(gy);
        }
      }
    }
  }
  return v;
}

std::vector<float> values(const Feature& f) {
  return std::vector<float>(f.descriptor->data.get(), f.descriptor->data.get() + f.descriptor->count);
}

TEST(CloudGradientDescriptor, GradientOperatorValues) {
  auto ramp = image(40, 40, [](int32_t x, int32_t y) { return 20 + 2 * x + 3 * y; });
  EXPECT_EQ(gradientX(*ramp, 20, 20), 64);  // 2 x 8 x 4
  EXPECT_EQ(gradientY(*ramp, 20, 20), 96);
  // The largest magnitude: 0 | 255 across the derivative's taps.
  auto edge = image(9, 9, [](int32_t x, int32_t) { return x > 4 ? 255 : 0; });
  EXPECT_EQ(gradientX(*edge, 4, 4), 3 * 4 * 255);
  EXPECT_EQ(gradientY(*edge, 4, 4), 0);
}

TEST(CloudGradientDescriptor, StepEdgePeaksAtBin18WithAnUnrotatedGrid) {
  // Dark on the left, bright on the right: gradients point right (angle 0).
  auto edge = image(64, 64, [](int32_t x, int32_t) { return x < 32 ? 40 : 210; });
  float bins[ORIENTATION_BINS];
  orientationHistogram(*edge, 32, 32, bins);
  for (int32_t b = 0; b < ORIENTATION_BINS; ++b) {
    if (b == 18) {
      EXPECT_GT(bins[b], 0.0f);
    } else {
      EXPECT_EQ(bins[b], 0.0f) << b;
    }
  }
  float c, s;
  orientationAxes(18, c, s);
  EXPECT_EQ(c, 1.0f);
  EXPECT_EQ(s, 0.0f);
  EXPECT_TRUE(std::signbit(s));

  auto list = listOf({featureAt(32, 32)});
  ASSERT_TRUE(GradientDescriptor_MakeOrientationDescriptor(edge, list, 0.8f));
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(values(*list->Get(0)), unrotated(*edge, 32, 32));
}

TEST(CloudGradientDescriptor, UniformGradientSums) {
  // Gradient (64, 0) everywhere: value 0 sums gx over the 36 samples of the
  // top-left cell, value 33 sums |q|, which is 0.
  auto ramp = image(64, 64, [](int32_t x, int32_t) { return 20 + 2 * x; });
  auto list = listOf({featureAt(30, 30)});
  ASSERT_TRUE(GradientDescriptor_MakeOrientationDescriptor(ramp, list, 0.8f));
  ASSERT_EQ(list->count(), 1);
  const auto v = values(*list->Get(0));
  for (int32_t i = 0; i < 32; i += 2) {
    EXPECT_EQ(v[size_t(i)], 36.0f * 64.0f) << i;
    EXPECT_EQ(v[size_t(i + 1)], 0.0f) << i;
    EXPECT_EQ(v[size_t(32 + i)], 36.0f * 64.0f) << i;
    EXPECT_EQ(v[size_t(32 + i + 1)], 0.0f) << i;
  }
}

TEST(CloudGradientDescriptor, PeaksAtOrAboveTheRatio) {
  int32_t out[ORIENTATION_BINS];
  const struct {
    std::vector<std::pair<int32_t, float>> bins;
    std::vector<int32_t> orientations;
  } cases[] = {
      {{{5, 1.0f}, {6, 0.85f}, {20, 0.79f}}, {5, 6}},  // 100 %, 85 %; 79 % is out
      {{{30, 1.0f}, {3, 1.0f}}, {3, 30}},              // ascending, not by strength
      {{{7, 0.5f}, {8, 0.4f}}, {7, 8}},                // exactly 80 %
      {{}, {}},                                        // all zero: every bin
  };
  for (const auto& c : cases) {
    float bins[ORIENTATION_BINS] = {};
    for (const auto& [b, v] : c.bins) bins[b] = v;
    const int32_t n = orientationPeaks(bins, 0.8f, out);
    std::vector<int32_t> expected = c.orientations;
    if (c.bins.empty()) {
      for (int32_t b = 0; b < ORIENTATION_BINS; ++b) expected.push_back(b);
    }
    EXPECT_EQ(std::vector<int32_t>(out, out + n), expected);
  }
}

TEST(CloudGradientDescriptor, FurtherOrientationsAreClonesAppendedAtTheEnd) {
  // A flat level: an all-zero histogram, so 36 orientations per feature.
  auto flat = image(48, 48, [](int32_t, int32_t) { return 90; });
  const std::vector<std::shared_ptr<Feature>> before{featureAt(20, 20), featureAt(24, 25), featureAt(31, 16)};
  before[1]->label = "kept";
  auto list = listOf(before);
  ASSERT_TRUE(GradientDescriptor_MakeOrientationDescriptor(flat, list, 0.8f));
  ASSERT_EQ(list->count(), 3 + 3 * 35);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list->Get(i), before[size_t(i)]);
    ASSERT_TRUE(list->Get(i)->descriptor);
  }
  for (int32_t i = 3; i < list->count(); ++i) {
    const auto& owner = before[size_t((i - 3) / 35)];
    const auto& copy = list->Get(i);
    EXPECT_NE(copy, owner);
    EXPECT_EQ(copy->x, owner->x);
    EXPECT_EQ(copy->y, owner->y);
    EXPECT_EQ(copy->flag, owner->flag);
    EXPECT_EQ(copy->label, owner->label);
    ASSERT_TRUE(copy->descriptor);
    EXPECT_NE(copy->descriptor, owner->descriptor);
  }
  // On a step edge with ratio 0 every bin qualifies too: the feature keeps
  // the lowest bin's (rotated) grid and bin 18's unrotated grid is copy 17.
  auto edge = image(64, 64, [](int32_t x, int32_t) { return x < 32 ? 40 : 210; });
  auto one = listOf({featureAt(32, 32)});
  ASSERT_TRUE(GradientDescriptor_MakeOrientationDescriptor(edge, one, 0.0f));
  ASSERT_EQ(one->count(), 36);
  EXPECT_EQ(values(*one->Get(18)), unrotated(*edge, 32, 32));
  EXPECT_NE(values(*one->Get(0)), unrotated(*edge, 32, 32));
  // Bin 0 is the half turn: the grid's x axis points left.
  EXPECT_EQ(one->Get(0)->descriptor->data[0], -one->Get(18)->descriptor->data[30]);
}

TEST(CloudGradientDescriptor, RefusesOtherImagesAndKeepsToTheMargin) {
  auto color = Img_Create_BGR888(64, 64);
  auto list = listOf({featureAt(32, 32)});
  EXPECT_FALSE(GradientDescriptor_MakeOrientationDescriptor(color, list, 0.8f));
  EXPECT_FALSE(list->Get(0)->descriptor);
  // A feature nearer a border than 16 pixels would read outside the level.
  auto level = image(64, 48, [](int32_t x, int32_t y) { return (x * 7 + y * 3) % 256; });
  auto near = listOf({featureAt(15, 20), featureAt(20, 32), featureAt(16, 31), featureAt(47, 16)});
  ASSERT_TRUE(GradientDescriptor_MakeOrientationDescriptor(level, near, 0.8f));
  EXPECT_FALSE(near->Get(0)->descriptor);
  EXPECT_FALSE(near->Get(1)->descriptor);
  EXPECT_TRUE(near->Get(2)->descriptor);
  EXPECT_TRUE(near->Get(3)->descriptor);
}

}  // namespace
}  // namespace orvexAR::cloudclient
