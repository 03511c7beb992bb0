#pragma once
// Wrapper of the SLAM mode (tracker-type bit 16): starts and stops map
// building on request, saves the map with a thumbnail and offers the
// guide information and surface mesh of the map being built.
//
// Threading: saveSurfaceData, the guide, mesh and screen-to-world queries
// run on the application's threads; everything else on the tracking
// thread. m_dataLock guards the result's trackables.

#include "runtime/trackers/ModeTracker.h"
#include "slam/SlamLogic.h"

namespace orvexAR {

class SlamTracker : public ModeTracker<SlamLogic> {
 public:
  static constexpr int MAX_TRACKABLES = 10;

  explicit SlamTracker(ModeFactory factory = nullptr);

  /// Disables the result, releases the mode, the surface mesh and the
  /// guide info.
  void deinit() override;
  /// Standard frame size 400 x 300; unboots the mode when disabling;
  /// clears the guide info.
  void setEnable(bool on) override;
  int getKeyframeCount() override { return modeKeyframeCount(); }
  int getFeatureCount() override { return guideFeatureCount(); }
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override {
    worldByNearestPoint(screen, world);
  }
  GuideInfo* getGuideInfo() override { return updatedGuideInfo(); }
  SurfaceMesh* getSurfaceMesh() override { return surfaceMeshFromMap(); }
  void setJitterFiltering(bool on) override { modeJitterFiltering(on); }

  void findSurface() { bootAfterDisabling(); }
  void quitFindingSurface();
  /// Saves the map; returns the thumbnail.
  SurfaceThumbnail* saveSurfaceData(const char* path) { return saveSurface(path, false); }
  void startRecording(const char* directory) { startModeRecording(directory); }
};

}  // namespace orvexAR
