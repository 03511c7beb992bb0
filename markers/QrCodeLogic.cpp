/*
 * Detects QR codes in a frame's layer 0, then verifies and tracks the map of one of them and
 * publishes its pose. _process runs one state per frame: 0 sets the detector's intrinsics, 2 and 3
 * detect and choose a code, 8 verifies it, 6 tracks it until it is lost, which leads back to 2.
 * Entry i belongs to the detector's stored code i, so both lists must stay in step. The tracker
 * shares m_camera with the mode: each step loads the entry's pose there, runs the tracker and
 * stores the pose back on success.
 */
#include "markers/QrCodeLogic.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/Map.h"
#include "imagetarget/MultiTracker.h"
#include "imagetarget/Tracker.h"
#include "markers/qr/QrCodeDetector.h"
#include "markers/qr/QrFinderCheck.h"
#include "runtime/Statistics.h"

namespace orvexAR {

namespace {

/// The pose of a code's map from the marker pose of stored code i: the
/// marker's y and z axes reversed, its translation in code sides.
SE3 mapPoseOf(int i) {
  const std::array<float, 16> P = QrCodeDetector::getPose(i);
  Eigen::Matrix4f M = Eigen::Map<const Eigen::Matrix4f>(P.data());
  // Negating two columns is a half turn about x, so the determinant keeps its sign and R remains a
  // rotation for SO3.
  M.col(1) = -M.col(1);
  M.col(2) = -M.col(2);
  const Eigen::Matrix3f R = M.topLeftCorner<3, 3>();
  const Eigen::Vector3f t =
      M.topRightCorner<3, 1>() * QrCodeLogic::translationFactor(QrCodeDetector::getWidth(i), QrCodeDetector::getScale(i));
  return SE3(SO3(R), t);
}

}  // namespace

QrCodeLogic::QrCodeLogic() = default;

QrCodeLogic::~QrCodeLogic() {
  std::lock_guard<std::mutex> lock(m_lock);
  // The tracker goes before the entries because it may still point at a map they own.
  if (m_tracker) m_tracker->clear();
  m_tracker.reset();
  clearEntries();
}

float QrCodeLogic::translationFactor(int modules, float scale) {
  if (modules <= 0) return 0.0f;
  // A finder pattern is 7 modules wide, so finder centres lie modules - 7 apart and the whole code
  // is modules / (modules - 7) times that distance. For 21 modules the ratio is 21 / 14 = 1.5,
  // giving scale / (1.5 x MODEL_WIDTH).
  return scale / (MODEL_WIDTH * static_cast<float>(modules) / static_cast<float>(modules - 7));
}

// ---------------------------------------------------------------------------
// Calls from the wrapper

void QrCodeLogic::boot() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_state != 0) return;
  if (m_tracker) {
    m_tracker->clear();
    m_tracker->setMode(TRACKER_MODE_TRACKING);
  }
  m_currentIndex = 0;
}

void QrCodeLogic::unboot() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_state <= 0) return;
  // State 0 makes the next frame set the intrinsics again. Entries and stored codes are cleared
  // together, as their indices must keep matching.
  m_state = 0;
  if (m_tracker) m_tracker->clear();
  clearEntries();
  QrCodeDetector::clear(true);
}

int QrCodeLogic::getCurrentIndex() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_currentIndex;
}

int QrCodeLogic::getEntryCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<int>(m_entries.size());
}

std::shared_ptr<Map> QrCodeLogic::getEntryMap(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (i < 0 || i >= static_cast<int>(m_entries.size())) return nullptr;
  // The caller gets shared ownership, so the map outlives a later clearing of the entries.
  return m_entries[i].map;
}

bool QrCodeLogic::isEntryLost(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (i < 0 || i >= static_cast<int>(m_entries.size())) return true;
  return m_entries[i].lost;
}

int QrCodeLogic::getEntrySuccessCount(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (i < 0 || i >= static_cast<int>(m_entries.size())) return 0;
  return m_entries[i].record->successCount;
}

bool QrCodeLogic::_initialize() {
  clearEntries();
  QrCodeDetector::clear(true);
  m_state = 0;
  m_currentIndex = 0;
  // Created once and kept by later calls. It receives the mode's own camera, which is how poses
  // pass between the two.
  if (!m_tracker) {
    m_tracker = std::make_unique<Tracker>();
    m_tracker->setCamera(m_camera.get());
    m_tracker->setLightMode(true);
  }
  return true;
}

