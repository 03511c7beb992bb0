#pragma once
// Wrapper of the scanned-object mode (tracker-type bit 8): keeps the
// ".3dmap" files to relocalise against, passes anchor commands to the mode
// at once and saves the map's anchors back with a thumbnail.
//
// Threading: addTrackerData, removeTrackerData, saveSurfaceData, the guide,
// mesh and screen-to-world queries run on the application's threads;
// everything else on the tracking thread. m_dataLock guards m_dataList,
// m_dataChanged and the result's trackables.

#include <vector>

#include "Tracker/UnifiedTracker/NewObjectTrackingLogic.h"
#include "runtime/FileInfo.h"
#include "runtime/trackers/ModeTracker.h"

namespace orvexAR {

class NewObjectTracker : public ModeTracker<NewObjectTrackingLogic> {
 public:
  static constexpr int MAX_TRACKABLES = 10;

  explicit NewObjectTracker(ModeFactory factory = nullptr);

  /// Disables the result, releases the mode, empties the data list and
  /// releases the surface mesh and the guide info.
  void deinit() override;
  /// A text containing ".3dmap" is listed (once); any other text is an
  /// anchor command the mode runs at once, on the caller's thread.
  void addTrackerData(const char* data, bool isAssetFile) override;
  /// As the image tracker: with a mode, an empty text empties the list and
  /// another removes its first entry.
  void removeTrackerData(const char* data) override;
  /// When the data changed and the list is not empty: unboots the mode,
  /// disables the result, loads every entry and boots the mode.
  void reloadTrackerData() override;
  void setVocabulary(const char* path, bool isAssetFile) override;
  /// Unboots the mode when disabling; then, with a mode, empties the data
  /// list; clears the guide info.
  void setEnable(bool on) override;
  int getKeyframeCount() override { return modeKeyframeCount(); }
  int getFeatureCount() override { return guideFeatureCount(); }
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override {
    worldByNearestPoint(screen, world);
  }
  GuideInfo* getGuideInfo() override { return updatedGuideInfo(); }
  SurfaceMesh* getSurfaceMesh() override;
  void setJitterFiltering(bool) override {}

  void findSurface() { bootAfterDisabling(); }
  void quitFindingSurface();
  /// Saves the map's anchors; returns the thumbnail.
  SurfaceThumbnail* saveSurfaceData(const char* path) { return saveSurface(path, false); }
  void startRecording(const char* directory) { startModeRecording(directory); }
  void enableNormalTracking();
  void enableExtendedTracking();

  /// A copy of the data list.
  std::vector<FileInfo> getDataList();
  /// The data-changed flag.
  bool isDataChanged();

 private:
  bool m_dataChanged = false;        ///< guarded by m_dataLock
  std::vector<FileInfo> m_dataList;  ///< guarded by m_dataLock
};

}  // namespace orvexAR
