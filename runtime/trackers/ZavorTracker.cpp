/*
 * Hands each tracker-data text to the anchor mode at once as a command and keeps no list of its
 * own. Screen positions become world positions through a plane, with the size of the newest camera
 * frame. Without a mode, commands are dropped and the feature count is 0.
 */
#include "runtime/trackers/ZavorTracker.h"

#include <string>

#include "runtime/CameraFrameCache.h"
#include "runtime/trackers/TrackerDataList.h"

namespace orvexAR {

ZavorTracker::ZavorTracker(ModeFactory factory) : ModeTracker(MAX_TRACKABLES, std::move(factory)) {}

void ZavorTracker::deinit() {
  AbstractTracker::deinit();
  releaseMode();
}

void ZavorTracker::addTrackerData(const char* data, bool isAssetFile) {
  (void)isAssetFile;
  // A null argument reaches the mode as an empty text.
  if (auto mode = m_mode.get()) mode->processAnchor(trackerDataText(data));
}

void ZavorTracker::setEnable(bool on) {
  setStandardFrameSize();
  switchEnabledUnboot(on);
}

int ZavorTracker::getFeatureCount() {
  std::shared_ptr<ZavorLogic> mode = m_mode.get();
  return mode ? mode->getFeatureCount() : 0;
}

void ZavorTracker::getWorldPositionFromScreenCoordinate(float* screen, float* world) {
  // The camera device's size: that of the newest camera frame (one frame,
  // so width and height belong together).
  const auto frame = CameraFrameCache::getInstance().getLastFrame();
  // Until a camera frame has arrived, both sizes are passed on as 0.
  const int cameraWidth = frame ? frame->getWidth() : 0;
  const int cameraHeight = frame ? frame->getHeight() : 0;
  worldByPlane(screen, world, true, cameraWidth, cameraHeight);
}

}  // namespace orvexAR
