/*
 * Runs the table scan as a state machine on m_state. Each frame handed to _process either
 * bootstraps the map, is tracked, or is relocalised, and the outcome picks the state for the next
 * one; _finalize then publishes points, pose, progress and box from that state. Frames, saving,
 * loading and commands are serialised by m_lock. The box and coverage fields are shared with
 * callers that do not hold m_lock, so they sit behind the separate m_modeLock. Methods ending in
 * Locked expect the caller to hold the relevant lock already. The map is owned here and lent to
 * the initialiser, mapper and tracker.
 */
#include "Tracker/UnifiedTracker/TableScanningLogic.h"

#include "Tracker/UnifiedTracker/BundleAdjustment.h"
#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/Initializer.h"
#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/ScanCommand.h"
#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/TSTracker.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "features/orb/ORBExtractor.h"
#include "foundation/Configuration.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "runtime/TrackedInfo.h"

#include <cmath>
#include <cstring>
#include <unordered_set>

namespace orvexAR {

namespace {

using Slam = Configuration::Slam;

/// Point states whose observations are saved with descriptors.
bool isComparableState(int32_t state) { return state == kvPoint::NEW || state == kvPoint::GOOD; }

/// The describer of the saved observations: 500 features, grid 1 x 1,
/// scale 2, 2 levels, edge 31, first level 0, WTA_K 2, FAST score, patch
/// 31, FAST threshold 12.
const ORBExtractor& comparableDescriber() {
  // Built on the first call and then shared; initialisation of a function-local static is
  // thread-safe. The two levels have to match the two copies per observation made in
  // prepareComparableFeatures.
  static const ORBExtractor describer(500, 2.0, 2, 31, 0, 2, ORBExtractor::FAST_SCORE, 31, 12);
  return describer;
}

/// Layer 0 of a frame as a continuous matrix; empty without one.
cv::Mat layer0Copy(const kvFrame& frame) {
  const GrayImage* layer = frame.getLayer(0);
  // Callers test the result with empty(), so a missing layer, missing pixels or a zero dimension
  // all end here instead of in the copy loop.
  if (!layer || !layer->getData() || layer->getWidth() <= 0 || layer->getHeight() <= 0) return cv::Mat();
  const int stride = layer->getStride() > 0 ? layer->getStride() : layer->getWidth();
  cv::Mat image(layer->getHeight(), layer->getWidth(), CV_8UC1);
  for (int y = 0; y < image.rows; ++y) {
    // Copied row by row because the source stride may exceed the width. With width 640 and stride
    // 704, row 2 is read from byte 1408 but written at byte 1280. The result has no gaps, which
    // getMapKeyframe relies on when it copies total() bytes in one go.
    std::memcpy(image.ptr<uint8_t>(y), layer->getData() + static_cast<size_t>(y) * stride,
                static_cast<size_t>(image.cols));
  }
  return image;
}

/// The ORB pyramid a registered keyframe carries: detected on layer 0 and
/// then smoothed once per describe step of the registration (two). Built
/// for keyframes that came from a file, which registration never saw.
void ensureOrbPyramid(kvFrame& keyframe) {
  // A pyramid that is already there stays untouched, since running the smoothing passes again
  // would change the pixels the descriptors are computed from.
  if (!keyframe.orbImagePyramid.empty() && !keyframe.orbLevelRects.empty()) return;
  const cv::Mat image = layer0Copy(keyframe);
  if (image.empty()) return;
  std::vector<cv::KeyPoint> keypoints;
  comparableDescriber().detect(image, cv::noArray(), keypoints, keyframe.orbImagePyramid, keyframe.orbMaskPyramid,
                               keyframe.orbLevelRects, keyframe.orbLevelScales);
  for (int pass = 0; pass < 2; ++pass) ORBExtractor::smoothLevels(keyframe.orbImagePyramid, keyframe.orbLevelRects);
}

// Releases a measurement together with its descriptor, which is a separate array allocation. Null
// is accepted, and so is a measurement whose descriptor was never filled in.
void deleteMeasurement(kvMea* m) {
  if (!m) return;
  delete[] m->descriptor;
  delete m;
}

/// Whether p lies inside the box, bounds included, in double precision.
bool insideBox(const Eigen::Vector3d& p, const Eigen::Vector3f& centre, const Eigen::Vector3f& size) {
  for (int i = 0; i < 3; ++i) {
    // Written as a negated <= so that a NaN coordinate counts as outside. With centre 0 and size
    // 2, 1.0 is inside and 1.01 is not; a negative size would reject every point.
    if (!(std::abs(p[i] - double(centre[i])) <= double(size[i]) / 2.0)) return false;
  }
  return true;
}

}  // namespace

TableScanningLogic::TableScanningLogic() = default;

// The threads stop first because they work on the map. The initialiser goes before the map because
// it holds a plain pointer to it.
TableScanningLogic::~TableScanningLogic() {
  stopScanThreads();
  m_initializer.reset();
  m_map.reset();
}

// The collaborators have to be created first, as the lines below dereference the camera, mapper
// and tracker. An existing map or initialiser is kept on a repeated call, so pointers to them that
// were handed out earlier remain valid.
bool TableScanningLogic::_initialize() {
  createScanCollaborators();
  if (!m_map) m_map = std::make_unique<kvMap>();
  if (!m_initializer) m_initializer = std::make_unique<Initializer>();
  m_initializer->initialize();
  m_initializer->setMap(m_map.get());
  m_initializer->setCamera(m_scanCamera.get());
  m_mapper->setMap(m_map.get());
  m_tracker->setMap(m_map.get());
  return true;
}

// --- lifecycle ---------------------------------------------------------------

void TableScanningLogic::boot() {
  std::lock_guard<std::mutex> processing(m_lock);
  bootLocked();
}

// For callers that already hold m_lock, such as track when it restarts a scan; m_lock is not
// recursive, so calling boot from there would deadlock. Without a map nothing changes, not even
// the state. State 1 is set last and sends the next frame to bootstrap.
void TableScanningLogic::bootLocked() {
  if (!m_map) return;
  // Both threads are stopped while the map is emptied, then started again.
  stopAndClearScan();
  m_relocalizer->start();
  m_mapper->start();
  {
    std::lock_guard<std::mutex> guard(m_modeLock);
    resetBoxLocked();
  }
  TrackedInfo::getInstance().setFeatureType(0);
  m_cameraChosen = false;
  m_state = 1;
}

void TableScanningLogic::unboot() {
  std::lock_guard<std::mutex> processing(m_lock);
  unbootLocked();
}

// Each thread is stopped before its own data is cleared, and the map is emptied last, when neither
// thread can still be reading its keyframes. Both threads are left stopped: bootLocked starts them
// again, clearForUnboot does not.
void TableScanningLogic::stopAndClearScan() {
  m_initializer->reset();
  m_relocalizer->stop();
  m_relocalizer->clear();
  m_mapper->stop();
  m_mapper->clear();
  m_tracker->clear();
  m_map->clear();
}

// The box settings are reset even when there is no map yet, so values set for one scan do not
// carry over to the next.
void TableScanningLogic::clearForUnboot() {
  if (m_map) stopAndClearScan();
  std::lock_guard<std::mutex> guard(m_modeLock);
  resetBoxLocked();
}

// --- frames ------------------------------------------------------------------

bool TableScanningLogic::chooseCamera(int imageWidth, int imageHeight, int layerWidth, int layerHeight) {
  // The camera object is refilled in place, so the pointer given to the initialiser in _initialize
  // stays good.
  chooseScanCamera(imageWidth, imageHeight, layerWidth, layerHeight, *m_scanCamera);
  return true;
}

// State 0 only feeds the initialiser's first keyframe, 1 bootstraps, 4 relocalises, 5 tracks a
// young map and 6 tracks and updates coverage. Other values let the frame pass without any work
// beyond preprocessing.
void TableScanningLogic::_process(Frame* pyramid) {
  if (!m_map || pyramid == nullptr) return;
  kvFrame* frame = preprocess(pyramid);
  switch (m_state) {
    case 0:
      m_initializer->processFirstKeyframe(frame);
      break;
    case 1:
      bootstrap(frame);
      break;
    case 4:
      relocalise(frame);
      break;
    case 5:
      track(frame);
      break;
    case 6: {
      track(frame);
      bool box = false;
      {
        std::lock_guard<std::mutex> guard(m_modeLock);
        // The flag is copied out and the lock released before the call below, because
        // calculatingTrackingArea takes m_modeLock itself.
        box = m_boundingBox;
      }
      if (box) calculatingTrackingArea(*frame);
      break;
    }
    default:
      break;
  }
}

void TableScanningLogic::bootstrap(kvFrame* frame) {
  // Until the initialiser succeeds the state stays 1, so the next frame simply tries again.
  if (!m_initializer->process(frame)) return;
  std::vector<kvFrame*> keyframes;
  {
    std::lock_guard<std::mutex> guard(m_map->keyframeMutex());
    // A copy of the list is taken so that the keyframe lock is free before the relocaliser is
    // called; the lock order puts the relocaliser's lock ahead of the keyframe lock.
    keyframes = m_map->getFrames();
  }
  if (keyframes.empty()) return;
  // The oldest keyframe goes to the relocaliser and the newest to the mapper. If the map holds
  // just one, both receive the same keyframe.
  m_relocalizer->addKeyframe(keyframes.front());
  m_mapper->addKeyframe(keyframes.back());
  m_tracker->setPrevFrame(frame);
  m_tracker->setMode(TSTracker::MODE_INITIALIZING);
  m_state = 5;
}

// Turns the tracker's mode into the next state. Tracking gives 6 and initialising gives 5, so a
// scan can move between the two as the tracker reports.
void TableScanningLogic::track(kvFrame* frame) {
  const TSTrackerMode result = m_tracker->process(frame);
  {
    std::lock_guard<std::mutex> guard(m_modeLock);
    // Refreshed after every tracked frame, failed ones included, and under m_modeLock because the
    // box getters combine it with scale, position and offset.
    m_boxExtent = m_tracker->getBoxSize();
  }
  if (result == TSTracker::MODE_FAILING || result == TSTracker::MODE_LOST) {
    // A small map is thrown away and the scan starts over, since it holds too few keyframes to
    // relocalise against. A larger one is kept and state 4 tries to find the camera in it again.
    if (static_cast<int>(m_map->getFrames().size()) <= Slam::slam_full_ba_keyframe_count) {
      unbootLocked();
      bootLocked();
    } else {
      m_state = 4;
    }
  } else if (result == TSTracker::MODE_TRACKING) {
    m_state = 6;
  } else if (result == TSTracker::MODE_INITIALIZING) {
    m_state = 5;
  }
}

void TableScanningLogic::relocalise(kvFrame* frame) {
  const bool found = isBoundingBoxEnabled() ? m_relocalizer->relocalizeByORBForObject(frame)
                                            : m_relocalizer->relocalizeByORB(frame);
  if (!found) return;
  // Pose, previous frame and mode must all be set before verify: it refuses to run without a
  // previous frame and checks the frame from this starting pose. If it fails, m_state is still 4
  // and the next frame is relocalised afresh.
  frame->setPose(m_relocalizer->getPose());
  m_tracker->setPrevFrame(m_relocalizer->getKeyframe());
  m_tracker->setMode(TSTracker::MODE_TRACKING);
  if (!m_tracker->verify(frame)) return;
  stopAndClearMapperKeepingKeyframes();
  m_mapper->start();
  m_relocalizer->stop();
  m_relocalizer->start();
  {
    std::lock_guard<std::mutex> guard(m_modeLock);
    m_boxExtent = m_tracker->getBoxSize();
  }
  m_state = 6;
}

// The waiting keyframes are collected between stop and clear: after the stop the mapper thread no
// longer takes any, and before the clear they are still queued. Handing them to the relocaliser
// keeps them available for registration, which save depends on. The mapper is left stopped, so
// callers start it again.
void TableScanningLogic::stopAndClearMapperKeepingKeyframes() {
  m_mapper->stop();
  for (kvFrame* keyframe : m_mapper->takeWaitingKeyframes()) m_relocalizer->addKeyframe(keyframe);
  m_mapper->clear();
}

// --- publishing --------------------------------------------------------------

void TableScanningLogic::_finalize() {
  TrackedObject& out = startPublishing();
  std::lock_guard<std::mutex> publication(m_publishLock);
  // While bootstrapping there is no tracked pose, so only points are published. States 5 and 6 add
  // the camera pose, and 6 alone adds the table. In state 4 no branch applies, but the progress,
  // keyframe count and status below are still updated.
  if (m_map && (m_state == 0 || m_state == 1)) {
    std::lock_guard<CriticalSection> guard(out.getLock());
    publishBootstrapPoints(*m_map, out);
  } else if (m_map && (m_state == 5 || m_state == 6)) {
    SE3d camFromWorld;
    if (const kvFrame* tracked = trackedFrame(camFromWorld)) {
      std::lock_guard<CriticalSection> guard(out.getLock());
      publishMatchedPoints(*tracked, camFromWorld, out);
      m_camera->setPose(toFloatPose(camFromWorld));
      if (m_state == 6) {
        // The convert pose moves the published pose from the map's frame to the table's. It is
        // left out in state 5, where the tracker is still initialising.
        const Eigen::Matrix4f pose = objectToCameraMatrix(camFromWorld, m_map->getConvertPose());
        out.addTrackable(TRACKED_TABLE, "__medium__", "plane", pose.data());
      }
    }
  }
  publishFeatureGuide();
  TrackedInfo& guide = TrackedInfo::getInstance();
  const float mapProgress = m_map ? m_map->getInitializingProgress() : 0.0f;
  const float trackerProgress = m_tracker ? m_tracker->getReconstructingProgress() : 0.0f;
  // Plain mean of two progress values: map 100 and tracker 50 give 75. A loaded map has the
  // tracker's half at 100 from setLoaded.
  guide.setInitializingProgress((mapProgress + trackerProgress) / 2.0f);
  guide.setKeyframeCount(m_map ? static_cast<int>(m_map->getFrames().size()) : 0);
  guide.setTrackingStatus(m_state);
  if (m_state == 6 && m_map) {
    // Takes m_modeLock while m_publishLock is held, so code holding m_modeLock must not go on to
    // take m_publishLock.
    const auto box = getBoundingBoxArray();
    guide.setBoundingBox(box.data());
    publishChangedAnchors(*m_map, true);
  }
}

void TableScanningLogic::getNearestPoint(float* screen, float* world) {
  if (!startNearestPoint(screen, world)) return;
  std::lock_guard<std::mutex> processing(m_lock);
  nearestPointLocked(m_map.get(), screen, world);
}

// --- saving and loading ------------------------------------------------------

bool TableScanningLogic::save(const char* path) {
  std::lock_guard<std::mutex> processing(m_lock);
  // Refused before any thread is touched, so a rejected save leaves the scan running undisturbed.
  // The keyframe minimum also guarantees that writeMapLocked has a first keyframe to skip.
  if (!m_map || m_state != 6 ||
      static_cast<int>(m_map->getFrames().size()) <= Slam::slam_full_ba_keyframe_count) {
    return false;
  }
  // The order matters: the mapper's waiting keyframes join the relocaliser's queue, the
  // relocaliser thread stops, and the queue is then drained on this thread. Only after that can
  // everyKeyframeRegistered expect both lists to agree. Both threads are started again whether or
  // not writing succeeded.
  stopAndClearMapperKeepingKeyframes();
  m_relocalizer->stop();
  registerQueuedKeyframes();
  const bool saved = writeMapLocked(path);
  m_mapper->start();
  m_relocalizer->start();
  logLine(saved ? "Success to save map." : "Fail to save map.");
  return saved;
}

// Does on the calling thread what the stopped relocaliser thread would have done, until the queue
// returns null. The box setting is read once, so the whole batch is registered by the same method.
void TableScanningLogic::registerQueuedKeyframes() {
  const bool object = m_relocalizer->isBoundingBoxEnabled();
  while (kvFrame* keyframe = m_relocalizer->fetchWaitingFrame()) {
    if (object) {
      m_relocalizer->addFrameByORBForObject(keyframe);
    } else {
      m_relocalizer->addFrameByORB(keyframe);
    }
  }
}

// Compares the pointers in sequence, so a keyframe that is missing, extra or out of order fails
// the save. The relocaliser is asked before the keyframe lock is taken, in keeping with the lock
// order.
bool TableScanningLogic::everyKeyframeRegistered() {
  const std::vector<kvFrame*> registered = m_relocalizer->getKeyframes();
  std::lock_guard<std::mutex> guard(m_map->keyframeMutex());
  if (registered == m_map->getFrames()) return true;
  logLine("map not saved: %zu keyframes, %zu registered for relocalisation in map order", m_map->getFrames().size(),
          registered.size());
  return false;
}

bool TableScanningLogic::writeMapLocked(const char* path) {
  if (!everyKeyframeRegistered()) return false;
  Eigen::Vector3f centre, size;
  {
    std::lock_guard<std::mutex> guard(m_modeLock);
    // Copied in a scope of its own because prepareComparableFeatures takes m_modeLock again
    // through isBoundingBoxEnabled, and that mutex is not recursive.
    centre = boxCentreLocked();
    size = boxSizeLocked();
  }
  std::lock_guard<std::mutex> keyframes(m_map->keyframeMutex());
  // Every keyframe but the first goes into the adjusted list. MapLock::Held tells the adjustment
  // that the keyframe lock taken above is already ours, so it must not lock it a second time.
  std::vector<kvFrame*> adjusted(m_map->getFrames().begin() + 1, m_map->getFrames().end());
  BundleAdjustment adjustment;
  adjustment.doLocalBA(adjusted, m_map.get(), Slam::slam_ba_threshold, Slam::slam_ba_huber_width,
                       BundleAdjustment::MapLock::Held);
  const float six[6] = {centre.x(), centre.y(), centre.z(), size.x(), size.y(), size.z()};
  m_map->setBoundingBox(six);
  // Runs after the adjustment so that the box test sees the refined point positions, and before
  // the map's save, which should find the new descriptors in place.
  prepareComparableFeatures(centre, size);
  return path != nullptr && m_map->save(path);
}

// The size of -1 switches off the box test, so new and good points are kept wherever they lie.
void TableScanningLogic::prepareComparableFeatures() {
  prepareComparableFeatures(Eigen::Vector3f::Zero(), Eigen::Vector3f::Constant(-1.0f));
}

// Rebuilds each keyframe's comparableFeatures in two passes: first the set of points worth
// keeping, then a described copy of each of their observations. It takes the measurement locks but
// not the keyframe lock, which writeMapLocked already holds around it.
void TableScanningLogic::prepareComparableFeatures(const Eigen::Vector3f& centre, const Eigen::Vector3f& size) {
  if (!m_map) return;
  // A negative size (the form without a box) or the box off: every point.
  const bool boxTest = isBoundingBoxEnabled() && size.minCoeff() >= 0.0f;
  // Point positions are in the map's frame while the box is given in the object's, so each point
  // is moved by the inverse convert pose before the test.
  const SE3 objectFromWorld = m_map->getConvertPose().inverse();
  const Eigen::Matrix3d R = objectFromWorld.getRotation().getMatrix().cast<double>();
  const Eigen::Vector3d t = objectFromWorld.getTranslation().cast<double>();

  std::unordered_set<const kvPoint*> comparable;
  for (kvFrame* keyframe : m_map->getFrames()) {
    std::lock_guard<std::recursive_mutex> lock(keyframe->measurementMutex());
    for (const kvMea* m : keyframe->measurementsLocked()) {
      const kvPoint* point = m ? m->point : nullptr;
      if (!point || !isComparableState(point->state)) continue;
      if (boxTest && !insideBox(R * point->position + t, centre, size)) continue;
      comparable.insert(point);
    }
  }

  for (kvFrame* keyframe : m_map->getFrames()) {
    std::lock_guard<std::recursive_mutex> lock(keyframe->measurementMutex());
    // The list owns its entries. Freeing them first lets a second save replace the features of the
    // first instead of adding to them.
    for (kvMea* old : keyframe->comparableFeatures) deleteMeasurement(old);
    keyframe->comparableFeatures.clear();
    std::vector<kvMea*> copies;
    std::vector<cv::KeyPoint> keypoints;
    for (const kvMea* m : keyframe->measurementsLocked()) {
      // Null points were never put in the set, so observations without a point are dropped by this
      // test too.
      if (!m || !comparable.count(m->point)) continue;
      for (int32_t level = 0; level < 2; ++level) {
        auto* copy = new kvMea(*m);
        copy->level = level;
        // The copy must own only the bytes allocated for it below; otherwise deleting a dropped
        // copy could release the original's descriptor.
        copy->descriptor = nullptr;
        // The level travels in the octave field and the index of the copy in class_id. The
        // describer may drop or reorder keypoints, so a row number alone does not identify its
        // copy. If the keypoint with index 1 is dropped, row 1 may carry class_id 2 and belongs to
        // copies[2].
        keypoints.emplace_back(cv::Point2f(static_cast<float>(m->u), static_cast<float>(m->v)), 0.f, -1.f, 0.f, level,
                               static_cast<int>(copies.size()));
        copies.push_back(copy);
      }
    }
    if (copies.empty()) continue;
    ensureOrbPyramid(*keyframe);
    cv::Mat descriptors;
    if (!keyframe->orbImagePyramid.empty()) {
      // Describing smooths the pyramid in place: work on a copy, so that
      // the keyframe's stays as registration left it for the next save.
      const cv::Mat pyramid = keyframe->orbImagePyramid.clone();
      comparableDescriber().compute(pyramid, keyframe->orbLevelRects, keyframe->orbLevelScales, true, keypoints,
                                    descriptors);
    }
    std::vector<bool> kept(copies.size(), false);
    // Without a pyramid the descriptor matrix is empty, rows is 0 and every copy is deleted below,
    // leaving the keyframe with no comparable features.
    const int rows = std::min(descriptors.rows, static_cast<int>(keypoints.size()));
    for (int r = 0; r < rows; ++r) {
      const int index = keypoints[size_t(r)].class_id;
      // The first row for a copy wins. A second one would overwrite the descriptor pointer and
      // leak the first array.
      if (index < 0 || static_cast<size_t>(index) >= copies.size() || kept[size_t(index)]) continue;
      kvMea* copy = copies[size_t(index)];
      copy->descriptor = new uint8_t[kvMea::DESCRIPTOR_BYTES];
      std::memcpy(copy->descriptor, descriptors.ptr<uint8_t>(r), kvMea::DESCRIPTOR_BYTES);
      kept[size_t(index)] = true;
    }
    for (size_t i = 0; i < copies.size(); ++i) {
      if (kept[i]) {
        keyframe->comparableFeatures.push_back(copies[i]);
      } else {
        deleteMeasurement(copies[i]);
      }
    }
  }
}

// A load that fails returns before the state or the relocaliser is touched. After a successful one
// there are keyframes but no camera pose, hence state 4: the next frame has to be relocalised
// before tracking can begin.
bool TableScanningLogic::load(const char* path, bool isAssetFile) {
  std::lock_guard<std::mutex> processing(m_lock);
  if (!m_map || path == nullptr) return false;
  if (!m_map->load(path, isAssetFile, true)) return false;
  m_relocalizer->addMap(m_map.get());
  m_state = 4;
  m_tracker->setLoaded();
  return true;
}

void TableScanningLogic::setVocabulary(const char* path, bool isAssetFile) {
  std::lock_guard<std::mutex> processing(m_lock);
  replaceVocabulary(path, isAssetFile, m_map.get());
}

// The flag is written under m_modeLock, but the collaborators are called after its release. The
// null checks allow a call before _initialize has created them.
void TableScanningLogic::enableBoundingBox(bool on) {
  {
    std::lock_guard<std::mutex> guard(m_modeLock);
    m_boundingBox = on;
  }
  if (m_relocalizer) m_relocalizer->enableBoundingBox(on);
  if (m_tracker) m_tracker->enableBoundingBox(on);
  if (m_mapper) m_mapper->enableBoundingBox(on);
}

bool TableScanningLogic::extracting(kvFrame* frame) {
  return m_initializer && m_initializer->processFirstKeyframe(frame);
}

// --- queries -----------------------------------------------------------------

int TableScanningLogic::getKeyframeCount() {
  std::lock_guard<std::mutex> processing(m_lock);
  return m_map ? static_cast<int>(m_map->getFrames().size()) : 0;
}

int TableScanningLogic::getFeatureCount() {
  std::lock_guard<std::mutex> processing(m_lock);
  return m_map ? matchedPointCount() : 0;
}

int TableScanningLogic::getMapCount() {
  std::lock_guard<std::mutex> processing(m_lock);
  return m_map ? 1 : 0;
}

// With needsTwo set, a map of fewer than two keyframes answers null for every index. The size
// queries set it, getMapKeyframe does not. The keyframe still belongs to the map, so callers keep
// m_lock while they use it.
kvFrame* TableScanningLogic::keyframeAt(int index, bool needsTwo) {
  if (!m_map) return nullptr;
  const std::vector<kvFrame*>& frames = m_map->getFrames();
  if (needsTwo && frames.size() < 2) return nullptr;
  if (index < 0 || static_cast<size_t>(index) >= frames.size()) return nullptr;
  return frames[size_t(index)];
}

unsigned char* TableScanningLogic::getMapKeyframe(int index) {
  std::lock_guard<std::mutex> processing(m_lock);
  const kvFrame* keyframe = keyframeAt(index, false);
  const cv::Mat image = keyframe ? layer0Copy(*keyframe) : cv::Mat();
  if (image.empty()) return nullptr;
  // The returned pointer refers to this member buffer, so it is valid only until the next
  // successful call or the end of this object. Pixels are packed, width times height bytes without
  // row padding.
  m_keyframePixels.assign(image.data, image.data + image.total());
  return m_keyframePixels.data();
}

int TableScanningLogic::measureKeyframe(int index, LayerMeasure what) {
  std::lock_guard<std::mutex> processing(m_lock);
  return measureLayer(keyframeAt(index, true), what);
}

int TableScanningLogic::getMapKeyframeSize(int index) { return measureKeyframe(index, LayerMeasure::Bytes); }

int TableScanningLogic::getMapKeyframeWidth(int index) { return measureKeyframe(index, LayerMeasure::Width); }

int TableScanningLogic::getMapKeyframeHeight(int index) { return measureKeyframe(index, LayerMeasure::Height); }

// Gives the grid cell under a point as row * 10 + column, or -1 outside. For a 300 x 200 area at
// the origin with 3 columns and 2 rows, the point (250, 150) gives 2.5 and 1.5, so column 2, row 1
// and the result 12.
int TableScanningLogic::hitTest(float x0, float y0, float width, float height, int columns, int rows, float px,
                                float py) {
  // The comparisons are negated as a group so that NaN coordinates also return -1.
  if (!(px >= x0 && px <= x0 + width && py >= y0 && py <= y0 + height) || columns <= 0 || rows <= 0) return -1;
  const float cellWidth = width / static_cast<float>(columns);
  const float cellHeight = height / static_cast<float>(rows);
  const float fc = cellWidth > 0.0f ? (px - x0) / cellWidth : 0.0f;
  const float fr = cellHeight > 0.0f ? (py - y0) / cellHeight : 0.0f;
  // The right and bottom edges count as inside, so px = 300 in a 300 wide, 3 column area yields 3
  // and is pulled back to column 2. The limit is applied as a float first because converting an
  // out-of-range float to int is undefined.
  const int column = std::min(static_cast<int>(std::min(fc, static_cast<float>(columns))), columns - 1);
  const int row = std::min(static_cast<int>(std::min(fr, static_cast<float>(rows))), rows - 1);
  return row * 10 + column;
}

// --- commands ----------------------------------------------------------------

void TableScanningLogic::analysisJsonCommand(const std::string& text) {
  std::lock_guard<std::mutex> processing(m_lock);
  std::lock_guard<std::mutex> guard(m_modeLock);
  if (m_state != 6 || !m_map) return;
  std::string name;
  const scancommand::Command command = scancommand::parse(text, "medium_scanner", name);
  if (!command) return;
  if (name == "add_anchor") {
    addAnchor(command.get());
  } else if (name == "remove_anchor") {
    removeAnchor(command.get());
  } else {
    excuteMediumScannerCommand(command.get(), name);
  }
}

void TableScanningLogic::addAnchor(const cJSON* command) { scancommand::addAnchor(command, *m_map); }

void TableScanningLogic::removeAnchor(const cJSON* command) { scancommand::removeAnchor(command, *m_map); }

void TableScanningLogic::excuteMediumScannerCommand(const cJSON* command, const std::string& name) {
  if (name == "set_scale" || name == "set_pos" || name == "move_pos") setBoundingBox(command, name);
}

// Scaling replaces each axis that is present and leaves the others. Of the position keys only the
// first present one is used: set_pos replaces a position measured in box extents, while move_pos
// adds to an offset in the map's units.
void TableScanningLogic::setBoundingBox(const cJSON* command, const std::string& name) {
  if (name == "set_scale") {
    static const char* const keys[3] = {"x_scale", "y_scale", "z_scale"};
    for (int i = 0; i < 3; ++i) {
      bool present = false;
      const float value = scancommand::numberOf(command, keys[i], present);
      if (present) m_boxScale[i] = value;
    }
    return;
  }
  static const char* const keys[3] = {"x_pos", "y_pos", "z_pos"};
  for (int i = 0; i < 3; ++i) {
    bool present = false;
    const float value = scancommand::numberOf(command, keys[i], present);
    if (!present) continue;
    if (name == "set_pos") {
      m_boxPosition[i] = value;
    } else {
      const float moved = m_boxOffset[i] + value;
      // A sum that overflows is dropped. Once infinite, the offset could not be brought back by
      // further moves.
      if (std::isfinite(moved)) m_boxOffset[i] = moved;
    }
    return;  // only the first present key counts
  }
}

// --- box and coverage --------------------------------------------------------

bool TableScanningLogic::isBoundingBoxEnabled() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_boundingBox;
}

