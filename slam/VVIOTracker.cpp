// VVIOTracker: the per-frame step, the frame-to-frame alignment on the
// absolute pose, map tracking with the optimiser's pose step, fake and late
// keyframes, the keyframe box, the compensation toward the sensor attitude
// and the verification in map order.

#include "slam/VVIOTracker.h"

#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "features/patch/PatchTracker.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Homography.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/Optimizer.h"
#include "foundation/optim/OptimizerState.h"
#include "foundation/util/Log.h"
#include "runtime/Statistics.h"
#include "slam/FixedPointPatch.h"
#include "slam/MemoryPool.h"
#include "slam/SensorNormalization.h"
#include "slam/VVIOMapper.h"
#include "slam/VerificationSearch.h"
#include "slam/records/SmallPatch.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Global = Configuration::Global;
using Image = Configuration::Image;
using Slam = Configuration::Slam;
using VO = Configuration::VisualOdometry;
using Obj = Configuration::Object;
using Anchor = Configuration::AnchorMode;

/// Mode of a tracked frame with few found points.
constexpr VIOTrackerMode MODE_FEW = VIO_MODE_SENSOR;
/// Pixels a gathered point lies inside the standard layer.
constexpr int F2F_GATHER_BORDER = 2;
/// Pixels a reference patch centre and a current patch's first sample lie
/// inside the level image.
constexpr int F2F_PATCH_BORDER = SmallPatch::width / 2 + 2;
/// Pixels a collected point lies inside the image.
constexpr int COLLECT_BORDER = 2;
/// Misses an invisible temporary is charged.
constexpr int INVISIBLE_PENALTY = 3;
/// Points trackPlane takes at most, and the iteration from which its
/// homography step is robust.
constexpr int PLANE_POINTS = 50;
constexpr int PLANE_ROBUST_ITERATION = 6;
/// Residual scale of the fixed-point samples (16 fractional bits).
constexpr float SAMPLE_UNIT = 1.0f / static_cast<float>(1 << fixedpoint::SAMPLE_BITS);

// trackF2F samples straight into SmallPatch::samples and stepF2F reads it back by index up to
// PATCH_AREA, so the two sizes must agree or those loops would leave the array.
static_assert(SmallPatch::area == fixedpoint::PATCH_AREA, "the small patch holds one fixed-point patch");

// The clamp keeps a far-off projection inside the int range before it is rounded. It does not
// catch a NaN, which is why collectOverlappedKeyframes tests for finite values first.
int nearest(float x) { return MathUtil::round(std::clamp(x, -1.0e9f, 1.0e9f)); }

/// int(x) of a finite float, clamped first; a large negative value for a
/// non-finite one.
int truncated(float x) {
  // Minus one million fails the lower border test of insideBy, so a NaN or infinite projection
  // simply counts as outside the image.
  if (!std::isfinite(x)) return -1000000;
  return static_cast<int>(std::clamp(x, -1.0e9f, 1.0e9f));
}

/// True when (int(x), int(y)) lies at least `border` pixels inside w x h.
bool insideBy(float x, float y, int w, int h, int border) {
  // With w = 640 and border = 2 the accepted columns are 2 to 637. Truncation goes toward zero, so
  // -0.5 becomes 0, which a border of 1 or more still refuses.
  const int ix = truncated(x), iy = truncated(y);
  return ix >= border && iy >= border && ix < w - border && iy < h - border;
}

bool isTrackedMode(VIOTrackerMode mode) { return mode == VIO_MODE_TRACKING || mode == MODE_FEW; }

}  // namespace

VVIOTracker::VVIOTracker() = default;

VVIOTracker::~VVIOTracker() = default;

// The same object is kept twice: the base drives it as a VIOMapper, while this class needs the
// anchor type for addLateKeyframe and holdsKeyframe. Setting only one of the two would split the
// tracker between two mappers.
void VVIOTracker::setMapper(VVIOMapper* mapper) {
  m_anchorMapper = mapper;
  VIOTracker::setMapper(mapper);
}

void VVIOTracker::clear() {
  VIOTracker::clear();
  m_frameCounter = 1;
  m_overlappedList.clear();
}

void VVIOTracker::setPrevFrame(Frame* frame) {
  VIOTracker::setPrevFrame(frame);
  restartCompensation();
}

void VVIOTracker::setPrevFrame(Frame* frame, const SO3& reference) {
  setPrevFrame(frame);
  // With this offset a sensor attitude S equal to `reference` gives S * offset = the frame's own
  // rotation, so compensateCoordinateDistortion measures attitude relative to the reference
  // instead of demanding raw sensor alignment. It is written after the one-argument overload,
  // which restarts the compensation.
  if (frame != nullptr) m_sensorOffset = reference.inverse() * frame->getPose().getRotation();
}

