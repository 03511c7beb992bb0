// VIOTracker: the per-frame step, keyframe decisions, fake keyframes of the
// emergency situation and the drift rebuild.

#include "slam/VIOTracker.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "features/extract/KeypointGridExtractor.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/camera/TrackingAreaRatio.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Homography.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/motion/RotationESMTracker.h"
#include "runtime/Statistics.h"
#include "slam/MemoryPool.h"
#include "slam/VIOMapper.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Global = Configuration::Global;
using VO = Configuration::VisualOdometry;

/// Cells of `size` pixels covering `extent` pixels.
int cellsOver(int extent, int size) { return (extent + size - 1) / size; }

// The static_cast is valid only because isKeyframe() is tested first. Null and plain frames both
// come back as null, so callers need a single check.
Keyframe* asKeyframe(Frame* frame) {
  return frame != nullptr && frame->isKeyframe() ? static_cast<Keyframe*>(frame) : nullptr;
}

}  // namespace

// The own engine starts from a fixed seed, so without a lent engine the shuffles repeat from run
// to run.
VIOTracker::VIOTracker()
    : m_ownRandom(Global::RANDOM_SEED),
      m_workCamera(std::make_unique<Camera>()),
      m_searchCamera(std::make_unique<Camera>()),
      m_rotationTracker(std::make_unique<RotationESMTracker>()),
      m_gridExtractor(std::make_unique<KeypointGridExtractor>()),
      m_homography(std::make_unique<Homography>()),
      m_minF2FPoints(Global::global_min_f2f_track_point_count) {}

// Defaulted here and not in the header: the unique_ptr members point to types the header only
// forward-declares, and deleting them needs the complete types included above.
VIOTracker::~VIOTracker() = default;

// Chosen at each call, so an engine lent or withdrawn later takes effect at once. A lent engine
// has to outlive its use here.
std::mt19937& VIOTracker::random() { return m_random != nullptr ? *m_random : m_ownRandom; }

// Leaves the previous frame, the sensor reference and the compensation as they are;
// rebuildFromLocalizableMap still reads m_prevFrame after calling this.
void VIOTracker::clear() {
  m_mode = VIO_MODE_IDLE;
  m_successiveCount = 0;
  m_failureCount = 0;
  m_homography->setIdentity();
  m_deltaHistory.clear();
  m_rotationHistory.clear();
  m_fastRotation = false;
  m_sensorMode = false;
  // A rebuilt map lends the pool's points again: nothing of the old one
  // may stay named here.
  m_trackedPoints.clear();
  m_searchedPoints.clear();
  m_overlappedKeyframes.clear();
  // Only the contents go. The number of cells stays, so it still agrees with m_cellColumns and
  // m_cellRows.
  for (auto& cell : m_cells) cell.clear();
}

// ---- per frame ---------------------------------------------------------------

