#pragma once
// ModelEstimator: a homography from point correspondences between two
// images by random sampling.
//
// Both point sets are normalised (centroid to the origin, mean distance
// sqrt(2)); each sample of four correspondences gives an exact homography,
// which must pass a plausibility test (column norms of its upper-left block
// in [0.1, 4]) before its inliers are counted; the iteration bound adapts
// to the best inlier ratio; PROSAC optionally draws from a growing pool of
// the best-scored correspondences; the winner is refitted on its inliers
// (direct linear transform) until the inlier set stops growing. H maps the
// first image to the second: (x2, y2) ~ H (x1, y1, 1). estimatePose() turns
// a homography of the plane Z = 1 into a camera pose.
//
// Sampling draws from an engine the estimator owns, seeded by the caller
// (Configuration::Global::RANDOM_SEED by default), so runs replay exactly.
//
// Threading: no locks; one thread uses an estimator at a time.

#include <Eigen/Core>

#include <cstdint>
#include <random>
#include <vector>

#include "foundation/Configuration.h"
#include "foundation/geometry/SE3.h"

namespace orvexAR {

class ModelEstimator {
 public:
  /// Fewest correspondences, and fewest inliers of an accepted model.
  static constexpr int MIN_CORRESPONDENCES = 10;
  /// Size of the first PROSAC pool.
  static constexpr int PROSAC_START_RANGE = 10;
  /// Fewest inliers the refit solves with (two equations each, 9 unknowns).
  static constexpr int MIN_REFIT_INLIERS = 5;

  /// Identity model and pose, no correspondences; the sampler seeded with `seed`.
  explicit ModelEstimator(uint32_t seed = Configuration::Global::RANDOM_SEED);
  ~ModelEstimator() = default;

  /// Restarts the sampler's sequence.
  void setRandomSeed(uint32_t seed) { rng_.seed(seed); }

  /// Sizes the arrays for n correspondences, empties them, H = identity.
  void reset_correspondences(int n);
  /// Appends a correspondence (score 0); ignored once n are held.
  void add_correspondence(float x1, float y1, float x2, float y2);
  /// Appends a correspondence with its score (lower is better).
  void add_correspondence(float x1, float y1, float x2, float y2, float score);

  /// Final inlier count, or 0 when no acceptable homography was found
  /// (fewer than 10 correspondences leave H untouched; a refit that fails
  /// the plausibility test leaves that refit in H). threshold in pixels of
  /// the second image. Logs the iterations performed (RANSAC_INTER).
  int ransac(float threshold, int maxIterations, float confidence, bool prosac);

  Eigen::Matrix3f& getModel() { return H_; }
  const Eigen::Matrix3f& getModel() const { return H_; }
  int getInlierCount() const { return inlierCount_; }
  int getCorrCount() const { return corrCount_; }
  /// Inlier flags of the best model, one per correspondence.
  const std::vector<bool>& getInliers() const { return inliers_; }
  /// The same, writable (estimate_from_inliers refits on these flags).
  std::vector<bool>& getInliers() { return inliers_; }

  /// (u, v) = H (x, y, 1) dehomogenised.
  void transformPoint(float& u, float& v, float x, float y) const { transform_point(H_, x, y, u, v); }
  static void transform_point(const Eigen::Matrix3f& H, float x, float y, float& u, float& v);

  /// Pose of the camera from H, taken as mapping the plane Z = 1 of the
  /// reference camera to normalised image coordinates.
  void estimatePose();
  SE3& getPose() { return pose_; }
  const SE3& getPose() const { return pose_; }

  // Steps of ransac().
  /// Centres and scales both point sets; writes T1 and T2inv.
  void normalize();
  /// H <- (T2inv H) T1.
  void denormalize();
  /// Divides H by H(2, 2).
  void set_bottom_right_coefficient_to_one();
  /// Column norms of the upper-left 2 x 2 block both in [0.1, 4].
  bool nice_homography() const;
  /// order = 0 .. n - 1 by ascending score.
  void sort_correspondences();
  /// Four distinct positions in [0, k), mapped through the score order.
  void get_4_prosac_indices(int k, int& i0, int& i1, int& i2, int& i3);
  /// Four distinct indices in [0, n).
  void get_4_random_indices(int n, int& i0, int& i1, int& i2, int& i3);
  /// Exact homography of four normalised correspondences into H.
  void estimate(int i0, int i1, int i2, int i3);
  /// Flags of the correspondences H maps within threshold (flags grows to
  /// the correspondence count when shorter); their number.
  int compute_inliers(std::vector<bool>& flags, float threshold) const;
  /// Least-squares refit on the inlier flags; false with fewer than 5
  /// inliers or fewer flags than correspondences (H untouched), or when the
  /// refit is implausible.
  bool estimate_from_inliers();
  /// The homography (H(2, 2) = 1) mapping (0,0), (0,1), (1,1), (1,0) to
  /// p, q, r, s.
  static Eigen::Matrix3f homography_from_4pt(const float p[2], const float q[2], const float r[2], const float s[2]);
  /// H mapping A1, B1, C1, D1 onto A2, B2, C2, D2.
  static void homography_from_4corresp(const float A1[2], const float B1[2], const float C1[2], const float D1[2],
                                       const float A2[2], const float B2[2], const float C2[2], const float D2[2],
                                       Eigen::Matrix3f& H);

 private:
  Eigen::Matrix3f H_;
  Eigen::Matrix3f T1_;
  Eigen::Matrix3f T2inv_;
  SE3 pose_;
  int inlierCount_ = 0;
  std::vector<int32_t> order_;
  int corrCount_ = 0;
  int capacity_ = 0;
  std::vector<bool> inliers_;
  std::vector<bool> candidateInliers_;
  float s1_ = 1, s2_ = 1;
  std::vector<float> correspondences_;  ///< 4 per correspondence: x1, y1, x2, y2
  std::vector<float> normalized_;       ///< the same after normalize()
  std::vector<float> scores_;
  std::mt19937 rng_;
};

}  // namespace orvexAR
