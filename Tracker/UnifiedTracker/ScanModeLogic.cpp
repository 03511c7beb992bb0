/*
 * Holds what the scanning modes share: the lifetime of the camera, relocalizer, mapper and
 * tracker, the preparation of each frame, the publishing of results and the point queries.
 * createScanCollaborators must run before frames are processed, since preprocess and the
 * publishing helpers use those objects directly. A frame enters through preprocess, which puts it
 * in the ring and gives it intrinsics. Publishing then reads the tracker's previous frame and its
 * matcher, and the nearest-point query searches the m_projected set that was passed along when
 * points were published.
 */
#include "Tracker/UnifiedTracker/ScanModeLogic.h"

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/K2FMatcher.h"
#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/TSTracker.h"
#include "Tracker/UnifiedTracker/TagAnchorJson.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "foundation/Configuration.h"
#include "foundation/image/GrayImage.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/TrackedInfo.h"

#include <cstring>
#include <vector>

namespace orvexAR {

ScanModeLogic::ScanModeLogic() : m_ring(static_cast<size_t>(Configuration::Slam::global_frame_queue_size)) {}

// Stopping comes first, while all the objects the mapper and relocalizer may still use are alive.
// The relocalizer is destroyed before the scan camera because it was given a raw pointer to it.
ScanModeLogic::~ScanModeLogic() {
  stopScanThreads();
  m_relocalizer.reset();
  m_scanCamera.reset();
  m_ring.clear();
  m_mapper.reset();
  m_tracker.reset();
}

// Existing objects are kept, so a repeated call only links them again, initialises the mapper and
// resets the published state. The camera has to exist before its pointer goes to the relocalizer.
void ScanModeLogic::createScanCollaborators() {
  if (!m_scanCamera) m_scanCamera = std::make_unique<DistortedCamera>();
  if (!m_relocalizer) m_relocalizer = std::make_unique<Relocalizer>();
  if (!m_mapper) m_mapper = std::make_unique<TSMapper>();
  if (!m_tracker) m_tracker = std::make_unique<TSTracker>();
  m_relocalizer->setCamera(m_scanCamera.get());
  m_mapper->initialize();
  m_tracker->setMapper(m_mapper.get());
  TrackedInfo::getInstance().setFeatureType(0);
  m_publishedAnchorCount = 0;
}

// Each object is tested for null, so this also works when createScanCollaborators never ran, as
// can happen from the destructor. The mapper is stopped before its data is cleared.
void ScanModeLogic::stopScanThreads() {
  if (m_mapper) {
    m_mapper->stop();
    m_mapper->clear();
  }
  if (m_relocalizer) m_relocalizer->stop();
  if (m_tracker) m_tracker->clear();
}

void ScanModeLogic::unbootLocked() {
  // Held to the end of the function, so whoever takes the same lock to publish cannot see the
  // state at 0 with old results still in TrackedInfo.
  std::lock_guard<std::mutex> publication(m_publishLock);
  m_state = 0;
  clearForUnboot();
  TrackedInfo::getInstance().setFeatureType(0);
  TrackedInfo::getInstance().clear();
  // TrackedInfo was just cleared, so the count must match; otherwise a new map with as many
  // anchors as the old one would never be published.
  m_publishedAnchorCount = 0;
}

std::string ScanModeLogic::getMapUuid(int) {
  // strnlen bounds the read to the array, so an identifier that fills it without a terminating
  // zero is still read correctly.
  return std::string(m_identifier, strnlen(m_identifier, sizeof(m_identifier)));
}

// --- frames ------------------------------------------------------------------

kvFrame* ScanModeLogic::preprocess(Frame* pyramid) {
  kvFrame* frame = m_ring.push(pyramid);
  int w = 0, h = 0;
  standardLayerSize(frame, w, h);
  // The choice is made once and kept. While chooseCamera returns false, it is tried again with
  // each new frame.
  if (!m_cameraChosen) {
    ColorImage* image = m_trackedObject ? m_trackedObject->getFrame() : nullptr;
    // Without a camera image the layer's own size stands in, which makes the scale between image
    // and layer 1.
    const int W = image ? image->getWidth() : w;
    const int H = image ? image->getHeight() : h;
    m_cameraChosen = chooseCamera(W, H, w, h);
  }
  copyIntrinsicsWithoutDistortion(*m_scanCamera, *frame);
  return frame;
}

// --- publishing --------------------------------------------------------------

TrackedObject& ScanModeLogic::startPublishing() {
  TrackedObject& out = *m_trackedObject;
  out.clear();
  out.setStatus(m_state);
  if (m_state == 0) m_camera->clear();
  return out;
}

kvFrame* ScanModeLogic::trackedFrame(SE3d& camFromWorld) const {
  kvFrame* tracked = m_tracker ? m_tracker->getPrevFrame() : nullptr;
  // camFromWorld is meaningful only when the result is not null: a tracker, a previous frame and a
  // pose on that frame are all required.
  return tracked != nullptr && tracked->getPose(camFromWorld) ? tracked : nullptr;
}

int ScanModeLogic::publishMatchedPoints(const kvFrame& frame, const SE3d& camFromWorld, TrackedObject& out) {
  // The tracker is dereferenced without a test, so call this only once it exists, for example
  // after trackedFrame returned a frame.
  K2FMatcher& matcher = m_tracker->keyframeMatcher();
  return publishTrackedPoints(frame, camFromWorld, *m_scanCamera, {&matcher.visiblePoints, &matcher.overlapPoints},
                              out, m_projected);
}

void ScanModeLogic::publishChangedAnchors(const kvMap& map, bool formatted) {
  const std::vector<TagAnchor> anchors = map.getAnchors();
  // Only the number of anchors is compared. Going from 2 anchors to 0 publishes the empty list,
  // while a map that starts with none publishes nothing.
  if (anchors.size() == m_publishedAnchorCount) return;
  m_publishedAnchorCount = anchors.size();
  const std::string text = anchorListJson(anchors, formatted);
  TrackedInfo::getInstance().setTagAnchors(text.c_str(), static_cast<int>(text.size()));
}

// --- queries -----------------------------------------------------------------

bool ScanModeLogic::startNearestPoint(const float* screen, float* world) {
  if (world == nullptr) return false;
  // Zeroed before the search, so each early return in nearestPointLocked leaves the caller with 0,
  // 0, 0.
  world[0] = world[1] = world[2] = 0.0f;
  return screen != nullptr;
}

// Expects startNearestPoint to have returned true, as screen and world are used here without a
// null test. The screen position is first converted to a pixel of the newest frame's standard
// layer, the space in which m_projected is searched.
void ScanModeLogic::nearestPointLocked(const kvMap* map, const float* screen, float* world) const {
  int w = 0, h = 0;
  if (map == nullptr || !standardLayerSize(m_ring.newest(), w, h)) return;
  ProjectionMatrix& projection = ProjectionMatrix::getInstance();
  Eigen::Vector2f pixel;
  if (!screenToImage(screen[0], screen[1], projection.getScreenWidth(), projection.getScreenHeight(), w, h, pixel)) {
    return;
  }
  Eigen::Vector3f nearest;
  if (!m_projected.nearest(pixel.x(), pixel.y(), nearest)) return;
  // The inverse of the map's convert pose takes the found point from map coordinates to the object
  // coordinates handed to the caller.
  const Eigen::Vector3f object = map->getConvertPose().inverse() * nearest;
  world[0] = object.x();
  world[1] = object.y();
  world[2] = object.z();
}

int ScanModeLogic::matchedPointCount() const {
  if (!m_tracker) return 0;
  const K2FMatcher& matcher = m_tracker->keyframeMatcher();
  // Two counts packed into one integer: 37 and 120 give 370120. They can be separated again by /
  // and % 10000 as long as the second stays below 10000.
  return 10000 * matcher.mapPointCount + matcher.mapCandidateCount;
}

int ScanModeLogic::measureLayer(const kvFrame* keyframe, LayerMeasure what) {
  const GrayImage* layer = keyframe ? keyframe->getStandardLayer() : nullptr;
  if (!layer) return 0;
  switch (what) {
    case LayerMeasure::Bytes:
      return layer->getWidth() * layer->getHeight();
    case LayerMeasure::Width:
      return layer->getWidth();
    case LayerMeasure::Height:
      return layer->getHeight();
  }
  // Reached only for a value that is none of the enumerators.
  return 0;
}

void ScanModeLogic::replaceVocabulary(const char* path, bool isAssetFile, kvMap* map) {
  if (!m_relocalizer) return;
  m_relocalizer->createVocabulary(path ? std::string(path) : std::string(), isAssetFile);
  // Fetched after createVocabulary so that the map gets the database that goes with the new
  // vocabulary. The mapper below is not tested for null; createScanCollaborators makes it together
  // with the relocalizer.
  if (map) map->setDatabase(m_relocalizer->getDatabase());
  m_mapper->setRelocalizer(m_relocalizer.get());
}

}  // namespace orvexAR