VIOTrackerMode VIOTracker::process(Frame* frame) {
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  // This exit changes nothing but the mode: counters and previous frame stay, and the timer is
  // stopped by hand as on the normal path.
  if (m_camera == nullptr || frame == nullptr || m_map == nullptr) {
    m_mode = VIO_MODE_LOST;
    Statistics::StopTimer(Statistics::TRACKING_TOTAL);
    return m_mode;
  }
  // Set before any tracking so that prepareEmergencySituation, when called for the previous frame,
  // can also strip an evicted fake keyframe's measurements from this one.
  m_currentFrame = frame;
  m_overlappedKeyframes.clear();
  float quality = 0.0f;

  bool tracked = false;
  // In the idle and lost modes this first attempt is skipped and the frame goes straight to the
  // retry below.
  if (m_mode == VIO_MODE_TRACKING || m_mode == VIO_MODE_SENSOR || m_mode == VIO_MODE_RESERVED) {
    if (tracking(frame, quality)) {
      if (m_mode == VIO_MODE_TRACKING || m_mode == VIO_MODE_SENSOR) ++m_successiveCount;
      m_failureCount = 0;
      frame->setPose(m_camera->getPose());
      tracked = true;
    }
  }
  if (!tracked) {
    // The fake keyframe gives the previous frame fresh measurements at its mean depth, which the
    // repeated alignment can then use as reference points. A retry that succeeds leaves both
    // counters alone; one that fails resets the successes and counts a failure.
    prepareEmergencySituation(m_prevFrame);
    if (tracking(frame, quality)) {
      frame->setPose(m_camera->getPose());
    } else {
      m_successiveCount = 0;
      ++m_failureCount;
      m_mode = VIO_MODE_LOST;
    }
  }

  // While the sensor leads, neither a keyframe nor a plain frame is handed to the mapper, because
  // the whole else branch is skipped.
  if (m_sensorMode) {
    // The fast rotation is over: a fake keyframe restarts the map step.
    if (!m_fastRotation) {
      prepareEmergencySituation(frame);
      m_sensorMode = false;
    }
  } else if (m_mode == VIO_MODE_TRACKING || m_mode == VIO_MODE_SENSOR) {
    const bool emergency = isEmergencySituation(frame);
    m_sensorMode = emergency && m_fastRotation;
    // The count is tested first, so needNewkeyframe is not run right after a loss. Once a retry
    // has succeeded with the count at 0, the next two tracked frames raise it to 1 and 2, and only
    // the second of them can become a keyframe.
    const bool keyframe = m_successiveCount >= 2 && needNewkeyframe(frame);
    if (m_sensorMode) {
      trackBySensor(frame);
    } else if (emergency) {
      // Only the mode changes, not m_sensorMode, so the next frame is still aligned visually. The
      // mode then stays at sensor through successful map steps until a keyframe, a rebuild or a
      // loss changes it.
      m_mode = VIO_MODE_SENSOR;
      prepareEmergencySituation(frame);
    } else if (keyframe) {
      m_mode = VIO_MODE_TRACKING;
      addKeyframe(frame);
    } else if (m_mapper != nullptr) {
      m_mapper->addFrame(frame);
    }
  }
  // Stored after failures too, so the next alignment and the next retry start from this frame. The
  // pointer is borrowed: the caller has to keep the frame alive through the next call.
  m_prevFrame = frame;
  m_currentFrame = nullptr;
  Statistics::StopTimer(Statistics::TRACKING_TOTAL);
  return m_mode;
}

bool VIOTracker::tracking(Frame* frame, float& quality) {
  // Asked before anything else, since a confirmed drift replaces the whole map and makes alignment
  // against the old one pointless.
  if (m_mapper != nullptr && m_mapper->synchronize(frame)) {
    rebuildFromLocalizableMap(frame);
    return true;
  }
  // Has to come before the sensor branch: trackBySensor turns the pose by the newest increment,
  // which is computed here.
  integrateSensorInfo(frame);
  if (m_sensorMode) {
    trackBySensor(frame);
    m_mode = VIO_MODE_SENSOR;
    return true;
  }
  Statistics::StartTimer(Statistics::TRACKING_F2F);
  const bool aligned = trackFrameToFrame(m_prevFrame, frame);
  Statistics::StopTimer(Statistics::TRACKING_F2F);
  if (!aligned) {
    m_mode = VIO_MODE_LOST;
    removeUselessFakeFrames();
    return false;
  }
  Statistics::StartTimer(Statistics::TRACKING_KEYFRAME_BASED);
  bool found = trackMap(frame);
  Statistics::StopTimer(Statistics::TRACKING_KEYFRAME_BASED);

  // Sensor switch: a visual rotation far beyond the sensor's increment is
  // distrusted. Without a sample on this frame or the previous one the
  // increment measures nothing, so the switch is left alone.
  if (m_deltaUsable && m_prevFrame != nullptr) {
    const float a = m_lastSensorDelta.log().norm();
    // The rotation from the previous camera to the current one; the norm of its logarithm is the
    // turning angle in radians, directly comparable with the sensor's a.
    const SO3 step = m_camera->getPose().getRotation() * m_prevFrame->getPose().getRotation().inverse();
    const float v = step.log().norm();
    // Both tests are needed. With a = 0.001 and v = 0.006, 5a = 0.005 is below v and v exceeds
    // 0.002, so the sensor takes over. With a = 0.0001 and v = 0.0015 the ratio is exceeded too,
    // but the angle is under the floor, so small jitter on a still device causes no switch.
    if (SENSOR_SWITCH_FACTOR * a < v && v > SENSOR_SWITCH_ANGLE) {
      trackBySensor(frame);
      // If no fast rotation is running, process() ends this sensor mode in the same frame with a
      // fake keyframe; otherwise later frames skip the alignment. Clearing `found` keeps the
      // structure step from refining points under the replaced pose.
      m_sensorMode = true;
      found = false;
    }
  }
  compensateCoordinateDistortion(frame);
  removeUselessFakeFrames();
  if (found) {
    Statistics::StartTimer(Statistics::TRACKING_STRUCTING);
    optimizeStructure(frame);
    Statistics::StopTimer(Statistics::TRACKING_STRUCTING);
    if (m_mode != VIO_MODE_SENSOR) m_mode = VIO_MODE_TRACKING;
    quality = evaluateTrackingQuality().first;
  }
  // A missed map step does not change the mode. In tracking or sensor mode the frame therefore
  // passes on its alignment alone, whereas after a loss the map step must succeed, since only that
  // lifts the mode to tracking.
  return m_mode == VIO_MODE_TRACKING || m_mode == VIO_MODE_SENSOR;
}