// ---- per frame -----------------------------------------------------------------

VIOTrackerMode VVIOTracker::process(Frame* frame) {
  // Runs one frame in three stages: pose tracking, bookkeeping of the success and failure counts,
  // then the choice of what the mapper receives. The last stage needs the first two, because it
  // reads the frame's new pose, its mean depth and the inliers left in m_trackedPoints.
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  if (m_camera == nullptr || frame == nullptr || m_map == nullptr) {
    m_mode = VIO_MODE_LOST;
    Statistics::StopTimer(Statistics::TRACKING_TOTAL);
    return m_mode;
  }
  m_currentFrame = frame;
  m_overlappedList.clear();
  m_overlappedKeyframes.clear();

  bool tracked = false;
  // Any other mode, idle included, skips tracking and takes the failure branch below, which ends
  // in VIO_MODE_LOST.
  if (m_mode == VIO_MODE_TRACKING || m_mode == MODE_FEW || m_mode == VIO_MODE_RESERVED) {
    tracked = tracking(frame);
  } else if (m_mode == VIO_MODE_LOST) {
    logLine("TRACKER_NOTWORKING");
  }
  if (tracked) {
    if (isTrackedMode(m_mode)) ++m_successiveCount;
    m_failureCount = 0;
    // The pose must be on the frame before the keyframe decision: needNewkeyframe reads it from
    // the frame, not from the camera.
    frame->setPose(m_camera->getPose());
    // Poses drift away from the features' once tracking runs on; the map
    // is no longer for relocalisation.
    if (m_successiveCount >= LOCALIZABLE_FRAMES) m_map->resetFeatures(0);
  } else {
    ++m_failureCount;
    m_successiveCount = 0;
    m_mode = VIO_MODE_LOST;
    m_doNotPutIntoEmergency = false;
  }
  // The counter moves on before a keyframe is inserted, so a keyframe made from the frame tracked
  // under number 7 is recorded in m_lastKeyframeFrame as 8.
  ++m_frameCounter;

  if (m_anchorMapper != nullptr && isTrackedMode(m_mode)) {
    // A keyframe is due from the second success in a row at the earliest. The few-inliers branch
    // below does not ask for this, so a first tracked frame that is short of inliers can still
    // produce a fake and a late keyframe.
    const bool due = m_successiveCount >= 2 && needNewkeyframe(frame);
    const bool enough = checkInlierBoundary() >= VO::vo_emergency_inlier_count;
    if (!due) {
      if (enough) {
        m_mode = VIO_MODE_TRACKING;
        m_anchorMapper->addFrame(frame);
      } else {
        m_mode = MODE_FEW;
        if (m_doNotPutIntoEmergency) {
          m_anchorMapper->addFrame(frame);
        } else {
          // The fake goes to the mapper first because its seeds turn into temporary points at once
          // and can carry the next frames. The real keyframe made of the same frame then waits
          // behind it as a late one and does not interrupt that pass.
          addFakeKeyframe(frame);
          addKeyframe(frame, false);
        }
      }
    } else if (m_doNotPutIntoEmergency || enough) {
      addKeyframe(frame, enough);
    } else {
      addFakeKeyframe(frame);
      addKeyframe(frame, false);
    }
  }
  m_prevFrame = frame;
  m_currentFrame = nullptr;
  Statistics::StopTimer(Statistics::TRACKING_TOTAL);
  return m_mode;
}

bool VVIOTracker::tracking(Frame* frame) {
  // When the mapper has a synchronisation for this frame, the state is rebuilt from the
  // localizable map and neither alignment nor map tracking runs. The counter restarts at 1, and
  // process then raises it to 2.
  if (m_mapper != nullptr && m_mapper->synchronize(frame)) {
    rebuildFromLocalizableMap(frame);
    m_frameCounter = 1;
    m_overlappedList.clear();
    return true;
  }
  Statistics::StartTimer(Statistics::TRACKING_F2F);
  // The alignment leaves its pose in m_camera, where it is the starting point for the map step.
  // The map step cannot stand in for it, so a failed alignment loses the frame directly.
  const bool aligned = trackF2F(m_prevFrame, frame);
  Statistics::StopTimer(Statistics::TRACKING_F2F);
  if (!aligned) {
    m_mode = VIO_MODE_LOST;
    removeUselessFakeFrames();
    return false;
  }
  Statistics::StartTimer(Statistics::TRACKING_KEYFRAME_BASED);
  const bool found = trackMap(frame);
  Statistics::StopTimer(Statistics::TRACKING_KEYFRAME_BASED);
  // Compensation and fake-keyframe clean-up run before the result is tested, so a frame whose map
  // step failed still gets both.
  compensateCoordinateDistortion(frame);
  removeUselessFakeFrames();
  if (!found) {
    m_mode = VIO_MODE_LOST;
    return false;
  }
  Statistics::StartTimer(Statistics::TRACKING_STRUCTING);
  optimizeStructure(frame);
  Statistics::StopTimer(Statistics::TRACKING_STRUCTING);
  // MODE_FEW survives here so that only process, which counts the inliers, can end it. While it
  // lasts, gatherF2F also takes the temporary points.
  if (m_mode != MODE_FEW) m_mode = VIO_MODE_TRACKING;
  return true;
}

