#pragma once
// F2FMatcher: the first pose estimate of a new scanning frame. It aligns the
// new frame photometrically to the previous one, using the previous frame's
// measurements that have a map point: 4 x 4 patches around them are compared
// with the new image under the relative pose T = T_cur T_ref^-1, and T is
// refined by Gauss-Newton with Tukey weights on pyramid levels 4, 3 and 2
// (coarsest first; a pyramid without level 4 starts at its top layer).
//
// Inverse-compositional form: the reference intensities and their
// derivatives with respect to the pose (cached per level) are computed once
// per level, each iteration only samples the new image; a step x is applied
// as T exp(-x) (SE3d::rightUpdate) and undone when it raises the mean
// weighted squared residual.
//
// A reference measurement is addressed by its index in the reference
// frame's measurement list (every measurement counts, also those without a
// point). The caches hold CACHE_MEASUREMENTS measurements from construction
// and grow to a larger reference frame's count; they never shrink, so
// steady tracking allocates nothing.
//
// Threading: one owner thread (the tracker's). process writes only the new
// frame's pose and the matcher's own buffers; it holds the reference frame's
// measurement lock while it reads the measurement list.

#include "Tracker/UnifiedTracker/SE3d.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace orvexAR {

class GrayImage;
class kvFrame;
struct BilinearWeights;

class F2FMatcher {
 public:
  /// Reference measurements the caches hold from construction.
  static constexpr int CACHE_MEASUREMENTS = 500;
  /// Pixels of one patch (4 x 4).
  static constexpr int PATCH_AREA = 16;
  /// Finest and coarsest level of the alignment.
  static constexpr int FINEST_LEVEL = 2;
  static constexpr int COARSEST_LEVEL = 4;
  /// Gauss-Newton iterations per level.
  static constexpr int MAX_ITERATIONS = 10;
  /// A level ends when no element of the increment exceeds this.
  static constexpr double MIN_INCREMENT = 1e-6;
  /// A patch centre must lie this many pixels inside the level image.
  static constexpr float PATCH_BORDER = 3.0f;

  /// Allocates the caches for CACHE_MEASUREMENTS measurements.
  F2FMatcher();
  virtual ~F2FMatcher() = default;
  F2FMatcher(const F2FMatcher&) = delete;
  F2FMatcher& operator=(const F2FMatcher&) = delete;

  /// Aligns cur to ref, starting from both frames' poses, and writes cur's
  /// pose (world-to-camera) := T ref's pose. False, cur untouched, when ref
  /// has no measurements or either frame's pose is broken (the tracker counts
  /// the frame as lost). Levels without a visible patch, failed solves and
  /// rising steps keep the estimate they have: the result is still true.
  /// Adds the iterations of all levels to the statistic F2F_ITER.
  bool process(kvFrame* ref, kvFrame* cur);

  /// Fills the visibility flags and both caches of ref's measurements for
  /// `level` (growing the caches to ref's measurement count when needed),
  /// with each point put at its distance from ref's centre along the
  /// measured bearing. Nothing is visible for a level ref lacks or a broken
  /// ref pose.
  void prepareFrameToFrame(kvFrame* ref, int level);
  /// Robust residual scale at T: 1.48 x the median of |cur - ref| over the
  /// patches of the visible measurements that fall inside cur's level image;
  /// 1.0 when none does (or the median is 0, which would make every weight
  /// undefined). 0 for a null ref.
  float guessRobustStatisticsParameter(SE3d& T, kvFrame* ref, kvFrame* cur, int level);
  /// Linearises at T: fills H and Jres and returns the mean weighted squared
  /// residual; NaN when no patch fell inside cur's level image (residual
  /// count 0).
  double doFrameToFrameOneStep(SE3d& T, kvFrame* ref, kvFrame* cur, int level);

  /// Residual scale of the last guessRobustStatisticsParameter.
  float robustScale() const { return robustScale_; }
  /// Residuals and patches of the last linearisation.
  int residualCount() const { return residualCount_; }
  int featuresInView() const { return featuresInView_; }
  /// The last increment solved for.
  const Vector6d& lastIncrement() const { return x_; }
  /// Iterations (linearisations) of the last process, all levels.
  int lastIterationCount() const { return lastIterations_; }
  /// Measurements the caches hold now.
  int cacheCapacity() const { return capacity_; }

 private:
  /// Grows the caches (never shrinks them) to hold n measurements.
  void reserveMeasurements(int n);
  /// Clears the visibility flags of n measurements (a visible measurement's
  /// caches are written in full before they are read) and drops the
  /// sampled residuals.
  void resetLevel(int n);
  /// Linearises at T like doFrameToFrameOneStep; with cachedResiduals, and
  /// residuals sampled by the last guessRobustStatisticsParameter (at this
  /// T: the caller's promise), takes those instead of sampling cur again.
  /// Either way the sampled residuals are dropped.
  double linearise(SE3d& T, kvFrame* ref, kvFrame* cur, int level, bool cachedResiduals);
  /// res := the patch at origin (rows `stride` apart) sampled with w, minus
  /// the reference patch.
  static void patchResiduals(const uint8_t* origin, int stride, const BilinearWeights& w, const float* patch,
                             float* res);
  /// Corner and weights of measurement i's patch in `image` (cur's level
  /// image) under T = (R, t); false when it falls outside.
  bool projectPatch(int i, const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const kvFrame& cur, float scale,
                    const GrayImage& image, const uint8_t*& origin, BilinearWeights& weights) const;
  /// Runs Gauss-Newton on one level; returns its iterations.
  int alignLevel(SE3d& T, kvFrame* ref, kvFrame* cur, int level);

  int capacity_ = 0;                      ///< measurements both caches hold
  std::vector<float> refPatch_;           ///< capacity x 16 reference intensities
  std::vector<double> jacobian_;          ///< capacity x 16 x 6 pose derivatives
  std::vector<bool> visible_;             ///< per measurement: patch inside ref's level image
  std::vector<Eigen::Vector3d> refPoints_;  ///< per measurement: point in ref's camera
  int measurementCount_ = 0;              ///< measurements of the prepared level
  std::vector<float> scaleSamples_;       ///< residual magnitudes of the scale estimate
  std::vector<float> residuals_;          ///< capacity x 16 residuals sampled by the scale estimate
  std::vector<bool> inView_;              ///< per measurement: its residuals were sampled
  bool residualsCached_ = false;          ///< residuals_ hold the last scale estimate's samples
  float robustScale_ = 1.0f;
  int residualCount_ = 0;
  int featuresInView_ = 0;
  int lastIterations_ = 0;
  Eigen::Matrix<double, 6, 6> H_ = Eigen::Matrix<double, 6, 6>::Zero();  ///< normal matrix
  Vector6d Jres_ = Vector6d::Zero();                                     ///< right-hand side
  Vector6d x_ = Vector6d::Zero();                                        ///< last increment
};

}  // namespace orvexAR