// Called only after m_mapper->synchronize() returned true, hence no null check on the mapper. The
// mapper is stopped before the map is emptied and started only once the copy is in place, because
// its thread reads and extends the same map.
void VIOTracker::rebuildFromLocalizableMap(Frame* frame) {
  m_mapper->stop();
  m_mapper->clear();
  clear();
  // The frame was verified against the map about to go: its measurements
  // name points the copy below may lend again.
  frame->getMeasurements().clear();
  if (m_prevFrame != nullptr && m_prevFrame != frame) m_prevFrame->getMeasurements().clear();
  m_map->clear();
  if (m_localizableMap != nullptr) m_localizableMap->copyTo(m_map);
  m_mode = VIO_MODE_TRACKING;
  m_mapper->start();
  // process() copies the camera pose back into the frame afterwards, so the camera must take the
  // frame's pose here or the old, drifted one would be written back.
  m_camera->setPose(frame->getPose());
  Keyframe* last = nullptr;
  {
    // The mapping thread is running again at this point, so the frame list is read under the lock.
    std::lock_guard<std::mutex> guard(m_map->getMapLock());
    if (!m_map->getFrames().empty()) last = asKeyframe(m_map->getFrames().back());
  }
  if (last != nullptr) m_mapper->addKeyframe(last);
}

// ---- keyframes -----------------------------------------------------------------

bool VIOTracker::addKeyframe(Frame* frame) {
  Keyframe* keyframe = insertKeyframe(frame, Global::global_max_keyframe_count, true);
  if (keyframe == nullptr) return false;
  // Queued last, after its corners and forward-search flag are set and any surplus keyframe is
  // gone.
  if (m_mapper != nullptr) m_mapper->addKeyframe(keyframe);
  return true;
}

Keyframe* VIOTracker::copyToPoolKeyframe(Frame* frame, bool emergency) {
  Keyframe* keyframe = MemoryPool::getInstance()->allocateKeyframe();
  if (keyframe == nullptr) return nullptr;
  const GrayImage* base = frame->getBaseLayer();
  // The keyframe's storage is sized to the frame's base layer before the copy.
  if (base != nullptr) keyframe->allocate(base->getWidth(), base->getHeight());
  frame->copyTo(keyframe, true);
  keyframe->setEmergency(emergency);
  return keyframe;
}

// The map lock is taken twice, not held throughout: removeFarthestKeyframe locks it itself, and a
// std::mutex must not be locked again by the thread that holds it.
Keyframe* VIOTracker::insertKeyframe(Frame* frame, int maxKeyframes, bool forwardSearch) {
  Keyframe* keyframe = copyToPoolKeyframe(frame, false);
  if (keyframe == nullptr) return nullptr;
  bool overfull = false;
  {
    std::lock_guard<std::mutex> guard(m_map->getMapLock());
    // Only points the keyframe measures: a relation stands for an
    // observation, which the view choice of the patch search reads.
    for (Mappoint* p : m_trackedPoints) {
      // Levels below 3 are temporaries and candidates, which are not yet map points and get no
      // relation here.
      if (p->pointLevel >= 3 && keyframe->getMeasurements().count(p) != 0) m_map->relate(p, keyframe);
    }
    m_map->addFrame(keyframe);
    // Counted after the insertion: with a maximum of 5, the sixth keyframe triggers one removal.
    overfull = static_cast<int>(m_map->getFrames().size()) > maxKeyframes;
  }
  if (overfull) removeFarthestKeyframe(frame);
  std::lock_guard<std::mutex> guard(m_map->getMapLock());
  keyframe->setCorners();
  keyframe->setForwardSearch(forwardSearch);
  return keyframe;
}

