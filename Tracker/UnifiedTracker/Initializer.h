#pragma once
// Initializer: builds the first two keyframes and the first points of a
// scanning map (kvMap) from two views. It detects corners in a first
// keyframe, follows them frame by frame with pyramidal Lucas-Kanade optical
// flow and, once their median motion reaches slam_min_disparity pixels,
// solves the relative pose from the essential matrix (EssentialPose),
// triangulates the inlier correspondences, scales the map so that the
// median scene depth is 1 and refines both keyframes and the points with
// the two-view bundle adjustment. While it waits it publishes a progress
// percentage in the map (0 to 90 with the motion, 95 once the pose is
// solved, 100 on success).
//
// Poses are world-to-camera; the first keyframe is the identity (the world
// frame), the relative pose maps the first keyframe's camera to the current
// one: x_cur = R x_ref + t.
//
// Failures start over: at most slam_featureless_threshold corners keep
// waiting for a first keyframe; fewer followed corners or inliers, a failed
// essential-matrix estimate or a median depth below MIN_MEDIAN_DEPTH (most
// correspondences behind the camera) clear the map and wait for a new first
// keyframe. Correspondences whose rays are parallel triangulate to no point
// (non-finite) and take no part in the median.
//
// Ownership: the map and the camera are borrowed; the keypoint extractor is
// owned. Keyframes go to the map, which owns them.
//
// Threading: runs on the tracking thread inside the scanning mode's lock,
// before the mapper and relocaliser threads have keyframes to work on. It
// takes the map's keyframe lock around its changes of the keyframe vector
// (clear, addFrame) and lets the bundle adjustment take it.

#include "Tracker/UnifiedTracker/SE3d.h"

#include <opencv2/core.hpp>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace orvexAR {

class DistortedCamera;
class KeypointHierarchicalGridExtractor;
class kvFrame;
class kvMap;
class kvPoint;

class Initializer {
 public:
  /// Results of processSecondKeyframe.
  static constexpr int INITIALIZED = 0;
  static constexpr int START_OVER = 1;
  static constexpr int KEEP_FOLLOWING = 2;
  /// Progress while the corners move (at the full disparity), once the pose
  /// is solved, and on success (percent).
  static constexpr float PROGRESS_FOLLOWING = 90.0f;
  static constexpr float PROGRESS_SOLVED = 95.0f;
  static constexpr float PROGRESS_DONE = 100.0f;
  /// Border in pixels that both pixels of a new map point keep.
  static constexpr int POINT_BORDER = 10;
  /// RANSAC of the essential matrix: probability and threshold in pixels.
  static constexpr double ESSENTIAL_PROBABILITY = 0.97;
  static constexpr double ESSENTIAL_THRESHOLD_PIXELS = 2.0;
  /// RANSAC rounds at most.
  static constexpr int ESSENTIAL_MAX_ITERATIONS = 1000;
  /// Optical flow: levels above the base, iterations, step limit and
  /// minimum eigenvalue.
  static constexpr int KLT_MAX_LEVEL = 4;
  static constexpr int KLT_ITERATIONS = 30;
  static constexpr double KLT_EPSILON = 0.001;
  static constexpr double KLT_MIN_EIGENVALUE = 1e-4;
  /// A median depth below this starts over (the scale 1 / median would be
  /// negative or infinite).
  static constexpr double MIN_MEDIAN_DEPTH = 1e-6;
  /// Viewing distances of a new point: these multiples of its distance
  /// from the first camera centre.
  static constexpr double MIN_DISTANCE_FACTOR = 0.4;
  static constexpr double MAX_DISTANCE_FACTOR = 2.4;
  /// Rays closer to parallel than sin^2 of their angle <= this triangulate
  /// to no point.
  static constexpr double PARALLEL_SIN2 = 1e-12;

  /// No map, camera or extractor; waiting for a first keyframe.
  Initializer();
  /// Deletes the keypoint extractor.
  virtual ~Initializer();
  Initializer(const Initializer&) = delete;
  Initializer& operator=(const Initializer&) = delete;

  /// Makes the keypoint extractor; true.
  bool initialize();
  /// Borrow the map and the camera (pyramid layer 0, with distortion).
  void setMap(kvMap* map) { map_ = map; }
  void setCamera(DistortedCamera* camera) { camera_ = camera; }
  /// Waits for a new first keyframe.
  void reset() { firstKeyframeDone_ = false; }

