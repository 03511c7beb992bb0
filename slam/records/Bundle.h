#pragma once
// Bundle: one bundle-adjustment problem over keyframes and map points: one
// camera per keyframe, one point per reconstructed map point, one
// observation per measurement that links the two, and the table from
// (point, camera) to that observation. The bundle solver
// (Optimizer::solveCameraPoseWithPoints) works on the copies held here; the
// mapping thread that owns the bundle copies the results back.
//
// Threading: a bundle belongs to one mapping thread. setData reads keyframe
// poses, measurements and point positions, so callers build it under their
// map's lock; the solve runs without it.

#include <Eigen/Core>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "foundation/geometry/SE3.h"

namespace orvexAR {

class Keyframe;
class Mappoint;

/// One camera of the problem.
class BundleCamera {
 public:
  /// The keyframe's world-to-camera pose.
  SE3 pose;
  /// The solver's updated pose (identity when built).
  SE3 trialPose;
  /// The camera's 6 x 6 block U of the normal matrix.
  Eigen::Matrix<float, 6, 6> cameraBlock = Eigen::Matrix<float, 6, 6>::Zero();
  /// The camera's part of the right-hand side.
  Eigen::Matrix<float, 6, 1> cameraRhs = Eigen::Matrix<float, 6, 1>::Zero();
  /// Held constant (the keyframe's fixed flag).
  bool fixed = false;
  /// 6 k for the k-th free camera in camera order, -1 for a fixed camera.
  int32_t systemIndex = -1;
};

/// One point of the problem.
class BundlePoint {
 public:
  /// Number of measurements of the point.
  int32_t observationCount = 0;
  /// The map point's world position when built.
  Eigen::Vector3f position = Eigen::Vector3f::Zero();
  /// The solver's updated position.
  Eigen::Vector3f trialPosition = Eigen::Vector3f::Zero();
  /// The point's 3 x 3 block V.
  Eigen::Matrix3f pointBlock = Eigen::Matrix3f::Zero();
  /// Inverse of the damped V.
  Eigen::Matrix3f pointBlockInverse = Eigen::Matrix3f::Zero();
  /// The point's part of the right-hand side.
  Eigen::Vector3f pointRhs = Eigen::Vector3f::Zero();
};

/// One observation: a point seen by a camera.
class BundleMea {
 public:
  int32_t pointIndex = 0;
  int32_t cameraIndex = 0;
  float squaredError = 0.0f;
  bool outlier = false;
  /// The point in the camera frame.
  Eigen::Vector3f cameraPoint = Eigen::Vector3f::Zero();
  Eigen::Vector2f projection = Eigen::Vector2f::Zero();
  /// The measured pixel (the keyframe measurement's u, v).
  Eigen::Vector2f observation = Eigen::Vector2f::Zero();
  Eigen::Vector2f residual = Eigen::Vector2f::Zero();
  Eigen::Matrix<float, 2, 6> cameraJacobian = Eigen::Matrix<float, 2, 6>::Zero();
  Eigen::Matrix<float, 2, 3> pointJacobian = Eigen::Matrix<float, 2, 3>::Zero();
  /// W = Jc^T Jp.
  Eigen::Matrix<float, 6, 3> crossBlock = Eigen::Matrix<float, 6, 3>::Zero();
  /// Y = W V*^-1.
  Eigen::Matrix<float, 6, 3> crossBlockScaled = Eigen::Matrix<float, 6, 3>::Zero();

  BundleMea() = default;
  BundleMea(int point, int camera, float u, float v)
      : pointIndex(point), cameraIndex(camera), observation(u, v) {}
};

class Bundle {
 public:
  /// Intrinsics of the measurements' image (the standard layer); 0 until
  /// setParameter.
  float fx = 0.0f;
  float fy = 0.0f;
  float cx = 0.0f;
  float cy = 0.0f;
  /// A step whose squared length is not above this ends a run.
  float minUpdate = 1e-6f;
  /// Cap of the squared robust cut-off, in squared pixels.
  float maxSigmaSq = 4.0f;
  /// Trial steps per run.
  int32_t maxIteration = 10;
  /// Cameras whose keyframe is not fixed.
  int32_t freeCameraCount = 0;
  /// Set by the solver when a step is accepted.
  bool accepted = false;
  /// Set by the mapper from `accepted` when its run ends; while set, the
  /// mapper waits for its synchronisation to apply the result. Written on
  /// the mapping thread and cleared by the synchronisation on the tracking
  /// thread: release stores, acquire loads.
  std::atomic<bool> resultPending{false};

  /// The keyframes of the problem, in the order given.
  std::vector<Keyframe*> keyframes;
  /// The reconstructed map points of the problem, in the order given.
  std::vector<Mappoint*> mappoints;
  /// Position of each map point in `mappoints`.
  std::map<Mappoint*, int32_t> pointIndex;
  /// Position of each keyframe in `keyframes`.
  std::map<Keyframe*, int32_t> keyframeIndex;
  /// One per map point, same order.
  std::vector<BundlePoint> points;
  /// One per keyframe, same order.
  std::vector<BundleCamera> cameras;
  /// One per linking measurement. A list, so the table's pointers stay put.
  std::list<BundleMea> measurements;
  /// measurementTable[point][camera]: that observation, or null.
  std::vector<std::vector<BundleMea*>> measurementTable;

  Bundle() = default;
  virtual ~Bundle() = default;
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  /// Stores the intrinsics.
  void setParameter(float fx, float fy, float cx, float cy);
  /// Builds the problem: one camera per keyframe (pose, fixed flag, system
  /// index), one point per map point with its `initialised` flag set, one
  /// observation per keyframe measurement whose own map point and frame are
  /// both in the problem. False when a null keyframe or map point is met
  /// (the problem is then partly built; clear it before the next use).
  bool setData(const std::vector<Keyframe*>& keyframes, const std::vector<Mappoint*>& points);
  /// Empties every list, map and table; free camera count 0, both flags
  /// false. Intrinsics, thresholds and the iteration limit stay.
  void clear();
};

}  // namespace orvexAR
