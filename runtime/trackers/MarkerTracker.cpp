/*
 * Wraps the marker mode, but its tracker data bypasses the mode and goes straight to the
 * process-wide `MarkerScale` table, so scales can be set before `init` and are not reset by
 * `deinit`.
 */
#include "runtime/trackers/MarkerTracker.h"

#include "markers/MarkerScale.h"
#include "runtime/trackers/TrackerDataList.h"

namespace orvexAR {

MarkerTracker::MarkerTracker(ModeFactory factory) : ModeTracker(MAX_TRACKABLES, std::move(factory)) {}

void MarkerTracker::deinit() {
  AbstractTracker::deinit();
  releaseMode();
}

void MarkerTracker::addTrackerData(const char* data, bool isAssetFile) {
  (void)isAssetFile;
  MarkerScale::getInstance().setScale(trackerDataText(data));
}

void MarkerTracker::removeTrackerData(const char* data) {
  (void)data;
  MarkerScale::getInstance().clear();
}

void MarkerTracker::setEnable(bool on) {
  // Replaces the 640 x 480 of `enableEnhancedTracking`, so that call has to follow this one to
  // keep its size.
  setStandardFrameSize();
  switchEnabledPause(on);
}

void MarkerTracker::enableNormalTracking() {
  Frame::setStandardSize(400, 300);
  if (auto mode = m_mode.get()) mode->enableNormalTracking();
}

void MarkerTracker::enableEnhancedTracking() {
  Frame::setStandardSize(640, 480);
  if (auto mode = m_mode.get()) mode->enableEnhancedTracking();
}

}  // namespace orvexAR
