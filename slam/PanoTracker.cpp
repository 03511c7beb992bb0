// PanoTracker: the panorama step (rotation prediction and gravity
// correction), the keyframe rule, the verification search, structure
// refinement and the gravity-based initial pose.

#include "slam/PanoTracker.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/MappointComparators.h"
#include "foundation/image/GrayImage.h"
#include "foundation/motion/RotationESMTracker.h"
#include "slam/ScopedStatisticsTimer.h"
#include "slam/SensorNormalization.h"
#include "slam/VIOTracker.h"
#include "slam/VOTracker.h"
#include "slam/VSTracker.h"
#include "slam/VerificationSearch.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Global = Configuration::Global;

/// A horizontal part of the sensor's first row, or a convert translation,
/// shorter than this counts as none.
constexpr float DEGENERATE_LENGTH = 1e-6f;

}  // namespace

// The generator starts from a fixed seed, so the same sequence of calls to trackMap2 shuffles with
// the same random numbers in every run.
PanoTracker::PanoTracker()
    : m_vo(std::make_unique<VOTracker>()),
      m_rotationTracker(std::make_unique<RotationESMTracker>()),
      m_random(Global::RANDOM_SEED) {
  m_vo->setFrameIdStamps(true);
}

PanoTracker::~PanoTracker() = default;

// Resets the mode, the counters and the point lists. The map, the camera and m_prevFrame stay set,
// so the next frame can still be aligned to the old one.
void PanoTracker::clear() {
  m_mode = PANO_MODE_IDLE;
  m_successiveCount = 0;
  m_failureCount = 0;
  m_inlierCount = 0;
  m_verificationPoints.clear();
  // The homography, the tracked points and the overlapped keyframes go with
  // the visual-odometry members'.
  m_vo->clear();
}

// The pointer is kept twice: this class tests its own copy before delegating, and m_vo works on
// the other. Both must change together, as in the two setters below.
void PanoTracker::setMap(vxMap* map) {
  m_map = map;
  m_vo->setMap(map);
}

void PanoTracker::setMapper(VOMapper* mapper) {
  m_mapper = mapper;
  m_vo->setMapper(mapper);
}

void PanoTracker::setCamera(Camera* camera) {
  m_camera = camera;
  m_vo->setCamera(camera);
}

std::vector<Keyframe*>& PanoTracker::getOverlappedKeyframes() { return m_vo->getOverlappedKeyframes(); }

std::vector<Mappoint*>& PanoTracker::getTrackedPoints() { return m_vo->getTrackedPoints(); }

// ---- the per-frame step -----------------------------------------------------------

PanoTrackerMode PanoTracker::process(Frame* frame) {
  if (m_camera == nullptr || frame == nullptr) return m_mode;
  ScopedStatisticsTimer total(Statistics::TRACKING_TOTAL);
  float unused = 0.0f;
  // The answer is not used. A frame without a rotation estimate keeps the last pose, apart from
  // the gravity correction, and still becomes the next reference.
  _panorama(frame, unused);
  if (m_mode == PANO_MODE_TRACKING) ++m_successiveCount;
  m_failureCount = 0;
  // The pose is copied after prediction and correction are both done, and m_prevFrame changes last
  // because predictPose has to compare against the older frame.
  frame->setPose(m_camera->getPose());
  m_prevFrame = frame;
  return m_mode;
}

bool PanoTracker::_panorama(Frame* frame, float& unused) {
  (void)unused;
  if (m_camera == nullptr || frame == nullptr) return false;
  SO3 rotation;
  const bool aligned = predictPose(frame, rotation);
  Eigen::Matrix3f N;
  // Without a usable sensor sample the predicted pose stands uncorrected, and the answer still
  // tells whether the images aligned.
  if (!normalizeSensorData(N, frame->getSensorData())) return aligned;
  const SE3& pose = m_camera->getPose();
  const SO3& R = pose.getRotation();
  const Eigen::Vector3f s = N.col(2);
  // Since R transposed times R is the identity, correction * R equals the aligned matrix, whose
  // third column is s. When alignToVertical returns R unchanged, the correction is the identity.
  // The translation is left as it was.
  const SO3 correction(alignToVertical(R.getMatrix(), s) * R.getMatrix().transpose());
  m_camera->setPose(SE3(correction * R, pose.getTranslation()));
  return aligned;
}

