#pragma once
// A saved scan read back as the engine reads it (the ".3dmap" reader of the
// scene map, without the bag-of-words block), for scoring the saved map
// against the ground truth: its keyframes (pose and stored image) and map
// points, and the points its keyframes describe for the OpenCV
// relocalisation peer.
//
// Threading: plain data.

#include <opencv2/core.hpp>

#include <Eigen/Core>

#include <string>
#include <vector>

#include "tests/support/ScenePose.h"

namespace orvexAR::bench {

struct ScannedKeyframe {
  test::ScenePose pose;  ///< map-to-camera
  cv::Mat gray;          ///< the stored image (layer 0), 8-bit
};

struct ScannedMap {
  std::vector<ScannedKeyframe> keyframes;  ///< in map order
  std::vector<Eigen::Vector3d> points;     ///< map points not deleted, map frame
  cv::Mat descriptors;                     ///< described points: one 32-byte row each
  std::vector<cv::Point3f> describedPoints;
};

/// Reads the file; false with a message in `error` when the reader refuses it.
bool readScannedMap(const std::string& path, ScannedMap* out, std::string* error);

/// For each keyframe the index of the frame in `frames` (8-bit gray, any
/// size) whose image it stores: the least mean absolute difference after
/// resizing the frame to the keyframe's size. `difference`, when given,
/// receives that least difference per keyframe (gray levels), and
/// `runnerUp` the least difference of any other frame (how clear the match is).
std::vector<int> matchKeyframesToFrames(const std::vector<ScannedKeyframe>& keyframes,
                                        const std::vector<cv::Mat>& frames, std::vector<double>* difference = nullptr,
                                        std::vector<double>* runnerUp = nullptr);

}  // namespace orvexAR::bench
