/*
 * Finds markers in camera frames and publishes their poses in one of two ways. Normal tracking
 * searches each frame anew and publishes every visible marker with the poser's pose. Enhanced
 * tracking hands a marker seen in enough consecutive frames to the planar tracker, which follows
 * the marker's map until the tracker or the border check loses it. m_state carries this from frame
 * to frame: 0 set-up, 2 searching, 3 found or verification failed, 8 verifying, 6 tracking.
 * _initialize must have made the recogniser and poser before _process does anything, and _finalize
 * publishes from the state _process left.
 */
#include "markers/MarkerLogic.h"

#include <Eigen/Core>

#include <algorithm>
#include <string>

#include "foundation/frame/Frame.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/Map.h"
#include "imagetarget/Tracker.h"
#include "markers/Marker.h"
#include "markers/MarkerBorder.h"
#include "markers/MarkerScale.h"
#include "markers/detect/MarkerRecognizer.h"
#include "markers/pose/MarkerPoser.h"
#include "runtime/Statistics.h"
#include "runtime/TrackedInfo.h"

namespace orvexAR {

namespace {

/// Standard frame sizes of the two ways of tracking.
constexpr int NORMAL_STANDARD_WIDTH = 400, NORMAL_STANDARD_HEIGHT = 300;
constexpr int ENHANCED_STANDARD_WIDTH = 640, ENHANCED_STANDARD_HEIGHT = 480;

/// The marker's pose with its second and third columns negated: the
/// published marker frame (x right, y down, z into the marker).
Eigen::Matrix4f publishedFrame(const Marker& marker) {
  // The stored pose runs column by column, which is Eigen's default order. M is a copy, so the
  // marker keeps its own pose.
  Eigen::Matrix4f M = Eigen::Map<const Eigen::Matrix4f>(marker.pose.data());
  M.col(1) = -M.col(1);
  // Negating two columns, not one, keeps the determinant at +1, so the result is still a rotation.
  M.col(2) = -M.col(2);
  return M;
}

// Only the translation is scaled. A factor of 1 / MODEL_WIDTH gives lengths in marker widths, the
// unit of the marker's map.
SE3 rigidOf(const Eigen::Matrix4f& M, float translationScale) {
  const Eigen::Matrix3f R = M.topLeftCorner<3, 3>();
  const Eigen::Vector3f t = M.topRightCorner<3, 1>() * translationScale;
  return SE3(SO3(R), t);
}

}  // namespace

MarkerLogic::MarkerLogic() = default;

MarkerLogic::~MarkerLogic() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_recognizer.reset();
  m_poser.reset();
  m_tracker.reset();
}

// ---------------------------------------------------------------------------
// Calls from the wrapper and the application

void MarkerLogic::boot() {
  std::lock_guard<std::mutex> lock(m_lock);
  // State 0 is what unboot and a switch of tracking leave behind; in any other state a running
  // search or track is left alone.
  if (m_trackingMode != ENHANCED_TRACKING || m_state != 0 || !m_tracker) return;
  m_tracker->clear();
  m_tracker->setMode(TRACKER_MODE_TRACKING);
}

void MarkerLogic::unboot() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_trackingMode != ENHANCED_TRACKING || m_state <= 0) return;
  // Back to state 0, so the next processed frame sets the intrinsics again before any search.
  m_state = 0;
  if (m_tracker) m_tracker->clear();
}

void MarkerLogic::pause() {
  std::lock_guard<std::mutex> lock(m_lock);
  // The standard size is a static setting of Frame and not of this object, so pause puts the
  // normal size back and resume applies the one for the current way of tracking.
  Frame::setStandardSize(NORMAL_STANDARD_WIDTH, NORMAL_STANDARD_HEIGHT);
}

void MarkerLogic::resume() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_trackingMode == ENHANCED_TRACKING) {
    Frame::setStandardSize(ENHANCED_STANDARD_WIDTH, ENHANCED_STANDARD_HEIGHT);
  } else {
    Frame::setStandardSize(NORMAL_STANDARD_WIDTH, NORMAL_STANDARD_HEIGHT);
  }
}

