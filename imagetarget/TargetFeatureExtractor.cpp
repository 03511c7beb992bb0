/*
 * Turns one pyramid level of a camera frame into described features, in steps that the four public
 * extractions share. start empties m_keypoints and rejects an unusable frame or level, the
 * keypoint extractor then fills m_keypoints, and describe either turns them into features or fails
 * on too few. m_keypoints carries the result from step to step, so the steps must run in this
 * order within one call. A false result leaves the feature list empty, whichever step failed.
 */
#include "imagetarget/TargetFeatureExtractor.h"

#include "features/descriptor/DescriptorExtractor.h"
#include "features/extract/KeypointExtractor.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "runtime/Statistics.h"

namespace orvexAR {

namespace {
using Image = Configuration::Image;
}  // namespace

TargetFeatureExtractor::TargetFeatureExtractor()
    : m_keypointExtractor(new KeypointExtractor()), m_descriptorExtractor(new DescriptorExtractor()) {
  m_keypointExtractor->setGrid(Image::image_cell_y_count, Image::image_cell_x_count);
}

// Defaulted here because the class header only forward-declares both extractors, and unique_ptr
// needs the full types to delete them.
TargetFeatureExtractor::~TargetFeatureExtractor() = default;

bool TargetFeatureExtractor::start(std::vector<Feature*>& features, Frame* frame, int level) {
  // Cleared before the test, so a rejected call leaves no keypoints of the previous extraction
  // behind.
  m_keypoints.clear();
  // A level above the base (a standard level 0 asking for the next finer
  // one) or below the pyramid has nothing to read.
  if (frame == nullptr || level < 0 || level >= frame->getLayerCount()) {
    features.clear();
    return false;
  }
  return true;
}

bool TargetFeatureExtractor::describe(std::vector<Feature*>& features, Frame* frame, int minCount,
                                      bool multiOrientation) {
  // The cast keeps the comparison signed. The minimum itself is enough: with minCount 20, 19
  // keypoints fail and 20 are described.
  if (static_cast<int>(m_keypoints.size()) < minCount) {
    features.clear();
    return false;
  }
  Statistics::StartTimer(Statistics::RECOGNITION_DESCRIPTION);
  m_descriptorExtractor->extract(features, frame, m_keypoints, multiOrientation);
  Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION);
  return true;
}

bool TargetFeatureExtractor::extractWithBorder(std::vector<Feature*>& features, Frame* frame, int level, int border,
                                               bool multiOrientation) {
  if (!start(features, frame, level)) return false;
  Statistics::StartTimer(Statistics::RECOGNITION_DETECTION);
  m_keypointExtractor->extractWithBorder(frame, level, border, Image::image_max_extraction_keypoint_count,
                                         m_keypoints);
  Statistics::StopTimer(Statistics::RECOGNITION_DETECTION);
  return describe(features, frame, Image::image_min_extraction_keypoint_count, multiOrientation);
}

bool TargetFeatureExtractor::extractWithBorderAndMask(std::vector<Feature*>& features, Frame* frame, int level,
                                                      int border, std::vector<Mappoint*>& trackedPoints,
                                                      bool multiOrientation) {
  if (!start(features, frame, level)) return false;
  Statistics::StartTimer(Statistics::RECOGNITION_DETECTION);
  // The mask has to be in place before the masked extraction, and both calls get the same level
  // and border so that they refer to the same cells.
  m_keypointExtractor->setMaskAndBoarder(frame, level, border, trackedPoints);
  m_keypointExtractor->extractWithBorderAndMask(frame, level, border, Image::image_max_extraction_keypoint_count,
                                                m_keypoints);
  Statistics::StopTimer(Statistics::RECOGNITION_DETECTION);
  return describe(features, frame, Image::image_min_extraction_keypoint_count, multiOrientation);
}

bool TargetFeatureExtractor::extractBesideTrackedPoints(std::vector<Feature*>& features, Frame* frame,
                                                        std::vector<Mappoint*>& trackedPoints,
                                                        bool multiOrientation) {
  // The level is read from the frame before start can test for null, hence the test here; -1 then
  // makes start reject the call and empty the features.
  const int standard = frame != nullptr ? frame->getStandardLayerCount() : -1;
  if (!start(features, frame, standard)) return false;
  Statistics::StartTimer(Statistics::RECOGNITION_DETECTION);
  m_keypointExtractor->setMask(frame, standard, trackedPoints);
  m_keypointExtractor->extractWithMask(frame, standard, Image::image_multi_extraction_keypoint_count, m_keypoints);
  Statistics::StopTimer(Statistics::RECOGNITION_DETECTION);
  return describe(features, frame, Image::image_min_extraction_keypoint_count, multiOrientation);
}

bool TargetFeatureExtractor::extractInRoi(std::vector<Feature*>& features, Frame* frame, float roi, int minCount,
                                          bool multiOrientation) {
  const int standard = frame != nullptr ? frame->getStandardLayerCount() : -1;
  if (!start(features, frame, standard)) return false;
  Statistics::StartTimer(Statistics::RECOGNITION_DETECTION);
  // No level is passed on; the standard level given to start serves only to reject frames lacking
  // it.
  m_keypointExtractor->extract(frame, roi, Image::image_max_extraction_keypoint_count, m_keypoints);
  Statistics::StopTimer(Statistics::RECOGNITION_DETECTION);
  // The caller's minimum replaces the configured one that the other extractions use.
  return describe(features, frame, minCount, multiOrientation);
}

}  // namespace orvexAR