kvMap* TableScanningLogic::getSlamMap() { return m_map.get(); }

void TableScanningLogic::setMode(IOStatus state) { m_state = state; }

void TableScanningLogic::calculatingTrackingArea(const kvFrame& frame) {
  if (!m_map) return;
  // Held for the whole update, so getBoundingBoxArray never sees a new current cell beside old
  // covered cells.
  std::lock_guard<std::mutex> guard(m_modeLock);
  const auto vertices = coverage::placeVertices(boxCentreLocked(), boxSizeLocked());
  const SE3 objectFromWorld = m_map->getConvertPose().inverse();
  m_currentCell = coverage::cellOfFrame(frame, vertices, objectFromWorld);
  // Coverage is worked out again from all keyframes rather than extended, because moving or
  // scaling the box changes which cell a keyframe falls into. Negative results mean no cell and
  // are left out.
  m_coveredCells.clear();
  for (const kvFrame* keyframe : m_map->getFrames()) {
    if (keyframe == nullptr) continue;
    const int cell = coverage::cellOfFrame(*keyframe, vertices, objectFromWorld);
    if (cell >= 0) m_coveredCells.insert(cell);
  }
}

std::array<float, coverage::BOX_ARRAY_FLOATS> TableScanningLogic::getBoundingBoxArray() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return coverage::boxArray(boxCentreLocked(), boxSizeLocked(), m_currentCell, m_coveredCells);
}

