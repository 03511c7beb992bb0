/*
 * Recomputes a 36-byte gradient descriptor with plain loops over a cv::Mat and requires the
 * extractor to return the same orientations and bytes on a photo. Further tests cover the
 * descriptor's length, rotation, orientation edge cases, the feature pool, and extraction from a
 * frame. Features point into a pool inside the extractor that starts over at each extraction call,
 * so anything needed after the next call on the same extractor must be copied first. Orientations
 * are bins of 10 degrees, counted counter-clockwise with y up.
 */
#include "features/descriptor/DescriptorExtractor.h"

#include "features/detect/Agast.h"
#include "features/records/Feature.h"
#include "features/records/Keypoint.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace orvexAR {
namespace {

// ---- The descriptor written straight from its definition, for comparison.

int refCode(int gx, int gy, float& magnitude) {
  // The factor turns radians into steps of 5 degrees, and adding 1 before halving rounds to the
  // nearest 10. For (12, 5), 22.6 degrees gives 4, then code 2. The first-quadrant code is then
  // mirrored for the signs: (-12, -5) goes from 2 to 16 to 20. Codes run from 0 to 36 inclusive,
  // since (24, -2) gives 0 and then 36 - 0.
  const int ax = std::abs(gx);
  const int ay = std::abs(gy);
  int q = (int(atan2f(float(ay), float(ax)) * 11.459156f) + 1) >> 1;
  if (gx < 0) q = 18 - q;
  if (gy < 0) q = 36 - q;
  magnitude = std::sqrt(float(ax * ax + ay * ay));
  return q;
}

// A Gaussian of sigma 7 centred on the 15 x 15 window; its corners still weigh exp(-1), about
// 0.37.
float refWindow(int r, int c) { return std::exp(-float((r - 7) * (r - 7) + (c - 7) * (c - 7)) / 98.0f); }

// Offsets carry 8 fraction bits. At b = 0, v runs to the right and u down; at b = 9, v runs up the
// screen and u to the right, so the v axis follows the orientation.
void refRotated(int b, int u, int v, int& X, int& Y) {
  const float theta = float(b) * float(M_PI) / 18.0f;
  X = int(256.0f * (float(v) * cosf(theta) + float(u) * sinf(theta)));
  Y = int(256.0f * (float(u) * cosf(theta) - float(v) * sinf(theta)));
}

std::vector<int> refOrientations(const cv::Mat& I, int x, int y, bool multi) {
  // The window reaches 7 pixels and its differences one more, hence the lower limit of 8. The
  // upper limit leaves one further pixel: in a width of 40, x may run from 8 to 30.
  if (x < 8 || x > I.cols - 10 || y < 8 || y > I.rows - 10) return {};
  float bins[36] = {};
  for (int r = 0; r < 15; ++r) {
    for (int c = 0; c < 15; ++c) {
      const int px = x - 7 + c;
      const int py = y - 7 + r;
      const int gx = int(I.at<uchar>(py, px + 1)) - int(I.at<uchar>(py, px - 1));
      const int gy = int(I.at<uchar>(py - 1, px)) - int(I.at<uchar>(py + 1, px));
      float m;
      const int q = refCode(gx, gy, m);
      // Code 36 is left out here, not folded into bin 0, whereas refDescribe does fold it into
      // direction 0.
      if (q < 36) bins[q] += m * refWindow(r, c);
    }
  }
  float s[36];
  int dominant = -1;
  float best = 0.0f;
  for (int k = 0; k < 36; ++k) {
    // Smooths around the circle with weights 1, 2, 1; adding 35 steps back one bin without a
    // negative index, so bin 0 has bin 35 as its neighbour.
    s[k] = (bins[(k + 35) % 36] + 2.0f * bins[k] + bins[(k + 1) % 36]) * 0.25f;
    // The strict comparison from 0 leaves dominant at -1 for an empty histogram and keeps the
    // lower index on a tie.
    if (s[k] > best) {
      best = s[k];
      dominant = k;
    }
  }
  std::vector<int> peaks;
  for (int k = 0; k < 36; ++k) {
    // A peak must exceed both neighbours, so two adjacent equal maxima give no peak. Single mode
    // still returns the dominant bin then, while multi mode returns nothing.
    if (s[k] > s[(k + 35) % 36] && s[k] > s[(k + 1) % 36] && s[k] > 0.8f * best) peaks.push_back(k);
  }
  if (dominant < 0 || peaks.size() >= 4) return {};
  std::vector<int> chosen = multi ? peaks : std::vector<int>{dominant};
  std::vector<int> out;
  for (int b : chosen) {
    bool inside = true;
    // The corners of the 16 x 16 sampling grid bound all of its samples once rotated. They can
    // reach 11 pixels out, so a keypoint that passes the margin above may still lose some
    // orientations. The limits keep one spare column and row for the interpolation in refDescribe.
    for (auto [u, v] : {std::pair{-7, 8}, {-7, -7}, {8, -7}, {8, 8}}) {
      int X, Y;
      refRotated(b, u, v, X, Y);
      const int cx = x + (X >> 8);
      const int cy = y + (Y >> 8);
      inside = inside && cx >= 0 && cx < I.cols - 1 && cy >= 0 && cy < I.rows - 1;
    }
    if (inside) out.push_back(b);
  }
  return out;
}

std::vector<uint8_t> refDescribe(const cv::Mat& I, int x, int y, int b) {
  int P[256];
  for (int u = -7; u <= 8; ++u) {
    for (int v = -7; v <= 8; ++v) {
      const int e = (u + 7) * 16 + (v + 7);
      int X, Y;
      refRotated(b, u, v, X, Y);
      // Mask and shift split a negative offset consistently: -300 gives -2 whole pixels and 212 /
      // 256, which is -1.17.
      const int fx = X & 255;
      const int fy = Y & 255;
      const int px = x + (X >> 8);
      const int py = y + (Y >> 8);
      // The four weights sum to 65536, so a shift by 16 returns a grey level. The carried value is
      // at most 255 and can raise the result by no more than 1.
      const int s = (256 - fx) * (256 - fy) * I.at<uchar>(py, px) + fx * (256 - fy) * I.at<uchar>(py, px + 1) +
                    (256 - fx) * fy * I.at<uchar>(py + 1, px) + fx * fy * I.at<uchar>(py + 1, px + 1);
      // Within each row of 16, runs of four carry the previous run's output.
      P[e] = (e % 16) < 4 ? s >> 16 : (s + P[e - 4]) >> 16;
    }
  }
  float bins[36] = {};
  for (int k = 0; k < 225; ++k) {
    float m;
    const int a = refCode(P[k + 1] - P[k], P[k] - P[k + 16], m);
    const int r = k / 15;
    const int c = k % 15;
    // A second Gaussian of sigma 2, centred on each 5 x 5 cell, favours samples near the cell's
    // middle.
    const float w = refWindow(r, c) * std::exp(-float((r % 5 - 2) * (r % 5 - 2) + (c % 5 - 2) * (c % 5 - 2)) / 8.0f);
    // Nine cells of four directions each: r = 7, c = 12 and code 10 go to 12 + 8 + 1 = 21. Codes 5
    // to 13 share direction 1, while 32 to 36 and 0 to 4 share direction 0.
    bins[(r / 5) * 12 + (c / 5) * 4 + ((a + 4) / 9) % 4] += m * w;
  }
  float l2 = 0.0f;
  for (float v : bins) l2 += v * v;
  const float clip = 0.2f * std::sqrt(l2);
  float l1 = 0.0f;
  // Clips in place and sums the clipped values, so that one strong edge cannot dominate the
  // descriptor.
  for (float& v : bins) l1 += (v = std::min(v, clip));
  std::vector<uint8_t> out(36, 0);
  // A patch without gradients would otherwise divide by zero in the next step.
  if (l1 == 0.0f) return out;
  float n = 0.0f;
  for (float& v : bins) {
    // The root of values that sum to 1 gives a vector of length 1, so scale comes out near 512. A
    // bin holding about a quarter of the sum then already reaches the cap of 255.
    v = std::sqrt(v * (1.0f / l1));
    n += v * v;
  }
  const float scale = 512.0f / std::max(std::sqrt(n), 1.1920929e-7f);
  for (int i = 0; i < 36; ++i) out[i] = uint8_t(int(std::min(scale * bins[i] + 0.5f, 255.0f)));
  return out;
}

// ---- Helpers.

std::unique_ptr<GrayImage> toGray(const cv::Mat& m) {
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  return std::make_unique<GrayImage>(c.cols, c.rows, c.data, false);
}

std::vector<Keypoint> agastKeypoints(const cv::Mat& img, int threshold) {
  int n = 0;
  // The row step is passed along, so img may be a view with padded rows. n holds the corner count
  // only after this call.
  CornerArray<xys> corners(afd(img.data, img.cols, img.rows, int(img.step), threshold, true, OAST_9_16, n));
  std::vector<Keypoint> out;
  for (int i = 0; i < n; ++i) out.emplace_back(corners[i].x, corners[i].y, corners[i].polarity, corners[i].score);
  return out;
}

// The pointers refer to v's own elements and dangle once v is resized or destroyed.
std::vector<Keypoint*> pointers(std::vector<Keypoint>& v) {
  std::vector<Keypoint*> p;
  for (auto& k : v) p.push_back(&k);
  return p;
}

int ssd(const uint8_t* a, const uint8_t* b) {
  int s = 0;
  for (int i = 0; i < 36; ++i) s += (int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  return s;
}

// ---- Tests.

TEST(DescriptorExtractor, MatchesItsDefinitionOnAPhoto) {
  cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  photo = photo(cv::Rect(100, 100, 400, 300)).clone();
  std::vector<Keypoint> keypoints = agastKeypoints(photo, 30);
  ASSERT_GT(keypoints.size(), 200u);
  // Keeps the first 400 corners, or fills up with default keypoints if fewer were found.
  keypoints.resize(400);
  const auto image = toGray(photo);
  DescriptorExtractor extractor;
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi" : "single");
    std::vector<Feature*> features;
    EXPECT_TRUE(extractor.extractWithoutBlur(features, image.get(), pointers(keypoints), multi));
    // Features must come in keypoint order, with ascending bins within a keypoint. Rejected
    // keypoints leave no gap, so one running index pairs both sides, and the check after the loop
    // catches surplus features.
    size_t next = 0;
    for (const Keypoint& k : keypoints) {
      for (int b : refOrientations(photo, k.x, k.y, multi)) {
        ASSERT_LT(next, features.size());
        const Feature* f = features[next++];
        ASSERT_EQ(f->x, k.x);
        ASSERT_EQ(f->y, k.y);
        ASSERT_EQ(f->orientation, b);
        EXPECT_EQ(f->polarity, k.polarity);
        ASSERT_NE(f->descriptor, nullptr);
        const std::vector<uint8_t> expected = refDescribe(photo, k.x, k.y, b);
        ASSERT_EQ(std::vector<uint8_t>(f->descriptor, f->descriptor + 36), expected) << k.x << "," << k.y;
      }
    }
    EXPECT_EQ(next, features.size());
    EXPECT_GT(features.size(), 300u);
  }
}

TEST(DescriptorExtractor, DescriptorIsNormalisedTo512) {
  cv::Mat photo = test::loadTestImage("box.png");
  ASSERT_FALSE(photo.empty());
  std::vector<Keypoint> keypoints = agastKeypoints(photo, 20);
  const auto image = toGray(photo);
  DescriptorExtractor extractor;
  std::vector<Feature*> features;
  extractor.extractWithoutBlur(features, image.get(), pointers(keypoints), true);
  ASSERT_GT(features.size(), 50u);
  for (const Feature* f : features) {
    int sum = 0;
    bool saturated = false;
    for (int i = 0; i < 36; ++i) {
      sum += f->descriptor[i] * f->descriptor[i];
      saturated |= f->descriptor[i] == 255;
    }
    if (!saturated) {
      // Rounding moves each byte by at most 0.5, which changes the sum by up to the total of the
      // bytes plus 36 / 4 = 9. That total is at most 6 x 512 for 36 values of length 512.
      // Descriptors with a byte of 255 are skipped because the cap may have shortened them.
      EXPECT_NEAR(sum, 512 * 512, 2 * 512 * 3 + 9);
    }
  }
}

TEST(DescriptorExtractor, RotatedPatchGivesTurnedOrientationAndNearlyEqualDescriptor) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  DescriptorExtractor extractor;
  int compared = 0;
  int exact = 0;
  for (const cv::Point origin : {cv::Point(300, 250), cv::Point(420, 150), cv::Point(200, 400)}) {
    cv::Mat patch = photo(cv::Rect(origin.x, origin.y, 41, 41)).clone();
    cv::GaussianBlur(patch, patch, cv::Size(3, 3), 0);
    cv::Mat turned;
    cv::rotate(patch, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    std::vector<Keypoint> centre{Keypoint(20, 20, 1)};
    std::vector<Feature*> a;
    std::vector<Feature*> b;
    const auto imgA = toGray(patch);
    const auto imgB = toGray(turned);
    extractor.extractWithoutBlur(a, imgA.get(), pointers(centre), false);
    std::vector<uint8_t> descA;
    int binA = -1;
    if (!a.empty()) {
      // Copied out because the next call on this extractor reuses the pool from its start and
      // overwrites a[0].
      descA.assign(a[0]->descriptor, a[0]->descriptor + 36);
      binA = a[0]->orientation;
    }
    // The turned patch may show a second strong orientation; look among all.
    extractor.extractWithoutBlur(b, imgB.get(), pointers(centre), true);
    if (binA < 0) continue;
    ++compared;
    // Counter-clockwise on screen is counter-clockwise with y up: +90 degrees.
    const Feature* match = nullptr;
    for (const Feature* f : b) {
      // The difference is taken modulo 36: bins 30 and 3 give 9, a quarter turn. One bin either
      // way is accepted, as the peak may fall on a bin boundary.
      if (std::abs((f->orientation - binA + 36) % 36 - 9) <= 1) match = f;
    }
    ASSERT_NE(match, nullptr) << "no orientation near " << (binA + 9) % 36;
    // With a neighbouring bin the sampling grid would be turned by another 10 degrees, so
    // descriptors are compared only at exactly 9.
    if ((match->orientation - binA + 36) % 36 == 9) {
      ++exact;
      EXPECT_LT(ssd(descA.data(), match->descriptor), 512 * 512 / 10);
    }
  }
  // Patches without an orientation are skipped above, so these counts keep the test from passing
  // without comparing anything.
  EXPECT_GE(compared, 2);
  EXPECT_GE(exact, 1);
}

cv::Mat ramp(int width, int height, int sx, int sy, int base) {
  cv::Mat m(height, width, CV_8U);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) m.at<uchar>(y, x) = uchar(std::clamp(base + sx * x + sy * y, 0, 255));
  }
  return m;
}

