#pragma once
// P3PModelEstimator: camera pose from 2-D to 3-D correspondences by random
// sampling of minimal three-point samples.
//
// A correspondence is a point (x, y) on the camera's unit image plane
// (intrinsics removed), the world point (X, Y, Z) seen there, and a score
// (lower is better; callers pass the descriptor match distance). Each
// sample is solved with Kneip's direct P3P parametrisation; the pose with
// the most correspondences reprojecting within the pixel threshold wins.
// With prosac, samples come from a pool of the best-scored correspondences
// that grows by one per iteration. A second minimal solver (Gao's
// complete-solution P3P with Horn's absolute orientation) is offered beside
// it. The pose is world to camera: X_cam = R X_world + t. The estimator does
// no refinement.
//
// Sampling draws from an engine the estimator owns, seeded by the caller
// (Configuration::Global::RANDOM_SEED by default), so runs replay exactly.
//
// Threading: no locks; one thread uses an estimator at a time.

#include <cstdint>
#include <random>
#include <vector>

#include "foundation/Configuration.h"
#include "foundation/geometry/SE3.h"

namespace orvexAR {

class P3PModelEstimator {
 public:
  /// Fewest correspondences ransac() works on.
  static constexpr int MIN_CORRESPONDENCES = 15;
  /// Size of the first PROSAC pool.
  static constexpr int PROSAC_START_RANGE = 10;
  /// Inlier count after which the remaining solutions of a sample are skipped.
  static constexpr int ENOUGH_INLIERS = 28;
  /// Floats stored per correspondence: x, y, X, Y, Z.
  static constexpr int FLOATS_PER_CORRESPONDENCE = 5;

  /// Identity pose, no correspondences, no buffers; the sampler seeded with `seed`.
  explicit P3PModelEstimator(uint32_t seed = Configuration::Global::RANDOM_SEED);
  virtual ~P3PModelEstimator() = default;

  /// Restarts the sampler's sequence.
  void setRandomSeed(uint32_t seed) { rng_.seed(seed); }

  /// Stores the intrinsics; only fx is used afterwards (the inlier threshold
  /// is converted from pixels by dividing by fx).
  void setCameraParameter(float fx, float fy, float cx, float cy);
  /// Empties the correspondences and sizes the buffers for n of them.
  void reset(int n);
  /// Appends one correspondence; ignored once capacity correspondences are held.
  void addCorrespondence(float x, float y, float X, float Y, float Z, float score);

  int getInlierCount() const { return inlierCount_; }
  /// Inlier flags of the best pose (255 = inlier), one per correspondence.
  const uint8_t* getInliers() const { return inlierFlags_.data(); }
  int getCorrCount() const { return corrCount_; }
  SE3& getPose() { return pose_; }
  const SE3& getPose() const { return pose_; }

  /// Inlier count of the best pose found within at most maxIterations
  /// samples (the bound shrinks adaptively to reach `confidence`); threshold
  /// in pixels. Below MIN_CORRESPONDENCES returns 0 and changes nothing; a
  /// run without any inlier keeps the previous pose.
  int ransac(float threshold, int maxIterations, float confidence, bool prosac);

  /// order = 0 .. corrCount - 1 sorted by ascending score.
  void sortCorrespondences();
  /// Three distinct indices in [0, range); with prosac and more than
  /// MIN_CORRESPONDENCES correspondences, mapped through the score order.
  void get3RandomIndices(int& i0, int& i1, int& i2, int range, bool prosac);

  /// Kneip's P3P on three correspondences (5 floats each): fills four
  /// world-to-camera rotations (row-major) and translations and returns 4,
  /// or 0 for (nearly) collinear world points. A root outside [-1, 1]
  /// gives a pose of non-numbers, which scores no inliers.
  int estimateByKneip(float rotations[4][9], float translations[4][3], const float* c0, const float* c1,
                      const float* c2) const;
  /// Scores one pose (row-major R, t): fills the work flags and returns the
  /// number of correspondences whose reprojection lies strictly within
  /// threshold pixels. The sign of the depth is not tested.
  int calculateInliers(const float rotation[9], const float translation[3], float threshold);

  /// Gao's complete-solution P3P on three correspondences: up to four
  /// world-to-camera poses (row-major R, t); returns their number.
  int estimateByGao(float rotations[4][9], float translations[4][3], const float* c0, const float* c1,
                    const float* c2) const;
  /// Distances along the three bearings from the world distances
  /// (d23, d13, d12) and the bearing cosines (c23, c13, c12); up to four
  /// triples, their number returned.
  static int estimateLengths(float lengths[4][3], const float distances[3], const float cosines[3]);
  /// Absolute orientation (Horn, unit quaternions): R, t with
  /// cam_i = R world_i + t for the three point pairs. False when the
  /// eigen-decomposition fails.
  static bool align(const float cam[3][3], const float world[3][3], float R[9], float t[3]);
  /// Cyclic Jacobi eigen-decomposition of the symmetric row-major 4 x 4
  /// matrix A (destroyed): eigenvalues D, eigenvectors in the columns of
  /// the row-major U. False when 50 sweeps do not converge.
  static bool calculateJacobi4x4(float A[16], float D[4], float U[16]);

  /// Real parts of the four roots of a x^4 + b x^3 + c x^2 + d x + e by
  /// Ferrari's method with complex intermediates.
  static void solveQuartic(double a, double b, double c, double d, double e, double roots[4]);

 private:
  SE3 pose_;
  int inlierCount_ = 0;
  int corrCount_ = 0;
  int capacity_ = 0;
  std::vector<int32_t> order_;
  float fx_ = 0, fy_ = 0, cx_ = 0, cy_ = 0;
  float invFx_ = 0, invFy_ = 0, cxOverFx_ = 0, cyOverFy_ = 0;
  std::vector<float> correspondences_;  ///< capacity x 5
  std::vector<float> scores_;
  std::vector<uint8_t> inlierFlags_;
  std::vector<uint8_t> workFlags_;
  std::mt19937 rng_;
};

}  // namespace orvexAR
