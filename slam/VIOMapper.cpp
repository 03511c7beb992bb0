/*
 * Grows map points from single keyframe pixels: a queued keyframe plants seeds with an uncertain
 * inverse depth, and later frames measure each seed along its epipolar line until the depth is
 * narrow enough. The seed then becomes a world point, is refined against neighbouring keyframes
 * and joins the map's candidates. Callers fill a short queue, which the mapping thread empties one
 * frame per step. Seeds, the pass cursor and the record of removed keyframes share the seed lock;
 * where locks nest it is the outermost, with the queue lock, map lock or candidate lock inside.
 * Setup must precede the queue and seed calls, because it creates these locks.
 */
#include "slam/VIOMapper.h"

#include <Eigen/Cholesky>
#include <Eigen/SVD>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "features/descriptor/DescriptorExtractor.h"
#include "features/extract/KeypointGridExtractor.h"
#include "features/patch/OrderGenerator.h"
#include "features/patch/PatchTracker.h"
#include "features/records/Keypoint.h"
#include "features/records/MappointsFromFeatures.h"
#include "features/records/Patch.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/image/ImageKernels.h"
#include "foundation/optim/Optimizer.h"
#include "foundation/optim/OptimizerState.h"
#include "runtime/thread/CriticalSection.h"
#include "runtime/thread/ThreadControl.h"
#include "slam/Localizer.h"
#include "slam/MemoryPool.h"
#include "slam/records/Bundle.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"

