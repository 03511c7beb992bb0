// The planar tracker's own patch search: the weaker matches it accepts and
// the candidate form the keyframe mapper's epipolar search uses.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "features/patch/OrderGenerator.h"
#include "features/patch/PatchTracker.h"
#include "features/records/Patch.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/Tracker.h"

namespace orvexAR {
namespace {

cv::Mat texture(uint32_t seed) {
  cv::Mat image(64, 64, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(image, image, cv::Size(5, 5), 1.2);
  return image;
}

/// The score at the window centred on (32, 32) of `level` of a template cut
/// at the same place from `source`.
float templateScore(const GrayImage& source, const GrayImage& level, Mappoint& p) {
  p.sourcePixel = Eigen::Vector2f(32.0f, 32.0f);
  EXPECT_TRUE(PatchTracker::makeTemplatePatchWithoutWarping(1.0f, &source, &p));
  return PatchTracker::NCC(p.patch->pixels.data(), p.patch->sum, p.patch->sumSq, level.getData(), level.getWidth(),
                           28, 28);
}

TEST(TrackerPatchSearch, AcceptsMatchesFromThirtyHundredthsThatThePatchTrackerRefuses) {
  cv::Mat clean = texture(3);
  GrayImage level(clean.cols, clean.rows, clean.data, false);
  // Add noise to the template's source until the score lies between the
  // two found scores.
  std::mt19937 random(11);
  bool tried = false;
  for (double sigma = 10.0; sigma < 200.0 && !tried; sigma += 5.0) {
    cv::Mat noisy = clean.clone();
    std::normal_distribution<double> noise(0.0, sigma);
    for (int i = 0; i < noisy.rows * noisy.cols; ++i)
      noisy.data[i] = cv::saturate_cast<uint8_t>(noisy.data[i] + noise(random));
    GrayImage source(noisy.cols, noisy.rows, noisy.data, false);
    Mappoint p;
    const float score = templateScore(source, level, p);
    if (!(score > Tracker::OWN_FOUND_SCORE + 0.02f && score < PatchTracker::FOUND_SCORE - 0.02f)) continue;
    tried = true;
    p.projection = Eigen::Vector2f(32.0f, 32.0f);
    const std::vector<xy>& centre = OrderGenerator::getOrder(0);
    EXPECT_FALSE(PatchTracker::findPatch(&level, &p, centre)) << score;
    EXPECT_TRUE(Tracker::findPatch(&level, &p, centre)) << score;
    EXPECT_EQ(p.foundPosition, Eigen::Vector2f(32.0f, 32.0f));
    // The candidate form scores the same window from absolute positions.
    p.foundPosition.setZero();
    EXPECT_TRUE(Tracker::findPatchAt(&level, &p, {xy{32, 32, 0}}));
    EXPECT_EQ(p.foundPosition, Eigen::Vector2f(32.0f, 32.0f));
    // A candidate whose window leaves the level is skipped.
    EXPECT_FALSE(Tracker::findPatchAt(&level, &p, {xy{2, 32, 0}, xy{62, 62, 0}}));
  }
  EXPECT_TRUE(tried) << "no noise level gave a score between the two thresholds";
}

TEST(TrackerPatchSearch, RefinementConvergesOnAShiftedTextureAndStopsAtTheBorder) {
  cv::Mat clean = texture(5);
  GrayImage level(clean.cols, clean.rows, clean.data, false);
  Mappoint p;
  p.sourcePixel = Eigen::Vector2f(32.0f, 32.0f);
  ASSERT_TRUE(Tracker::makeTemplatePatchWithoutWarping(1.0f, &level, &p));
  ASSERT_TRUE(Tracker::makeSubPixelTemplatePatch(p.patch.get()));
  p.patch->posX = 32.6f;
  p.patch->posY = 31.6f;
  p.patch->bias = 0.0f;
  EXPECT_TRUE(Tracker::findSubPixelPatch(&level, p.patch.get(), 10));
  EXPECT_NEAR(p.patch->posX, 32.0f, 0.1f);
  EXPECT_NEAR(p.patch->posY, 32.0f, 0.1f);
  // Half the patch width plus one from the border: the step fails.
  p.patch->posX = 4.9f;
  float step = 0.0f;
  EXPECT_FALSE(Tracker::updateSubPixel(step, &level, p.patch.get()));
  // No iterations asked: converged at once.
  EXPECT_TRUE(Tracker::findSubPixelPatch(&level, p.patch.get(), 0));
}

TEST(TrackerPatchSearch, AFlatTemplateHasNoRefinement) {
  cv::Mat flat(64, 64, CV_8UC1, cv::Scalar(120));
  GrayImage level(flat.cols, flat.rows, flat.data, false);
  Mappoint p;
  p.sourcePixel = Eigen::Vector2f(32.0f, 32.0f);
  ASSERT_TRUE(Tracker::makeTemplatePatchWithoutWarping(1.0f, &level, &p));
  EXPECT_FALSE(Tracker::makeSubPixelTemplatePatch(p.patch.get()));  // determinant 0
}

}  // namespace
}  // namespace orvexAR
