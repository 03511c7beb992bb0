#pragma once
// MathUtil: small numeric helpers shared by the geometry, tracking and
// mapping code. All members are static; the class holds no state.
//
// Threading: the functions are pure and may run on any thread; the two
// constants are read everywhere and written by nobody.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <vector>

namespace orvexAR {

class SE3;

class MathUtil {
 public:
  MathUtil() = default;
  virtual ~MathUtil() = default;

  /// Degeneracy threshold (near-zero rotations, triangulation determinant).
  static inline float float_epsilon = 1e-6f;
  /// Start value of bound searches that have no bound yet.
  static inline float float_max = 99999.0f;

  /// int(x + 0.5), truncating toward zero (2.5 -> 3, -0.7 -> 0, -1.5 -> -1).
  /// Values beyond the int range saturate; NaN gives 0.
  static int round(float x);
  /// int(x), truncating toward zero; saturating, NaN gives 0.
  static int roundOff(float x);
  /// Degrees to radians: x / 180 * 3.1415927.
  static float deg2rad(float x);
  /// Radians to degrees: x / 3.1415927 * 180.
  static float rad2deg(float x);

  /// Largest absolute row sum.
  static float normInf(const Eigen::Matrix3f& m);
  /// Matrix exponential by its power series, summed until a term no longer
  /// changes the float sum. Meant for matrices of small norm.
  static Eigen::Matrix3f exp(const Eigen::Matrix3f& A);
  /// Matrix exponential by scaling (to a norm of at most 1), the power
  /// series and repeated squaring.
  static Eigen::Matrix3f exp2(const Eigen::Matrix3f& A);

  /// Area of the polygon through the vertices' x and y, as a fan of
  /// absolute triangle areas from the first vertex (exact for convex
  /// polygons in either orientation); 0 for fewer than three vertices.
  static float calculatePolygonArea(const std::vector<Eigen::Vector3f>& points);

  /// Depth along fRef of the point seen along fRef in a reference frame and
  /// fCur in a current frame; T maps reference to current coordinates.
  /// Least squares over both ray depths in double precision. False (depth
  /// untouched) when the rays are parallel (determinant < float_epsilon).
  static bool calculateDepthFromTriangulation(const SE3& T, const Eigen::Vector3f& fRef,
                                              const Eigen::Vector3f& fCur, float& depth);
  /// Depth uncertainty of a point at depth z along bearing f when the
  /// bearing is off by pixelErrorAngle (radians); T maps the reference to
  /// the current frame. Always within [0, 100]; 100 for a degenerate setup.
  static float calculateTriangularUncertainty(const SE3& T, const Eigen::Vector3f& f, float z,
                                              float pixelErrorAngle);
  /// Normal density exp(-(x - mean)^2 / (2 sigma^2)) / (sigma sqrt(2 pi)).
  static float calculateNormalDistributionPdf(float x, float mean, float sigma);

  /// Plane (a, b, c, d) through three homogeneous points (x, y, z, 1): its
  /// dot product with each point is zero. Not normalised.
  static Eigen::Vector4f plane(const Eigen::Vector4f& p1, const Eigen::Vector4f& p2,
                               const Eigen::Vector4f& p3);
  /// Least-squares plane of the rows of P (each a homogeneous point
  /// (x, y, z, 1); four columns, at least four rows): the right singular
  /// vector of the smallest singular value, unit length.
  static Eigen::Vector4f plane(const Eigen::MatrixXf& P);

  /// Element-wise casts, (destination, source).
  static void convertMatrix3fToMatrix3d(Eigen::Matrix3d& dst, const Eigen::Matrix3f& src);
  static void convertMatrix3dToMatrix3f(Eigen::Matrix3f& dst, const Eigen::Matrix3d& src);
  static void convertVector3fToVector3d(Eigen::Vector3d& dst, const Eigen::Vector3f& src);
  static void convertVector3dToVector3f(Eigen::Vector3f& dst, const Eigen::Vector3d& src);
  /// Copies the coefficients x, y, z, w.
  static void convertQuaternion3fToQuaternion3d(Eigen::Quaterniond& dst, const Eigen::Quaternionf& src);
  static void convertQuaternion3dToQuaternion3f(Eigen::Quaternionf& dst, const Eigen::Quaterniond& src);
  /// Copy as many elements as dst already has (never resizing it, never
  /// reading past the end of src).
  static void convertVectorXfToVectorXd(Eigen::VectorXd& dst, const Eigen::VectorXf& src);
  static void convertVectorXdToVectorXf(Eigen::VectorXf& dst, const Eigen::VectorXd& src);

  /// Largest |v_i|; -1 for an empty vector.
  static float maxNorm(const Eigen::VectorXf& v);
  static double maxNormd(const Eigen::VectorXd& v);

  /// The element at index floor(n / 2) of the sorted list (the upper middle
  /// value for an even count, no averaging); 0 for an empty list. Reorders
  /// the list (partial selection).
  static float getMedian(std::vector<float>& values);
  static double getMediand(std::vector<double>& values);
};

}  // namespace orvexAR