namespace orvexAR {

namespace {

using VO = Configuration::VisualOdometry;
using Global = Configuration::Global;

/// Reprojection threshold (pixels) of the relocalisation test.
constexpr float LOCALIZING_TEST_INLIER_THRESHOLD = 3.0f;

/// Seed states whose points already mask a grid cell.
bool isMapState(int32_t level) { return level == 2 || level == 3 || level == 4; }

/// Cells of `size` pixels covering `extent` pixels: the truncated count, one
/// more when the cells fall short.
int cellCount(int extent, int size) {
  // 640 pixels in cells of 32 give exactly 20. 650 pixels give 20.3, truncated to 20; 20 * 32 is
  // not 650, so a 21st, partly filled cell covers the rest.
  int n = static_cast<int>(static_cast<float>(extent) / static_cast<float>(size));
  if (n * size != extent) ++n;
  return n;
}

/// Unit bearing of a unit-plane position.
Eigen::Vector3f bearingOf(float x, float y) { return Eigen::Vector3f(x, y, 1.0f).normalized(); }

/// Homogeneous pixel of a camera-frame point of the reference camera, or
/// false when it lies behind the current camera or does not project to a
/// finite pixel.
bool projectChecked(const Camera* camera, const Eigen::Vector3f& point, Eigen::Vector3f& pixel) {
  const SE3& T = camera->getPose();
  const Eigen::Vector3f c = T.getRotation().getMatrix() * point + T.getTranslation();
  // Written as a negated >= so that a NaN depth is refused too; a plain "<" would let it through.
  if (!(c.z() >= MathUtil::float_epsilon)) return false;
  pixel = camera->project(point);
  return std::isfinite(pixel.x()) && std::isfinite(pixel.y());
}

/// The seed point's offset points at its depth (reference camera frame) and
/// its warp: the adjugate of the offsets' projected steps over |det|. False
/// when an offset projects behind the camera or to no finite pixel, or the
/// determinant is below 1e-12.
bool makeSeedWarp(const Camera* camera, Mappoint* p) {
  // Relies on prepareMeasurement: until the seed converts, position is in the source camera's
  // frame, and projection must already hold the pixel of that same position.
  const float z = p->position.z();
  p->rightPoint = Eigen::Vector3f(p->rightUnitPlane.x() * z, p->rightUnitPlane.y() * z, z);
  p->downPoint = Eigen::Vector3f(p->downUnitPlane.x() * z, p->downUnitPlane.y() * z, z);
  Eigen::Vector3f pr, pd;
  if (!projectChecked(camera, p->rightPoint, pr) || !projectChecked(camera, p->downPoint, pd)) return false;
  const Eigen::Vector2f p0 = p->projection;
  const Eigen::Vector2f r = pr.head<2>() - p0;
  const Eigen::Vector2f d = pd.head<2>() - p0;
  const float D = r.x() * d.y() - d.x() * r.y();
  if (!(std::fabs(D) >= 1e-12f)) return false;
  // With steps r = (2, 0) and d = (0, 2), D is 4 and the warp is diag(0.5, 0.5): two pixels in the
  // current image correspond to one pixel in the source image.
  const float invD = 1.0f / std::fabs(D);
  p->warp << d.y() * invD, -d.x() * invD, -r.y() * invD, r.x() * invD;
  if (!p->warp.allFinite()) return false;
  return true;
}

}  // namespace

VIOMapper::VIOMapper() : m_driftRandom(Global::RANDOM_SEED) {}

// The thread is stopped before the extractors and seeds it works on are released, which is why no
// lock is taken here. Clearing the queue only drops pointers: copied frames belong to
// m_ownedFrames, and keyframes are borrowed.
VIOMapper::~VIOMapper() {
  if (m_threadControl) m_threadControl->stop();
  m_threadControl.reset();
  m_gridExtractor.reset();
  m_descriptorExtractor.reset();
  for (Larva* larva : m_larvas) releaseLarva(larva);
  m_larvas.clear();
  m_waitingFrames.clear();
}

// Creates only what is still missing, so a repeated call keeps the existing locks, seeds and
// thread object and just resets the frame and drift counters. The camera and map stored by the
// setters are handed to the new localizer here.
bool VIOMapper::initialize() {
  if (!m_queueLock) m_queueLock = std::make_unique<CriticalSection>();
  if (!m_spareLock) m_spareLock = std::make_unique<CriticalSection>();
  if (!m_larvaLock) m_larvaLock = std::make_unique<CriticalSection>();
  if (!m_projectionCamera) m_projectionCamera = std::make_unique<Camera>();
  if (!m_bundle) m_bundle = std::make_unique<Bundle>();
  if (!m_threadControl) m_threadControl = std::make_unique<ThreadControl>();
  if (!m_gridExtractor) m_gridExtractor = std::make_unique<KeypointGridExtractor>();
  if (!m_descriptorExtractor) m_descriptorExtractor = std::make_unique<DescriptorExtractor>();
  if (!m_localizer) {
    m_localizer = std::make_unique<Localizer>();
    if (!m_localizer->initialize("none")) return false;
    m_localizer->setBorder(0);
    m_localizer->setMinInlierCount(Configuration::Object::object_min_ransac_inlier_count);
    m_localizer->setInlierThreshold(LOCALIZING_TEST_INLIER_THRESHOLD);
    m_localizer->setCamera(m_camera);
    m_localizer->setData(m_localizableMap);
  }
  m_frameCounter = 0;
  {
    CriticalSectionGuard queue(*m_queueLock);
    m_driftCount = 0;
  }
  return true;
}

// May be called before or after initialize: the pointer is stored for a localizer still to be
// created and passed on at once to an existing one. setCamera works the same way.
void VIOMapper::setLocalizableMap(vxMap* map) {
  m_localizableMap = map;
  if (m_localizer) m_localizer->setData(map);
}

void VIOMapper::setCamera(Camera* camera) {
  m_camera = camera;
  if (m_localizer) m_localizer->setCamera(camera);
}

// Does nothing without a map or before initialize has created the thread object.
void VIOMapper::start() {
  if (m_map == nullptr || !m_threadControl) return;
  m_threadControl->start(&VIOMapper::process, this, true);
}

bool VIOMapper::isRunning() const { return m_threadControl && m_threadControl->isRunning(); }

// Leaves the queue and the seeds in place, so a later start goes on with them; clear is the call
// that drops them.
void VIOMapper::stop() {
  if (m_threadControl) m_threadControl->stop();
}

// Returns every seed with its point to the pool and every waiting copy to the free list. The pass
// cursor is not moved when the seed list is emptied, so the mapping thread has to be stopped
// first. The frame counter restarts, and with it the rhythm of the localising tests.
void VIOMapper::clear() {
  m_stepState.store(STEP_IDLE, std::memory_order_release);
  {
    CriticalSectionGuard seeds(*m_larvaLock);
    {
      CriticalSectionGuard queue(*m_queueLock);
      for (Frame* f : m_waitingFrames) recycleLocked(f);
      m_waitingFrames.clear();
      // The kept frame stays (the destructor deletes it).
      m_driftCount = 0;
    }
    for (Larva* larva : m_larvas) releaseLarva(larva);
    m_larvas.clear();
    m_removed.clear();
    m_newKeyframe.store(false, std::memory_order_release);
  }
  if (m_bundle) m_bundle->clear();
  m_frameCounter = 0;
}

// ---- queue ---------------------------------------------------------------

bool VIOMapper::addKeyframe(Keyframe* keyframe) {
  {
    // A pool keyframe lent again is a new keyframe.
    CriticalSectionGuard seeds(*m_larvaLock);
    // Done before the keyframe is queued; otherwise the mapping thread could fetch it while it
    // still counts as removed and plant nothing from it.
    m_removed.erase(keyframe);
  }
  {
    CriticalSectionGuard queue(*m_queueLock);
    // The keyframe replaces everything waiting, an older unprocessed keyframe included. Copies go
    // back to the free list; keyframes are just forgotten. As a result a waiting keyframe is at
    // the front of the queue.
    for (Frame* f : m_waitingFrames) recycleLocked(f);
    m_waitingFrames.clear();
    m_waitingFrames.push_back(keyframe);
  }
  m_newKeyframe.store(true, std::memory_order_release);
  return true;
}

bool VIOMapper::addFrame(Frame* frame) {
  // Counted before the test, so after a clear the 3rd, 6th and 9th frames carry the localising
  // mark.
  ++m_frameCounter;
  // The mark goes on the mapper's copy only: the tracker's frame is its own.
  queueFrameCopy(frame, m_frameCounter % 3 == 0);
  return true;
}

// The queue lock is held only to borrow a frame and to append it. The pixel copy runs in between
// without it, so the mapping thread can fetch or recycle frames during the copy.
void VIOMapper::queueFrameCopy(Frame* frame, bool localizingTest) {
  Frame* copy = nullptr;
  {
    CriticalSectionGuard queue(*m_queueLock);
    copy = takeFreeFrameLocked();
  }
  // The copy is this thread's alone until it is queued.
  const GrayImage* base = frame->getBaseLayer();
  if (base != nullptr) copy->allocate(base->getWidth(), base->getHeight());
  copy->reset();
  frame->copyTo(copy, false);
  copy->setLocalizingTest(localizingTest);
  {
    CriticalSectionGuard queue(*m_queueLock);
    // At most two frames wait, and the oldest ordinary one gives way. With A, B waiting, adding C
    // leaves B, C. With keyframe K and A waiting, adding B leaves K, B: dropping K would lose its
    // seeds. Stepping past K is valid because the queue holds two entries here.
    if (m_waitingFrames.size() >= 2) {
      auto victim = m_waitingFrames.begin();
      if ((*victim)->isKeyframe()) ++victim;
      recycleLocked(*victim);
      m_waitingFrames.erase(victim);
    }
    m_waitingFrames.push_back(copy);
  }
}

// The caller takes over the frame and has to recycle it if it is a copy, since it is no longer
// found through the queue. Null when nothing waits.
Frame* VIOMapper::fetchWaitingFrame() {
  CriticalSectionGuard queue(*m_queueLock);
  if (m_waitingFrames.empty()) return nullptr;
  Frame* f = m_waitingFrames.front();
  m_waitingFrames.pop_front();
  return f;
}

bool VIOMapper::isWaitingFrame() {
  CriticalSectionGuard queue(*m_queueLock);
  return !m_waitingFrames.empty();
}

// A snapshot of pointers: once the lock is released the mapping thread may process and recycle
// these frames, so their contents can change under the caller.
std::vector<Frame*> VIOMapper::getWaitingFrames() {
  CriticalSectionGuard queue(*m_queueLock);
  return std::vector<Frame*>(m_waitingFrames.begin(), m_waitingFrames.end());
}

int VIOMapper::getOwnedFrameCount() {
  CriticalSectionGuard queue(*m_queueLock);
  return static_cast<int>(m_ownedFrames.size());
}

// The caller holds the queue lock. A new frame is made only when no free one is left, so the
// number owned grows to the largest number in use at once and then stays there.
Frame* VIOMapper::takeFreeFrameLocked() {
  if (m_freeFrames.empty()) {
    m_ownedFrames.push_back(std::make_unique<Frame>());
    return m_ownedFrames.back().get();
  }
  Frame* f = m_freeFrames.back();
  m_freeFrames.pop_back();
  return f;
}

void VIOMapper::recycleLocked(Frame* frame) {
  // Keyframes are ignored because they are lent by the map's side; on the free list one would be
  // overwritten by the next frame copy.
  if (frame == nullptr || frame->isKeyframe()) return;
  m_freeFrames.push_back(frame);
}

int VIOMapper::getLarvaCount() {
  CriticalSectionGuard seeds(*m_larvaLock);
  return static_cast<int>(m_larvas.size());
}

// Erases the keyframe's seeds immediately, even in the middle of a pass, so on return no listed
// seed or its point refers to the keyframe. Recording the removal under the same seed lock makes
// the running pass skip the keyframe from its next seed on.
void VIOMapper::removeLarvasAtOnce(Keyframe* keyframe) {
  CriticalSectionGuard seeds(*m_larvaLock);
  for (auto it = m_larvas.begin(); it != m_larvas.end();) {
    Larva* larva = *it;
    if (larva->point == nullptr || larva->point->sourceFrame != keyframe) {
      ++it;
      continue;
    }
    const bool atCursor = m_passActive && it == m_passCursor;
    releaseLarva(larva);
    it = m_larvas.erase(it);
    // The pass stores its position in m_passCursor between seeds. If that very entry is erased,
    // the cursor has to move to the successor or the pass would continue from an invalid position.
    if (atCursor) m_passCursor = it;
  }
  m_removed.insert(keyframe);
  CriticalSectionGuard queue(*m_queueLock);
  m_waitingFrames.remove(keyframe);
}

// The gentler removal: seeds are only marked dead and stay listed until the next removeDeadLarvas,
// so no list position changes and the cursor needs no care. Their points still refer to the
// keyframe until then.
void VIOMapper::removeLarvasFromKeyframe(Keyframe* keyframe) {
  CriticalSectionGuard seeds(*m_larvaLock);
  for (Larva* larva : m_larvas) {
    if (larva->point != nullptr && larva->point->sourceFrame == keyframe) larva->alive = false;
  }
  m_removed.insert(keyframe);
  CriticalSectionGuard queue(*m_queueLock);
  m_waitingFrames.remove(keyframe);
}

void* VIOMapper::process(void* argument) {
  VIOMapper* self = static_cast<VIOMapper*>(argument);
  // While a bundle result is pending no frame is taken from the queue. The acquire load pairs with
  // the release store in adjustBundle, so whoever sees the flag also sees the finished result.
  if (self->m_bundle && self->m_bundle->resultPending.load(std::memory_order_acquire)) return nullptr;
  self->stepQueue();
  return nullptr;
}

// One step handles at most one frame: a keyframe is seeded, a copy is passed over the seeds and
// then recycled. An empty queue costs a sleep of one millisecond instead of a busy loop.
void VIOMapper::stepQueue() {
  if (!isWaitingFrame()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  Frame* frame = nullptr;
  {
    // The record of removed keyframes outlives the step that saw the
    // removal: a tracker takes a keyframe out of the map only after this
    // call, so a step beginning in between still copies it from the map.
    CriticalSectionGuard seeds(*m_larvaLock);
    frame = fetchWaitingFrame();
    CriticalSectionGuard queue(*m_queueLock);
    m_stepFrame = frame;
  }
  // The queue can be emptied between the first check and the fetch, by clear or by the removal of
  // the waiting keyframe.
  if (frame == nullptr) return;
  if (frame->isKeyframe()) {
    m_stepState.store(STEP_SEEDING, std::memory_order_release);
    seedKeyframe(static_cast<Keyframe*>(frame));
  } else {
    m_stepState.store(STEP_PASSING, std::memory_order_release);
    passFrame(frame);
    CriticalSectionGuard queue(*m_queueLock);
    recycleLocked(frame);
  }
  {
    CriticalSectionGuard queue(*m_queueLock);
    m_stepFrame = nullptr;
  }
  m_stepState.store(STEP_IDLE, std::memory_order_release);
}

void VIOMapper::passFrame(Frame* frame) {
  tryToFlyLarvas(frame);
  if (frame->isLocalizingTest()) tryLocalizingTest(frame);
}

// ---- seeding -------------------------------------------------------------

void VIOMapper::addNewLarvas(Keyframe* keyframe) {
  // Cleared before the work starts: a keyframe queued meanwhile sets the flag again, whereas
  // clearing it afterwards would wipe out that signal.
  m_newKeyframe.store(false, std::memory_order_release);
  // Existing seeds are measured in the keyframe before its own are planted. The other way round,
  // new seeds would be searched in the image they come from, with no baseline to triangulate.
  tryToFlyLarvas(keyframe);
  bool emergency = false;
  {
    // A keyframe the tracker removed meanwhile may be lent again and
    // rewritten: its flag is read only while it is known to be ours.
    CriticalSectionGuard seeds(*m_larvaLock);
    if (isRemoved(keyframe)) return;
    emergency = keyframe->isEmergency();
  }
  plantLarvas(keyframe, VO::vo_cell_width, VO::vo_cell_height, false, true, emergency);
}

int VIOMapper::extractGridPoints(Keyframe* keyframe, int cellWidth, int cellHeight, bool maskEveryState,
                                 bool edgeFallback, std::vector<Mappoint*>& points) {
  GrayImage* standard = keyframe->getStandardLayer();
  if (standard == nullptr || m_camera == nullptr) return 0;
  const int columns = cellCount(standard->getWidth(), cellWidth);
  const int rows = cellCount(standard->getHeight(), cellHeight);
  m_gridExtractor->setGrid(rows, columns);
  const int made = extractKeypointsWith(keyframe, points, maskEveryState, edgeFallback);
  // Counts only keyframes that yielded points. The counter is the clock of seed age, so a keyframe
  // without new points does not age the seeds. It advances before initLarva reads it, which gives
  // the new seeds age zero.
  if (made > 0) ++m_keyframeCounter;
  return made;
}

// Starts the inverse depth as a Gaussian of deviation zRange / 6 with an even inlier chance (a = b
// = 10). With mean depth 2 and minimum depth 1, mu is 0.5, zRange 2 and the deviation 0.333, so
// the first search runs from depth 1 / 0.833 = 1.2 to 1 / 0.167 = 6. Both depths of the keyframe
// must be non-zero.
void VIOMapper::initLarva(Larva* larva, Keyframe* keyframe, Mappoint* point, bool emergency) {
  larva->birthNumber = m_keyframeCounter;
  larva->bearing = bearingOf(point->sourceUnitPlane.x(), point->sourceUnitPlane.y());
  larva->a = 10.0f;
  larva->b = 10.0f;
  larva->mu = 1.0f / keyframe->getMeanDepth();
  larva->zRange = 1.0f / (0.5f * keyframe->getMinDepth());
  larva->sigma2 = larva->zRange * larva->zRange / 36.0f;
  larva->emergency = emergency;
  larva->point = point;
  point->sourceFrame = keyframe;
  point->sourceKeyframeId = keyframe->getKeyframeId();
  point->birthFrameId = keyframe->getFrameId();
}

// Runs wholly under the seed lock, so the keyframe cannot be removed between the check and the
// last seed. Each extracted point ends up either inside a seed or back in the pool.
void VIOMapper::plantLarvas(Keyframe* keyframe, int cellWidth, int cellHeight, bool maskEveryState,
                            bool edgeFallback, bool emergency) {
  CriticalSectionGuard seeds(*m_larvaLock);
  if (isRemoved(keyframe) || m_camera == nullptr) return;
  std::vector<Mappoint*> points;
  extractGridPoints(keyframe, cellWidth, cellHeight, maskEveryState, edgeFallback, points);

  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  const bool adopt = emergency && adoptsEmergencySeeds();
  for (size_t i = 0; i < points.size(); ++i) {
    Mappoint* point = points[i];
    if (isSeedingStopped()) {
      // The rest of the reserved points were never seeds.
      for (size_t j = i; j < points.size(); ++j) pool->releaseMappoint(points[j]);
      break;
    }
    // The oldest seed makes room. The test is "greater than", so the list settles at one above the
    // limit: with a limit of 100, the 101st seed is still added, and from then on each new one
    // displaces the front.
    if (!adopt && static_cast<int>(m_larvas.size()) > VO::vo_max_lavar_count) {
      releaseLarva(m_larvas.front());
      m_larvas.pop_front();
    }
    Larva* larva = pool->allocateLarva();
    if (larva == nullptr) {
      // Without a seed to carry it, the point would have no owner left, so it returns to the pool.
      pool->releaseMappoint(point);
      continue;
    }
    initLarva(larva, keyframe, point, emergency);
    // A keyframe with forward search leaves this false, and flyLarva then tries the seed in the
    // other forward-search keyframes once, at its first ordinary frame.
    larva->searched = !keyframe->useForwardSearch();
    if (adopt) {
      adoptEmergencySeed(larva);
      continue;
    }
    m_larvas.push_back(larva);
  }
}

int VIOMapper::extractKeypoints(Keyframe* keyframe, std::vector<Mappoint*>& points) {
  return extractKeypointsWith(keyframe, points, false, true);
}

// Expects the grid to be set for this image already. Pixels of existing points are masked first so
// that no seed duplicates them: normally those of levels 2 to 4, with maskEveryState every
// measurement, even one without a point.
int VIOMapper::extractKeypointsWith(Keyframe* keyframe, std::vector<Mappoint*>& points, bool maskEveryState,
                                    bool edgeFallback) {
  if (m_map != nullptr) {
    std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
    for (const auto& entry : keyframe->getMeasurements()) {
      const Mappoint* p = entry.second.mappoint;
      if (!maskEveryState && (p == nullptr || !isMapState(p->pointLevel))) continue;
      m_gridExtractor->addMask(MathUtil::round(entry.second.u), MathUtil::round(entry.second.v));
    }
  }
  std::vector<Keypoint*> keypoints;
  m_gridExtractor->extractByGridStrategy(keyframe, keypoints, edgeFallback);
  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  int made = 0;
  for (const Keypoint* k : keypoints) {
    Mappoint* point = pool->allocateMappoint();
    // An exhausted pool ends the extraction early; the points made so far are kept and returned.
    if (point == nullptr) break;
    const float u = static_cast<float>(k->x);
    const float v = static_cast<float>(k->y);
    float x = 0, y = 0;
    m_camera->unproject(x, y, u, v);
    point->sourceUnitPlane = Eigen::Vector2f(x, y);
    point->sourcePixel = Eigen::Vector2f(u, v);
    point->sourceDepth = 1.0f;
    // The rays through the pixels one to the right and one below are kept with the point. At a
    // given depth they show how a one-pixel step of the source image looks in another view, from
    // which the patch warp is built.
    m_camera->unproject(x, y, u + 1.0f, v);
    point->rightUnitPlane = Eigen::Vector2f(x, y);
    m_camera->unproject(x, y, u, v + 1.0f);
    point->downUnitPlane = Eigen::Vector2f(x, y);
    if (k->polarity == KeypointGridExtractor::EDGE_POLARITY) {
      point->isEdge = true;
      // For edge keypoints the level and score fields are read as the two components of a
      // direction. A zero vector stays zero instead of being divided by its length.
      const Eigen::Vector2f g(static_cast<float>(k->level), static_cast<float>(k->score));
      const float n = g.norm();
      point->edgeDirection = n > 0.0f ? Eigen::Vector2f(g / n) : Eigen::Vector2f::Zero();
    }
    points.push_back(point);
    ++made;
  }
  return made;
}

// ---- larva pass ----------------------------------------------------------

bool VIOMapper::isInvalid(const Larva* larva) {
  return !larva->alive || larva->point == nullptr || larva->point->sourceFrame == nullptr ||
         larva->point->pointLevel == 0;
}

// Gives back the seed together with the point it still holds; a point already handed over has been
// set to null and is left alone. The caller has to remove the list entry itself.
void VIOMapper::releaseLarva(Larva* larva) {
  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  if (larva->point != nullptr) pool->releaseMappoint(larva->point);
  larva->point = nullptr;
  pool->releaseLarva(larva);
}

// The caller holds the seed lock. The pass cursor is not adjusted here, so this runs only before
// the cursor is set or after the pass has ended.
void VIOMapper::removeDeadLarvas() {
  for (auto it = m_larvas.begin(); it != m_larvas.end();) {
    if ((*it)->alive) {
      ++it;
      continue;
    }
    releaseLarva(*it);
    it = m_larvas.erase(it);
  }
}

// Prefers the pose recorded at the start of the pass, so that all seeds are measured with the same
// poses even if the map changes meanwhile. Otherwise it takes the map lock, a plain mutex, so the
// caller must not already hold it.
SE3 VIOMapper::keyframePose(Frame* keyframe) {
  auto it = m_passPoses.find(keyframe);
  if (it != m_passPoses.end()) return it->second;
  if (m_map == nullptr) return keyframe->getPose();
  std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
  return keyframe->getPose();
}

// Measures every living seed in one frame. Poses are first copied under the map lock, then the
// list is walked with the seed lock taken anew for each seed, which lets other threads remove
// seeds or keyframes in between.
void VIOMapper::tryToFlyLarvas(Frame* frame) {
  {
    CriticalSectionGuard seeds(*m_larvaLock);
    if (m_larvas.empty()) return;
    removeDeadLarvas();
  }
  if (m_camera == nullptr) return;
  // Forward-search entries and every keyframe pose of this pass, as the map
  // holds them now.
  std::vector<EpipolarData> entries;
  m_passPoses.clear();
  if (m_map != nullptr) {
    std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
    for (Frame* f : m_map->getFrames()) {
      if (f == nullptr) continue;
      m_passPoses[f] = f->getPose();
      if (!f->isKeyframe()) continue;
      Keyframe* k = static_cast<Keyframe*>(f);
      if (!k->useForwardSearch()) continue;
      EpipolarData entry;
      entry.keyframe = k;
      entry.image = k->getStandardLayer();
      entry.inversePose = k->getPose().inverse();
      if (entry.image != nullptr) entries.push_back(entry);
    }
  }
  // The passed frame is the mapper's copy, or a keyframe that the seed lock
  // and the removal record protect.
  {
    CriticalSectionGuard seeds(*m_larvaLock);
    if (frame->isKeyframe() && isRemoved(frame)) {
      m_passPoses.clear();
      return;
    }
    // A copied frame is not in the map, so its own pose is entered; flyLarva looks up the current
    // frame's pose in this table.
    m_passPoses[frame] = frame->isKeyframe() ? keyframePose(frame) : frame->getPose();
  }

  // Walk the list by position. The cursor lives under the seed lock, so a
  // removal that erases seeds at once can step it over the erased ones.
  {
    CriticalSectionGuard seeds(*m_larvaLock);
    m_passCursor = m_larvas.begin();
    m_passActive = true;
  }
  while (!isPassInterrupted()) {
    CriticalSectionGuard seeds(*m_larvaLock);
    if (m_passCursor == m_larvas.end()) break;
    // Checked again for each seed, because the keyframe can be removed and reused whenever the
    // lock is released between two seeds.
    if (frame->isKeyframe() && isRemoved(frame)) break;
    if (flyLarva(*m_passCursor, frame, entries)) {
      m_passCursor = m_larvas.erase(m_passCursor);  // converted: the seed is back in the pool
    } else {
      ++m_passCursor;
    }
  }
  CriticalSectionGuard seeds(*m_larvaLock);
  m_passActive = false;
  removeDeadLarvas();
  m_passPoses.clear();
}

// Turns a triangulated depth into a filter update and tells whether the seed has converged, that
// is, whether its deviation has dropped below a fixed fraction of its range.
bool VIOMapper::applyMeasurement(Larva* larva, const SE3& T_ref_cur, float depth) {
  float fx = 0, fy = 0, cx = 0, cy = 0;
  m_camera->getParameter(fx, fy, cx, cy);
  // The angle seen by one pixel at the image centre; with fx = 500 it is about 0.002 radians. It
  // says how far a one-pixel matching error can shift the depth.
  const float pixelErrorAngle = 2.0f * std::atan(1.0f / (2.0f * fx));
  const float tau = MathUtil::calculateTriangularUncertainty(T_ref_cur, larva->bearing, depth, pixelErrorAngle);
  // Converts the depth error into inverse depth, the filter's unit, as half the interval width.
  // Depth 2 with tau 0.1 gives 0.5 * (1/1.9 - 1/2.1) = 0.025. The lower bound keeps the first
  // divisor positive when tau reaches or exceeds the depth.
  const float inverseHalf =
      0.5f * (1.0f / std::max(depth - tau, MathUtil::float_epsilon) - 1.0f / (depth + tau));
  updateLarva(1.0f / depth, inverseHalf * inverseHalf, larva);
  return std::sqrt(larva->sigma2) < larva->zRange / Global::global_range_constant;
}

// Makes the source camera's frame the world frame of the projection camera and projects the seed
// at its mean depth. inFront separates "not visible here" from "visible but not matched", which
// flyLarva treats differently.
bool VIOMapper::prepareMeasurement(Larva* larva, const SE3& T_ref_cur, bool& inFront, float& nearDepth,
                                   float& farDepth) {
  Mappoint* p = larva->point;
  p->reset();
  m_projectionCamera->setParameter(m_camera);
  m_projectionCamera->setPose(T_ref_cur.inverse());
  p->position = larva->bearing / larva->mu;
  m_projectionCamera->project(1.0f, p);
  inFront = p->cameraPosition.z() >= MathUtil::float_epsilon && m_projectionCamera->isInImage(p, 1);
  if (!inFront) return false;
  // The search covers one deviation either side of the mean inverse depth. A larger inverse depth
  // is nearer, hence the plus for the near end. When the deviation exceeds the mean, the far end
  // is capped at a very large finite depth instead of turning negative.
  const float deviation = std::sqrt(larva->sigma2);
  nearDepth = 1.0f / (larva->mu + deviation);
  farDepth = 1.0f / std::max(larva->mu - deviation, MathUtil::float_epsilon);
  return true;
}

bool VIOMapper::measureLarva(Larva* larva, const SE3& T_ref_cur, GrayImage* reference, GrayImage* current,
                             float& depth, bool& inFront) {
  float nearDepth = 0, farDepth = 0;
  if (!prepareMeasurement(larva, T_ref_cur, inFront, nearDepth, farDepth)) return false;
  Eigen::Vector3f nearPixel, farPixel;
  return epipolarSearchMappoint(reference, current, m_projectionCamera.get(), larva, 0.0f, nearDepth, farDepth,
                                depth, nearPixel, farPixel);
}

bool VIOMapper::measureLarva(Larva* larva, const SE3& T_ref_cur, Keyframe* source, Frame* frame, float& depth,
                             bool& inFront) {
  float nearDepth = 0, farDepth = 0;
  if (!prepareMeasurement(larva, T_ref_cur, inFront, nearDepth, farDepth)) return false;
  Eigen::Vector3f nearPixel, farPixel;
  return epipolarSearchMappoint(source, frame, m_projectionCamera.get(), larva, 0.0f, nearDepth, farDepth, depth,
                                nearPixel, farPixel);
}

bool VIOMapper::measureInFrame(Larva* larva, const SE3& T_ref_cur, Frame* source, Frame* frame, float& depth,
                               bool& inFront) {
  return measureLarva(larva, T_ref_cur, source->getStandardLayer(), frame->getStandardLayer(), depth, inFront);
}

// Returns true only when the seed was converted and released; the caller must then erase its entry
// without touching the seed. Every other outcome returns false, and a seed that is finished is
// marked dead for removal after the pass.
bool VIOMapper::flyLarva(Larva* larva, Frame* frame, const std::vector<EpipolarData>& entries) {
  Mappoint* p = larva->point;
  if (p == nullptr) {
    larva->alive = false;
    return false;
  }
  // Age is checked in keyframes and in frames, and either limit ends the seed. With a keyframe
  // limit of 3, a seed born at count 5 still flies at count 8 and dies at 9.
  if (m_keyframeCounter - larva->birthNumber > Global::global_endurable_keyframe_count ||
      frame->getFrameId() - p->birthFrameId > Global::global_endurable_frame_count) {
    larva->alive = false;
    return false;
  }
  if (isInvalid(larva)) {
    larva->alive = false;
    return false;
  }
  Frame* source = p->sourceFrame;
  // A removed keyframe may be lent again with another image and pose, so its seeds must not be
  // measured any more.
  if (isRemoved(source)) {
    larva->alive = false;
    return false;
  }
  GrayImage* reference = source->getStandardLayer();
  if (reference == nullptr) {
    larva->alive = false;
    return false;
  }
  const SE3 sourcePose = keyframePose(source);
  bool converged = false;

  // The one-time search in older keyframes gives a fresh seed several baselines at once. A miss
  // here does not count against the seed, and several hits can be fused before it converges.
  if (!larva->searched && !frame->isKeyframe()) {
    for (const EpipolarData& entry : entries) {
      if (isPassInterrupted()) break;
      if (entry.keyframe == source || isRemoved(entry.keyframe)) continue;
      const SE3 T_ref_kf = sourcePose * entry.inversePose;
      float depth = 0;
      bool inFront = false;
      if (!measureLarva(larva, T_ref_kf, reference, entry.image, depth, inFront)) continue;
      if (applyMeasurement(larva, T_ref_kf, depth)) {
        converged = true;
        break;
      }
    }
    // Set even when the loop was cut short, so the keyframe search is not repeated for this seed.
    larva->searched = true;
  }

  if (!converged) {
    if (frame->getStandardLayer() == nullptr) return false;
    const SE3 T_ref_cur = sourcePose * m_passPoses[frame].inverse();
    float depth = 0;
    bool inFront = false;
    if (measureInFrame(larva, T_ref_cur, source, frame, depth, inFront)) {
      converged = applyMeasurement(larva, T_ref_cur, depth);
    } else if (inFront) {
      // The seed should have been visible but was not matched, which counts as evidence for an
      // outlier. A seed outside the image gains no such evidence.
      larva->b += 1.0f;
      return false;
    } else {
      return false;
    }
  }
  if (!converged) return false;

  // From here on the seed is back in the pool and only the point may be used. The point is refined
  // before it is listed, so readers of the candidates get the refined position. connect has
  // released the map lock by the time the candidate lock is taken.
  Mappoint* point = becomePupa(larva);
  connect(point);
  if (m_map != nullptr) {
    std::lock_guard<std::mutex> candidates(m_map->getCandidateLock());
    m_map->addCandidate(point);
  }
  return true;
}

// ---- epipolar search -----------------------------------------------------

bool VIOMapper::epipolarSearchMappoint(GrayImage* reference, GrayImage* current, Camera* camera, Larva* larva,
                                       float, float nearDepth, float farDepth, float& depth,
                                       Eigen::Vector3f& nearPixel, Eigen::Vector3f& farPixel) {
  Mappoint* p = larva->point;
  p->searchable = false;
  p->searched = false;
  if (!makeSeedWarp(camera, p)) return false;
  p->searchable = true;
  if (!PatchTracker::makeTemplatePatch(1.0f, reference, p)) return false;
  return searchSegment(current, camera, larva, nearDepth, farDepth, depth, nearPixel, farPixel, nullptr);
}

bool VIOMapper::epipolarSearchMappoint(Keyframe* source, Frame* frame, Camera* camera, Larva* larva, float,
                                       float nearDepth, float farDepth, float& depth,
                                       Eigen::Vector3f& nearPixel, Eigen::Vector3f& farPixel) {
  Mappoint* p = larva->point;
  GrayImage* reference = source->getStandardLayer();
  GrayImage* current = frame->getStandardLayer();
  if (reference == nullptr || current == nullptr) return false;
  p->sourceLevel = source->getStandardLayerCount();
  p->searchLevel = frame->getStandardLayerCount();
  if (!makeSeedWarp(camera, p)) return false;
  if (!PatchTracker::makeTemplatePatch(1.0f, reference, p)) return false;
  return searchSegment(current, camera, larva, nearDepth, farDepth, depth, nearPixel, farPixel, frame);
}

// Finds the pixel that best matches the source patch between the near and far depth, refines it
// and triangulates the distance along the source ray. Needs the warp and the template patch made
// by its callers.
bool VIOMapper::searchSegment(GrayImage* current, Camera* camera, Larva* larva, float nearDepth, float farDepth,
                              float& depth, Eigen::Vector3f& nearPixel, Eigen::Vector3f& farPixel,
                              Frame* searchFrame) {
  Mappoint* p = larva->point;
  if (!projectChecked(camera, larva->bearing * nearDepth, nearPixel)) return false;
  if (!projectChecked(camera, larva->bearing * farDepth, farPixel)) return false;
  const float dx = farPixel.x() - nearPixel.x();
  const float dy = farPixel.y() - nearPixel.y();
  const float L = std::sqrt(dx * dx + dy * dy);
  if (!std::isfinite(L)) return false;

  // An edge patch looks alike along the edge, so a match is only well placed when the epipolar
  // line runs sufficiently along edgeDirection. Short lines skip the test; the length condition
  // also keeps the division by L away from zero.
  if (p->isEdge && L > VO::vo_min_epipolar_search_line) {
    const Eigen::Vector2f e(dx / L, dy / L);
    const Eigen::Vector2f g = p->warp * p->edgeDirection;
    if (std::fabs(e.dot(g)) < VO::vo_edge_epipolar_search_min_cos_angle) return false;
  }

  constexpr int h = Patch::width / 2;
  std::vector<Eigen::Vector2i> candidates;
  if (!epipolarCandidates(nearPixel, farPixel, p->isEdge, current->getWidth(), current->getHeight(), candidates)) {
    return false;
  }

  p->searched = true;
  const Patch* patch = p->patch.get();
  // The starting value is also the acceptance threshold: a correlation of 0.3 or less never counts
  // as found. Above 0.95 the remaining candidates are skipped.
  float best = 0.3f;
  for (const Eigen::Vector2i& c : candidates) {
    const float s = neon_NCC(patch->pixels.data(), patch->sum, patch->sumSq, current->getData(),
                             current->getStride(), c.x() - h, c.y() - h);
    if (s > best && std::isfinite(s)) {
      p->foundPosition = c.cast<float>();
      p->found = true;
      best = s;
      if (s > 0.95f) break;
    }
  }
  if (!(best > 0.3f)) return false;
  if (searchFrame != nullptr) {
    PatchTracker::adjustMappoint(searchFrame, p, 5);
  } else {
    PatchTracker::adjustMappoint(current, p, 5);
  }
  float x = 0, y = 0, zc = 0;
  // The refined pixel becomes a unit ray in the current camera; together with the source ray and
  // the relative pose it gives the depth, or false when the triangulation fails.
  camera->unproject(x, y, zc, p->foundPosition.x(), p->foundPosition.y());
  const Eigen::Vector3f fCur = Eigen::Vector3f(x, y, zc).normalized();
  return MathUtil::calculateDepthFromTriangulation(camera->getPose(), larva->bearing, fCur, depth);
}

// Lists the pixels to test. False means the line is not finite or too long; true can still come
// with an empty list when no candidate lies inside the image.
bool VIOMapper::epipolarCandidates(const Eigen::Vector3f& nearPixel, const Eigen::Vector3f& farPixel, bool edge,
                                   int width, int height, std::vector<Eigen::Vector2i>& out) {
  out.clear();
  constexpr int h = Patch::width / 2;
  // The whole patch has to fit. With h = 4 and a width of 640, x may run from 4 to 635.
  auto inside = [&](int x, int y) { return h <= x && x + h < width && h <= y && y + h < height; };
  const float dx = farPixel.x() - nearPixel.x();
  const float dy = farPixel.y() - nearPixel.y();
  const float L = std::sqrt(dx * dx + dy * dy);
  if (!std::isfinite(L) || !std::isfinite(nearPixel.x()) || !std::isfinite(nearPixel.y())) return false;
  const std::vector<xy>& order = OrderGenerator::getOrder(2);

  // On a very short line only the midpoint is tested, with its neighbourhood for corner points and
  // alone for edge points.
  if (L < VO::vo_min_epipolar_search_line) {
    const int cx = MathUtil::round((nearPixel.x() + farPixel.x()) / 2.0f);
    const int cy = MathUtil::round((nearPixel.y() + farPixel.y()) / 2.0f);
    if (edge) {
      if (inside(cx, cy)) out.emplace_back(cx, cy);
    } else {
      for (const xy& o : order) {
        if (inside(cx + o.x, cy + o.y)) out.emplace_back(cx + o.x, cy + o.y);
      }
    }
    return true;
  }
  // L is finite here, so the step count is too; compare before converting.
  const float steps = L / 0.7f;
  if (steps >= static_cast<float>(Global::global_max_epipolar_test + 1)) return false;
  // Samples lie slightly more than 0.7 pixels apart: a length of 10 gives n = 14, so 15 samples at
  // 0.714 pixels. The minimum line length must be at least 0.7, or n could be 0 and t below would
  // be 0 / 0.
  const int n = static_cast<int>(steps);
  const int size = width * height;
  // The buffer is kept between searches and reallocated only when the pixel count changes, but it
  // has to be zeroed each time, or marks of the previous seed would suppress candidates.
  if (size != m_maskSize) {
    m_searchMask.assign(static_cast<size_t>(size), 0);
    m_maskSize = size;
  } else {
    std::fill(m_searchMask.begin(), m_searchMask.end(), 0);
  }
  for (int i = 0; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const int qx = MathUtil::round(nearPixel.x() + t * dx);
    const int qy = MathUtil::round(nearPixel.y() + t * dy);
    if (edge) {
      if (inside(qx, qy)) out.emplace_back(qx, qy);
      continue;
    }
    for (const xy& o : order) {
      const int x = qx + o.x;
      const int y = qy + o.y;
      if (!inside(x, y)) continue;
      // Neighbourhoods of successive samples overlap; the mark keeps a pixel from being correlated
      // twice.
      uint8_t& mark = m_searchMask[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      if (mark != 0) continue;
      mark = 1;
      out.emplace_back(x, y);
    }
  }
  return true;
}

// ---- filter --------------------------------------------------------------

void VIOMapper::updateLarva(float x, float tau2, Larva* larva) {
  const float a = larva->a;
  const float b = larva->b;
  const float mu = larva->mu;
  const float sigma2 = larva->sigma2;
  const float sum = sigma2 + tau2;
  if (std::isnan(sum)) return;
  // Product of two Gaussians. With mu 0.5, sigma2 0.04 and x 0.6, tau2 0.01, s2 is 1 / (25 + 100)
  // = 0.008 and m is 0.008 * (12.5 + 60) = 0.58: the more precise value pulls harder.
  const float s2 = 1.0f / (1.0f / sigma2 + 1.0f / tau2);
  const float m = s2 * (mu / sigma2 + x / tau2);
  // The variance sum itself is the deviation the density is given.
  float C1 = a / (a + b) * MathUtil::calculateNormalDistributionPdf(x, mu, sum);
  // An outlier is assumed to fall evenly over the seed's range, hence the density 1 / zRange.
  // After normalising, C1 and C2 are the probabilities of inlier and outlier.
  float C2 = b / (a + b) / larva->zRange;
  const float norm = C1 + C2;
  if (!std::isfinite(norm) || !(norm > 0.0f)) return;
  C1 /= norm;
  C2 /= norm;
  // f and e are the first and second moments of the updated inlier ratio, from which a and b are
  // recovered below. Starting at (10, 10), a certain inlier gives (11, 10) and a certain outlier
  // (10, 11).
  const float f = C1 * (a + 1.0f) / (a + b + 1.0f) + C2 * a / (a + b + 1.0f);
  const float e = C1 * (a + 1.0f) * (a + 2.0f) / ((a + b + 1.0f) * (a + b + 2.0f)) +
                  C2 * a * (a + 1.0f) / ((a + b + 1.0f) * (a + b + 2.0f));
  const float muNew = C1 * m + C2 * mu;
  // Variance of the mixture: mean of the squares minus the square of the mean. A measurement far
  // from mu that is still believed therefore widens the seed.
  const float sigma2New = C1 * (s2 + m * m) + C2 * (sigma2 + mu * mu) - muNew * muNew;
  const float aNew = (e - f) / (f - e / f);
  const float bNew = aNew * (1.0f - f) / f;
  if (!std::isfinite(muNew) || !std::isfinite(sigma2New) || !std::isfinite(aNew) || !std::isfinite(bNew)) return;
  larva->mu = muNew;
  larva->sigma2 = sigma2New;
  larva->a = aNew;
  larva->b = bNew;
}

// Moves the point from the source camera's frame to the world and hands it over; the seed goes
// back to the pool, so the caller must not use it again.
Mappoint* VIOMapper::becomePupa(Larva* larva) {
  Mappoint* p = larva->point;
  const float d = 1.0f / larva->mu;
  const SE3 T_inv = keyframePose(p->sourceFrame).inverse();
  p->position = T_inv * (larva->bearing * d);
  p->pointLevel = 2;
  // 1 / mu is a distance along the unit ray, while the offset rays have z = 1 and need the depth
  // along the optical axis. A bearing of (0.6, 0, 0.8) at distance 5 has z = 4.
  const float z = d * larva->bearing.z();
  p->rightPoint = T_inv * Eigen::Vector3f(p->rightUnitPlane.x() * z, p->rightUnitPlane.y() * z, z);
  p->downPoint = T_inv * Eigen::Vector3f(p->downUnitPlane.x() * z, p->downUnitPlane.y() * z, z);
  // Detached before the release, so that the point, now bound for the map, does not go back to the
  // pool with the seed.
  larva->point = nullptr;
  MemoryPool::getInstance()->releaseLarva(larva);
  return p;
}

// Searches the point in the keyframes neighbouring its source and refines its position with the
// matches. Takes the map lock for the whole search, so the caller must not hold it. The matches
// serve the refinement only; true is returned even when no neighbour saw the point.
bool VIOMapper::connect(Mappoint* point) {
  if (point == nullptr || point->sourceFrame == nullptr || m_map == nullptr || m_camera == nullptr) return false;
  Keyframe* source = static_cast<Keyframe*>(point->sourceFrame);
  std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
  const std::vector<Keyframe*> friends = m_map->getFriends(source);
  if (friends.empty()) return false;
  m_projectionCamera->setParameter(m_camera);
  std::map<Keyframe*, Measurement> observations;
  observations[source] = Measurement(point->sourcePixel.x(), point->sourcePixel.y(), point, source);
  const SE3 sourceInverse = source->getPose().inverse();
  for (Keyframe* k : friends) {
    if (k == source) continue;
    m_projectionCamera->setPose(k->getPose());
    point->reset();
    m_projectionCamera->project(1.0f, point);
    point->searchable = point->cameraPosition.z() >= MathUtil::float_epsilon && m_projectionCamera->isInImage(point, 1);
    if (!point->searchable) continue;
    // The visibility test above used the world pose; the warp needs the pose relative to the
    // source keyframe, so the camera is set a second time.
    m_projectionCamera->setPose(k->getPose() * sourceInverse);
    point->searched = m_projectionCamera->calculateSearchLayerAndWarpMatrix(k, source, point);
    if (!point->searched) continue;
    point->found = PatchTracker::searchMappoint(k, source, point, point->sourcePixel, 3, 5);
    if (point->found) {
      observations[k] = Measurement(point->foundPosition.x(), point->foundPosition.y(), point, k);
    }
  }
  // The source pixel alone fixes only a ray; a second view is needed to determine the depth.
  if (observations.size() > 1) optimizePosition(point, observations);
  return true;
}

// Gauss-Newton on the three world coordinates, at most five rounds, with the keyframe poses held
// fixed. It reads those poses without locking, so connect calls it while holding the map lock.
float VIOMapper::optimizePosition(Mappoint* point, std::map<Keyframe*, Measurement>& observations) {
  Camera& camera = *m_projectionCamera;
  if (m_camera != nullptr) camera.setParameter(m_camera);
  float previous = 0.0f;
  for (int iteration = 0; iteration < 5; ++iteration) {
    Eigen::Matrix3f H = Eigen::Matrix3f::Zero();
    Eigen::Vector3f g = Eigen::Vector3f::Zero();
    float chi2 = 0.0f;
    for (auto& entry : observations) {
      camera.setPose(entry.first->getPose());
      camera.project(1.0f, point);
      camera.calculateWorldCoordinateJacobian(1.0f, point);
      const Eigen::Matrix<float, 2, 3> J = point->jacobian.leftCols<3>();
      const Eigen::Vector2f r = Eigen::Vector2f(entry.second.u, entry.second.v) - point->projection;
      H += J.transpose() * J;
      g += J.transpose() * r;
      chi2 += r.dot(r);
    }
    const Eigen::Vector3f dx = H.ldlt().solve(g);
    if (iteration > 0 && chi2 > previous) return previous;
    previous = chi2;
    // A singular system gives no usable step; the position stays.
    if (!dx.allFinite()) return chi2;
    point->position += dx;
  }
  return previous;
}

// ---- bundle-adjusting mappers --------------------------------------------

std::vector<Mappoint> VIOMapper::extraction(Frame* frame) {
  // The returned points are plain values, not pool points: each holds just the unit-plane position
  // at depth 1 and belongs to no map.
  std::vector<Mappoint> out;
  GrayImage* standard = frame->getStandardLayer();
  if (standard == nullptr || m_camera == nullptr || !m_gridExtractor) return out;
  m_gridExtractor->setGrid(cellCount(standard->getHeight(), Global::global_cell_height),
                           cellCount(standard->getWidth(), Global::global_cell_width));
  std::vector<Keypoint*> keypoints;
  m_gridExtractor->extractByGridStrategy(frame, keypoints, false);
  out = std::vector<Mappoint>(keypoints.size());
  for (size_t i = 0; i < keypoints.size(); ++i) {
    float x = 0, y = 0;
    m_camera->unproject(x, y, static_cast<float>(keypoints[i]->x), static_cast<float>(keypoints[i]->y));
    out[i].position = Eigen::Vector3f(x, y, 1.0f);
  }
  return out;
}

// Triangulates matched points linearly from their source view and the given pose, and returns how
// many were set. Only points marked refined and having a source frame are tried.
int VIOMapper::reconstruct(const SE3& pose, std::vector<Mappoint*>& points) {
  if (m_camera == nullptr) return 0;
  const Eigen::Matrix<float, 3, 4> P2 = pose.getMatrix().topRows<3>();
  int count = 0;
  for (Mappoint* p : points) {
    if (p == nullptr || !p->refined || p->sourceFrame == nullptr) continue;
    const Eigen::Matrix<float, 3, 4> P1 = p->sourceFrame->getPose().getMatrix().topRows<3>();
    float x2 = 0, y2 = 0;
    m_camera->unproject(x2, y2, p->foundPosition.x(), p->foundPosition.y());
    Eigen::Matrix4f A;
    // Each view gives two equations of the form x * row2 - row0 = 0. Eigen sorts singular values
    // in descending order, so the last column of V is the least-squares solution of all four.
    A.row(0) = p->sourceUnitPlane.x() * P1.row(2) - P1.row(0);
    A.row(1) = p->sourceUnitPlane.y() * P1.row(2) - P1.row(1);
    A.row(2) = x2 * P2.row(2) - P2.row(0);
    A.row(3) = y2 * P2.row(2) - P2.row(1);
    // Thin U and V are refused for fixed sizes; the full V has the same last column.
    Eigen::JacobiSVD<Eigen::Matrix4f> svd(A, Eigen::ComputeFullV);
    Eigen::Vector4f X = svd.matrixV().col(3);
    // A point at infinity has w = 0; the small substitute yields a very distant finite point
    // instead of a division by zero.
    const float w = X(3) == 0.0f ? 1e-4f : X(3);
    const Eigen::Vector3f world = X.head<3>() / w;
    if (world.z() < 0.0f) continue;
    p->position = world;
    p->initialised = true;
    ++count;
  }
  return count;
}

// Builds a frame whose third axis is the plane normal n and whose second is (0, 1, 0) projected
// into the plane. For n = (0, 0, 1) the rotation is the identity. n must not be parallel to (0, 1,
// 0), where the projection vanishes. The points are read without taking the map lock.
SE3 VIOMapper::calculateWorldCoordinate(const Eigen::Vector3f& n) {
  const Eigen::Vector3f r2 = n.normalized();
  const Eigen::Vector3f up(0.0f, 1.0f, 0.0f);
  const Eigen::Vector3f r1 = (up - r2 * r2.dot(up)).normalized();
  Eigen::Matrix3f R;
  R.row(0) = r1.cross(r2);
  R.row(1) = r1;
  R.row(2) = r2;
  Eigen::Vector3f mean = Eigen::Vector3f::Zero();
  int count = 0;
  if (m_map != nullptr) {
    for (const Mappoint* p : m_map->getMappoints()) {
      if (p == nullptr || p->validity < 0) continue;
      mean += p->position;
      ++count;
    }
  }
  if (count > 0) mean /= static_cast<float>(count);
  return SE3(SO3(R), mean);
}

void VIOMapper::generateMappointsFromFeatures(std::vector<Mappoint*>& points, Camera* camera, Frame* frame,
                                               std::vector<Feature*>& features) {
  // The qualified name selects the free function; unqualified, the member would find itself and
  // recurse.
  orvexAR::generateMappointsFromFeatures(points, camera, frame, features);
}

// Copies the solved poses to the keyframes, leaving fixed ones as they are, and on request adds
// keyframes the map does not list yet. Takes no lock itself.
void VIOMapper::writeBackBundlePoses(bool addMissing) {
  Bundle& bundle = *m_bundle;
  for (size_t i = 0; i < bundle.cameras.size() && i < bundle.keyframes.size(); ++i) {
    if (bundle.cameras[i].fixed) continue;
    Keyframe* k = bundle.keyframes[i];
    k->setPose(bundle.cameras[i].pose);
    if (addMissing && m_map != nullptr) {
      const std::vector<Frame*>& frames = m_map->getFrames();
      if (std::find(frames.begin(), frames.end(), k) == frames.end()) m_map->addFrame(k);
    }
  }
}

// Recomputes the offset points from the source keyframe's current pose, so the poses have to be
// written back first; otherwise the offsets would belong to the old pose.
void VIOMapper::writeBackBundlePoint(Mappoint* p, const Eigen::Vector3f& position) {
  p->position = position;
  // Offset points need the source keyframe; a point without one keeps its
  // old ones.
  if (const Frame* source = p->sourceFrame) {
    const Eigen::Matrix3f R = source->getPose().getRotation().getMatrix();
    // Depth of the point along the source camera's axis. The offset rays have z = 1, so scaling
    // them by this depth puts the offset points beside the point.
    const float d = R.row(2).dot(p->position) + source->getPose().getTranslation().z();
    const Eigen::Vector3f C = source->getCenter();
    p->rightPoint = C + d * R.transpose() * Eigen::Vector3f(p->rightUnitPlane.x(), p->rightUnitPlane.y(), 1.0f);
    p->downPoint = C + d * R.transpose() * Eigen::Vector3f(p->downUnitPlane.x(), p->downUnitPlane.y(), 1.0f);
  }
  p->optimised = true;
}

// Repeats the solver until the error drops to minUpdate or the iteration limit is reached, with
// the state carried in run. A limit of 0 skips solving. Nothing is written to the map here;
// resultPending only announces an accepted result.
bool VIOMapper::adjustBundle(Bundle* bundle) {
  // Starts far above any usual minUpdate, so the loop is entered for the first solve.
  float error = 1e6f;
  int iterations = 0;
  BundleRunState run;
  if (bundle->maxIteration > 0) {
    while (error > bundle->minUpdate) {
      if (!Optimizer::solveCameraPoseWithPoints(run, error, iterations, bundle)) return false;
      if (iterations >= bundle->maxIteration) break;
    }
  }
  bundle->resultPending.store(bundle->accepted, std::memory_order_release);
  return true;
}

bool VIOMapper::adjustBundle(const std::vector<Keyframe*>& keyframes, const std::vector<Mappoint*>& points) {
  if (!m_bundle || m_camera == nullptr || m_map == nullptr) return false;
  m_bundle->clear();
  float fx = 0, fy = 0, cx = 0, cy = 0;
  m_camera->getParameter(fx, fy, cx, cy);
  m_bundle->setParameter(fx, fy, cx, cy);
  bool ok = false;
  {
    // The map lock covers only the filling of the bundle; the long solve works on the bundle after
    // the lock is released, so tracking is not held up.
    std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
    ok = m_bundle->setData(keyframes, points);
  }
  if (!ok) return false;
  return adjustBundle(m_bundle.get());
}

Eigen::Vector3i VIOMapper::convertWorldToViewCoordinate(int width, int height, const Eigen::Vector3f& p) {
  return sideViewCoordinate(width, height, p, 3.0f, height >> 1);
}

// Top view for drawing: x goes across, z goes down, y is ignored. For 640 x 480, divisor 3 and
// offset 240, the point x = 1, z = 1 lands at (80 + 320, 160 + 240) = (400, 400), and x from -4 to
// 4 fills the width.
Eigen::Vector3i VIOMapper::sideViewCoordinate(int width, int height, const Eigen::Vector3f& p, float zDivisor,
                                              int yOffset) {
  const float x = p.x() * 0.125f * static_cast<float>(width) + static_cast<float>(width >> 1);
  const float y = p.z() / zDivisor * static_cast<float>(height) + static_cast<float>(yOffset);
  auto toInt = [](float value) {
    constexpr float LIMIT = 1.0e9f;
    // Converting an out-of-range float to int is undefined, so the value is clamped first, and a
    // NaN or infinity becomes 0.
    return std::isfinite(value) ? static_cast<int>(std::clamp(value, -LIMIT, LIMIT)) : 0;
  };
  return Eigen::Vector3i(toInt(x), toInt(y), 1);
}

}  // namespace orvexAR
