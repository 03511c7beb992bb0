#pragma once
// Wrapper of the square-marker mode (tracker-type bit 4): up to 100
// markers at once; its tracker data sets the process-wide marker scales.
//
// Threading: addTrackerData, removeTrackerData and the guide and mesh
// queries run on the application's threads; everything else on the
// tracking thread. m_dataLock guards the result's trackables; the marker
// scale table has its own lock.

#include "markers/MarkerLogic.h"
#include "runtime/trackers/ModeTracker.h"

namespace orvexAR {

class MarkerTracker : public ModeTracker<MarkerLogic> {
 public:
  static constexpr int MAX_TRACKABLES = 100;

  explicit MarkerTracker(ModeFactory factory = nullptr);

  /// Disables the result and releases the mode.
  void deinit() override;
  /// Runs the text as a marker-scale command, at once.
  void addTrackerData(const char* data, bool isAssetFile) override;
  /// Every marker scale back to 1.0, whatever the text.
  void removeTrackerData(const char* data) override;
  /// Standard frame size 400 x 300; pauses the mode when disabling and
  /// resumes it when enabling.
  void setEnable(bool on) override;
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  /// No effect: the output stays as the caller set it.
  void getWorldPositionFromScreenCoordinate(float*, float*) override {}
  GuideInfo* getGuideInfo() override { return updatedGuideInfo(); }
  SurfaceMesh* getSurfaceMesh() override { return emptySurfaceMesh(); }
  void setJitterFiltering(bool on) override { modeJitterFiltering(on); }

  /// Standard frame size 400 x 300, then the mode's normal tracking.
  void enableNormalTracking();
  /// Standard frame size 640 x 480, then the mode's enhanced tracking.
  void enableEnhancedTracking();
};

}  // namespace orvexAR