// ---- keyframes -------------------------------------------------------------------

bool VVIOTracker::needNewkeyframe(Frame* frame) {
  // Dividing by the mean depth makes the box grow with the scene. With a distance setting of 0.12
  // and a mean depth of 2, a keyframe 0.2 to the side scales to 0.1 and lies within the x limit,
  // while one at 0.3 scales to 0.15 and lies outside.
  const float D = 1.0f / frame->getMeanDepth();
  const float dx = Global::global_min_keyframe_distance;
  const float dy = Global::global_min_keyframe_distance * KEYFRAME_BOX_Y;
  const float dz = Global::global_min_keyframe_distance * KEYFRAME_BOX_Z;
  const SE3& pose = frame->getPose();
  // One keyframe inside the box on all three axes is enough to refuse a new one. The list is the
  // one trackMap filled for this frame, and an empty list means a keyframe is due.
  for (const Keyframe* k : m_overlappedList) {
    const Eigen::Vector3f p = (pose * k->getCenter()) * D;
    if (std::fabs(p.x()) < dx && std::fabs(p.y()) < dy && std::fabs(p.z()) < dz) return false;
  }
  return true;
}

void VVIOTracker::addKeyframe(Frame* frame, bool enough) {
  Keyframe* keyframe = insertKeyframe(frame, Anchor::zavor_max_keyframe_count, enough);
  // Without a keyframe nothing is queued and m_lastKeyframeFrame keeps its old value.
  if (keyframe == nullptr) return;
  if (enough) {
    m_anchorMapper->addKeyframe(keyframe);
  } else {
    m_anchorMapper->addLateKeyframe(keyframe);
  }
  m_lastKeyframeFrame = m_frameCounter;
}

void VVIOTracker::addFakeKeyframe(Frame* frame) {
  Keyframe* fake = copyToPoolKeyframe(frame, true);
  if (fake == nullptr) return;
  fake->setForwardSearch(false);
  {
    // The fake gets its corners under the same map lock that publishes it, so a reader holding
    // that lock cannot meet it without them. It is queued only after the lock is released.
    std::lock_guard<std::mutex> guard(m_map->getMapLock());
    m_map->addFakeFrame(fake);
    fake->setCorners();
  }
  m_anchorMapper->addKeyframe(fake);
}

void VVIOTracker::removeUselessFakeFrames() {
  if (m_map == nullptr) return;
  // A fake keyframe the mapper still holds sources its temporaries once it
  // is seeded. Asked before the temporaries are read: one the mapper no
  // longer holds has all its temporaries in the map by then.
  std::vector<Frame*> candidates;
  for (Frame* f : m_map->getFakeFrames()) {
    Keyframe* k = f != nullptr && f->isKeyframe() ? static_cast<Keyframe*>(f) : nullptr;
    if (k != nullptr && m_anchorMapper != nullptr && m_anchorMapper->holdsKeyframe(k)) continue;
    candidates.push_back(f);
  }
  if (candidates.empty()) return;
  std::set<const Frame*> sourcing;
  {
    std::lock_guard<std::mutex> guard(m_map->getCandidateLock());
    for (const Mappoint* p : m_map->getTemporaries()) sourcing.insert(p->sourceFrame);
  }
  std::vector<Frame*> useless;
  for (Frame* f : candidates) {
    if (sourcing.count(f) == 0) useless.push_back(f);
  }
  if (useless.empty()) return;
  // References to the fakes are cleared before the frames go: the mapper's seeds, then the
  // measurements of the previous and the current frame. The mapper is called ahead of the map
  // locks below, so its own locks are not nested inside them.
  for (Frame* f : useless) {
    if (m_anchorMapper != nullptr && f->isKeyframe()) m_anchorMapper->removeLarvasFromKeyframe(static_cast<Keyframe*>(f));
    if (m_prevFrame != nullptr) m_prevFrame->removeMeasurementsFromKeyframe(f);
    if (m_currentFrame != nullptr) m_currentFrame->removeMeasurementsFromKeyframe(f);
  }
  // std::scoped_lock takes both mutexes with deadlock avoidance, so their order here need not
  // match that of other threads.
  std::scoped_lock guard(m_map->getMapLock(), m_map->getCandidateLock());
  // After removeFakeFrame the pointers are used as addresses only: the remaining list is built by
  // lookup in this set and does not dereference a removed frame.
  const std::set<Frame*> gone(useless.begin(), useless.end());
  for (Frame* f : useless) m_map->removeFakeFrame(f);
  std::vector<Frame*> remaining;
  for (Frame* f : m_map->getFakeFrames()) {
    if (gone.count(f) == 0) remaining.push_back(f);
  }
  m_map->getFakeFrames() = remaining;
}

