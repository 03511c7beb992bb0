#pragma once
// PatchMatcher: finds where the image patch of a reference measurement lies
// in another scanning frame. The 8 x 8 patch is warped by the affine
// approximation of the view change (A_cur_ref, from the reference point's
// depth), compared on the pyramid level of the new frame whose scale fits
// the warp best, and refined to sub-pixel accuracy by direct alignment:
// two-dimensional with an intensity offset for corners (align2D),
// one-dimensional along a direction for edgelets (align1D).
//
// Two searches: match finds a known point near a predicted pixel (the
// keyframe-to-frame matcher, the mapper's attaching of new points);
// matchEpipolar walks a depth seed's epipolar segment, scores each sample
// with the zero-mean SSD of PatchScore, aligns the best and triangulates the
// depth (the mapper's depth filter).
//
// Poses are world-to-camera; T_cur_ref := T_cur T_ref^-1. Pixels passed and
// returned are level-0 pixels unless a comment says otherwise. Every
// position is tested finite and inside the image before it becomes an
// integer, so bad input fails a search instead of reading out of bounds.
//
// Threading: each user owns one matcher; every call runs on the owner's
// thread. The members hold the results of the last call, which the owner
// reads.

#include "Tracker/UnifiedTracker/SE3d.h"

#include <Eigen/Core>

#include <cstdint>

namespace orvexAR {

class DistortedCamera;
class GrayImage;
class kvFrame;
class kvPoint;
struct kvMea;

/// Zero-mean sum of squared differences of 8 x 8 patches against one
/// reference patch, whose sums are computed once.
class PatchScore {
 public:
  static constexpr int HALF_PATCH = 4;
  static constexpr int PATCH_SIZE = 8;
  static constexpr int PATCH_AREA = PATCH_SIZE * PATCH_SIZE;
  /// Scores at or above this (2000 per pixel) are no match.
  static constexpr int THRESHOLD = 2000 * PATCH_AREA;

  /// The reference patch: 64 bytes, row after row; borrowed for the
  /// score's life.
  explicit PatchScore(const uint8_t* refPatch);
  /// sum(B^2) + sum(A^2) - 2 sum(AB) - (sum(B)^2 - 2 sum(A) sum(B) +
  /// sum(A)^2) / 64 of A the reference and B the 8 x 8 block at curPatch
  /// (rows `stride` bytes apart), in integers: sum(d^2) - (sum d)^2 / 64 of
  /// d = B - A, the last term truncated.
  int computeScore(const uint8_t* curPatch, int stride) const;

 private:
  const uint8_t* refPatch_;
  int sumA_ = 0;
  int sumA2_ = 0;
};

class PatchMatcher {
 public:
  static constexpr int HALF_PATCH = PatchScore::HALF_PATCH;
  static constexpr int PATCH_SIZE = PatchScore::PATCH_SIZE;
  /// The warp is computed for the patch with a one-pixel border.
  static constexpr int BORDER_HALF_PATCH = HALF_PATCH + 1;
  static constexpr int BORDER_PATCH_SIZE = 2 * BORDER_HALF_PATCH;
  /// Alignment iterations and the step below which it has converged.
  static constexpr int ALIGN_ITERATIONS = 10;
  static constexpr double ALIGN_MIN_UPDATE = 0.03;
  /// Levels above the standard layer that a search may go up.
  static constexpr int SEARCH_LEVELS_ABOVE_STANDARD = 2;
  /// An edgelet must agree with the epipolar direction at least this much
  /// (absolute cosine).
  static constexpr double EDGELET_EPIPOLAR_AGREEMENT = 0.7;
  /// Pixels (at the search level) between epipolar samples.
  static constexpr double EPIPOLAR_STEP = 0.7;
  /// A segment shorter than this (pixels at the search level) is aligned
  /// from its midpoint without a walk.
  static constexpr double SHORT_SEGMENT = 2.0;
  /// Depth (camera z) below which an end of the depth interval counts as
  /// behind the new camera.
  static constexpr double MIN_SEGMENT_DEPTH = 1e-6;
  /// Normal matrices of a triangulation with a smaller determinant are
  /// singular.
  static constexpr double MIN_TRIANGULATION_DETERMINANT = 1e-6;
  /// The line written when the affine warp cannot be inverted.
  static constexpr const char* NAN_WARP_MESSAGE = "Affine warp is NaN, probably camera has no translation";

  PatchMatcher() = default;
  virtual ~PatchMatcher() = default;

  /// Looks for `point` in cur near the predicted level-0 pixel px, from the
  /// observation that sees it from the direction closest to cur's (within
  /// 60 degrees). px is the refined pixel on exit (also on a failed
  /// alignment). False when no observation is close, its patch lies within
  /// 6 pixels of its level's border, the warp is singular, or the alignment
  /// fails.
  bool match(kvPoint* point, kvFrame* cur, Eigen::Vector2d& px);
  /// Searches mea (of ref) in cur along the epipolar segment of the depths
  /// dMin to dMax on mea's bearing, warping with dEstimate. On success the
  /// matched pixel is set and depth is the triangulated depth along mea's
  /// bearing in ref. False for a broken pose, an interval end behind cur's
  /// camera, an edgelet nearly parallel to the segment, a segment of more
  /// than the longest walk, no sample below the score threshold, a singular
  /// warp, a failed alignment or a singular triangulation.
  bool matchEpipolar(kvFrame* ref, kvFrame* cur, kvMea* mea, double dEstimate, double dMin, double dMax,
                     double& depth);
  /// The same with the relative pose given (a copy the caller took under
  /// the lock that guards the frames' poses); the frames' poses are not read.
  bool matchEpipolar(kvFrame* ref, kvFrame* cur, const SE3d& T_cur_ref, kvMea* mea, double dEstimate, double dMin,
                     double dMax, double& depth);

