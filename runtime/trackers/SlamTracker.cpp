/*
 * Clears the guide info whenever map building is stopped or the tracker is switched, so that none
 * of the previous run is kept.
 */
#include "runtime/trackers/SlamTracker.h"

namespace orvexAR {

SlamTracker::SlamTracker(ModeFactory factory) : ModeTracker(MAX_TRACKABLES, std::move(factory)) {}

void SlamTracker::deinit() {
  AbstractTracker::deinit();
  releaseMode();
  releaseGuideInfoAndMesh();
}

void SlamTracker::setEnable(bool on) {
  setStandardFrameSize();
  switchEnabledUnboot(on);
  clearGuideInfo();
}

void SlamTracker::quitFindingSurface() {
  unbootMode();
  clearGuideInfo();
}

}  // namespace orvexAR