void VIOTracker::removeFarthestKeyframe(Frame* frame) {
  Keyframe* farthest = asKeyframe(m_map->getFurtestFrame(frame->getCenter()));
  // All centres at the frame's: nothing to choose, nothing removed.
  if (farthest == nullptr) return;
  // The frame's measurements of this keyframe go first, while the keyframe is still part of the
  // map.
  frame->removeMeasurementsFromKeyframe(farthest);
  if (m_mapper != nullptr) m_mapper->removeLarvasFromKeyframe(farthest);
  std::vector<Mappoint*> released;
  {
    // std::scoped_lock acquires both mutexes with deadlock avoidance. The block ends before the
    // clean-up below, which touches only the tracker's own lists and the frame.
    std::scoped_lock guard(m_map->getMapLock(), m_map->getCandidateLock());
    m_map->removeFrame(farthest, &released);
  }
  if (released.empty()) return;
  // Points the map returned to the pool leave the frame too: the next
  // alignment would read them while the mapper lends them again.
  const std::set<Mappoint*> gone(released.begin(), released.end());
  auto& measurements = frame->getMeasurements();
  for (Mappoint* p : gone) measurements.erase(p);
  m_trackedPoints.erase(std::remove_if(m_trackedPoints.begin(), m_trackedPoints.end(),
                                       [&](Mappoint* p) { return gone.count(p) != 0; }),
                        m_trackedPoints.end());
}

// Three rules in order: a keyframe very close by forbids a new one; too few inliers after a long
// enough interval demand one; otherwise one is made only if no overlapping keyframe lies in a
// larger box. Without overlapping keyframes neither box applies and the answer is true.
bool VIOTracker::needNewkeyframe(Frame* frame) {
  const int n = checkInlierBoundary();
  // Distances are measured relative to the scene's depth, so the thresholds work at any map scale:
  // a shift of 0.1 at mean depth 2 counts as 0.05. The mean depth must not be zero.
  const float D = 1.0f / frame->getMeanDepth();
  const float near = Global::global_min_keyframe_distance * 0.2f;
  const SE3& pose = frame->getPose();
  std::vector<Eigen::Vector3f> relative;
  relative.reserve(m_overlappedKeyframes.size());
  // The keyframe's centre in this frame's camera coordinates, so x, y and z below are sideways,
  // vertical and along the viewing direction.
  for (const Overlap& o : m_overlappedKeyframes) relative.push_back((pose * o.first->getCenter()) * D);
  for (const Eigen::Vector3f& p : relative) {
    if (std::fabs(p.x()) < near && std::fabs(p.y()) < near && std::fabs(p.z()) < near) return false;
  }
  const std::vector<Frame*>& keyframes = m_map->getFrames();
  if (!keyframes.empty() && keyframes.back() != nullptr &&
      frame->getFrameId() - keyframes.back()->getFrameId() > VO::vo_min_keyframe_interval &&
      n < VO::vo_min_inlier_count_for_keyframe_addition) {
    return true;
  }
  const float dx = Global::global_min_keyframe_distance;
  // The box is narrower vertically and longer in depth. A relative shift of 0.6 times the minimum
  // distance lies outside it along y (limit 0.56) but inside along x (limit 1).
  const float dy = Global::global_min_keyframe_distance * 0.56f;
  const float dz = Global::global_min_keyframe_distance * 1.2f;
  for (const Eigen::Vector3f& p : relative) {
    if (std::fabs(p.x()) < dx && std::fabs(p.y()) < dy && std::fabs(p.z()) < dz) return false;
  }
  return true;
}

