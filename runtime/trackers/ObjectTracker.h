#pragma once
// Wrapper of the stored-object mode: recognises prepared 3-D objects from
// the map files it is given. The tracker manager does not make it; it is
// offered for applications that drive a tracker of their own.
//
// Threading: addTrackerData, removeTrackerData, saveSurfaceData, the guide,
// mesh and screen-to-world queries run on the application's threads;
// everything else on the tracking thread. m_dataLock guards m_dataList,
// m_dataChanged and the result's trackables.

#include <atomic>
#include <vector>

#include "runtime/FileInfo.h"
#include "runtime/trackers/ModeTracker.h"
#include "slam/ObjectTrackingLogic.h"

namespace orvexAR {

class ObjectTracker : public ModeTracker<ObjectTrackingLogic> {
 public:
  static constexpr int MAX_TRACKABLES = 1;

  explicit ObjectTracker(ModeFactory factory = nullptr);

  /// Disables the result, releases the mode, empties the data list, sets
  /// the data-changed flag and turns the mapping mode off.
  void deinit() override;
  /// Appends the entry unless one with the same text is listed.
  void addTrackerData(const char* data, bool isAssetFile) override;
  /// An empty text empties the list, another removes its first entry;
  /// either sets the data-changed flag.
  void removeTrackerData(const char* data) override;
  /// As the image tracker, with the line "AR3D Map Count : %d".
  void reloadTrackerData() override;
  bool isTrackerDataLoadCompleted() override;
  /// Standard frame size 400 x 300; the flag.
  void setEnable(bool on) override;
  int getKeyframeCount() override { return modeKeyframeCount(); }
  int getFeatureCount() override { return 0; }
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override {
    worldByNearestPoint(screen, world);
  }
  GuideInfo* getGuideInfo() override { return updatedGuideInfo(); }
  SurfaceMesh* getSurfaceMesh() override { return surfaceMeshFromMap(); }
  void setJitterFiltering(bool on) override { modeJitterFiltering(on); }

  /// The mode's boot.
  void findSurface();
  void quitFindingSurface() { unbootMode(); }
  /// Saves the map; returns the thumbnail, unchanged by a failed save.
  SurfaceThumbnail* saveSurfaceData(const char* path) { return saveSurface(path, true); }
  void setMappingMode(bool on) { m_mappingMode = on; }
  bool getMappingMode() const { return m_mappingMode; }

  /// A copy of the data list.
  std::vector<FileInfo> getDataList();

 private:
  bool m_dataChanged = false;               ///< guarded by m_dataLock
  std::vector<FileInfo> m_dataList;         ///< guarded by m_dataLock
  std::atomic<bool> m_mappingMode{false};   ///< stored and read only
};

}  // namespace orvexAR