int VVIOTracker::checkInlierBoundary(float& minU, float& maxU, float& minV, float& maxV) const {
  // Without an inlier the minima stay at float_max and the maxima at 0, an inverted box. A caller
  // must look at the returned count before it uses the bounds.
  minU = MathUtil::float_max;
  minV = MathUtil::float_max;
  maxU = 0.0f;
  maxV = 0.0f;
  int n = 0;
  for (const Mappoint* p : m_trackedPoints) {
    if (!p->inlier) continue;
    minU = std::min(minU, p->foundPosition.x());
    maxU = std::max(maxU, p->foundPosition.x());
    minV = std::min(minV, p->foundPosition.y());
    maxV = std::max(maxV, p->foundPosition.y());
    ++n;
  }
  return n;
}

int VVIOTracker::checkInlierBoundary() const {
  float a, b, c, d;
  return checkInlierBoundary(a, b, c, d);
}

bool VVIOTracker::isEmergencySituation(Frame* frame) {
  (void)frame;
  return checkInlierBoundary() < VO::vo_emergency_inlier_count;
}

// ---- gravity compensation ----------------------------------------------------------

void VVIOTracker::compensateCoordinateDistortion(Frame* frame) {
  if (frame == nullptr || m_camera == nullptr) return;
  Eigen::Matrix3f S;
  // Without a usable motion sample a running compensation also pauses, since advanceCompensation
  // is not reached.
  if (!normalizeSensorData(S, frame->getSensorData())) return;
  const SO3 G = SO3(S) * m_sensorOffset;
  const SO3& Ccam = m_camera->getPose().getRotation();
  const SO3 C = Ccam * m_compensationPrePose.getRotation();
  // The third column is the world z axis seen from the camera, so only tilt is compared and a
  // difference in heading about that axis has no effect. The clamp matters because rounding can
  // push the dot product just past 1, where acos returns NaN.
  const float cosine = std::clamp(G.getMatrix().col(2).dot(C.getMatrix().col(2)), -1.0f, 1.0f);
  const float angle = MathUtil::rad2deg(std::acos(cosine));
  if (angle > VO::vo_min_compensation_angle) {
    // The target solves Ccam * target = G, the rotation that would bring the camera onto the
    // sensor attitude. The start is the compensation currently applied, so a new run continues
    // from there without a jump.
    m_compensationTarget = SE3(Ccam.inverse() * G, Eigen::Vector3f::Zero());
    m_compensationStart = SE3(m_compensationPrePose.getRotation(), Eigen::Vector3f::Zero());
    m_compensationParameter = m_compensationStep;
  }
  // Called also when the angle is below the limit, so that a compensation already begun goes on
  // over the following frames.
  advanceCompensation();
}

// ---- frame-to-frame alignment ------------------------------------------------------

void VVIOTracker::gatherF2F(Frame* previous, std::vector<Mappoint*>& out) {
  std::set<Mappoint*> taken;
  auto consider = [&](Mappoint* p) {
    // A point can be both measured by the previous frame and listed as a temporary. The set keeps
    // it from entering the alignment twice and being weighted double.
    if (!taken.insert(p).second) return;
    p->reset();
    m_workCamera->project(1.0f, p);
    // Written as a negated comparison so that a NaN depth is refused together with points at or
    // behind the camera.
    if (!(p->cameraPosition.z() > MathUtil::float_epsilon)) return;
    if (m_workCamera->isInImage(p, F2F_GATHER_BORDER)) out.push_back(p);
  };
  for (const auto& entry : previous->getMeasurements()) {
    Mappoint* p = entry.first;
    if (p == nullptr || p->validity < 0 || p->pointLevel == 0) continue;
    consider(p);
  }
  if (m_mode == MODE_FEW) {
    // The mapping thread adds temporaries under this lock, so the list may only be walked while it
    // is held.
    std::lock_guard<std::mutex> candidates(m_map->getCandidateLock());
    for (Mappoint* p : m_map->getTemporaries()) {
      if (p != nullptr && p->validity >= 0) consider(p);
    }
  }
}