// A cone: intensity rises along each direction within its sector.
cv::Mat cone(const std::vector<double>& degrees, double slope) {
  cv::Mat m(41, 41, CV_8U);
  for (int y = 0; y < 41; ++y) {
    for (int x = 0; x < 41; ++x) {
      // The highest of several tilted planes: within its own sector each plane wins, so the
      // gradient there points along that direction and the histogram gets one peak per entry.
      double f = -1e9;
      for (double d : degrees) {
        const double a = d * M_PI / 180.0;
        f = std::max(f, std::cos(a) * (x - 20) - std::sin(a) * (y - 20));  // y up
      }
      m.at<uchar>(y, x) = uchar(std::lround(128 + slope * f));
    }
  }
  return m;
}

std::vector<int> bins(const cv::Mat& img, int x, int y, bool multi) {
  DescriptorExtractor extractor;
  std::vector<Keypoint> k{Keypoint(x, y, 1)};
  std::vector<Feature*> features;
  const auto image = toGray(img);
  // True is expected even where no orientation results; rejection shows only in the empty list.
  EXPECT_TRUE(extractor.extractWithoutBlur(features, image.get(), pointers(k), multi));
  std::vector<int> out;
  // Only numbers leave this function, because the features live in the local extractor's pool.
  for (const Feature* f : features) {
    EXPECT_EQ(f->x, x);
    EXPECT_EQ(f->y, y);
    out.push_back(f->orientation);
  }
  return out;
}