void MarkerLogic::enableNormalTracking() {
  std::lock_guard<std::mutex> lock(m_lock);
  switchTracking(NORMAL_TRACKING);
}

void MarkerLogic::enableEnhancedTracking() {
  std::lock_guard<std::mutex> lock(m_lock);
  switchTracking(ENHANCED_TRACKING);
}

// The caller must hold m_lock. Asking for the way already in use changes nothing; otherwise all
// working objects are rebuilt and the state starts again at 0.
void MarkerLogic::switchTracking(TrackingWay way) {
  if (m_trackingMode == way) return;
  m_trackingMode = way;
  m_state = 0;
  // The counts survive the switch, but the new recogniser's list positions
  // name other markers: a count carried over would hand one over early.
  std::fill(m_seenCounts.begin(), m_seenCounts.end(), 0);
  // handOver gives the tracker a bare pointer to a map owned by a marker, so the tracker goes
  // before the recogniser and its marker list.
  m_tracker.reset();
  m_recognizer.reset();
  m_poser.reset();
  _initialize();
}

bool MarkerLogic::isEnhancedTracking() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_trackingMode == ENHANCED_TRACKING;
}

int MarkerLogic::getTrackedMarkerId() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_trackedMarkerId;
}

std::vector<int> MarkerLogic::getSeenCounts() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_seenCounts;
}

int MarkerLogic::getMarkerCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Counts the whole list, whether or not an entry is visible in the latest frame.
  return m_recognizer ? static_cast<int>(m_recognizer->foundMarkers().size()) : 0;
}

void MarkerLogic::setCalibrationMode(bool on) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_calibrationMode = on;
}

bool MarkerLogic::isCalibrationMode() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_calibrationMode;
}

