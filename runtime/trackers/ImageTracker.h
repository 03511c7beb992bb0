#pragma once
// Wrapper of the image-target mode (tracker-type bit 2): keeps the ".2dmap"
// paths and the JSON texts of images to train and of cloud targets until
// the tracking thread loads them, and tracks up to 100 targets at once.
//
// Threading: addTrackerData, removeTrackerData and the screen-to-world
// query run on the application's threads; everything else on the tracking
// thread. m_dataLock (AbstractTracker) guards m_dataList, m_dataChanged and
// the result's trackables.

#include <memory>
#include <vector>

#include "imagetarget/SuperImageLogic.h"
#include "runtime/FileInfo.h"
#include "runtime/trackers/ModeTracker.h"

namespace orvexAR {

class ImageTracker : public ModeTracker<SuperImageLogic> {
 public:
  static constexpr int MAX_TRACKABLES = 100;

  /// 100 disabled trackables; `factory` makes the mode (default: a new
  /// SuperImageLogic).
  explicit ImageTracker(ModeFactory factory = nullptr);

  /// The base's deinit; empties the data list and releases the mode.
  void deinit() override;
  /// Appends the entry unless one with the same text is listed; sets the
  /// data-changed flag when it appends.
  void addTrackerData(const char* data, bool isAssetFile) override;
  /// With a mode: an empty text empties the list, another text removes its
  /// first entry; either sets the data-changed flag. Without a mode, or
  /// for a text not listed, nothing changes.
  void removeTrackerData(const char* data) override;
  /// When the data changed: unboots the mode, disables the result, loads
  /// every listed entry and boots the mode. Without a mode the request
  /// stays pending.
  void reloadTrackerData() override;
  bool isTrackerDataLoadCompleted() override;
  /// Standard frame size 400 x 300; pauses the mode when disabling and
  /// resumes it when enabling.
  void setEnable(bool on) override;
  /// False without data, while disabled or without a mode (the result is
  /// left as it was); otherwise the shared copy of the published trackables.
  bool trackFrame(unsigned char* pixels, float* sample, int width, int height,
                  ColorFormat format) override;
  int getKeyframeCount() override;
  int getFeatureCount() override { return 0; }
  /// Where the screen point's viewing ray meets the plane of the target of
  /// result trackable 0.
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override;
  /// Null: the image tracker offers no guide information.
  GuideInfo* getGuideInfo() override { return nullptr; }
  /// An empty mesh, made on the first call; never filled.
  SurfaceMesh* getSurfaceMesh() override;
  void setJitterFiltering(bool on) override;

  void enableNormalTracking();
  void enableExtendedTracking();
  void enableMultiTracking();

  /// A copy of the data list (for the manager and tests).
  std::vector<FileInfo> getDataList();

 private:
  bool m_dataChanged = false;        ///< guarded by m_dataLock
  std::vector<FileInfo> m_dataList;  ///< guarded by m_dataLock, in order added
};

}  // namespace orvexAR