// Estimates the rotation between the previous frame and this one and applies it to the camera. On
// failure neither the camera nor start changes.
bool PanoTracker::predictPose(Frame* frame, SO3& start) {
  if (m_camera == nullptr || frame == nullptr || m_prevFrame == nullptr) return false;
  ScopedStatisticsTimer timer(Statistics::TRACKING_PREDICTION);
  // Picks the last layer but one: layer 2 of 4. A frame with a single layer gives -1 and is
  // refused.
  const int layer = m_prevFrame->getLayerCount() - 2;
  if (layer < 0) return false;
  const GrayImage* reference = m_prevFrame->getLayer(layer);
  const GrayImage* image = frame->getLayer(layer);
  if (reference == nullptr || image == nullptr || reference->getWidth() != image->getWidth() ||
      reference->getHeight() != image->getHeight()) {
    return false;
  }
  const int w = reference->getWidth();
  const int h = reference->getHeight();
  // Uses a nominal camera rather than the calibrated one: the focal length is the layer width on
  // both axes and the centre is halved in integers. An 80 x 60 layer gives 80, 80, 40 and 30.
  m_rotationTracker->setIntrinsic(static_cast<float>(w), static_cast<float>(w), static_cast<float>(w / 2),
                                  static_cast<float>(h / 2));
  m_rotationTracker->setRotation(start);
  if (!m_rotationTracker->process(reference, image)) return false;
  const SO3 Q = m_rotationTracker->getRotation();
  // A non-finite estimate is dropped here; once in the camera pose it would be carried into every
  // later product.
  if (!Q.getMatrix().allFinite()) return false;
  start = Q;
  const SE3& pose = m_camera->getPose();
  // Q multiplies rotation and translation alike, so the camera turns on the spot: the centre,
  // minus R transposed times t, is the same before and after.
  m_camera->setPose(SE3(Q * pose.getRotation(), Q * pose.getTranslation()));
  return true;
}

// Turns R by the smallest rotation that brings its third column z onto s, which must be a unit
// vector for the sine and cosine to hold. Example: the identity with s = (0, 1, 0) gives sine 1,
// cosine 0 and axis (-1, 0, 0); x stays (1, 0, 0), and the second column becomes (0, 0, -1).
Eigen::Matrix3f PanoTracker::alignToVertical(const Eigen::Matrix3f& R, const Eigen::Vector3f& s) {
  const Eigen::Vector3f z = R.col(2);
  const Eigen::Vector3f x = R.col(0);
  const Eigen::Vector3f k = z.cross(s);
  const float sinA = k.norm();
  // Parallel or opposite vectors have a zero cross product and so no axis to turn about; R is
  // returned as it is. The negated test also catches NaN.
  if (!(sinA > 0.0f) || !std::isfinite(sinA)) return R;
  const float cosA = z.dot(s);
  const Eigen::Vector3f n = k / sinA;
  // Rodrigues' rotation of x about n by the angle between z and s.
  const Eigen::Vector3f turned = x * cosA + n.cross(x) * sinA + n * (n.dot(x) * (1.0f - cosA));
  Eigen::Matrix3f out;
  out.col(0) = turned;
  // The turned x is perpendicular to s, as x was to z, so this cross product completes a
  // right-handed orthonormal matrix.
  out.col(1) = s.cross(turned);
  out.col(2) = s;
  return out;
}

void PanoTracker::analyzeMotion(Frame* frame) { (void)frame; }

// ---- map members ------------------------------------------------------------------

bool PanoTracker::normalizeSensorData(Eigen::Matrix3f& out, const float* sample) {
  return VOTracker::normalizeSensorData(out, sample);
}

bool PanoTracker::trackF2F(Frame* previous, Frame* frame) {
  if (m_camera == nullptr || previous == nullptr || frame == nullptr) return false;
  return m_vo->trackF2F(previous, frame);
}

bool PanoTracker::trackMap(Frame* frame) {
  if (m_camera == nullptr || m_map == nullptr || frame == nullptr) return false;
  const bool tracked = m_vo->trackMap(frame);
  // Copied on failure as well, because needNewkeyframe judges by this member and not by the count
  // in m_vo.
  m_inlierCount = m_vo->getInlierCount();
  return tracked;
}

