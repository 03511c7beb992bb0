/*
 * Turns a gray image into described features, level by level through a pyramid. For each level the
 * detector fills one list from 16 grid cells, the descriptor step then works on that whole list,
 * and the result is appended to the caller's list. The same level routine serves a sequential path
 * and a two-thread path; in the latter each thread has its own output list, and the two are merged
 * after both joins.
 */
#include "cloud/client/FeatureExtractor.h"

#include <chrono>
#include <string>
#include <thread>

#include "cloud/client/Console.h"
#include "cloud/client/GradientDescriptor.h"
#include "cloud/client/HessianDetector.h"

namespace orvexAR::cloudclient {

namespace {

std::shared_ptr<ImgPyramid_Y8> queryPyramid(const std::shared_ptr<Img>& image) {
  return ImgPyramid_Y8_Create(image, image->width, QUERY_LEVELS_PER_OCTAVE, QUERY_MIN_LEVEL_WIDTH,
                              QUERY_MIN_LEVEL_HEIGHT);
}

bool extractLevel(const std::shared_ptr<Img>& level, float scale,
                  const std::shared_ptr<FeatureList>& features) {
  return FeatureExtractor_HessianDetector4_4x4Cell_GradientDescriptor_MakeOrientationDescriptor_neon(
      level, scale, QUERY_HESSIAN_THRESHOLD, QUERY_FEATURES_PER_CELL, QUERY_ORIENTATION_RATIO,
      features);
}

/// Levels [first, end of pyramid) into `features`, each through a cleared
/// working list; stops at the first failure (false).
bool extractLevels(const ImgPyramid_Y8& pyramid, int32_t first,
                   const std::shared_ptr<FeatureList>& features) {
  const JList<std::shared_ptr<Img>>& levels = *pyramid.levels;
  if (levels.count() == 0) return true;
  const float width0 = static_cast<float>(levels.data()[0]->width);
  auto working = std::make_shared<FeatureList>();
  for (int32_t i = first; i < levels.count(); ++i) {
    // The level routine appends, so without this clear the features of earlier levels would be
    // added again by AddRange.
    working->Clear();
    const std::shared_ptr<Img>& level = levels.data()[i];
    // A level 320 wide under a level 0 of 640 gets scale 2.0, the factor from its pixels to level
    // 0 pixels.
    const float scale = width0 / static_cast<float>(level->width);
    if (!extractLevel(level, scale, working)) return false;
    features->AddRange(*working);
  }
  return true;
}

}  // namespace

bool FeatureExtractor_HessianDetector4_4x4Cell_GradientDescriptor_MakeOrientationDescriptor_neon(
    const std::shared_ptr<Img>& level, float scale, int32_t threshold, int32_t maxCount,
    float ratio, const std::shared_ptr<FeatureList>& features) {
  if (!isGray(level) || !features) return false;
  // Integer division drops the remainder: a level 43 wide has q = 10, so the cell rectangles span
  // columns 0 to 39 and leave out the last three.
  const int32_t q = level->width / QUERY_GRID_CELLS;
  const int32_t p = level->height / QUERY_GRID_CELLS;
  auto found = std::make_shared<FeatureList>();
  auto cell = std::make_shared<DoRect>();
  for (int32_t i = 0; i < QUERY_GRID_CELLS; ++i) {
    for (int32_t j = 0; j < QUERY_GRID_CELLS; ++j) {
      *cell = DoRect{j * q, i * p, q, p};
      HessianDetector4_FindFeatures_neon(level, scale, cell, threshold, maxCount, found);
    }
  }
  // Runs once, after the grid loop, because it can append extra features for further orientations.
  // Its result needs no check: the level is known to be gray and found is not null.
  GradientDescriptor_MakeOrientationDescriptor(level, found, ratio);
  features->AddRange(*found);
  return true;
}

void ExtractFeature_Y8(const std::shared_ptr<Img>& image, const std::shared_ptr<FeatureList>& features) {
  if (!image || !features) return;
  extractLevels(*queryPyramid(image), 0, features);
}

void TF_Thread0(const std::shared_ptr<ImgPyramid_Y8>& pyramid, const std::shared_ptr<FeatureList>& features) {
  if (!pyramid || !features || pyramid->levels->count() == 0) return;
  // Scale 1 is what extractLevels would compute for level 0, its width divided by itself.
  if (!extractLevel(pyramid->levels->data()[0], 1.0f, features)) {
    Console_WriteLine("Fail to extract feature.");
  }
}

void TF_Thread1(const std::shared_ptr<ImgPyramid_Y8>& pyramid, const std::shared_ptr<FeatureList>& features) {
  if (!pyramid || !features) return;
  if (!extractLevels(*pyramid, 1, features)) Console_WriteLine("Fail to extract feature.");
}

void ExtractFeature_Y8_MT(const std::shared_ptr<Img>& image, const std::shared_ptr<FeatureList>& features) {
  if (!image || !features) return;
  const auto start = std::chrono::steady_clock::now();
  const std::shared_ptr<ImgPyramid_Y8> pyramid = queryPyramid(image);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  Console_WriteLine("ImgPyramid:\t" + std::to_string(ms) + " ms");
  auto first = std::make_shared<FeatureList>();
  auto rest = std::make_shared<FeatureList>();
  std::thread level0(TF_Thread0, pyramid, first);
  std::thread others(TF_Thread1, pyramid, rest);
  level0.join();
  others.join();
  // Both threads have ended, so the lists can be read without a lock; level 0 goes first to match
  // the order of the sequential path.
  features->AddRange(*first);
  features->AddRange(*rest);
}

}  // namespace orvexAR::cloudclient