bool VVIOTracker::trackF2F(Frame* previous, Frame* current) {
  if (previous == nullptr || current == nullptr || m_camera == nullptr || m_map == nullptr) return false;
  // The work camera first stands at the previous pose so that the gathered points receive their
  // pixels in the previous image. It is moved to the current estimate again before each level's
  // steps.
  m_workCamera->setParameter(m_camera);
  m_workCamera->setPose(previous->getPose());
  std::vector<Mappoint*> gathered;
  Statistics::StartTimer(Statistics::TRACKING_PREPARING);
  gatherF2F(previous, gathered);
  Statistics::StopTimer(Statistics::TRACKING_PREPARING);
  if (static_cast<int>(gathered.size()) < Image::image_min_tracked_mappoint_count) return false;
  // Shuffling before the cut makes the kept points a random sample instead of the first ones in
  // container order.
  std::shuffle(gathered.begin(), gathered.end(), random());
  if (Global::global_max_f2f_try_count > 0 && static_cast<int>(gathered.size()) > Global::global_max_f2f_try_count) {
    gathered.resize(Global::global_max_f2f_try_count);
  }
  // The reference pixels of the previous pose, before the steps reproject.
  std::vector<Eigen::Vector2f> reference;
  // These pixels are at full resolution and are scaled for each level: (200, 120) becomes (50, 30)
  // at a scale of 0.25.
  reference.reserve(gathered.size());
  for (const Mappoint* p : gathered) reference.push_back(p->projection);

  // A second camera stays fixed at the previous pose for the Jacobians of every level, while
  // m_workCamera moves with each step.
  Camera previousCamera;
  previousCamera.setParameter(m_camera);
  previousCamera.setPose(previous->getPose());
  const int layers = std::min(previous->getLayerCount(), current->getLayerCount());
  std::vector<Mappoint*> points;
  int iterations = 0;
  for (int level : F2F_LEVELS) {
    if (level >= layers) continue;
    const GrayImage* image = previous->getLayer(level);
    if (image == nullptr || current->getLayer(level) == nullptr) continue;
    const float s = previous->getScale(level);
    const int w = image->getWidth(), h = image->getHeight();
    Statistics::StartTimer(Statistics::TRACKING_COARSE_MATCHING);
    points.clear();
    // Sized for all gathered points as an upper bound. Columns are assigned by a point's index in
    // `points`, not in `gathered`, and stepF2F relies on that same numbering.
    m_f2fJacobianRows.resize(6, static_cast<Eigen::Index>(gathered.size()) * fixedpoint::PATCH_AREA);
    for (size_t i = 0; i < gathered.size(); ++i) {
      Mappoint* p = gathered[i];
      p->searchLevel = level;
      const Eigen::Vector2f at = reference[i] * s;
      fixedpoint::FixedPosition fixed;
      if (!insideBy(at.x(), at.y(), w, h, F2F_PATCH_BORDER) || !fixedpoint::locate(at.x(), at.y(), w, h, fixed)) {
        continue;
      }
      p->searched = true;
      previousCamera.project(s, p);
      previousCamera.calculateJacobian(s, p);
      SmallPatch* patch = p->ensureSmallPatch();
      float gx[fixedpoint::PATCH_AREA], gy[fixedpoint::PATCH_AREA];
      fixedpoint::samplePatchWithGradient(*image, fixed, patch->samples.data(), gx, gy);
      const Eigen::Index column = static_cast<Eigen::Index>(points.size()) * fixedpoint::PATCH_AREA;
      for (int k = 0; k < fixedpoint::PATCH_AREA; ++k) {
        // Image gradient times projection Jacobian, one column for each patch pixel. Both come
        // from the previous frame, so they are computed once per level and each step only has to
        // sample the current image anew.
        m_f2fJacobianRows.col(column + k) =
            (gx[k] * p->jacobian.row(0).head<6>() + gy[k] * p->jacobian.row(1).head<6>()).transpose();
      }
      points.push_back(p);
    }
    Statistics::StopTimer(Statistics::TRACKING_COARSE_MATCHING);
    if (static_cast<int>(points.size()) < Global::global_min_f2f_track_point_count) return false;

    Statistics::StartTimer(Statistics::TRACKING_COARSE_POSING);
    // Each level starts from the pose that the level before it stored in m_camera. The first
    // starts from the pose the camera had on entry.
    m_workCamera->setPose(m_camera->getPose());
    Eigen::Matrix<float, 6, 6> H;
    Eigen::Matrix<float, 6, 1> g;
    float previousError = 0.0f;
    for (int i = 0; i < MAX_ITERATIONS; ++i) {
      const float e = stepF2F(current, level, points, H, g);
      // The first pass has no error to compare with and always goes on. With errors 10, 6 and 7
      // the third pass ends the level before it solves, so two steps have been applied.
      if (i >= 1 && e > previousError) break;
      previousError = e;
      const Eigen::Matrix<float, 6, 1> dx = H.ldlt().solve(g);
      // A step with a non-finite component ends the level unapplied.
      if (!dx.allFinite()) break;
      m_workCamera->updatePose(SE3::exp(dx));
      ++iterations;
    }
    m_camera->setPose(m_workCamera->getPose());
    Statistics::StopTimer(Statistics::TRACKING_COARSE_POSING);
  }
  Statistics::Add(Statistics::F2F_ITER, static_cast<double>(iterations));
  return true;
}