bool MarkerLogic::_initialize() {
  // Only missing objects are made, so a repeated call keeps the existing ones. The tracker exists
  // in enhanced tracking only and borrows the camera.
  if (!m_recognizer) m_recognizer = std::make_unique<MarkerRecognizer>();
  if (!m_poser) m_poser = std::make_unique<MarkerPoser>();
  if (m_trackingMode == ENHANCED_TRACKING && !m_tracker) {
    m_tracker = std::make_unique<Tracker>();
    m_tracker->setCamera(m_camera.get());
    m_tracker->setLightMode(true);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Per frame

void MarkerLogic::_process(Frame* frame) {
  if (frame == nullptr || !m_recognizer || !m_poser) return;
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  switch (m_state) {
    case 0: {
      // Set-up uses up one frame without searching it. A frame with no standard layer also moves
      // on to 2, with the intrinsics left as they were.
      m_state = 2;
      const GrayImage* layer = frame->getStandardLayer();
      if (layer != nullptr) {
        const int W = layer->getWidth(), H = layer->getHeight();
        // A 640 x 480 layer passes 640, 320 and 240: the width and the image centre.
        m_poser->setIntrinsic(static_cast<float>(W), static_cast<float>(W) / 2.0f,
                              static_cast<float>(H) / 2.0f);
        m_camera->setDirectImageSize(W, H);
      }
      break;
    }
    case 2:
    case 3:
      recNLoc(frame);
      break;
    case 6:
    case 7:
      tracking(frame);
      break;
    case 8:
      verifying(frame);
      break;
    default:
      break;
  }
  Statistics::StopTimer(Statistics::TRACKING_TOTAL);
}

void MarkerLogic::poseForHandOver(std::vector<std::shared_ptr<Marker>>& markers) {
  m_poser->estimatePose(markers, true);
}

// In state 2 the frame is searched. A call in state 3, after a failed verification, only falls
// through to the last line, which sets 2, so the search resumes one frame later.
void MarkerLogic::recNLoc(Frame* frame) {
  if (m_state == 2) {
    const bool enhanced = m_trackingMode == ENHANCED_TRACKING;
    const int found = m_recognizer->recognize(frame, enhanced);
    std::vector<std::shared_ptr<Marker>>& markers = m_recognizer->foundMarkers();
    if (enhanced) {
      if (m_seenCounts.size() < markers.size()) m_seenCounts.resize(markers.size(), 0);
      for (size_t i = 0; i < markers.size(); ++i) {
        // Counts consecutive sightings by list position, not by marker id; a single miss starts
        // the count again at 0.
        m_seenCounts[i] = markers[i]->visible ? m_seenCounts[i] + 1 : 0;
      }
    }
    if (found <= 0) {
      m_state = 2;
      return;
    }
    m_state = 3;
    if (!enhanced) {
      m_poser->estimatePose(markers, false);
    } else {
      const size_t examined = std::min(m_seenCounts.size(), markers.size());
      for (size_t i = 0; i < examined; ++i) {
        // The first marker over the limit decides the call: it is handed over or the state goes
        // back to 2, and later markers are not tried.
        if (m_seenCounts[i] <= HAND_OVER_SEEN_COUNT) continue;
        poseForHandOver(markers);
        // Only a marker the pass still shows, with a map to follow (one
        // trained earlier serves), is handed over.
        Marker& candidate = *markers[i];
        if (!candidate.visible || !candidate.map) {
          m_state = 2;
          return;
        }
        handOver(frame, candidate);
        return;
      }
    }
  }
  if (m_state == 6 || m_state == 8) return;
  // Normal tracking goes on to 6 once something was found. Enhanced tracking without a hand-over
  // returns to 2 and keeps counting.
  m_state = m_state == 3 && m_trackingMode == NORMAL_TRACKING ? 6 : 2;
}

// The camera pose, previous frame and map must all be set before verifying, which runs on this
// same frame and leaves the state at 6 or 3.
void MarkerLogic::handOver(Frame* frame, Marker& marker) {
  m_trackedMarkerId = marker.id;
  m_camera->setPose(rigidOf(publishedFrame(marker), 1.0f / MODEL_WIDTH));
  m_tracker->setPrevFrame(frame);
  m_tracker->setMap(marker.map.get());
  m_tracker->setMode(TRACKER_MODE_TRACKING);
  m_state = 8;
  verifying(frame);
}

bool MarkerLogic::borderShows(Frame* frame) const {
  const GrayImage* layer = frame->getStandardLayer();
  return layer != nullptr && markerBorderShows(*m_camera, *layer);
}

void MarkerLogic::verifying(Frame* frame) {
  if (m_tracker && m_tracker->verify(frame) && borderShows(frame)) {
    // Cleared on success so that after a loss the marker needs a full new run of sightings. After
    // a failure the counts stay, so a marker still visible at the next search is tried again at
    // once.
    std::fill(m_seenCounts.begin(), m_seenCounts.end(), 0);
    m_state = 6;
  } else {
    m_state = 3;
  }
}

void MarkerLogic::tracking(Frame* frame) {
  if (m_trackingMode == ENHANCED_TRACKING) {
    trackingImage(frame);
  } else {
    trackingNormal(frame);
  }
}

// There is no frame-to-frame tracking here: state 2 forces a new search, and recNLoc sets 6 again
// if a marker is found.
void MarkerLogic::trackingNormal(Frame* frame) {
  m_state = 2;
  recNLoc(frame);
}

void MarkerLogic::trackingImage(Frame* frame) {
  if (!m_tracker || m_tracker->process(frame) != TRACKER_MODE_TRACKING) {
    m_state = 2;
    return;
  }
  // A camera on the positive z side of the map plane sees it from behind.
  // A pose that slid by a cell of the marker's repeating pattern keeps
  // enough inliers: the square's border tells it, and the map is lost.
  m_state = m_camera->getCenter().z() > MathUtil::float_epsilon || !borderShows(frame) ? 2 : 6;
}

// ---------------------------------------------------------------------------
// Publishing

void MarkerLogic::smoothPose(Marker& marker, SE3& pose) {
  // With the filter off, poseRenewed is left as it is. With it on, the flag is passed to the
  // filter once and then cleared.
  if (!m_jitterFiltering) return;
  filterJitter(marker.name, marker.poseRenewed, true, pose);
  marker.poseRenewed = false;
}

void MarkerLogic::_finalize() {
  // The last frame's trackables go first, so a lost marker disappears even when nothing new is
  // published.
  m_trackedObject->clear();
  m_trackedObject->setStatus(m_state);
  if (!m_recognizer) return;
  if (m_trackingMode == ENHANCED_TRACKING) {
    finalizeEnhanced();
  } else {
    finalizeNormal();
  }
}

void MarkerLogic::finalizeEnhanced() {
  const std::vector<std::shared_ptr<Marker>>& markers = m_recognizer->foundMarkers();
  if (m_state < 6 || markers.empty()) return;
  for (const std::shared_ptr<Marker>& marker : markers) {
    // Only the followed marker is published. Its pose comes from the camera that the tracker works
    // on, not from marker->pose.
    if (marker->id != m_trackedMarkerId) continue;
    const float s = MarkerScale::getInstance().getScale(m_trackedMarkerId);
    SE3 pose = m_camera->getPose();
    smoothPose(*marker, pose);
    Eigen::Matrix4f M = pose.getMatrix();
    M.topRightCorner<3, 1>() *= s * ENHANCED_TRANSLATION_FACTOR;
    std::lock_guard<CriticalSection> guard(m_trackedObject->getLock());
    m_trackedObject->addTrackable(TRACKED_MARKER, marker->name, std::to_string(marker->id), M.data(), s, s);
  }
  publishGuide();
}

// Builds the list first and takes the trackable object's lock only to copy it in.
void MarkerLogic::finalizeNormal() {
  std::vector<Trackable> list;
  for (const std::shared_ptr<Marker>& marker : m_recognizer->foundMarkers()) {
    if (!marker->visible) continue;
    const float s = MarkerScale::getInstance().getScale(marker->id);
    Eigen::Matrix4f M = publishedFrame(*marker);
    if (m_jitterFiltering) {
      SE3 pose = rigidOf(M, 1.0f);
      // Smoothing works in model units, before the marker's scale is applied, so a changed scale
      // does not look like movement to the filter.
      smoothPose(*marker, pose);
      M = pose.getMatrix();
    }
    // With scale 0.1, a marker five model widths away is published at 0.1 * 5 = 0.5.
    M.topRightCorner<3, 1>() *= s / MODEL_WIDTH;
    Trackable trackable;
    trackable.setType("marker");
    trackable.setName(marker->name);
    trackable.setId(std::to_string(marker->id));
    trackable.setPose(M.data());
    trackable.setSize(s, s);
    list.push_back(trackable);
  }
  if (m_calibrationMode) {
    calculatingMeanPoseUseQuaternion(list);
    // The first entry's pose serves as the board pose, so the list must not be empty here.
    if (!list.empty()) {
      const Eigen::Matrix4f board = Eigen::Map<const Eigen::Matrix4f>(list.front().getPose());
      calculatingTrackingArea(board);
      const std::array<float, TRACKING_AREA_BLOCK_SIZE> block = getTrackingAreaBlock();
      TrackedInfo::getInstance().setFeatureInfo(list.front().getPose(), nullptr, 0);
      TrackedInfo::getInstance().setBoundingBox(block.data());
    }
  }
  std::lock_guard<CriticalSection> guard(m_trackedObject->getLock());
  for (const Trackable& t : list) {
    m_trackedObject->addTrackable(TRACKED_MARKER, t.getName(), t.getId(), t.getPose(), t.getWidth(),
                                  t.getHeight());
  }
}

}  // namespace orvexAR