bool VIOTracker::isEmergencySituation(Frame* frame) {
  const std::vector<Frame*>& fakes = m_map->getFakeFrames();
  if (!fakes.empty()) {
    int newest = fakes.front()->getFrameId();
    for (const Frame* f : fakes) newest = std::max(newest, f->getFrameId());
    // Keeps fake keyframes apart by at least half the keyframe interval, counted from the newest
    // one. The list is not ordered by id, so the newest has to be searched for.
    if (frame->getFrameId() - newest < VO::vo_min_keyframe_interval / 2) return false;
  }
  const size_t previous = m_prevFrame != nullptr ? m_prevFrame->getMeasurements().size() : 0;
  // Requires a real drop in measurements: after 100 in the previous frame, 91 is no emergency
  // while 90 goes on to the inlier test.
  const int limit = static_cast<int>(0.9f * static_cast<float>(previous));
  if (static_cast<int>(frame->getMeasurements().size()) > limit) return false;
  return checkInlierBoundary() < VO::vo_emergency_inlier_count;
}

int VIOTracker::checkInlierBoundary(float& minU, float& maxU, float& minV, float& maxV) const {
  // Without inliers the box stays inverted, minima at float_max and maxima at 0, so callers should
  // look at the returned count first.
  minU = MathUtil::float_max;
  minV = MathUtil::float_max;
  maxU = 0.0f;
  maxV = 0.0f;
  int n = 0;
  for (const Mappoint* p : m_trackedPoints) {
    if (!p->found || !p->inlier) continue;
    minU = std::min(minU, p->foundPosition.x());
    maxU = std::max(maxU, p->foundPosition.x());
    minV = std::min(minV, p->foundPosition.y());
    maxV = std::max(maxV, p->foundPosition.y());
    ++n;
  }
  return n;
}

int VIOTracker::checkInlierBoundary() const {
  float a, b, c, d;
  return checkInlierBoundary(a, b, c, d);
}

// ---- fake keyframes --------------------------------------------------------------

void VIOTracker::prepareEmergencySituation(Frame* frame) {
  if (frame == nullptr || m_map == nullptr || m_camera == nullptr) return;
  std::vector<Frame*>& fakes = m_map->getFakeFrames();
  if (static_cast<int>(fakes.size()) >= VO::vo_max_fake_frame_count) {
    // removeUselessFakeFrames keeps this list sorted by address, so the front is not necessarily
    // the oldest and the ids are compared.
    Frame* oldest = fakes.front();
    for (Frame* f : fakes) {
      if (f->getFrameId() < oldest->getFrameId()) oldest = f;
    }
    // The evicted keyframe's measurements are taken out of both live frames before it leaves the
    // map, so neither keeps naming its points.
    frame->removeMeasurementsFromKeyframe(oldest);
    if (m_currentFrame != nullptr && m_currentFrame != frame) m_currentFrame->removeMeasurementsFromKeyframe(oldest);
    std::scoped_lock guard(m_map->getMapLock(), m_map->getCandidateLock());
    m_map->removeFakeFrame(oldest);
  }

  GrayImage* standard = frame->getStandardLayer();
  const GrayImage* base = frame->getBaseLayer();
  if (standard == nullptr || base == nullptr) return;
  // Rounding up gives a partly covered edge its own cell: 250 pixels in cells of 16 make 16 rows,
  // not 15.
  m_gridExtractor->setGrid(cellsOver(standard->getHeight(), Global::global_cell_height),
                           cellsOver(standard->getWidth(), Global::global_cell_width));
  std::vector<Keypoint*> corners;
  m_gridExtractor->extractByGridStrategy(frame, corners, false);

  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  // Copied before the temporary points exist, which is why each measurement below is added to the
  // frame and to the keyframe separately.
  Keyframe* keyframe = copyToPoolKeyframe(frame, true);
  if (keyframe == nullptr) return;
  keyframe->setForwardSearch(false);

  const float d = keyframe->getMeanDepth();
  const SE3 Tinv = keyframe->getPose().inverse();
  const int level = frame->getStandardLayerCount();
  std::vector<Mappoint*> made;
  for (const Keypoint* k : corners) {
    Mappoint* p = pool->allocateMappoint();
    // An exhausted pool ends the loop, not the method: the points made so far are still registered
    // with the keyframe.
    if (p == nullptr) break;
    const float u = static_cast<float>(k->x);
    const float v = static_cast<float>(k->y);
    float x = 0, y = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    m_camera->unproject(x, y, u, v);
    m_camera->unproject(x1, y1, u + 1.0f, v);
    m_camera->unproject(x2, y2, u, v + 1.0f);
    Eigen::Vector3f b;
    m_camera->unproject(b.x(), b.y(), b.z(), u, v);
    p->sourceUnitPlane = Eigen::Vector2f(x, y);
    p->sourcePixel = Eigen::Vector2f(u, v);
    p->sourceDepth = 1.0f;
    p->sourceFrame = keyframe;
    p->sourceKeyframeId = keyframe->getKeyframeId();
    p->birthFrameId = keyframe->getFrameId();
    p->pointLevel = 1;
    p->rightUnitPlane = Eigen::Vector2f(x1, y1);
    p->downUnitPlane = Eigen::Vector2f(x2, y2);
    // The point sits at d times the ray b, and z is its depth along the optical axis. For b =
    // (0.6, 0, 0.8) and d = 2 it is (1.2, 0, 1.6) in the camera. The neighbours one pixel right
    // and down use the same z, so the three points span a patch parallel to the image plane.
    const float z = d * b.z();
    p->position = Tinv * (d * b);
    p->rightPoint = Tinv * Eigen::Vector3f(x1 * z, y1 * z, z);
    p->downPoint = Tinv * Eigen::Vector3f(x2 * z, y2 * z, z);
    const Measurement m(u, v, b.x(), b.y(), b.z(), level, p, frame);
    frame->addMeasurement(p, m);
    Measurement own = m;
    // Each holder's measurement names that holder as its frame, so the copy is redirected before
    // it joins the keyframe.
    own.frame = keyframe;
    keyframe->addMeasurement(p, own);
    made.push_back(p);
  }
  keyframe->setCorners();
  // Taken only now, so the mapping thread is not held up during extraction and unprojection;
  // `made` carries the points to this step.
  std::lock_guard<std::mutex> guard(m_map->getMapLock());
  m_map->addFakeFrame(keyframe);
  for (Mappoint* p : made) m_map->addTemporary(p);
}

