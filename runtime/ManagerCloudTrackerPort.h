#pragma once
// Cloud recognition's port (cloud/CloudTrackerPort.h) on a tracker manager:
// the manager's data calls, and a tracking state of the port's own, bound
// to the newest tracked frame by ARManager::bindTrackingState, so the cloud
// threads never touch the application's tracking state.
//
// Threading: any thread. m_stateLock guards m_state and the image copy made
// from it; the manager's calls are its own to serialise.

#include <mutex>

#include "cloud/CloudTrackerPort.h"
#include "runtime/ARManager.h"
#include "runtime/TrackingState.h"

namespace orvexAR {

class CameraFrameCache;

class ManagerCloudTrackerPort final : public CloudTrackerPort {
 public:
  /// A port on `manager` whose images fall back on `cameraFrames` (both
  /// borrowed; they must outlive the port).
  ManagerCloudTrackerPort(ARManager& manager, CameraFrameCache& cameraFrames);

  View look(bool withImage) override;
  bool isTrackerDataLoadCompleted() override { return m_manager.isTrackerDataLoadCompleted(); }
  void startImageTracker() override;
  void removeAllTrackerData() override { m_manager.removeTrackerData(""); }
  void addTrackerData(const std::string& command) override {
    m_manager.addTrackerData(command.c_str(), false);
  }
  void loadTrackerData() override { m_manager.loadTrackerData(); }

 private:
  ARManager& m_manager;
  /// Guards m_state.
  std::mutex m_stateLock;
  /// The port's own tracking state.
  TrackingStateImpl m_state;
};

}  // namespace orvexAR
