#pragma once
// TargetFeatureExtractor: the keypoint and descriptor extraction that the
// recogniser and the bootstrapper run on camera frames: corners of one
// pyramid level per cell of an 8 x 8 grid (with a border of cells left out,
// or with the cells of tracked points masked, or inside a region of
// interest), described by the 36-byte gradient descriptor with one or every
// dominant orientation. An extraction with fewer keypoints than asked for
// fails and empties the feature list.
//
// Ownership: owns both extractors; the features it hands out live in its
// descriptor extractor's pool until its next extraction.
//
// Threading: one thread uses an extractor; no locks.

#include <memory>
#include <vector>

namespace orvexAR {

class DescriptorExtractor;
class Feature;
class Frame;
class Keypoint;
class KeypointExtractor;
class Mappoint;

class TargetFeatureExtractor {
 public:
  /// Both extractors, the grid of Configuration::Image cells.
  TargetFeatureExtractor();
  ~TargetFeatureExtractor();
  TargetFeatureExtractor(const TargetFeatureExtractor&) = delete;
  TargetFeatureExtractor& operator=(const TargetFeatureExtractor&) = delete;

  /// Up to 150 keypoints over the cells at least `border` cells inside the
  /// grid of `level`; false for a level the frame does not have.
  bool extractWithBorder(std::vector<Feature*>& features, Frame* frame, int level, int border,
                         bool multiOrientation);
  /// The same with the cells holding the points' projected pixels masked,
  /// each inner cell on its exact rectangle.
  bool extractWithBorderAndMask(std::vector<Feature*>& features, Frame* frame, int level, int border,
                                std::vector<Mappoint*>& trackedPoints, bool multiOrientation);
  /// Up to 100 keypoints of the standard level in a free block of cells
  /// away from the points.
  bool extractBesideTrackedPoints(std::vector<Feature*>& features, Frame* frame,
                                  std::vector<Mappoint*>& trackedPoints, bool multiOrientation);
  /// Up to 150 keypoints of the standard level inside the roi (a share of
  /// the width kept off every side), at least minCount of them.
  bool extractInRoi(std::vector<Feature*>& features, Frame* frame, float roi, int minCount, bool multiOrientation);

 private:
  /// Describes the keypoints when there are at least minCount, else false
  /// with `features` emptied.
  bool describe(std::vector<Feature*>& features, Frame* frame, int minCount, bool multiOrientation);
  /// Empties the keypoints; whether the frame has `level`.
  bool start(std::vector<Feature*>& features, Frame* frame, int level);

  std::unique_ptr<KeypointExtractor> m_keypointExtractor;      ///< 8 x 8 grid
  std::unique_ptr<DescriptorExtractor> m_descriptorExtractor;  ///< owns the handed-out features
  std::vector<Keypoint*> m_keypoints;  ///< the last extraction's keypoints (the extractor's pool)
};

}  // namespace orvexAR