void VIOTracker::removeUselessFakeFrames() {
  if (m_map == nullptr) return;
  std::map<const Frame*, int> sourced;
  // Counts temporaries by their source; a fake keyframe absent from this table has no point left
  // that depends on it.
  for (const Mappoint* p : m_map->getTemporaries()) ++sourced[p->sourceFrame];
  std::vector<Frame*> remaining;
  std::vector<Frame*> useless;
  for (Frame* f : m_map->getFakeFrames()) {
    (sourced.count(f) != 0 ? remaining : useless).push_back(f);
  }
  // The usual case ends here without taking either lock. std::less is used because it guarantees a
  // total order on unrelated pointers, which the plain operator does not.
  if (useless.empty() && std::is_sorted(remaining.begin(), remaining.end(), std::less<Frame*>())) return;
  std::scoped_lock guard(m_map->getMapLock(), m_map->getCandidateLock());
  for (Frame* f : useless) m_map->removeFakeFrame(f);
  std::sort(remaining.begin(), remaining.end(), std::less<Frame*>());
  remaining.erase(std::unique(remaining.begin(), remaining.end()), remaining.end());
  m_map->getFakeFrames() = remaining;
}

// ---- uncalled helpers --------------------------------------------------------------

void VIOTracker::getReconstructingVertices(float (*out)[2]) const { m_homography->getNormalizedVertices(out); }

// Reads the camera-frame positions stored in the points, so they must have been computed for the
// pose of interest. For depths 1, 2, 3 and 8 the median is the upper middle one, 3. With no points
// the outputs stay untouched.
bool VIOTracker::calculateDepthStatistics(float& median, float& minimum, std::vector<Mappoint*>& points) const {
  if (points.empty()) return false;
  std::vector<float> depths;
  depths.reserve(points.size());
  for (const Mappoint* p : points) depths.push_back(p->cameraPosition.z());
  std::sort(depths.begin(), depths.end());
  median = depths[depths.size() / 2];
  minimum = depths.front();
  return true;
}

// Depends only on the tracked camera, not on the map, and answers 0 when no camera is set.
float VIOTracker::calculateTrackingAreaRatio() const {
  if (m_camera == nullptr) return 0.0f;
  return trackingAreaRatio(*m_camera);
}

}  // namespace orvexAR
