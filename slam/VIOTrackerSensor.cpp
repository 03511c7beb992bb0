// VIOTracker: sensor fusion (normalisation of the motion sample, rotation
// increments, tracking on the sensor, gravity compensation) and the
// photometric frame-to-frame alignment with its sensor rotation prior.

#include <Eigen/Cholesky>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "runtime/Statistics.h"
#include "slam/FixedPointPatch.h"
#include "slam/SensorNormalization.h"
#include "slam/VIOTracker.h"
#include "slam/records/SmallPatch.h"

namespace orvexAR {
namespace {

using Global = Configuration::Global;
using VO = Configuration::VisualOdometry;

/// Pyramid levels of the alignment, coarsest first.
constexpr int F2F_LEVELS[] = {4, 3, 2};
/// The alignment of a level ends once no step element exceeds this.
constexpr float F2F_MIN_STEP = 1e-6f;
/// A compared point lies at least this far in front of the camera.
constexpr float F2F_MIN_DEPTH = 1e-6f;

// prepareFrameToFrame hands the samples array to the sampler as a bare pointer with no length, so
// a patch of another size would be overrun or left partly filled.
static_assert(SmallPatch::area == fixedpoint::PATCH_AREA, "the small patch holds one fixed-point patch");

// The length of the rotation vector is the turn in radians whatever its axis, so turns to and fro
// add up in integrateSensorInfo instead of cancelling.
float angleOf(const SO3& rotation) { return rotation.log().norm(); }

float maxAbs(const Eigen::Matrix<float, 6, 1>& v) { return v.cwiseAbs().maxCoeff(); }

}  // namespace

// ---- sensor fusion ---------------------------------------------------------

bool VIOTracker::normalizeSensorData(Eigen::Matrix3f& out, const float* sample) const {
  return normalizeMotionSample(out, sample, m_portraitDevice);
}

// With empty histories the fast-rotation test stays off until three new increments are in, and
// trackBySensor repeats this frame's pose until the first one arrives. The sensor offset and the
// last sensor rotation keep their values here; the overload with a reference renews them.
void VIOTracker::setPrevFrame(Frame* frame) {
  m_prevFrame = frame;
  m_fastRotation = false;
  m_sensorMode = false;
  m_deltaHistory.clear();
  m_rotationHistory.clear();
}

void VIOTracker::setPrevFrame(Frame* frame, const SO3& reference) {
  setPrevFrame(frame);
  if (frame != nullptr) {
    const SO3& rotation = frame->getPose().getRotation();
    m_lastSensorRotation = rotation;
    // A later sample equal to the reference then yields the frame's own rotation, since reference
    // * (reference^-1 * rotation) = rotation. The first increment is therefore the turn since the
    // reference, without a jump between sensor and map axes.
    m_sensorOffset = reference.inverse() * rotation;
    // The reference stands in for an earlier sample, so the very next frame's increment can
    // already count as usable.
    m_lastSampleUsable = true;
  }
  restartCompensation();
}

// A parameter of 0 keeps advanceCompensation idle until compensateCoordinateDistortion finds too
// large an angle and starts a blend.
void VIOTracker::restartCompensation() {
  m_compensationStart = SE3();
  m_compensationTarget = SE3();
  m_compensationPrePose = SE3();
  m_compensationStep = 0.1f;
  m_compensationParameter = 0.0f;
}

void VIOTracker::integrateSensorInfo(Frame* frame) {
  m_fastRotation = false;
  Eigen::Matrix3f S = Eigen::Matrix3f::Identity();
  m_sensorAvailable = frame != nullptr && normalizeSensorData(S, frame->getSensorData());
  const SO3 R = SO3(S) * m_sensorOffset;
  m_rotationHistory.push_back(R);
  // The increment stands on the left, new rotation = increment * old rotation, so it is a turn in
  // camera axes. trackBySensor and the prior of the alignment rely on this order.
  m_lastSensorDelta = R * m_lastSensorRotation.inverse();
  m_lastSensorRotation = R;
  m_deltaHistory.push_back(m_lastSensorDelta);
  // Only the last entries are read (the fast-rotation sum and the sensor
  // step); older ones are dropped so a long session does not grow them.
  if (m_rotationHistory.size() > SENSOR_HISTORY_KEPT) m_rotationHistory.erase(m_rotationHistory.begin());
  if (m_deltaHistory.size() > SENSOR_HISTORY_KEPT) m_deltaHistory.erase(m_deltaHistory.begin());
  // An increment spans two samples, so one missing sample spoils two increments, its own and the
  // next. The test must run before the line below overwrites the flag of the previous call.
  m_deltaUsable = m_sensorAvailable && m_lastSampleUsable;
  m_lastSampleUsable = m_sensorAvailable;
  const size_t n = m_deltaHistory.size();
  if (n >= 3) {
    // Increments of 0.1, 0.2 and 0.1 radians, for example, give 0.4 to hold against the limit.
    // With fewer than three entries the flag keeps the false set at the top.
    const float sum = angleOf(m_deltaHistory[n - 1]) + angleOf(m_deltaHistory[n - 2]) + angleOf(m_deltaHistory[n - 3]);
    m_fastRotation = sum > FAST_ROTATION_ANGLE;
  }
}

void VIOTracker::trackBySensor(Frame* frame) {
  if (m_prevFrame == nullptr || m_camera == nullptr) return;
  const SO3 Q = m_deltaHistory.empty() ? SO3() : m_deltaHistory.back();
  const SE3& previous = m_prevFrame->getPose();
  // Applying Q to both parts leaves the camera centre where it was, because -(QR)^T * Qt = -R^T *
  // t. The frame gets a pure turn and no movement.
  const SE3 pose(Q * previous.getRotation(), Q * previous.getTranslation());
  m_camera->setPose(pose);
  if (frame != nullptr) frame->setPose(pose);
}

void VIOTracker::compensateCoordinateDistortion(Frame* frame) {
  if (frame == nullptr || m_camera == nullptr) return;
  Eigen::Matrix3f S;
  if (!normalizeSensorData(S, frame->getSensorData())) return;
  m_currentSensorRotation = SO3(S);
  // This column is the vertical in camera axes as the sensor sees it. The third column of C below
  // is the map's z axis after the present pre-rotation, also in camera axes, so the angle between
  // them is the remaining tilt.
  const Eigen::Vector3f g = m_currentSensorRotation.getMatrix().col(2);
  const Eigen::Matrix3f& Rcam = m_camera->getPose().getRotation().getMatrix();
  const Eigen::Matrix3f C = Rcam * m_compensationPrePose.getRotation().getMatrix();
  // Rounding can push the dot product of two unit vectors just past 1, where acos would give NaN.
  const float cosine = std::clamp(C.col(2).dot(g), -1.0f, 1.0f);
  const float angle = MathUtil::rad2deg(std::acos(cosine));
  if (angle > VO::vo_min_compensation_angle) {
    const Eigen::Vector3f v = (Rcam.transpose() * g).normalized();
    // The axis is z cross v, which turns the map's z axis onto the vertical v. For v = (1, 0, 0)
    // it is (0, 1, 0) with theta at 90 degrees, and that turn takes z to x.
    Eigen::Vector3f axis(-v.y(), v.x(), 0.0f);
    const float n = axis.norm();
    // The vertical already along +-z: any horizontal axis turns it.
    axis = n > MathUtil::float_epsilon ? Eigen::Vector3f(axis / n) : Eigen::Vector3f::UnitX();
    const float theta = std::acos(std::clamp(v.z(), -1.0f, 1.0f));
    m_compensationTarget = SE3(SO3::exp(theta * axis), Eigen::Vector3f::Zero());
    // The blend starts from the pre-rotation now in force, so a new target in mid-blend causes no
    // jump. While the tilt stays above the limit, each call starts afresh and covers one step's
    // share of what is left.
    m_compensationStart = SE3(m_compensationPrePose.getRotation(), Eigen::Vector3f::Zero());
    m_compensationParameter = m_compensationStep;
  }
  advanceCompensation();
}

void VIOTracker::advanceCompensation() {
  // Zero means that no blend has been started, and past 1 the blend is over and the pre-rotation
  // stands still.
  if (m_compensationParameter > 0.0f && m_compensationParameter <= 1.0f) {
    const Eigen::Quaternionf a = m_compensationStart.getRotation().toQuaternion();
    const Eigen::Quaternionf b = m_compensationTarget.getRotation().toQuaternion();
    const Eigen::Quaternionf q = a.slerp(m_compensationParameter, b);
    m_compensationPrePose = SE3(SO3(q.toRotationMatrix()), Eigen::Vector3f::Zero());
    m_compensationParameter += m_compensationStep;
  }
}

// ---- frame-to-frame alignment ---------------------------------------------

bool VIOTracker::trackFrameToFrame(Frame* previous, Frame* current) {
  if (previous == nullptr || current == nullptr || m_camera == nullptr) return false;
  Camera relative;
  relative.setParameter(m_camera);
  // This pose takes points from the previous camera's axes to the current one's. It starts from
  // the pose m_camera holds on entry, so a prediction set there beforehand is the initial guess.
  relative.setPose(m_camera->getPose() * previous->getPose().inverse());
  const int layers = std::min(previous->getLayerCount(), current->getLayerCount());
  int total = 0;
  std::vector<Mappoint*> points;
  points.reserve(F2F_MAX_POINTS);
  for (int level : F2F_LEVELS) {
    // A pyramid of four layers has levels 0 to 3, so level 4 is skipped and the alignment begins
    // at 3.
    if (level >= layers) continue;
    points.clear();
    Statistics::StartTimer(Statistics::TRACKING_PREPARING);
    prepareFrameToFrame(previous, level, points);
    Statistics::StopTimer(Statistics::TRACKING_PREPARING);
    // Leaving here does not touch m_camera, even if a coarser level has already refined the
    // relative pose.
    if (static_cast<int>(points.size()) < m_minF2FPoints) return false;
    SE3 saved = relative.getPose();
    float previousError = 0.0f;
    for (int i = 1; i <= MAX_ITERATIONS; ++i) {
      const float e = doFrameToFrameOneStep(current, &relative, level, points);
      // The error belongs to the pose before this iteration's step, so a step is judged one
      // iteration later. With errors 5, 3, 4 the third evaluation undoes the second step and
      // restores the pose that gave 3.
      if (e < 0.0f || (i > 1 && e >= previousError)) {
        relative.setPose(saved);
        break;
      }
      previousError = e;
      saved = relative.getPose();
      ++total;
      // The residual is the stored patch minus the current image, so the solution is applied as it
      // is, without a change of sign.
      m_f2fStep = m_f2fHessian.ldlt().solve(m_f2fGradient);
      // A step with any non-finite component is not applied.
      if (!m_f2fStep.allFinite()) break;
      relative.updatePose(SE3::exp(m_f2fStep));
      if (maxAbs(m_f2fStep) <= F2F_MIN_STEP) break;
    }
  }
  m_camera->setPose(relative.getPose() * previous->getPose());
  Statistics::Add(Statistics::F2F_ITER, static_cast<double>(total));
  return true;
}

void VIOTracker::prepareFrameToFrame(Frame* previous, int level, std::vector<Mappoint*>& points) {
  const GrayImage* image = previous->getLayer(level);
  if (image == nullptr || m_camera == nullptr) return;
  const float s = previous->getScale(level);
  float fx = 0, fy = 0, cx = 0, cy = 0;
  m_camera->getParameter(fx, fy, cx, cy);
  const Eigen::Vector3f C = previous->getCenter();
  const size_t rows = static_cast<size_t>(F2F_MAX_POINTS) * fixedpoint::PATCH_AREA * 6;
  if (m_f2fJacobians.size() != rows) m_f2fJacobians.assign(rows, 0.0f);
  std::fill(m_f2fJacobians.begin(), m_f2fJacobians.end(), 0.0f);
  // Turns a shift on the unit plane into pixels of this level: with fx = 500 and a scale of 0.25,
  // a shift of 0.01 is 1.25 pixels.
  const float gain = fx * s;
  for (const auto& entry : previous->getMeasurements()) {
    if (static_cast<int>(points.size()) >= F2F_MAX_POINTS) break;
    Mappoint* p = entry.first;
    const Measurement& m = entry.second;
    if (p == nullptr || p->pointLevel == 0 || p->validity < 0) continue;
    fixedpoint::FixedPosition at;
    if (!fixedpoint::locate(m.u * s, m.v * s, image->getWidth(), image->getHeight(), at)) continue;
    // The distance comes from the map but the direction from the measurement, so the point lies on
    // the ray on which the previous frame saw it.
    const float D = (p->position - C).norm();
    const Eigen::Vector3f X = Eigen::Vector3f(m.bearingX, m.bearingY, m.bearingZ) * D;
    // A measurement without a bearing, or a point at the camera, gives no
    // Jacobian.
    if (!(X.z() >= F2F_MIN_DEPTH) || !X.allFinite()) continue;
    // Position and patch are stored in the map point itself and overwritten at each level, so
    // doFrameToFrameOneStep must run with the level prepared last.
    p->cameraPosition = X;
    float J[2][6];
    Camera::calculateUnitPlaneJacobian(X, J);
    SmallPatch* patch = p->ensureSmallPatch();
    float gx[fixedpoint::PATCH_AREA], gy[fixedpoint::PATCH_AREA];
    fixedpoint::samplePatchWithGradient(*image, at, patch->samples.data(), gx, gy);
    // Rows are found by the point's place in the list, and the step reads them by the same index.
    // Skipped points take no rows, and the list must not be reordered afterwards.
    float* row = &m_f2fJacobians[points.size() * fixedpoint::PATCH_AREA * 6];
    for (int k = 0; k < fixedpoint::PATCH_AREA; ++k) {
      for (int c = 0; c < 6; ++c) row[k * 6 + c] = gain * (gx[k] * J[0][c] + gy[k] * J[1][c]);
    }
    points.push_back(p);
  }
}

// Builds the normal equations for one step and answers the mean squared grey difference per
// sample, or -1 when nothing could be compared. The mean keeps errors comparable when the number
// of visible points changes.
float VIOTracker::doFrameToFrameOneStep(Frame* current, Camera* camera, int level, std::vector<Mappoint*>& points) {
  m_f2fHessian.setZero();
  m_f2fGradient.setZero();
  const GrayImage* image = current->getLayer(level);
  if (image == nullptr) return -1.0f;
  const float s = current->getScale(level);
  const SE3& T = camera->getPose();
  constexpr float GREY = 1.0f / static_cast<float>(1 << fixedpoint::SAMPLE_BITS);
  int N = 0;
  float E = 0.0f;
  int32_t samples[fixedpoint::PATCH_AREA];
  for (size_t i = 0; i < points.size(); ++i) {
    const Mappoint* p = points[i];
    const Eigen::Vector3f X = T * p->cameraPosition;
    // Points at or behind the camera are not compared.
    if (!(X.z() >= F2F_MIN_DEPTH)) continue;
    float u = 0, v = 0;
    // The camera holds the relative pose, so it projects points given in the previous camera's
    // axes, not world positions.
    camera->project(u, v, p->cameraPosition);
    fixedpoint::FixedPosition at;
    if (!fixedpoint::locate(u * s, v * s, image->getWidth(), image->getHeight(), at)) continue;
    fixedpoint::samplePatch(*image, at, samples);
    const float* rows = &m_f2fJacobians[i * fixedpoint::PATCH_AREA * 6];
    for (int k = 0; k < fixedpoint::PATCH_AREA; ++k) {
      const float r = static_cast<float>(p->smallPatch->samples[static_cast<size_t>(k)] - samples[k]) * GREY;
      const Eigen::Map<const Eigen::Matrix<float, 6, 1>> J(rows + k * 6);
      m_f2fHessian.noalias() += J * J.transpose();
      m_f2fGradient.noalias() += J * r;
      E += r * r;
      ++N;
    }
  }
  if (m_sensorAvailable) {
    // phi is the turn by which the estimate departs from the sensor's increment, and it is zero
    // when they agree. It acts on the first three step elements, the rotation.
    const Eigen::Vector3f phi = (m_lastSensorDelta.inverse() * T.getRotation()).log();
    const Eigen::Matrix3f K = SO3::inverseOfRightJacobian(phi);
    // The image sums grow with the number of samples, so the weight does too and the balance
    // between them holds. The prior is left out of E, so a step is accepted on image error alone.
    const float w = SENSOR_PRIOR_WEIGHT * static_cast<float>(N);
    m_f2fHessian.topLeftCorner<3, 3>() += w * K.transpose() * K;
    m_f2fGradient.head<3>() += w * (-K.transpose() * phi);
  }
  if (N == 0) return -1.0f;
  return E / static_cast<float>(N);
}

}  // namespace orvexAR
