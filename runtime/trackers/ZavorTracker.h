#pragma once
// Wrapper of the anchor mode (tracker-type bit 4096): the surface found on
// request, anchor commands handed to the mode on the tracking thread.
//
// Threading: the screen-to-world query runs on the application's threads;
// everything else (addTrackerData included: the manager queues the anchor
// commands for the tracking thread) on the tracking thread. m_dataLock
// guards the result's trackables.

#include "runtime/trackers/ModeTracker.h"
#include "slam/ZavorLogic.h"

namespace orvexAR {

class ZavorTracker : public ModeTracker<ZavorLogic> {
 public:
  static constexpr int MAX_TRACKABLES = 100;

  explicit ZavorTracker(ModeFactory factory = nullptr);

  /// Disables the result and releases the mode.
  void deinit() override;
  /// The mode's processAnchor(text), with a mode.
  void addTrackerData(const char* data, bool isAssetFile) override;
  /// Standard frame size 400 x 300; unboots the mode when disabling.
  void setEnable(bool on) override;
  int getKeyframeCount() override { return modeKeyframeCount(); }
  int getFeatureCount() override;
  /// The image tracker's plane computation with the camera image taken as
  /// filling the screen, aspect ratio kept.
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override;
  GuideInfo* getGuideInfo() override { return nullptr; }
  SurfaceMesh* getSurfaceMesh() override { return emptySurfaceMesh(); }
  void setJitterFiltering(bool on) override { modeJitterFiltering(on); }

  void findSurface() { bootAfterDisabling(); }
  void quitFindingSurface() { unbootMode(); }
  /// Saves nothing; true.
  bool saveSurfaceData(const char*) { return true; }
  void startRecording(const char* directory) { startModeRecording(directory); }
};

}  // namespace orvexAR