  /// A_cur_ref at pxRef (level 0) for the point at depthRef along fRef: the
  /// offsets (5, 0) and (0, 5) of pixels of level levelRef in the reference
  /// image, taken to the plane z = const through the point, as level-0 pixel
  /// offsets in the other image, over 5.
  static void getWarpMatrixAffine(const DistortedCamera* camRef, const DistortedCamera* camCur,
                                  const Eigen::Vector2d& pxRef, const Eigen::Vector3d& fRef, double depthRef,
                                  const SE3d& T_cur_ref, int levelRef, Eigen::Matrix2d& A);
  /// The pyramid level whose scale fits A: level := 0, D := det(A); while
  /// D > 3 and level < maxLevel: level += 1, D /= 4.
  static int getBestSearchLevel(const Eigen::Matrix2d& A, int maxLevel);
  /// Fills the (2 halfPatch)^2 patch with imgRef (the reference layer at
  /// levelRef) sampled through A^-1 around pxRef (level 0), one patch pixel
  /// per pixel of searchLevel in the other image; 0 for samples outside
  /// imgRef. When A^-1 is not finite, writes NAN_WARP_MESSAGE (untagged) to
  /// standard output, leaves the patch as it was and returns false.
  static bool warpAffine(const Eigen::Matrix2d& A, const GrayImage* imgRef, const Eigen::Vector2d& pxRef, int levelRef,
                         int searchLevel, int halfPatch, uint8_t* patch);
  /// Bilinear sample of img at (u, v) (float weights, rows a stride
  /// apart); positions whose 2 x 2 neighbourhood leaves the image are
  /// clamped to its last one, NaN reads pixel (0, 0).
  static float interpolateMat_8u(const GrayImage* img, float u, float v);
  /// Copies the inner 8 x 8 of the patch with border into the patch.
  void createPatchFromPatchWithBorder();

  /// Aligns the 8 x 8 patch (with its 10 x 10 border version for gradients)
  /// along the unit direction dir in img, from px (pixels of img), with an
  /// intensity offset. px is the last position on exit; true when a step
  /// fell below minUpdate within maxIter iterations. Fails when the patch
  /// leaves img (4 pixels of border), the position is not a number, the
  /// first search patch is darker than 10 or brighter than 245 on average,
  /// or a step raises the squared error (that step is undone).
  static bool align1D(const GrayImage* img, const Eigen::Vector2f& dir, const uint8_t* patchWithBorder,
                      const uint8_t* patch, int maxIter, Eigen::Vector2d& px, double minUpdate);
  /// The same in two dimensions (inverse compositional, position and
  /// intensity offset); writes the offset found into meanOffset. Fails
  /// like align1D (without the rising-error test) and when the iterations
  /// run out.
  bool align2D(const GrayImage* img, const uint8_t* patchWithBorder, const uint8_t* patch, int maxIter,
               Eigen::Vector2d& px, double minUpdate);
  /// Depth along fRef of the point seen along fRef in ref and fCur in cur
  /// (least squares of the two rays); false when the rays are nearly
  /// parallel (normal matrix determinant below 1e-6).
  static bool depthFromTriangulation(const SE3d& T_cur_ref, const Eigen::Vector3d& fRef, const Eigen::Vector3d& fCur,
                                     double& depth);

  /// The observation the last match looked from: the closest view, also
  /// when it was too far off; null when the point had none.
  kvMea* referenceMeasurement = nullptr;
  /// Pyramid level of the last search.
  int searchLevel = 0;
  /// Level-0 pixel found by the last matchEpipolar.
  Eigen::Vector2d matchedPixel = Eigen::Vector2d::Zero();
  /// Unit direction of the last edgelet match (pixels of the search level).
  Eigen::Vector2d edgeletDirection = Eigen::Vector2d::Zero();
  /// A_cur_ref of the last call.
  Eigen::Matrix2d affineWarp = Eigen::Matrix2d::Identity();
  /// Intensity offset that the last align2D added to the search patch to
  /// meet the reference patch (reference minus search brightness).
  float meanOffset = 0.0f;
  /// Warped reference patch, row after row.
  alignas(16) uint8_t patch[PATCH_SIZE * PATCH_SIZE] = {};
  /// The same warp with a one-pixel border.
  alignas(16) uint8_t patchWithBorder[BORDER_PATCH_SIZE * BORDER_PATCH_SIZE] = {};

 private:
  /// Warps the reference patch of `level` at pxRef of ref into both patch
  /// members; false for a singular warp or a missing layer.
  bool warpReferencePatch(const kvFrame* ref, const Eigen::Vector2d& pxRef, int level);
  /// Aligns the patch at pxs (pixels of cur's search-level layer) with the
  /// edgelet direction dir, or in two dimensions for a corner.
  bool alignAtSearchLevel(const kvFrame* cur, bool edgelet, const Eigen::Vector2d& dir, Eigen::Vector2d& pxs);
};

}  // namespace orvexAR