void PanoTracker::collectOverlappedKeyframes(Frame* frame, std::vector<Keyframe*>& out) {
  // Emptied before the checks, so an early return leaves no keyframes of an earlier call in the
  // list.
  out.clear();
  if (m_camera == nullptr || m_map == nullptr || frame == nullptr) return;
  m_vo->collectOverlappedKeyframes(frame, out);
}

Measurement PanoTracker::getCloseView(const Eigen::Vector3f& centre, Mappoint* point) {
  return m_vo->getCloseView(centre, point);
}

int PanoTracker::projectCell(Frame* frame, std::vector<Mappoint*>& cell) { return m_vo->projectCell(frame, cell); }

float PanoTracker::evaluateTrackingQuality() const { return m_vo->evaluateTrackingQuality(); }

float PanoTracker::calculateTrackingAreaRatio() const { return m_vo->calculateTrackingAreaRatio(); }

bool PanoTracker::calculateDepthStatistics(float& median, float& minimum, const std::vector<Mappoint*>& points) {
  return VOTracker::calculateDepthStatistics(median, minimum, points);
}

bool PanoTracker::_tracking(Frame* frame, float& quality) {
  bool tracked = false;
  {
    ScopedStatisticsTimer timer(Statistics::TRACKING_F2F);
    tracked = trackF2F(m_prevFrame, frame);
  }
  // Each stage runs only if the one before succeeded, and quality is written on success alone. The
  // inner blocks end each timer before the prints below.
  if (tracked) {
    ScopedStatisticsTimer timer(Statistics::TRACKING_KEYFRAME_BASED);
    tracked = trackMap(frame);
  }
  if (tracked) {
    {
      ScopedStatisticsTimer timer(Statistics::TRACKING_STRUCTING);
      optimizeStructure(frame);
    }
    m_mode = PANO_MODE_TRACKING;
    quality = evaluateTrackingQuality();
  } else {
    // The present failure is counted in by the + 1, but m_failureCount itself is not advanced
    // here. With a tolerance of 3, counts 0 and 1 would give a tolerated failure and 2 would give
    // lost.
    m_mode = m_failureCount + 1 < FAILURE_TOLERANCE ? PANO_MODE_TOLERATED_FAILURE : PANO_MODE_LOST;
  }
  Statistics::Print(Statistics::TRACKING_F2F);
  Statistics::Print(Statistics::TRACKING_KEYFRAME_BASED);
  Statistics::Print(Statistics::TRACKING_STRUCTING);
  return m_mode == PANO_MODE_TRACKING;
}

bool PanoTracker::optimizeStructure(Frame* frame) {
  if (m_map == nullptr || frame == nullptr) return false;
  std::vector<Mappoint*> points;
  for (const auto& entry : frame->getMeasurements()) {
    if (entry.first != nullptr) points.push_back(entry.first);
  }
  if (points.empty()) return false;
  // The order decides which points survive the cut to STRUCTURE_POINTS, which bounds the work per
  // frame.
  std::stable_sort(points.begin(), points.end(), MappointUpdateComparator());
  if (points.size() > static_cast<size_t>(VIOTracker::STRUCTURE_POINTS)) points.resize(VIOTracker::STRUCTURE_POINTS);
  VIOTracker& core = m_vo->getCore();
  if (m_camera != nullptr) core.getWorkCamera()->setParameter(m_camera);
  // Held for the whole loop, as it walks the map's frame list while point positions are being
  // refined.
  std::lock_guard<std::mutex> guard(m_map->getMapLock());
  std::vector<Frame*> views;
  for (Mappoint* p : points) {
    p->lastUpdateFrameId = frame->getFrameId();
    // Every map frame that measures the point observes it; every
    // observation enters, however small its error.
    views.clear();
    // Each point looks through all map frames, so 20 points and 30 frames cost 600 lookups. The
    // frame passed in contributes a view only if the map lists it.
    for (Frame* f : m_map->getFrames()) {
      if (f != nullptr && f->getMeasurements().count(p) != 0) views.push_back(f);
    }
    core.refinePosition(p, views, 1, 0.0f, true);
  }
  return true;
}

