#pragma once
// Wrapper of the table-scanning mode (tracker-type bits 512 and 8192, one
// instance each): holds at most one ".3dmap" file to relocalise against,
// passes scanner commands to the mode at once and saves the scanned map
// with a thumbnail.
//
// Threading: addTrackerData, removeTrackerData, saveSurfaceData, the guide,
// mesh and screen-to-world queries run on the application's threads;
// everything else on the tracking thread. m_dataLock guards m_dataList and
// the result's trackables.

#include <vector>

#include "Tracker/UnifiedTracker/TableScanningLogic.h"
#include "runtime/FileInfo.h"
#include "runtime/trackers/ModeTracker.h"

namespace orvexAR {

class TableScanner : public ModeTracker<TableScanningLogic> {
 public:
  static constexpr int MAX_TRACKABLES = 10;

  explicit TableScanner(ModeFactory factory = nullptr);

  /// Disables the result, releases the mode, empties the data list and
  /// releases the surface mesh and the guide info.
  void deinit() override;
  /// A text containing ".3dmap" replaces the listed file; any other text is
  /// a scanner command the mode runs at once, on the caller's thread.
  void addTrackerData(const char* data, bool isAssetFile) override;
  /// An empty text empties the list; another removes its first entry.
  void removeTrackerData(const char* data) override;
  /// With a listed file: unboots the mode, disables the result and loads
  /// the file ("AR3D Map Count : %d", or "Fail to load AR3DMap" and the mode
  /// unbooted). The file stays listed.
  void reloadTrackerData() override;
  void setVocabulary(const char* path, bool isAssetFile) override;
  /// Unboots the mode when disabling; clears the guide info.
  void setEnable(bool on) override;
  int getKeyframeCount() override { return modeKeyframeCount(); }
  int getFeatureCount() override { return guideFeatureCount(); }
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override {
    worldByNearestPoint(screen, world);
  }
  GuideInfo* getGuideInfo() override { return updatedGuideInfo(); }
  SurfaceMesh* getSurfaceMesh() override { return surfaceMeshFromMap(); }
  void setJitterFiltering(bool) override {}

  void findSurface() { bootAfterDisabling(); }
  void quitFindingSurface();
  /// Saves the scanned map; returns the thumbnail.
  SurfaceThumbnail* saveSurfaceData(const char* path) { return saveSurface(path, false); }
  void startRecording(const char* directory) { startModeRecording(directory); }
  void enableBoundingBox(bool on);

  /// A copy of the data list (at most one entry).
  std::vector<FileInfo> getDataList();

 private:
  std::vector<FileInfo> m_dataList;  ///< at most one entry; guarded by m_dataLock
};

}  // namespace orvexAR
