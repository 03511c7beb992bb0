#pragma once
// Wrapper of the instant-tracking mode (tracker-type bit 32): one
// trackable, the surface found on request.
//
// Threading: the screen-to-world query runs on the application's threads;
// everything else on the tracking thread. m_dataLock guards the result's
// trackables.

#include "runtime/trackers/ModeTracker.h"
#include "slam/InstantLogic.h"

namespace orvexAR {

class InstantTracker : public ModeTracker<InstantLogic> {
 public:
  static constexpr int MAX_TRACKABLES = 1;

  explicit InstantTracker(ModeFactory factory = nullptr);

  /// Disables the result and releases the mode.
  void deinit() override;
  /// Standard frame size 400 x 300; unboots the mode when disabling.
  void setEnable(bool on) override;
  int getKeyframeCount() override { return modeKeyframeCount(); }
  /// 0, even while the instant map has points.
  int getFeatureCount() override { return 0; }
  /// Where the screen point's viewing ray meets the plane of result
  /// trackable 0.
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override {
    worldByPlane(screen, world);
  }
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
