// The marker mode's calibration-board step: the mean board pose of the
// board markers seen in a frame, and the tracking area it looks at.

#include <Eigen/Dense>

#include <cmath>
#include <cstdlib>

#include "markers/CalibrationData.h"
#include "markers/MarkerLogic.h"
#include "markers/TrackingAreaFigure.h"
#include "runtime/gl_helper/Mat4.h"

namespace orvexAR {

namespace {

/// isRotationMatrix's bound on the summed absolute elements of R^T R - I.
constexpr float kRotationTolerance = 1e-4f;
/// Below it a cross product or a denominator counts as zero.
constexpr float kHitEpsilon = 1e-6f;
/// cos 30 degrees: a face counts only when the ray is that close to facing it.
constexpr float kFacingCosine = 0.8660254f;
/// rotationMatrixToEulerAngles's bound on sy below which R is singular.
constexpr float kEulerSingular = 1e-6f;

/// The board pose of one trackable, false for a marker outside the board:
/// the marker pose times the translation by minus the marker's board centre.
bool boardPose(const Trackable& trackable, Eigen::Matrix4f& board) {
  // The id text is parsed as a decimal number, and the range check must come before the table
  // access, since positions is indexed without one of its own.
  const long id = std::strtol(trackable.getId(), nullptr, 10);
  if (id < 0 || id >= CalibrationData::MARKER_COUNT) return false;
  const auto& centre = CalibrationData::getInstance().positions[static_cast<size_t>(id)];
  // A board point p has the marker coordinates p - centre, so shifting first and applying the
  // marker pose second maps board to camera. With a centre of (2, 1), board point (2, 1, 0)
  // becomes the marker's origin. z stays untouched because the centre has only x and y.
  Eigen::Matrix4f shift = Eigen::Matrix4f::Identity();
  shift(0, 3) = -centre[0];
  shift(1, 3) = -centre[1];
  board = Eigen::Map<const Eigen::Matrix4f>(trackable.getPose()) * shift;
  return true;
}

/// The list emptied and given the one "calibration" trackable, a copy of
/// its former first element.
void publishMean(std::vector<Trackable>& list, const Eigen::Matrix4f& mean) {
  // The copy must be taken before clear() destroys the element, and the list must not be empty.
  // The first element may be a marker that took no part in the mean; only the fields not
  // overwritten below come from it.
  Trackable calibration = list.front();
  calibration.setId("-1");
  calibration.setName("calibration");
  calibration.setSize(1.0f, 1.0f);
  calibration.setPose(mean.data());
  list.clear();
  list.push_back(calibration);
}

// Right-handed rotation about axis 0, 1 or 2. The cyclic choice of a and b gives the signs: axis 1
// has a = 2 and b = 0, which puts -s at (2, 0) and s at (0, 2).
gl_helper::Mat4 rotationAbout(int axis, float angle) {
  gl_helper::Mat4 m;
  const float c = std::cos(angle), s = std::sin(angle);
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  m.at(a, a) = c;
  m.at(a, b) = -s;
  m.at(b, a) = s;
  m.at(b, b) = c;
  return m;
}

}  // namespace

bool MarkerLogic::isRotationMatrix(const Eigen::Matrix3f& R) {
  // The bound is tight: a uniform scale of 1.001 leaves 0.002 on each diagonal element, sums to
  // 0.006 and fails. A NaN element fails too, since the comparison is then false.
  return (R.transpose() * R - Eigen::Matrix3f::Identity()).cwiseAbs().sum() < kRotationTolerance;
}

bool MarkerLogic::rotationMatrixToQuaternion(const Eigen::Matrix4f& pose, Eigen::Quaternionf& q) {
  const Eigen::Matrix3f R = pose.topLeftCorner<3, 3>();
  if (!isRotationMatrix(R)) return false;
  // The tolerance admits a little drift, so the quaternion is brought back to unit length before
  // slerp uses it.
  q = Eigen::Quaternionf(R).normalized();
  return true;
}

bool MarkerLogic::rotationMatrixToEulerAngles(const Eigen::Matrix4f& pose, Eigen::Vector3f& e) {
  const Eigen::Matrix3f R = pose.topLeftCorner<3, 3>();
  if (!isRotationMatrix(R)) return false;
  // For R = Rz Ry Rx this is |cos y|, the common factor of the elements that yield x and z.
  const float sy = std::sqrt(R(0, 0) * R(0, 0) + R(1, 0) * R(1, 0));
  if (sy > kEulerSingular) {
    e = Eigen::Vector3f(-std::atan2(R(2, 1), R(2, 2)), -std::atan2(-R(2, 0), sy), -std::atan2(R(1, 0), R(0, 0)));
  } else {
    // At y = +-90 degrees x and z turn about the same axis and only their combination can be
    // recovered, so z is set to 0 and x takes the whole turn.
    e = Eigen::Vector3f(-std::atan2(-R(1, 2), R(1, 1)), -std::atan2(-R(2, 0), sy), 0.0f);
  }
  return true;
}

void MarkerLogic::calculatingMeanPoseUseQuaternion(std::vector<Trackable>& list) {
  if (list.empty()) return;
  Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
  Eigen::Vector3f translationSum = Eigen::Vector3f::Zero();
  int j = 0;
  for (const Trackable& trackable : list) {
    Eigen::Matrix4f board;
    Eigen::Quaternionf qBoard;
    if (!boardPose(trackable, board) || !rotationMatrixToQuaternion(board, qBoard)) continue;
    if (j == 0) q = qBoard;
    // The weight 1 / (j + 1) makes each accepted rotation count equally. Turns of 0, 10 and 20
    // degrees about one axis give 0, then 5, then 5 + 15 / 3 = 10. Eigen's slerp takes the shorter
    // arc, so q and -q act as the same rotation. With differing axes the result depends slightly
    // on the list order.
    q = q.slerp(1.0f / static_cast<float>(j + 1), qBoard);
    translationSum += board.topRightCorner<3, 1>();
    ++j;
  }
  if (j == 0) {
    list.clear();
    return;
  }
  Eigen::Matrix4f mean = Eigen::Matrix4f::Identity();
  mean.topLeftCorner<3, 3>() = q.toRotationMatrix();
  mean.topRightCorner<3, 1>() = translationSum / static_cast<float>(j);
  publishMean(list, mean);
}

void MarkerLogic::calculatingMeanPoseUseEuler(std::vector<Trackable>& list) {
  if (list.empty()) return;
  Eigen::Vector3f angleSum = Eigen::Vector3f::Zero(), translationSum = Eigen::Vector3f::Zero();
  int count = 0;
  for (const Trackable& trackable : list) {
    Eigen::Matrix4f board;
    Eigen::Vector3f e;
    if (!boardPose(trackable, board) || !rotationMatrixToEulerAngles(board, e)) continue;
    angleSum += e;
    translationSum += board.topRightCorner<3, 1>();
    ++count;
  }
  if (count == 0) {
    list.clear();
    return;
  }
  const Eigen::Vector3f a = angleSum / static_cast<float>(count);
  // The angles were stored negated, so negating their mean restores the sign. The factors must
  // keep the order z, y, x that rotationMatrixToEulerAngles assumes.
  gl_helper::Mat4 rotation = rotationAbout(2, -a.z()) * rotationAbout(1, -a.y());
  rotation = rotation * rotationAbout(0, -a.x());
  Eigen::Matrix4f mean = Eigen::Map<const Eigen::Matrix4f>(rotation.data());
  mean.topRightCorner<3, 1>() = translationSum / static_cast<float>(count);
  publishMean(list, mean);
}

int MarkerLogic::hitTest(Eigen::Vector3f& hit, const std::vector<Eigen::Vector3f>& ray,
                         const std::vector<Eigen::Vector3f>& triangle) {
  if (ray.size() < 2 || triangle.size() < 3) return -1;
  const Eigen::Vector3f u = triangle[1] - triangle[0], v = triangle[2] - triangle[0];
  const Eigen::Vector3f n = u.cross(v);
  const float length = n.norm();
  if (length < kHitEpsilon) return -1;
  const Eigen::Vector3f d = ray[1] - ray[0];
  // This is a cosine only if d has unit length, which the caller has to ensure. The sign matters
  // as well: a triangle whose winding turns its normal along the ray gives 0.
  if (-(n / length).dot(d) < kFacingCosine) return 0;
  const float b = n.dot(d), a = n.dot(ray[0] - triangle[0]);
  if (std::fabs(b) < kHitEpsilon) return a == 0.0f ? 2 : 0;
  // Solves n . (ray[0] + r d - triangle[0]) = 0. Negative r lies behind the start; r above 1 is
  // accepted, so ray[1] gives a direction and not an end.
  const float r = -a / b;
  if (r < 0.0f) return 0;
  // Written before the inside tests, so the point means a hit only when 1 is returned.
  hit = ray[0] + r * d;
  const Eigen::Vector3f w = hit - triangle[0];
  const float uu = u.dot(u), uv = u.dot(v), vv = v.dot(v), wu = w.dot(u), wv = w.dot(v);
  // Solves w = s u + t v, inside when s, t >= 0 and s + t <= 1. With u = (2, 0, 0), v = (0, 2, 0),
  // w = (0.5, 1, 0): D = -16, s = 0.25, t = 0.5, a hit. D is minus the squared length of n, so the
  // degenerate check above keeps it from zero.
  const float D = uv * uv - uu * vv;
  const float s = (uv * wv - vv * wu) / D;
  if (s < 0.0f || s > 1.0f) return 0;
  const float t = (uv * wu - uu * wv) / D;
  if (t < 0.0f || s + t > 1.0f) return 0;
  return 1;
}

void MarkerLogic::calculatingTrackingArea(const Eigen::Matrix4f& pose) {
  std::vector<Eigen::Vector3f> vertices;
  vertices.reserve(TrackingAreaFigure::VERTEX_COUNT);
  for (const auto& v : TrackingAreaFigure::vertices())
    vertices.emplace_back(Eigen::Vector3f(v[0], v[1], v[2]) * m_trackingAreaScale);
  // Cleared before the search, so a ray that meets no face leaves the set empty instead of keeping
  // the previous frame's area.
  m_trackingAreas.clear();
  const Eigen::Matrix3d R = pose.topLeftCorner<3, 3>().cast<double>();
  const Eigen::Vector3d t = pose.topRightCorner<3, 1>().cast<double>();
  // The camera centre and its viewing axis in board coordinates. With R the identity and t = (0,
  // 0, 5) the ray runs from (0, 0, -5) to (0, 0, -4). Row 2 of a rotation has unit length, as
  // hitTest needs.
  const Eigen::Vector3d centre = -R.transpose() * t;
  const Eigen::Vector3d ahead = centre + R.row(2).transpose();
  const std::vector<Eigen::Vector3f> ray = {centre.cast<float>(), ahead.cast<float>()};
  const auto& triangles = TrackingAreaFigure::triangles();
  std::vector<Eigen::Vector3f> corners(3);
  Eigen::Vector3f hit;
  auto hits = [&](int i) {
    for (int k = 0; k < 3; ++k) corners[static_cast<size_t>(k)] = vertices[static_cast<size_t>(triangles[i][k])];
    return hitTest(hit, ray, corners) == 1;
  };
  for (int i = 0; i < TrackingAreaFigure::SIDE_TRIANGLES; ++i) {
    if (hits(i)) {
      // Two consecutive side triangles form one area: triangles 6 and 7 both give 3. The search
      // stops at the first hit in index order, so the set holds at most one area and the sides go
      // before the cap.
      m_trackingAreas.insert(i / 2);
      return;
    }
  }
  for (int i = TrackingAreaFigure::SIDE_TRIANGLES; i < TrackingAreaFigure::TRIANGLE_COUNT; ++i) {
    if (hits(i)) {
      m_trackingAreas.insert(CAP_AREA);
      return;
    }
  }
}

std::array<float, MarkerLogic::TRACKING_AREA_BLOCK_SIZE> MarkerLogic::getTrackingAreaBlock() const {
  std::array<float, TRACKING_AREA_BLOCK_SIZE> block{};
  // Layout: 0 to 2 centre, 3 to 5 size, 6 count, from 7 the areas. Area 3 at scale 0.3 gives 0, 0,
  // 0, 0.3, 0.3, 0.3, 1, 3 and then zeros.
  for (int i = 3; i < 6; ++i) block[static_cast<size_t>(i)] = m_trackingAreaScale;
  block[6] = static_cast<float>(m_trackingAreas.size());
  size_t i = 7;
  for (int area : m_trackingAreas) {
    if (i >= block.size()) break;
    block[i++] = static_cast<float>(area);
  }
  return block;
}

}  // namespace orvexAR