// Leaves m_boxExtent alone: with these values the box is centred on the origin and exactly as
// large as the tracker's extent.
void TableScanningLogic::resetBoxLocked() {
  m_boxScale = Eigen::Vector3f::Ones();
  m_boxPosition = Eigen::Vector3f::Zero();
  m_boxOffset = Eigen::Vector3f::Zero();
}

Eigen::Vector3f TableScanningLogic::boxCentreLocked() const {
  // Position scales with the extent, the offset does not. Extent 2, position 0.5 and offset 0.1
  // give a centre of 1.1 on that axis; if the tracker's extent grows to 4, it becomes 2.1.
  return m_boxExtent.cwiseProduct(m_boxPosition) + m_boxOffset;
}

Eigen::Vector3f TableScanningLogic::boxSizeLocked() const { return m_boxExtent.cwiseProduct(m_boxScale); }

Eigen::Vector3f TableScanningLogic::getBoxScale() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_boxScale;
}

Eigen::Vector3f TableScanningLogic::getBoxPosition() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_boxPosition;
}

Eigen::Vector3f TableScanningLogic::getBoxOffset() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_boxOffset;
}

Eigen::Vector3f TableScanningLogic::getBoxCentre() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return boxCentreLocked();
}

Eigen::Vector3f TableScanningLogic::getBoxSize() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return boxSizeLocked();
}

int TableScanningLogic::getCurrentCell() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_currentCell;
}

// Returns a copy, so the caller can walk through it while the next frame rebuilds the set.
std::set<int> TableScanningLogic::getCoveredCells() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_coveredCells;
}

}  // namespace orvexAR