float VVIOTracker::stepF2F(Frame* current, int level, const std::vector<Mappoint*>& points,
                           Eigen::Matrix<float, 6, 6>& H, Eigen::Matrix<float, 6, 1>& g) {
  // Builds the normal equations H dx = g over the patch pixels and returns the sum of squared
  // residuals at the work camera's present pose. Points that are behind the camera or too close to
  // the image edge add nothing to any of the three.
  H.setZero();
  g.setZero();
  const GrayImage* image = current->getLayer(level);
  if (image == nullptr) return 0.0f;
  const float s = current->getScale(level);
  const int w = image->getWidth(), h = image->getHeight();
  const int half = SmallPatch::width / 2;
  float e = 0.0f;
  int32_t samples[fixedpoint::PATCH_AREA];
  for (size_t i = 0; i < points.size(); ++i) {
    Mappoint* p = points[i];
    m_workCamera->project(s, p);
    if (!(p->cameraPosition.z() > MathUtil::float_epsilon)) continue;
    const float u = p->projection.x(), v = p->projection.y();
    fixedpoint::FixedPosition fixed;
    if (!insideBy(u - half, v - half, w, h, F2F_PATCH_BORDER) || !fixedpoint::locate(u, v, w, h, fixed)) continue;
    fixedpoint::samplePatch(*image, fixed, samples);
    // Uses the point's index even when earlier points were skipped. A running count would pair
    // residuals with the wrong Jacobian columns.
    const Eigen::Index column = static_cast<Eigen::Index>(i) * fixedpoint::PATCH_AREA;
    for (int k = 0; k < fixedpoint::PATCH_AREA; ++k) {
      // The residual is reference minus current, which gives g the sign the solved step needs.
      // Samples carry 16 fractional bits, so a difference of 196608 becomes 3.0.
      const float r = static_cast<float>(p->smallPatch->samples[static_cast<size_t>(k)] - samples[k]) * SAMPLE_UNIT;
      const Eigen::Matrix<float, 6, 1> J = m_f2fJacobianRows.col(column + k);
      H.noalias() += J * J.transpose();
      g.noalias() += J * r;
      e += r * r;
    }
  }
  return e;
}

// ---- map tracking ---------------------------------------------------------------

void VVIOTracker::collectOverlappedKeyframes(std::vector<Keyframe*>& out) {
  out.clear();
  for (Frame* f : m_map->getFrames()) {
    Keyframe* k = f != nullptr && f->isKeyframe() ? static_cast<Keyframe*>(f) : nullptr;
    if (k == nullptr) continue;
    // One valid corner inside the image makes a keyframe overlapped, and the break keeps it from
    // being listed once for each visible corner.
    for (const Keyframe::Corner& corner : k->getCorners()) {
      if (!corner.first) continue;
      float u = 0, v = 0;
      m_workCamera->project(u, v, corner.second);
      if (!std::isfinite(u) || !std::isfinite(v)) continue;
      if (!m_workCamera->isInImage(static_cast<float>(nearest(u)), static_cast<float>(nearest(v)), 0)) continue;
      out.push_back(k);
      break;
    }
  }
}