  /// Feeds one frame: the first keyframe while none is in place, else the
  /// second-view attempt (START_OVER clears the map). True exactly when the
  /// map has just been initialised; false without map or camera.
  bool process(kvFrame* frame);
  /// Clears the map, gives the frame the identity pose, detects its
  /// corners (shown as display points) and adds it to the map as the first
  /// keyframe, without measurements. True when it had more than
  /// slam_featureless_threshold corners.
  bool processFirstKeyframe(kvFrame* frame);
  /// Follows the corners into the frame and, once they moved far enough,
  /// builds the second keyframe and the points: INITIALIZED, START_OVER or
  /// KEEP_FOLLOWING.
  int processSecondKeyframe(kvFrame* frame);
  /// Corners of the frame's layer 0 on a grid of slam_init_cell_width x
  /// slam_init_cell_height cells, each made a display point of the map
  /// (not added to its point list) and appended to out; their number.
  int extractKeypoints(kvFrame* frame, std::vector<kvPoint*>& out);
  /// Pyramidal optical flow of refPx from ref's layer 0 into cur's layer 0,
  /// starting at curPx (updated). Corners that are lost leave refPx, curPx
  /// and refF; curF and disparities are rebuilt for the kept ones. The
  /// number kept (0 without images).
  int trackKlt(kvFrame* ref, kvFrame* cur, std::vector<cv::Point2f>& refPx, std::vector<cv::Point2f>& curPx,
               std::vector<Eigen::Vector3d>& refF, std::vector<Eigen::Vector3d>& curF,
               std::vector<double>& disparities);
  /// Midpoint of the closest points of the rays a fCur and t + b R fRef, in
  /// the current camera frame; not finite (NaN) for parallel rays.
  Eigen::Vector3d triangulate(Eigen::Matrix3d& R, Eigen::Vector3d& t, Eigen::Vector3d& fCur, Eigen::Vector3d& fRef);
  /// Does nothing.
  void calcInitialPose(kvFrame* frame);
  /// The scale s = 1 / median z of the finite points (current camera
  /// frame); false when none is finite or the median is below
  /// MIN_MEDIAN_DEPTH (at or behind the camera).
  static bool sceneScale(const std::vector<Eigen::Vector3d>& X, double& s);

  bool isFirstKeyframeDone() const { return firstKeyframeDone_; }
  /// The pose of the current frame relative to the first keyframe, as
  /// solved by the last essential matrix (unit translation).
  const SE3d& getRelativePose() const { return relativePose_; }
  /// The correspondences of the last solved pair triangulated and scaled
  /// to map units, in the current camera frame, index-aligned with the
  /// bearings (non-finite where the rays were parallel).
  const std::vector<Eigen::Vector3d>& getScaledPoints() const { return scaledPoints_; }
  const std::vector<cv::Point2f>& getReferencePixels() const { return refPx_; }
  const std::vector<cv::Point2f>& getCurrentPixels() const { return curPx_; }
  const std::vector<double>& getDisparities() const { return disparities_; }

 private:
  /// Clears the map under its keyframe lock.
  void clearMap();
  /// Adds a keyframe to the map under its keyframe lock.
  void addKeyframe(kvFrame* keyframe);

  kvMap* map_ = nullptr;                                        ///< borrowed
  std::unique_ptr<KeypointHierarchicalGridExtractor> extractor_;  ///< made by initialize
  DistortedCamera* camera_ = nullptr;                           ///< borrowed
  bool firstKeyframeDone_ = false;
  std::vector<cv::Point2f> refPx_;          ///< corners in the first keyframe (layer-0 pixels)
  std::vector<cv::Point2f> curPx_;          ///< the same corners in the latest frame
  std::vector<Eigen::Vector3d> refF_;       ///< unit bearings of refPx_
  std::vector<Eigen::Vector3d> curF_;       ///< unit bearings of curPx_
  std::vector<double> disparities_;         ///< |refPx_ - curPx_| per corner
  SE3d relativePose_;                       ///< current from first keyframe
  std::vector<Eigen::Vector3d> scaledPoints_;  ///< see getScaledPoints
};

}  // namespace orvexAR