void QrCodeLogic::clearEntries() {
  // The tracker may point at an entry's map: it forgets it first.
  if (m_tracker) m_tracker->setMap(nullptr);
  m_entries.clear();
}

// ---------------------------------------------------------------------------
// Per frame

void QrCodeLogic::_process(Frame* frame) {
  // Returns before the timer starts, so each start has its stop.
  if (frame == nullptr || !m_tracker) return;
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  switch (m_state) {
    case 0: {
      const GrayImage* layer = frame->getLayer(0);
      if (layer != nullptr) {
        const float w = static_cast<float>(layer->getWidth()), h = static_cast<float>(layer->getHeight());
        // Focal length is the layer width and the centre its middle: 640 x 480 gives 640 and (320,
        // 240). This frame is not searched for codes; without a layer the state stays 0 and the
        // next frame tries again.
        QrCodeDetector::setIntrinsic(w, w * 0.5f, h * 0.5f);
        m_state = 2;
      }
      break;
    }
    case 2:
    case 3:
      recognizeAndLocalize(frame);
      break;
    case 6:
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

bool QrCodeLogic::detect(Frame* frame) {
  GrayImage* layer = frame->getLayer(0);
  if (layer == nullptr || layer->getData() == nullptr) return false;
  const int w = layer->getWidth(), h = layer->getHeight();
  if (layer->getStride() == w) return QrCodeDetector::Detection(layer->getData(), w, h, COLOR_TYPE_GRAY);
  // Detection reads rows packed: a padded layer is packed first.
  std::vector<unsigned char> packed(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    // Steps by stride in the source and by width in the target: with width 6 and stride 8, row 2
    // is read from byte 16 and written to byte 12.
    const uint8_t* row = layer->getData() + static_cast<size_t>(y) * static_cast<size_t>(layer->getStride());
    std::copy(row, row + w, packed.begin() + static_cast<std::ptrdiff_t>(y) * w);
  }
  return QrCodeDetector::Detection(packed.data(), w, h, COLOR_TYPE_GRAY);
}

bool QrCodeLogic::markerVisible(int i) {
  return i >= 0 && i < QrCodeDetector::getSize() && QrCodeDetector::getVisible(i);
}

QrCodeLogic::Entry QrCodeLogic::makeEntry(int i) const {
  Entry entry;
  entry.record = std::make_unique<SingleData>();
  entry.record->camera.setParameter(m_camera.get());
  entry.record->camera.setPose(m_camera->getPose());
  entry.map = QrCodeDetector::getCurMap(i);
  // A borrowed pointer; entry.map beside it keeps the map alive.
  entry.record->map = entry.map.get();
  entry.record->firstTime = true;
  entry.record->successCount = 0;
  entry.text = QrCodeDetector::getText(i);
  // Starts as lost, so _finalize skips the entry until tracking() has followed it once.
  entry.lost = true;
  return entry;
}

void QrCodeLogic::recognizeAndLocalize(Frame* frame) {
  if (!detect(frame)) {
    m_state = 2;
    return;
  }
  // Entry i follows stored code i: a new index gets its entry (a code the
  // pose pass hid gets one without a pose), and a code a full store put in
  // place of another gets a fresh one, so it never inherits the old map.
  const int n = QrCodeDetector::getSize();
  // The tracker has to drop its map before any entry is removed or replaced, here and in the loop
  // below.
  if (static_cast<int>(m_entries.size()) > n) {
    // The store was emptied under the mode (new intrinsics): its entries go.
    m_tracker->setMap(nullptr);
    m_entries.resize(static_cast<size_t>(n));
  }
  for (int i = 0; i < n; ++i) {
    if (i >= static_cast<int>(m_entries.size())) {
      m_entries.push_back(makeEntry(i));
    } else if (m_entries[i].text != QrCodeDetector::getText(i)) {
      m_tracker->setMap(nullptr);
      m_entries[i] = makeEntry(i);
    }
    if (!QrCodeDetector::getVisible(i)) continue;
    m_entries[i].record->camera.setPose(mapPoseOf(i));
    // A zero count marks the pose as freshly detected; the first tracked frame raises it to 1,
    // which _finalize reads.
    m_entries[i].record->successCount = 0;
  }
  m_state = 3;
  // The loop runs on the member because the next frame's verifying() needs the choice. The first
  // visible code with a localizable map wins; when none qualifies the index ends one past the last
  // entry, which the later steps' range checks reject.
  for (m_currentIndex = 0; m_currentIndex < static_cast<int>(m_entries.size()); ++m_currentIndex) {
    const Entry& entry = m_entries[m_currentIndex];
    if (!markerVisible(m_currentIndex) || !entry.map || !entry.map->isLocalizable()) continue;
    m_tracker->setPrevFrame(frame);
    m_tracker->setMode(TRACKER_MODE_TRACKING);
    m_state = 8;
    return;
  }
  m_state = 2;
}

void QrCodeLogic::verifying(Frame* frame) {
  const int c = m_currentIndex;
  if (c < 0 || c >= static_cast<int>(m_entries.size()) || !m_entries[c].map) {
    m_state = 2;
    return;
  }
  Entry& entry = m_entries[c];
  // The detected pose must be in the shared camera before verify runs, and findersShow then judges
  // the pose the camera holds afterwards. On failure the record keeps the detected pose.
  m_camera->setPose(entry.record->camera.getPose());
  m_tracker->setMap(entry.map.get());
  if (m_tracker->verify(frame) && findersShow(frame, c)) {
    entry.record->camera.setPose(m_camera->getPose());
    m_state = 6;
  } else {
    m_state = 2;
  }
}

bool QrCodeLogic::findersShow(Frame* frame, int i) const {
  const GrayImage* layer = frame->getLayer(0);
  if (layer == nullptr || m_camera->getWidth() <= 0 || i >= QrCodeDetector::getSize()) return false;
  // Converts camera pixels to layer pixels: a 640 wide layer under a 1280 wide camera gives 0.5.
  // The width check above prevents a division by zero.
  const float scale = static_cast<float>(layer->getWidth()) / static_cast<float>(m_camera->getWidth());
  return qrFindersShow(*m_camera, *layer, scale, QrCodeDetector::getWidth(i));
}

void QrCodeLogic::tracking(Frame* frame) {
  const int c = m_currentIndex;
  if (c < 0 || c >= static_cast<int>(m_entries.size())) {
    m_state = 2;
    return;
  }
  Entry& entry = m_entries[c];
  // No detection runs in this state, so the flag is the one left by the last detection.
  const bool visible = markerVisible(c);
  if (visible && entry.map) {
    m_camera->setPose(entry.record->camera.getPose());
    m_tracker->setMap(entry.map.get());
    if (m_tracker->process(frame) == TRACKER_MODE_TRACKING && findersShow(frame, c)) {
      entry.record->camera.setPose(m_camera->getPose());
      // Counts tracked frames since the last detection; clearing lost is what lets _finalize
      // publish the entry.
      ++entry.record->successCount;
      entry.lost = false;
      return;
    }
  }
  // Reached when the code is hidden, has no map, or fails tracking or the finder check. Hiding the
  // stored code keeps it from being chosen until the detector shows it again. The size check is
  // needed because the store may have become shorter than the entries.
  entry.lost = true;
  if (c < QrCodeDetector::getSize()) QrCodeDetector::setVisible(c, false);
  m_state = 2;
  m_tracker->setPrevFrame(nullptr);
}

// ---------------------------------------------------------------------------
// Publishing

void QrCodeLogic::_finalize() {
  // Cleared and given the state in each frame, so a frame without a tracked code publishes an
  // empty list instead of old poses.
  m_trackedObject->clear();
  m_trackedObject->setStatus(m_state);
  for (int i = 0; i < static_cast<int>(m_entries.size()); ++i) {
    Entry& entry = m_entries[i];
    if (!entry.map) continue;
    const std::string name = entry.map->getName();
    if (entry.lost || !markerVisible(i)) continue;
    SE3 pose = entry.record->camera.getPose();
    // The count is 1 in the first tracked frame after a detection, so the flag tells the filter
    // that this pose does not continue the earlier ones. Pose is a local copy: the record keeps
    // the tracker's own result, from which the next frame starts.
    filterJitter(name, entry.record->successCount <= 1, true, pose);
    const Eigen::Matrix4f M = pose.getMatrix();
    std::lock_guard<CriticalSection> guard(m_trackedObject->getLock());
    m_trackedObject->addTrackable(TRACKED_QR, name, entry.map->getUuid(), M.data(), 1.0f, 1.0f);
  }
  publishGuide();
}

}  // namespace orvexAR