bool PanoTracker::needNewkeyframe(Frame* frame) {
  if (frame == nullptr) return false;
  const float depth = frame->getMeanDepth();
  if (!(depth > 0.0f) || !std::isfinite(depth)) return true;
  const float inverseDepth = 1.0f / depth;
  // The first overlapped keyframe whose box holds the frame decides, and later ones are not
  // consulted. Enough inliers refuse a new keyframe; too few allow one once the interval is
  // exceeded: with an interval of 20 after frame 100, frame 120 is refused and 121 accepted.
  // Outside every box the answer is true.
  for (const Keyframe* k : m_vo->getOverlappedKeyframes()) {
    if (k == nullptr || !VSTracker::isWithinKeyframeBox(frame->getPose(), k->getCenter(), inverseDepth)) continue;
    if (m_inlierCount >= Global::global_min_inlier_count_for_keyframe_addition) return false;
    return frame->getFrameId() - m_lastKeyframeFrameIndex > Global::global_min_frame_interval_for_keyframe_addition;
  }
  return true;
}

bool PanoTracker::trackMap2(Frame* frame) {
  m_verificationPoints.clear();
  if (m_camera == nullptr || m_map == nullptr || frame == nullptr) return false;
  VerificationSearch how;
  // The search draws from the member generator, so successive calls continue its sequence instead
  // of repeating one shuffle.
  how.shuffle = &m_random;
  return searchForVerification(frame, *m_map, *m_camera, *m_vo->getCore().getWorkCamera(), how,
                               m_verificationPoints)
      .verified;
}

// Derives the map's convert pose and scale from the frame's sensor sample and the map's points.
// Each early return leaves both untouched.
void PanoTracker::setReasonableInitialPose(Frame* frame) {
  if (frame == nullptr || m_map == nullptr || m_camera == nullptr || !frame->isSensorAvailable()) return;
  Eigen::Matrix3f M;
  if (!normalizeMotionSample(M, frame->getSensorData(), true)) return;
  // The turn about the vertical that takes M's first row onto the x-z
  // plane; a first row along the vertical has no heading to remove.
  Eigen::Matrix3f H = Eigen::Matrix3f::Identity();
  const float length = std::hypot(M(0, 0), M(0, 1));
  if (length >= DEGENERATE_LENGTH && std::isfinite(length)) {
    const float p = M(0, 0) / length;
    const float q = M(0, 1) / length;
    // M * H has the first row (length, 0, M(0, 2)): entries 0.3 and 0.4 give length 0.5, p = 0.6
    // and q = 0.8, hence 0.18 + 0.32 = 0.5 and -0.24 + 0.24 = 0. H leaves M's third column as it
    // was, so the measured vertical is kept.
    H << p, -q, 0, q, p, 0, 0, 0, 1;
  }
  std::vector<Mappoint*> points;
  for (Mappoint* p : m_map->getMappoints()) {
    if (p != nullptr) points.push_back(p);
  }
  if (points.empty()) return;
  std::stable_sort(points.begin(), points.end(), MappointDepthComparator());
  // Takes the middle point of the sorted list, the upper one for an even count: index 2 of 4. A
  // few extreme points therefore do not shift the distance.
  const float z = points[points.size() / 2]->position.z();
  const SE3 initial(SO3(M * H), Eigen::Vector3f(0.0f, 0.0f, z));
  // Chosen so that the camera pose times convert equals initial.
  const SE3 convert = m_camera->getPose().inverse() * initial;
  const float distance = convert.getTranslation().norm();
  // A near-zero distance would make the scale below explode, so it is refused before either value
  // is stored.
  if (!(distance >= DEGENERATE_LENGTH) || !std::isfinite(distance)) return;
  m_map->setConvertPose(convert);
  // Brings the convert translation to length 1: a distance of 4 gives scale 0.25.
  m_map->setScale(1.0f / distance);
}

bool PanoTracker::verify(Frame* frame) {
  (void)frame;
  return false;
}

bool PanoTracker::_localizing(Frame* frame) {
  (void)frame;
  return false;
}

bool PanoTracker::_reconstructing(Frame* frame) {
  (void)frame;
  return false;
}

}  // namespace orvexAR