TEST(DescriptorExtractor, OrientationEdgeCases) {
  using V = std::vector<int>;
  const cv::Mat slope = ramp(40, 40, 4, 0, 10);  // gradient to the right: bin 0
  EXPECT_EQ(bins(slope, 8, 20, false), V{0});
  EXPECT_EQ(bins(slope, 7, 20, false), V{});
  EXPECT_EQ(bins(slope, 40 - 10, 20, false), V{0});
  EXPECT_EQ(bins(slope, 40 - 9, 20, false), V{});
  EXPECT_EQ(bins(slope, 20, 8, false), V{0});
  EXPECT_EQ(bins(slope, 20, 7, false), V{});
  // Right and slightly down (4.8 degrees below the x axis): angle code 36,
  // which counts in no bin; slightly up instead: bin 0.
  EXPECT_EQ(bins(ramp(20, 20, 12, 1, 0), 10, 10, false), V{});
  EXPECT_EQ(bins(ramp(20, 20, 12, -1, 30), 10, 10, false), V{0});
  // Uniform window.
  EXPECT_EQ(bins(cv::Mat(30, 30, CV_8U, cv::Scalar(90)), 15, 15, true), V{});
  // Two equal highest bins (a V): the lower index is the dominant one.
  EXPECT_EQ(bins(cone({0, 180}, 5), 20, 20, false), V{0});
  EXPECT_EQ(bins(cone({0, 180}, 5), 20, 20, true), (V{0, 18}));
  // Three peaks: all three, ascending, with multiOrientation; else the dominant.
  const V three = bins(cone({0, 120, 240}, 5), 20, 20, true);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_TRUE(std::is_sorted(three.begin(), three.end()));
  // 120 degrees is bin 12, but grey levels rounded to bytes on a pixel grid may move the peak by
  // one bin.
  EXPECT_LE(std::abs(three[1] - 12), 1);
  EXPECT_LE(std::abs(three[2] - 24), 1);
  const V one = bins(cone({0, 120, 240}, 5), 20, 20, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NE(std::find(three.begin(), three.end(), one[0]), three.end());
  // Four peaks: none, whatever multiOrientation says.
  EXPECT_EQ(bins(cone({0, 90, 180, 270}, 5), 20, 20, true), V{});
  EXPECT_EQ(bins(cone({0, 90, 180, 270}, 5), 20, 20, false), V{});
}

TEST(DescriptorExtractor, PoolOf3000AndReuse) {
  const cv::Mat slope = ramp(80, 60, 3, 0, 0);
  const auto image = toGray(slope);
  std::vector<Keypoint> keypoints(3100, Keypoint(30, 30, 1));
  DescriptorExtractor extractor;
  std::vector<Feature*> first;
  EXPECT_TRUE(extractor.extractWithoutBlur(first, image.get(), pointers(keypoints), false));
  ASSERT_EQ(first.size(), 3000u);
  EXPECT_EQ(extractor.getFeatureCount(), 3000);
  const Feature* firstFeature = first[0];
  const uint8_t* firstSlot = first[0]->descriptor;
  // Descriptor slots lie back to back, 36 bytes apart, in the order of the features.
  EXPECT_EQ(first[2999]->descriptor, firstSlot + 2999 * 36);
  std::vector<Feature*> second;
  std::vector<Keypoint> one(1, Keypoint(31, 30, 1));
  extractor.extractWithoutBlur(second, image.get(), pointers(one), false);
  ASSERT_EQ(second.size(), 1u);
  // No clear() is needed here: the second call starts the pool over, so first[0] now holds the
  // keypoint at x = 31.
  EXPECT_EQ(second[0], firstFeature);
  EXPECT_EQ(second[0]->descriptor, firstSlot);
  EXPECT_EQ(second[0]->x, 31);
}

TEST(DescriptorExtractor, FrameExtractionDescribesBlurredLevels) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  Frame frame;
  frame.setLayersWithoutClone(toGray(photo).release());
  ASSERT_GE(frame.getLayerCount(), 2);
  std::vector<Keypoint> keypoints;
  for (int level = 0; level < 2; ++level) {
    const GrayImage* layer = frame.getLayer(level);
    const cv::Mat view(layer->getHeight(), layer->getWidth(), CV_8U, const_cast<uint8_t*>(layer->getData()));
    std::vector<Keypoint> found = agastKeypoints(view, 35);
    for (size_t i = 0; i < found.size() && i < 60; ++i) {
      // The corner finder sees just an image, so the level is set by hand. Coordinates stay those
      // of the layer, since the comparison below passes the same keypoints to the image form
      // unchanged.
      found[i].level = level;
      keypoints.push_back(found[i]);
    }
  }
  DescriptorExtractor extractor;
  std::vector<Feature*> features;
  EXPECT_TRUE(extractor.extract(features, &frame, pointers(keypoints), true));
  ASSERT_GT(features.size(), 60u);
  std::vector<std::vector<uint8_t>> viaFrame;
  for (const Feature* f : features) viaFrame.emplace_back(f->descriptor, f->descriptor + 36);
  // Copies by value keep x and orientation; the descriptor pointers in them still lead into the
  // pool, which is why viaFrame holds the bytes separately.
  std::vector<Feature> copies;
  for (const Feature* f : features) copies.push_back(*f);

  // The same, level by level, through the image form on the blurred levels.
  size_t next = 0;
  // Keypoints were gathered level by level, so next can run on from level 0 into level 1.
  for (int level = 0; level < 2; ++level) {
    const auto blurred = GrayImage::makeGaussianImageN(frame.getLayer(level));
    std::vector<Keypoint> atLevel;
    for (const Keypoint& k : keypoints) {
      if (k.level == level) atLevel.push_back(k);
    }
    DescriptorExtractor single;
    std::vector<Feature*> got;
    single.extractWithoutBlur(got, blurred.get(), pointers(atLevel), true);
    for (const Feature* f : got) {
      ASSERT_LT(next, copies.size());
      EXPECT_EQ(f->level, level);
      EXPECT_EQ(f->x, copies[next].x);
      EXPECT_EQ(f->orientation, copies[next].orientation);
      EXPECT_EQ(std::vector<uint8_t>(f->descriptor, f->descriptor + 36), viaFrame[next]);
      ++next;
    }
  }
  EXPECT_EQ(next, copies.size());

  // The thread entry describes a list like describe does.
  std::vector<Feature*> again = features;
  // again shares its Feature objects with features, so this clears the extractor's own records and
  // shows that describe assigns the descriptors anew.
  for (Feature* f : again) f->descriptor = nullptr;
  Frame* blurredFrame = frame.clone();
  for (int level = 0; level < 2; ++level) {
    // describe does not blur, so the frame it gets must already hold blurred levels. They are made
    // from the original frame, and release() hands each one over to the clone.
    blurredFrame->replaceLayer(level, GrayImage::makeGaussianImageN(frame.getLayer(level)).release());
  }
  // The task holds bare addresses, so the frame, the extractor and the list must outlive the call;
  // the clone is deleted only after the results are checked.
  DescriptorExtractor::DescribeTask task{blurredFrame, &extractor, &again};
  EXPECT_EQ(DescriptorExtractor::describe(&task), nullptr);
  for (size_t i = 0; i < again.size(); ++i) {
    ASSERT_NE(again[i]->descriptor, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(again[i]->descriptor, again[i]->descriptor + 36), viaFrame[i]);
  }
  delete blurredFrame;
}

}  // namespace
}  // namespace orvexAR
