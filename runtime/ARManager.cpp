/*
 * Connects callers on any thread with the trackers and the one thread that feeds them camera
 * frames. Requests take one of two paths: data, queries and recording go straight to a wrapper on
 * the caller's thread, while loading, surface search, tracking modes and anchor commands are
 * queued and handled between frames. Starting enables a tracker and creates the thread if none
 * runs; stopping joins the thread and disables all trackers; destroying also de-initialises them,
 * so that the next start initialises afresh. Each pass over a new frame drains the queue, tracks,
 * merges the results and stores them in the tracked-frame cache, from which the tracking state is
 * bound.
 */
#include "runtime/ARManager.h"

#include <orvexAR/CameraDevice.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "runtime/CameraDeviceImpl.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/SDKVersion.h"
#include "runtime/TrackedFrameCache.h"
#include "runtime/TrackerManagerRouting.h"
#include "runtime/TrackerType.h"

namespace orvexAR {

namespace {

/// Trackers that find surfaces, in the order the surface requests test them.
constexpr std::initializer_list<int> SURFACE_TRACKERS = {
    TRACKER_TYPE_SLAM, TRACKER_TYPE_TABLE_SCANNER, TRACKER_TYPE_INSTANT, TRACKER_TYPE_ZAVOR,
    TRACKER_TYPE_TABLE_SCANNER_2};

/// Tracker types whose camera calibration comes from the built-in table.
bool usesInternalCalibration(int type) {
  return type == TRACKER_TYPE_TABLE_SCANNER_2 || type == TRACKER_TYPE_TABLE_SCANNER ||
         type == TRACKER_TYPE_OBJECT;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

void stopProcessWideManagerAtExit();

}  // namespace

ARManagerServices ARManagerServices::processWide() {
  ARManagerServices services;
  services.cameraFrames = &CameraFrameCache::getInstance();
  services.trackedFrames = &TrackedFrameCache::getInstance();
  services.setCalibrationMode = [](const std::string& mode) {
    // The camera is looked up at each call, not when the services are made. The cast gives null
    // for a null device or one of another class, and the mode is then ignored.
    if (auto* camera = dynamic_cast<CameraDeviceImpl*>(CameraDevice::getInstance())) {
      camera->setInternalCalibrationData(mode);
    }
  };
  return services;
}

TrackerManager* TrackerManager::getInstance() {
  // Never deleted: the camera device, the caches and objects destroyed at
  // process exit may still reach the manager. Its tracking thread is stopped
  // by an exit handler instead, so it does not run on into the teardown.
  static ARManager* const instance = [] {
    auto* manager = new ARManager();
    // Registered once the manager is constructed. Exit handlers run in reverse order, so this one
    // stops the thread before any static object completed earlier is destroyed.
    std::atexit(stopProcessWideManagerAtExit);
    return manager;
  }();
  return instance;
}

namespace {
void stopProcessWideManagerAtExit() {
  // The downcast holds because getInstance creates nothing but an ARManager. The static there is
  // already initialised when this runs, so no second manager is made.
  static_cast<ARManager*>(TrackerManager::getInstance())->stopTracker();
}
}  // namespace

ARManager::ARManager()
    : ARManager(makeDefaultTracker, bindDefaultTrackerOperations, ARManagerServices::processWide()) {}

// Both cache pointers in `services` must be set: the camera cache is dereferenced here and the
// tracked cache by every start. An empty `maker` leaves the table empty, and an empty `binder`
// leaves all particular operations empty.
ARManager::ARManager(const TrackerMaker& maker, const TrackerOperationsBinder& binder,
                     ARManagerServices services)
    : m_services(std::move(services)) {
  SDKVersion::getInstance()->print();
  for (int type : CREATION_ORDER) {
    std::unique_ptr<AbstractTracker> made = maker ? maker(type) : nullptr;
    if (!made) continue;
    Entry entry;
    entry.type = type;
    entry.tracker = std::shared_ptr<AbstractTracker>(std::move(made));
    // The operations may keep a reference to the wrapper: moving the entry into the table, and
    // sorting it there, moves only the shared pointer, while the wrapper stays at its address.
    if (binder) entry.ops = binder(type, *entry.tracker);
    m_table.push_back(std::move(entry));
  }
  // Creation order is not bit order: 16 is made after 32 and 64, and 512 after 4096. Sorting puts
  // 16 before 32 and 512 before 4096, which firstEnabled() and isTrackerEnabled rely on when they
  // take the first match.
  std::sort(m_table.begin(), m_table.end(),
            [](const Entry& a, const Entry& b) { return a.type < b.type; });
  m_trackingState = std::make_unique<TrackingStateImpl>(*m_services.cameraFrames);
}

ARManager::~ARManager() {
  stopTracker();
  destroyTracker();
  // The merged result only borrows trackables, so it is emptied before the table releases the
  // trackers.
  m_mergedResult.clear();
  m_table.clear();
}

// Matches the whole value, not single bits: a combined type such as 6 (2 | 4) finds no entry. The
// pointer stays valid as long as the manager, because the table is not resized after construction.
ARManager::Entry* ARManager::find(int type) {
  for (Entry& entry : m_table) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

// The order of the list decides here, not the bit order, and types without an entry are passed
// over. The answer holds only for the moment of the check, as another thread may enable or disable
// trackers right after it.
ARManager::Entry* ARManager::firstEnabled(std::initializer_list<int> types) {
  for (int type : types) {
    Entry* entry = find(type);
    if (entry != nullptr && entry->tracker->isEnabled()) return entry;
  }
  return nullptr;
}

ARManager::Entry* ARManager::firstEnabled() {
  for (Entry& entry : m_table) {
    if (entry.tracker->isEnabled()) return &entry;
  }
  return nullptr;
}

AbstractTracker* ARManager::getTracker(int typeBit) {
  Entry* entry = find(typeBit);
  return entry != nullptr ? entry->tracker.get() : nullptr;
}

bool ARManager::isTrackingThreadRunning() {
  // A stop holds this lock while it joins, so a query made meanwhile waits until the thread has
  // ended.
  std::lock_guard<std::mutex> hold(m_lifecycleLock);
  return m_thread.joinable();
}

// ---------------------------------------------------------------------------
// Lifecycle

void ARManager::startTracker(int type) {
  std::lock_guard<std::mutex> hold(m_lifecycleLock);
  m_services.trackedFrames->clear();
  m_services.cameraFrames->clear();
  // The mode follows the tracker started last, also when the loop is already running: starting the
  // object tracker selects internal calibration, and starting the image tracker after it turns
  // that off again.
  if (m_services.setCalibrationMode) {
    m_services.setCalibrationMode(usesInternalCalibration(type)
                                      ? CameraDeviceImpl::INTERNAL_CALIBRATION_MODE
                                      : "");
  }
  while (m_stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Entry* entry = find(type);
  if (entry == nullptr) return;
  entry->tracker->setEnable(true);
  if (m_thread.joinable()) return;  // the tracker joins the running loop
  // Only the first start after construction or destroyTracker queues the initialisation. It goes
  // to the front so that requests posted before the start, such as loadTrackerData, meet
  // initialised trackers. If a stop comes before the event is handled, it stays queued and the
  // next thread handles it.
  if (m_initDue.exchange(false)) m_events.pushFront(EVENT_INIT_TRACKERS);
  // Set before the thread is created; otherwise the loop could read false and end at once.
  m_running.store(true);
  m_thread = std::thread(&ARManager::trackingThreadWorker, this);
}

void ARManager::stopTracker() {
  std::lock_guard<std::mutex> hold(m_lifecycleLock);
  stopLocked();
}

// Must not run on the tracking thread, which cannot join itself. The trackers are disabled only
// after the join, so a pass in progress keeps its enabled trackers to the end. Queued requests are
// kept for the next start.
void ARManager::stopLocked() {
  if (m_thread.joinable()) {
    m_stopping.store(true);
    m_running.store(false);
    m_thread.join();
  }
  for (Entry& entry : m_table) entry.tracker->setEnable(false);
  m_stopping.store(false);
}

void ARManager::destroyTracker() {
  std::lock_guard<std::mutex> hold(m_lifecycleLock);
  // The lock is already held and is not recursive, so this calls stopLocked; stopTracker would
  // block on it.
  if (m_thread.joinable()) stopLocked();
  m_initDue.store(true);
  m_lastFrameIndex.store(0);
  // This also drops an initialisation event that no frame has reached yet. m_initDue, set above,
  // makes the next start queue a new one.
  m_events.clear();
  for (Entry& entry : m_table) {
    entry.tracker->deinit();
    entry.tracker->setEnable(false);
  }
  // No thread runs here, so the tracking thread's own state may be reset.
  m_initWidth = 0;
  m_initHeight = 0;
  m_mergedResult.clear();
  m_stopping.store(false);
}

// ---------------------------------------------------------------------------
// Requests

void ARManager::addTrackerData(const char* data, bool isAssetFile) {
  // Apart from scene maps, the target is looked up whether enabled or not, so data can be added
  // before its tracker is started. Data whose target is absent from the table is dropped silently.
  Entry* target = nullptr;
  switch (routeTrackerData(data)) {
    case TrackerDataRoute::IMAGE_COMMAND:
    case TrackerDataRoute::CLOUD_COMMAND:
    case TrackerDataRoute::IMAGE_MAP:
      target = find(TRACKER_TYPE_IMAGE);
      break;
    case TrackerDataRoute::ANCHOR_COMMAND:
      // Anchor commands wait for the tracking thread, where processAnchorInternal passes them on.
      // The asset flag does not travel with them.
      m_events.pushAnchorCommand(data);
      return;
    case TrackerDataRoute::MEDIUM_SCANNER_COMMAND:
      target = find(TRACKER_TYPE_TABLE_SCANNER);
      break;
    case TrackerDataRoute::MARKER_COMMAND:
      target = find(TRACKER_TYPE_MARKER);
      break;
    case TrackerDataRoute::OBJECT_COMMAND:
      target = find(TRACKER_TYPE_OBJECT);
      break;
    case TrackerDataRoute::SCENE_MAP:
      // A scene map can suit several trackers, so the first enabled one in this order takes it;
      // with none of them enabled it is dropped.
      target = firstEnabled(
          {TRACKER_TYPE_OBJECT, TRACKER_TYPE_TABLE_SCANNER, TRACKER_TYPE_TABLE_SCANNER_2});
      break;
    case TrackerDataRoute::IGNORED:
      return;
  }
  if (target != nullptr) target->tracker->addTrackerData(data, isAssetFile);
}

void ARManager::removeTrackerData(const char* data) {
  auto remove = [this](int type, const char* text) {
    if (Entry* entry = find(type)) entry->tracker->removeTrackerData(text);
  };
  // Removal acts at once on the caller's thread, on trackers both enabled and disabled. Removing
  // all reaches the image and object trackers only.
  switch (routeTrackerDataRemoval(data)) {
    case TrackerDataRemoval::ALL:
      remove(TRACKER_TYPE_IMAGE, "");
      remove(TRACKER_TYPE_OBJECT, "");
      break;
    case TrackerDataRemoval::IMAGE_MAP:
      remove(TRACKER_TYPE_IMAGE, data);
      break;
    case TrackerDataRemoval::SCENE_MAP:
      remove(TRACKER_TYPE_OBJECT, data);
      break;
    case TrackerDataRemoval::NONE:
      break;
  }
}

// Only posts the request: the reload happens when the tracking thread next takes a new camera
// frame.
void ARManager::loadTrackerData() { m_events.pushBack(EVENT_LOAD_TRACKER_DATA); }

bool ARManager::isTrackerDataLoadCompleted() {
  Entry* entry = firstEnabled();
  // With no tracker enabled there is nothing to wait for, so the answer is true. With several
  // enabled, only the first in bit order is asked.
  return entry == nullptr || entry->tracker->isTrackerDataLoadCompleted();
}

// The path is only stored here; initTracker hands it to the trackers. A path set after an
// initialisation therefore takes effect at the next one.
void ARManager::setVocabulary(const char* path, bool isAssetFile) {
  std::lock_guard<std::mutex> hold(m_vocabularyLock);
  m_vocabularyPath = orEmpty(path);
  m_vocabularyIsAsset = isAssetFile;
}

// Returns the same object at each call, owned by the manager, and a later call binds it to a newer
// frame. The lock covers the rebinding, not the caller's reading afterwards; bindTrackingState
// serves callers that need a state of their own.
TrackingState* ARManager::updateTrackingState() {
  std::lock_guard<std::mutex> hold(m_stateLock);
  m_trackingState->setTrackedFrame(m_services.trackedFrames->reserveLastFrame());
  return m_trackingState.get();
}

void ARManager::bindTrackingState(TrackingStateImpl& state) {
  state.setTrackedFrame(m_services.trackedFrames->reserveLastFrame());
}

void ARManager::findSurface() {
  // Nothing is queued while no surface tracker is enabled. findSurfaceInternal checks again,
  // because the trackers may have changed by the time the event is handled.
  if (firstEnabled(SURFACE_TRACKERS) != nullptr) m_events.pushBack(EVENT_FIND_SURFACE);
}

void ARManager::quitFindingSurface() {
  if (firstEnabled(SURFACE_TRACKERS) != nullptr) m_events.pushBack(EVENT_QUIT_FINDING_SURFACE);
}

SurfaceThumbnail* ARManager::saveSurfaceData(const char* path) {
  Entry* entry = firstEnabled({TRACKER_TYPE_SLAM, TRACKER_TYPE_TABLE_SCANNER,
                               TRACKER_TYPE_TABLE_SCANNER_2, TRACKER_TYPE_OBJECT});
  // Runs on the caller's thread, since a result is returned. Only the first enabled tracker is
  // considered: if it lacks the operation the result is null, and the later ones are not tried.
  if (entry == nullptr || !entry->ops.saveSurfaceData) return nullptr;
  return entry->ops.saveSurfaceData(orEmpty(path));
}

void ARManager::getWorldPositionFromScreenCoordinate(float* screen, float* world) {
  if (screen == nullptr || world == nullptr) return;
  for (Entry& entry : m_table) {
    if (entry.tracker->isEnabled()) entry.tracker->getWorldPositionFromScreenCoordinate(screen, world);
  }
}

GuideInfo* ARManager::getGuideInfo() {
  Entry* entry = firstEnabled({TRACKER_TYPE_SLAM, TRACKER_TYPE_OBJECT, TRACKER_TYPE_TABLE_SCANNER,
                               TRACKER_TYPE_TABLE_SCANNER_2, TRACKER_TYPE_MARKER});
  return entry != nullptr ? entry->tracker->getGuideInfo() : nullptr;
}

SurfaceMesh* ARManager::getSurfaceMesh() {
  Entry* entry = firstEnabled();
  return entry != nullptr ? entry->tracker->getSurfaceMesh() : nullptr;
}

// Changes nothing directly: the events take effect on the tracking thread before its next frame is
// tracked. Options that match no case, or whose trackers are all disabled, post nothing.
void ARManager::setTrackingOption(int option) {
  auto postPerEnabled = [this](std::initializer_list<int> types, int event) {
    for (int type : types) {
      Entry* entry = find(type);
      if (entry != nullptr && entry->tracker->isEnabled()) m_events.pushBack(event);
    }
  };
  auto postPerEnabledOfTable = [this](int event) {
    for (Entry& entry : m_table) {
      if (entry.tracker->isEnabled()) m_events.pushBack(event);
    }
  };
  switch (selectTrackingOption(option)) {
    case TRACKING_OPTION_NORMAL:
      postPerEnabled({TRACKER_TYPE_IMAGE, TRACKER_TYPE_MARKER, TRACKER_TYPE_OBJECT},
                     EVENT_NORMAL_TRACKING);
      break;
    case TRACKING_OPTION_EXTENDED:
      postPerEnabled({TRACKER_TYPE_IMAGE, TRACKER_TYPE_OBJECT}, EVENT_EXTENDED_TRACKING);
      break;
    case TRACKING_OPTION_MULTI:
      postPerEnabled({TRACKER_TYPE_IMAGE}, EVENT_MULTI_TRACKING);
      break;
    case TRACKING_OPTION_ENHANCED:
      postPerEnabled({TRACKER_TYPE_MARKER}, EVENT_ENHANCED_TRACKING);
      break;
    case TRACKING_OPTION_JITTER_REDUCTION_ON:
      postPerEnabledOfTable(EVENT_JITTER_REDUCTION_ON);
      break;
    case TRACKING_OPTION_JITTER_REDUCTION_OFF:
      postPerEnabledOfTable(EVENT_JITTER_REDUCTION_OFF);
      break;
    default:
      break;
  }
}

void ARManager::saveFrames() { startRecordingInternal(); }

bool ARManager::isTrackerEnabled(int type) {
  for (Entry& entry : m_table) {
    // Here `type` may combine bits, unlike in startTracker. For 6 (2 | 4) with both entries
    // present, the entry of bit 2 alone gives the answer, even when it is disabled and that of bit
    // 4 is enabled.
    if ((entry.type & type) != 0) return entry.tracker->isEnabled();
  }
  return false;
}

float ARManager::getTrackingFps() {
  Entry* entry = firstEnabled();
  return entry != nullptr ? entry->tracker->getTrackingFps() : 0.0f;
}

float ARManager::getTrackingTime() {
  Entry* entry = firstEnabled();
  return entry != nullptr ? entry->tracker->getTrackingTime() : 0.0f;
}

// ---------------------------------------------------------------------------
// The tracking thread

void ARManager::trackingThreadWorker() {
  // The frame processed last, held so the camera-frame cache cannot refill
  // it: a frame with the same index is the same frame only when it is this
  // object (the cache numbers its frames from 1 again whenever it is
  // emptied, by a start or by a frame of another byte length).
  std::shared_ptr<const CameraFrame> last;
  while (m_running.load()) {
    std::shared_ptr<const CameraFrame> frame = m_services.cameraFrames->getLastFrame();
    // Both the index and the object are compared. Say frame 1 was processed and another tracker's
    // start then empties the cache: the next frame is numbered 1 again but is another object, so
    // it is processed rather than skipped.
    if (!frame || frame->getWidth() == 0 || frame->getHeight() == 0 ||
        (frame->getFrameIndex() == m_lastFrameIndex.load() && frame == last)) {
      std::this_thread::sleep_for(std::chrono::microseconds(IDLE_SLEEP_MICROSECONDS));
      continue;
    }
    m_lastFrameIndex.store(frame->getFrameIndex());
    last = frame;
    const int width = frame->getWidth();
    const int height = frame->getHeight();
    const ColorFormat format = frame->getFormat();

    // The queue is reached only with a new, non-empty frame, since the initialisation needs its
    // size and format. While the camera delivers nothing, requests stay queued.
    ThreadEvent event;
    std::string text;
    // Requests posted meanwhile are handled in the same pass; a stop ends the
    // pass at once (what is left stays queued), so callers that keep posting
    // cannot hold the thread in the queue and a stop never waits for them.
    while (m_running.load() && m_events.pop(&event, &text)) {
      if (event.type == EVENT_INIT_TRACKERS) {
        initTracker(width, height, format);
      } else {
        handleEvent(event.type, text);
      }
      text.clear();
    }
    // A camera restarted at another size, or pushed frames of a new size:
    // the trackers are made again for it before they see the frame.
    if (m_initWidth != 0 &&
        (width != m_initWidth || height != m_initHeight || format != m_initFormat)) {
      initTracker(width, height, format);
    }

    // A stop may have arrived while requests were handled; the frame is then left untracked so
    // that the join does not wait for it.
    if (!m_running.load()) break;
    trackImage(*frame);
    getTrackingResultInternal();
    // Comes after the merge, so that the frame is stored together with the result found in it.
    m_services.trackedFrames->setNewData(frame, m_mergedResult);
  }
  // Done by the thread itself on its way out, so by the time a stop returns from the join the
  // cache has been emptied.
  m_services.trackedFrames->clear();
}

// Only the anchor command uses `text`. The initialisation event is not handled here because it
// needs the frame's size and format; unknown types are ignored.
void ARManager::handleEvent(int type, const std::string& text) {
  switch (type) {
    case EVENT_LOAD_TRACKER_DATA: loadTrackerDataInternal(); break;
    case EVENT_FIND_SURFACE: findSurfaceInternal(); break;
    case EVENT_QUIT_FINDING_SURFACE: quitFindSurfaceInternal(); break;
    case EVENT_NORMAL_TRACKING: enableNormalTrackingInternal(); break;
    case EVENT_EXTENDED_TRACKING: enableExtendedTrackingInternal(); break;
    case EVENT_MULTI_TRACKING: enableMultiTrackingInternal(); break;
    case EVENT_ENHANCED_TRACKING: enableEnhancedTrackingInternal(); break;
    case EVENT_JITTER_REDUCTION_ON: setJitterReductionInternal(true); break;
    case EVENT_JITTER_REDUCTION_OFF: setJitterReductionInternal(false); break;
    case EVENT_ANCHOR_COMMAND: processAnchorInternal(text); break;
    default: break;
  }
}

void ARManager::initTracker(int width, int height, ColorFormat format) {
  for (Entry& entry : m_table) {
    if (entry.tracker->isEnabled()) entry.tracker->init(width, height, format);
  }
  m_initWidth = width;
  m_initHeight = height;
  m_initFormat = format;

  std::string path;
  bool isAsset = false;
  {
    // The path is copied so that the lock is released before the trackers receive it; a caller of
    // setVocabulary does not wait while they work on it.
    std::lock_guard<std::mutex> hold(m_vocabularyLock);
    path = m_vocabularyPath;
    isAsset = m_vocabularyIsAsset;
  }
  for (int type : {TRACKER_TYPE_OBJECT, TRACKER_TYPE_TABLE_SCANNER, TRACKER_TYPE_TABLE_SCANNER_2}) {
    Entry* entry = find(type);
    if (entry == nullptr || !entry->tracker->isEnabled()) continue;
    // Follows the init calls above, so each tracker is initialised before it receives the
    // vocabulary. This repeats at every initialisation, including one caused by a new frame size.
    entry->tracker->setVocabulary(path.c_str(), isAsset);
    if (type == TRACKER_TYPE_TABLE_SCANNER_2 && entry->ops.enableBoundingBox) {
      entry->ops.enableBoundingBox(false);
    }
  }
}

void ARManager::loadTrackerDataInternal() {
  for (Entry& entry : m_table) {
    if (entry.tracker->isEnabled()) entry.tracker->reloadTrackerData();
  }
}

void ARManager::findSurfaceInternal() {
  Entry* entry = firstEnabled(SURFACE_TRACKERS);
  // Wrappers without this operation leave the function empty, and calling an empty std::function
  // throws, hence the test here and in the handlers below.
  if (entry != nullptr && entry->ops.findSurface) entry->ops.findSurface();
}

void ARManager::quitFindSurfaceInternal() {
  Entry* entry = firstEnabled(SURFACE_TRACKERS);
  if (entry != nullptr && entry->ops.quitFindingSurface) entry->ops.quitFindingSurface();
}

void ARManager::enableNormalTrackingInternal() {
  Entry* entry = firstEnabled({TRACKER_TYPE_IMAGE, TRACKER_TYPE_MARKER, TRACKER_TYPE_OBJECT});
  if (entry != nullptr && entry->ops.enableNormalTracking) entry->ops.enableNormalTracking();
}

void ARManager::enableExtendedTrackingInternal() {
  Entry* entry = firstEnabled({TRACKER_TYPE_IMAGE, TRACKER_TYPE_OBJECT});
  if (entry != nullptr && entry->ops.enableExtendedTracking) entry->ops.enableExtendedTracking();
}

void ARManager::enableMultiTrackingInternal() {
  Entry* entry = firstEnabled({TRACKER_TYPE_IMAGE});
  if (entry != nullptr && entry->ops.enableMultiTracking) entry->ops.enableMultiTracking();
}

void ARManager::enableEnhancedTrackingInternal() {
  Entry* entry = firstEnabled({TRACKER_TYPE_MARKER});
  if (entry != nullptr && entry->ops.enableEnhancedTracking) entry->ops.enableEnhancedTracking();
}

void ARManager::setJitterReductionInternal(bool on) {
  for (Entry& entry : m_table) {
    // Jitter filtering belongs to the common tracker interface, so it needs no bound operation and
    // reaches all enabled trackers.
    if (entry.tracker->isEnabled()) entry.tracker->setJitterFiltering(on);
  }
}

void ARManager::processAnchorInternal(const std::string& text) {
  // The tracker is checked when the command is handled, not when it was posted: a command that
  // finds it disabled by then is dropped.
  Entry* entry = firstEnabled({TRACKER_TYPE_ZAVOR});
  if (entry != nullptr) entry->tracker->addTrackerData(text.c_str(), false);
}

// Called by saveFrames on the caller's thread, not through the queue, so it can run while the
// tracking thread is inside a tracker.
void ARManager::startRecordingInternal() {
  Entry* entry = firstEnabled({TRACKER_TYPE_TABLE_SCANNER, TRACKER_TYPE_INSTANT, TRACKER_TYPE_ZAVOR,
                               TRACKER_TYPE_TABLE_SCANNER_2});
  if (entry != nullptr && entry->ops.startRecording) entry->ops.startRecording("");
}

void ARManager::trackImage(const CameraFrame& frame) {
  Entry* entry = firstEnabled();
  // The pass goes on without a tracker: the merge comes out empty and the frame is still stored in
  // the tracked-frame cache.
  if (entry == nullptr) return;
  // The trackers only read the pixels and the sample; the frame is held, so
  // the camera-frame cache does not refill it meanwhile.
  entry->tracker->trackFrame(const_cast<unsigned char*>(frame.getData()),
                             const_cast<float*>(frame.getSensorData()), frame.getWidth(),
                             frame.getHeight(), frame.getFormat());
}

void ARManager::getTrackingResultInternal() {
  // The pointers from the previous frame must go first, or old trackables would pile up beside the
  // new ones. For example, trackers with 2 and 1 trackables, one of them disabled, give a merged
  // result of 2.
  m_mergedResult.clear();
  for (Entry& entry : m_table) {
    if (!entry.tracker->isEnabled()) continue;
    TrackingResult* result = entry.tracker->getTrackingResult();
    if (result == nullptr) continue;
    for (int i = 0; i < result->getCount(); ++i) {
      Trackable* trackable = result->getTrackableInternal(i);
      if (trackable != nullptr && trackable->isEnabled()) m_mergedResult.addTrackable(trackable);
    }
  }
}

}  // namespace orvexAR
