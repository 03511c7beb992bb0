/*
 * Ties the instant mode to a single trackable; disabling unboots the mode, and enabling leaves
 * booting to `findSurface`.
 */
#include "runtime/trackers/InstantTracker.h"

namespace orvexAR {

InstantTracker::InstantTracker(ModeFactory factory)
    : ModeTracker(MAX_TRACKABLES, std::move(factory)) {}

void InstantTracker::deinit() {
  AbstractTracker::deinit();
  releaseMode();
}

void InstantTracker::setEnable(bool on) {
  setStandardFrameSize();
  switchEnabledUnboot(on);
}

}  // namespace orvexAR
