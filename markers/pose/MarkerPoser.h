#pragma once
// Marker poser. It estimates the pose of square markers from their image
// corners and located cell apexes by orthogonal iteration (an iterated
// absolute-orientation kernel over the lines of sight), testing the mirrored
// solution a planar target admits. It also draws the image of a square
// marker from its identifier, trains a planar image-target map of that
// drawing for a marker record, and resamples a quadrilateral of a camera
// image into a square.
//
// Poses are marker-to-camera, [R t; 0 0 0 1] column by column in the
// marker's `pose`, in model units (the black square 40 wide, y up, z = 0):
// X_cam = R X_model + t, R proper, t_z >= 0.
//
// The drawing (200 x 200 canvas, white): the 180 x 180 black square at
// (10, 10); for identifiers 0 .. 4095 a white inner field with black discs
// and white wedge mouths, for 4096 .. 8191 white discs with black mouths on
// the black square. Nine discs of radius 18 at 45, 90 and 135 (square
// coordinates); cells 0 .. 5 carry the six base-4 digits as mouths, cells
// 6 and 8 the check mouths of digits 0 and 2, cell 7 a plain disc.
//
// Threading: not safe against concurrent use (the trainer is shared by
// every call); each user drives its own poser from the tracking thread.

#include <Eigen/Core>

#include <memory>
#include <vector>

#include "foundation/mesh/Delaunay.h"  // Point2f

namespace orvexAR {

class GrayImage;
class ImageTrainer;
class Marker;

/// Axis and angle of a rotation: the unit axis, three floats nobody reads,
/// the angle in radians.
struct RT {
  float x = 0, y = 0, z = 1;      ///< unit rotation axis
  float unused[3] = {0, 0, 0};    ///< not read
  float angle = 0;                ///< radians
};

class MarkerPoser {
 public:
  /// Model points of one estimate (one column each): the four corners and up
  /// to nine cell apexes.
  using PointSet = Eigen::Matrix<float, 3, Eigen::Dynamic, Eigen::ColMajor, 3, 13>;
  /// The four corners alone.
  using CornerSet = Eigen::Matrix<float, 3, 4>;

  /// Limits of the orthogonal iteration: kernel steps per candidate, the
  /// relative residual change below which it has converged, the residual
  /// below which it stops, the residual from which a tracked marker tries
  /// the mirrored solution, and the residual ratio that solution must beat.
  static constexpr int32_t MAX_KERNEL_STEPS = 300;
  static constexpr float CONVERGED_CHANGE = 1e-4f;
  static constexpr float NEGLIGIBLE_RESIDUAL = 1e-7f;
  static constexpr float MIRROR_TRY_RESIDUAL = 0.1f;
  static constexpr float MIRROR_RESIDUAL_RATIO = 0.5f;
  /// Camera of a 320 x 240 image until setIntrinsic.
  static constexpr float DEFAULT_FOCAL = 320.0f, DEFAULT_CX = 160.0f, DEFAULT_CY = 120.0f;

  /// Side of a marker drawing, and of the image its map is trained from.
  static constexpr int32_t MARKER_IMAGE_SIZE = 200;
  static constexpr int32_t MAP_IMAGE_SIZE = 640;
  /// Identifiers of the square-marker family.
  static constexpr int32_t MAX_MARKER_ID = 8191;

  /// Creates the trainer.
  MarkerPoser();
  ~MarkerPoser();
  MarkerPoser(const MarkerPoser&) = delete;
  MarkerPoser& operator=(const MarkerPoser&) = delete;

  /// Camera matrix [f 0 cx; 0 f cy; 0 0 1] and its inverse; not validated.
  void setIntrinsic(float f, float cx, float cy);
  const Eigen::Matrix3f& getIntrinsic() const { return m_intrinsic; }

  /// Pose pass over `markers` in order: invisible markers are skipped; a
  /// marker needing an initial pose gets one (then needsInitialPose false,
  /// poseRenewed true); a tracked one whose trackingScore is not below the
  /// score threshold (0) is refined from its pose. With `makeMaps` every
  /// marker posed here also gets its planar map. A pose that comes out
  /// non-finite is not written: the marker is made invisible and needs an
  /// initial pose again. Timed as RECOGNITION_ESTIMATE_POSE. Returns true.
  bool estimatePose(std::vector<std::shared_ptr<Marker>>& markers, bool makeMaps);
  /// The same pass for one marker.
  bool estimatePose(std::shared_ptr<Marker> marker, bool makeMaps);

  /// Initial pose from the corners and located cells alone, both planar
  /// solutions tried. Returns true.
  bool calcInitPoseNPoints(std::shared_ptr<Marker>& marker);
  /// Pose refined from the marker's stored pose; the mirrored solution is
  /// tried only when the refined residual is at least 0.1 and replaces it
  /// only at less than half its residual. Returns true.
  bool calcContinuousPoseNPoints(std::shared_ptr<Marker>& marker);
  /// One kernel step: the camera-frame estimates `Q` are projected onto
  /// their lines of sight (projectors `F`), R is the absolute orientation
  /// of the model points `P` to them and t the best translation for it
  /// (`G` = (I - mean F)^-1 / n); `Qout` = R P + t and `err` the mean
  /// squared distance of Qout from the lines of sight (model units^2).
  void ABSKernelNPoints(Eigen::Matrix3f& R, Eigen::Vector3f& t, PointSet& Qout, float& err, const PointSet& P,
                        const PointSet& Q, const std::vector<Eigen::Matrix3f>& F, const Eigen::Matrix3f& G) const;
  /// Rotation of an axis and angle (Rodrigues' formula).
  void raa2Rm(Eigen::Matrix3f& R, RT rt) const;

  /// The same estimates and kernel over the four corners alone.
  bool calcInitPose(std::shared_ptr<Marker>& marker);
  bool calcContinuousPose(std::shared_ptr<Marker>& marker);
  void ABSKernel(Eigen::Matrix3f& R, Eigen::Vector3f& t, CornerSet& Qout, float& err, const CornerSet& P,
                 const CornerSet& Q, const std::vector<Eigen::Matrix3f>& F, const Eigen::Matrix3f& G) const;

  /// Draws marker `id` into `image`, which must be 200 x 200; false, with
  /// nothing written, for another size, a null image or an id outside
  /// 0 .. 8191.
  bool generateRectifyMarkerFromID(GrayImage* image, int id);
  /// Draws the marker's identifier, enlarges the drawing to 640 x 640 (pixel
  /// area) and trains a planar map of it; on success the map replaces the
  /// marker's previous one. Returns the trainer's result (false for null).
  bool generate2DMap(std::shared_ptr<Marker> marker);
  /// Resamples the quadrilateral corners[0..3] of `src` into the whole of
  /// `dst` (bilinear, reads clamped to src, so edge pixels repeat); false,
  /// dst untouched, with fewer than four corners, a corner outside src or
  /// not finite ("roi fail"), or a null or empty image.
  bool generateRectifyMarkerFromImage(GrayImage* dst, GrayImage* src, std::vector<Point2f> corners);

 private:
  /// The pass's work on one marker.
  void poseOne(const std::shared_ptr<Marker>& marker, bool makeMaps);

  std::unique_ptr<ImageTrainer> m_trainer;  ///< trains the marker maps
  float m_scoreThreshold = 0.0f;            ///< tracked markers scoring below it keep their pose
  Eigen::Matrix3f m_intrinsic;              ///< [f 0 cx; 0 f cy; 0 0 1]
  Eigen::Matrix3f m_intrinsicInverse;       ///< its inverse
};

}  // namespace orvexAR