void VVIOTracker::collectKeyframePoints(Frame* frame) {
  (void)frame;
  for (Keyframe* k : m_overlappedList) {
    for (const auto& entry : k->getMeasurements()) {
      Mappoint* p = entry.first;
      if (p == nullptr || p->validity < 0) continue;
      if (p->pointLevel != 3 && p->pointLevel != 4) continue;
      // Several keyframes can measure the same point. The stamp lets only the first one reset it
      // and put it into a cell in this frame.
      if (p->lastCollectedFrameId == m_frameCounter) continue;
      p->reset();
      m_workCamera->project(1.0f, p);
      p->searchable =
          p->cameraPosition.z() > MathUtil::float_epsilon && m_workCamera->isInImage(p, COLLECT_BORDER);
      p->lastCollectedFrameId = m_frameCounter;
      if (p->searchable) addToCell(p, nearest(p->projection.x()), nearest(p->projection.y()));
    }
  }
}

void VVIOTracker::collectTemporaryPoints(Frame* frame) {
  const int frameId = frame->getFrameId();
  std::vector<Mappoint*> gone;
  {
    std::lock_guard<std::mutex> candidates(m_map->getCandidateLock());
    for (Mappoint* p : m_map->getTemporaries()) {
      // Age is measured in frame ids, whereas the stamp below uses m_frameCounter, which restarts
      // after a synchronisation. The two must not be mixed.
      if (frameId - p->birthFrameId > Global::global_endurable_frame_count) {
        gone.push_back(p);
        continue;
      }
      if (p->lastCollectedFrameId == m_frameCounter) continue;
      p->reset();
      m_workCamera->project(1.0f, p);
      p->searchable =
          p->cameraPosition.z() > MathUtil::float_epsilon && m_workCamera->isInImage(p, COLLECT_BORDER);
      p->lastCollectedFrameId = m_frameCounter;
      // A temporary that is out of view or refused by its cell falls through to the penalty, three
      // misses at a time, until it passes the removal limit.
      if (p->searchable && addToCell(p, nearest(p->projection.x()), nearest(p->projection.y()))) continue;
      p->failureCount += INVISIBLE_PENALTY;
      if (p->failureCount > Global::global_novice_remove_penalty) gone.push_back(p);
    }
  }
  // Dropped only after the walk and outside the candidate lock, so the list is not changed while
  // it is being iterated.
  for (Mappoint* p : gone) dropPoint(p);
}

int VVIOTracker::solvePose(Frame* frame) {
  PoseRunState run;
  int inliers = 0;
  float error = 0.0f, previousError = 0.0f;
  for (int i = 0; i < MAX_ITERATIONS; ++i) {
    // Projection and Jacobian depend on the pose, so they are renewed before each solve, in the
    // pixels of the level where the point was found.
    for (Mappoint* p : m_trackedPoints) {
      if (!p->found) continue;
      const float scale = frame->getScale(p->searchLevel);
      m_workCamera->project(scale, p);
      m_workCamera->calculateJacobian(scale, p);
    }
    const SE3 step = Optimizer::solveCameraPose(run, inliers, error, m_trackedPoints, i,
                                                static_cast<float>(VO::vo_pose_user_sigma));
    if (i >= 1 && error > previousError) break;
    previousError = error;
    m_workCamera->updatePose(step);
  }
  // This is the count from the last solve, including one whose step was discarded because the
  // error had risen.
  return inliers;
}

bool VVIOTracker::trackMap(Frame* frame) {
  if (!prepareMapStep(frame)) return false;

  // The stamp in lastCollectedFrameId gives the earlier source precedence, so the order of these
  // calls decides how a point that occurs in more than one is collected.
  collectOverlappedKeyframes(m_overlappedList);
  collectKeyframePoints(frame);
  collectCandidates(frame);
  collectTemporaryPoints(frame);

  int found = 0;
  for (auto& cell : m_cells) {
    if (!cell.empty()) found += projectCell(frame, cell);
  }
  if (found < Slam::global_min_k2f_track_point_count) return false;

  const int inliers = solvePose(frame);

  for (Mappoint* p : m_trackedPoints) {
    // Found positions are in the pixels of the search level, and dividing by its scale stores them
    // at full resolution: x = 50 at scale 0.25 is recorded as 200.
    const float scale = frame->getScale(p->searchLevel);
    frame->addMeasurement(p, Measurement(p->foundPosition.x() / scale, p->foundPosition.y() / scale, p, frame));
  }
  std::vector<Mappoint*> promoted;
  for (Mappoint* p : m_trackedPoints) {
    if (p->found && p->inlier && p->pointLevel == 2) promoted.push_back(p);
  }
  for (Mappoint* p : promoted) {
    promoteCandidate(p, frame);
    // Collected this frame already: the keyframe walk of the next frame
    // must not take the candidate's frame-id stamp for its own.
    p->lastCollectedFrameId = m_frameCounter;
  }

  std::vector<float> depths;
  for (const Mappoint* p : m_trackedPoints) {
    if (p->inlier) depths.push_back(p->cameraPosition.z());
  }
  if (!depths.empty()) {
    std::sort(depths.begin(), depths.end());
    // The value stored as mean depth is the median, which a few distant points hardly move. For an
    // even count the upper middle is taken: depths 1, 2, 3, 4 give index 2, so 3. needNewkeyframe
    // scales its box with it.
    frame->setMeanDepth(depths[depths.size() / 2]);
    frame->setMinDepth(depths.front());
  }
  // By now the measurements and depths are already on the frame. Only the pose is withheld, so
  // after a failure m_camera keeps the result of the frame-to-frame alignment.
  if (inliers < Slam::global_min_k2f_track_point_count) return false;
  m_camera->setPose(m_workCamera->getPose());
  return true;
}

