#pragma once
// Wrapper of the QR-code tracking mode (tracker-type bit 64): up to 100
// codes tracked at once; every reload restarts the mode.
//
// Threading: the screen-to-world query runs on the application's threads;
// everything else on the tracking thread. m_dataLock guards the result's
// trackables.

#include "markers/QrCodeLogic.h"
#include "runtime/trackers/ModeTracker.h"

namespace orvexAR {

class QrCodeTracker : public ModeTracker<QrCodeLogic> {
 public:
  static constexpr int MAX_TRACKABLES = 100;

  explicit QrCodeTracker(ModeFactory factory = nullptr);

  /// Disables the result and releases the mode.
  void deinit() override;
  /// Unboots the mode, disables the result and boots the mode, with or
  /// without tracker data.
  void reloadTrackerData() override;
  /// Pauses the mode when disabling, resumes it when enabling.
  void setEnable(bool on) override { switchEnabledPause(on); }
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override {
    worldByPlane(screen, world);
  }
  GuideInfo* getGuideInfo() override { return nullptr; }
  /// Null: the QR-code tracker offers no mesh.
  SurfaceMesh* getSurfaceMesh() override { return nullptr; }
  void setJitterFiltering(bool on) override { modeJitterFiltering(on); }
};

}  // namespace orvexAR