bool VVIOTracker::optimizeStructure(Frame* frame) { return refineStructure(frame, m_frameCounter, false); }

// ---- verification ------------------------------------------------------------------

bool VVIOTracker::verify(Frame* frame) {
  if (frame == nullptr || m_camera == nullptr || m_map == nullptr) {
    m_mode = VIO_MODE_LOST;
    return false;
  }
  if (m_prevFrame != nullptr) predictPose(frame);
  if (!trackMapForVerifying(frame)) {
    m_mode = VIO_MODE_LOST;
    return false;
  }
  m_mode = VIO_MODE_TRACKING;
  // Only a verified frame becomes the previous one, so after a failure the next prediction still
  // starts from the last accepted frame. process, by contrast, replaces it after a failed step
  // too.
  m_prevFrame = frame;
  return true;
}

bool VVIOTracker::trackMapForVerifying(Frame* frame) {
  VerificationSearch how;
  how.minFound = m_minVerificationInliers;
  how.bearings = false;
  std::vector<Mappoint*> listed;
  return searchForVerification(frame, *m_map, *m_camera, *m_workCamera, how, listed).verified;
}

// ---- plane tracking (no caller) ----------------------------------------------------

bool VVIOTracker::trackPlane(Frame* frame) {
  if (frame == nullptr || m_camera == nullptr || m_map == nullptr) return false;
  float fx = 0, fy = 0, cx = 0, cy = 0;
  m_camera->getParameter(fx, fy, cx, cy);
  m_homography->setParameter(m_camera->getWidth(), m_camera->getHeight(), fx, fy, cx, cy);
  std::vector<Mappoint*> all;
  for (Mappoint* p : m_map->getMappoints()) {
    if (p != nullptr && p->pointLevel != 0 && p->validity >= 0 && p->sourceFrame != nullptr) {
      // The points are shared with the other tracking steps, so old search results are cleared
      // before the homography sets `searchable` and the search level again.
      p->reset();
      all.push_back(p);
    }
  }
  m_homography->projectAndCalculateWarp(frame, all);
  std::vector<Mappoint*> visible;
  for (Mappoint* p : all) {
    if (p->searchable) visible.push_back(p);
  }
  std::shuffle(visible.begin(), visible.end(), random());
  if (visible.size() > static_cast<size_t>(PLANE_POINTS)) visible.resize(PLANE_POINTS);
  const int coarsest = frame->getLayerCount() - 1;
  // One level coarser, but not past the last layer: with 4 layers, level 1 becomes 2 and level 3
  // stays 3.
  for (Mappoint* p : visible) p->searchLevel = std::min(p->searchLevel + 1, coarsest);
  const int found = PatchTracker::searchMappoints(frame, visible, Image::image_search_radius,
                                                  Image::image_subpix_iteration, false);
  if (found < m_minPlanePoints) return false;
  int inliers = 0;
  float error = 0.0f;
  for (int i = 0; i < MAX_ITERATIONS; ++i) {
    for (Mappoint* p : visible) {
      if (!p->found) continue;
      const float scale = frame->getScale(p->searchLevel);
      m_homography->project(scale, p);
      m_homography->calculateJacobian(scale, p);
    }
    // Iterations 0 to 5 pass a threshold of 0, and the configured sigma applies from iteration 6,
    // when the homography has had six steps to come close.
    const float threshold = i >= PLANE_ROBUST_ITERATION ? static_cast<float>(VO::vo_pose_user_sigma) : 0.0f;
    const Eigen::Matrix3f step = Optimizer::solveHomography(inliers, error, visible, i, threshold);
    // A non-finite step would ruin the stored homography for later calls, since updateModel builds
    // on it, so the loop ends before applying one.
    if (!step.allFinite()) break;
    m_homography->updateModel(step);
  }
  return inliers >= m_minPlanePoints;
}

}  // namespace orvexAR
