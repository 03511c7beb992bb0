#pragma once
// The behaviour the public tracker-manager class adds to the tracker
// manager: it keeps the cloud credentials and routes tracker type
// TRACKER_TYPE_CLOUD_RECOGNIZER and two tracking options to cloud
// recognition, the application's only way to it.
//
//   startTracker(48)              credentials to the controller, then its start
//   startTracker(other)           the manager's startTracker
//   findImageOfCloudRecognition   credentials to the controller, then its pass
//   stopTracker                   the controller's stop, then the manager's
//   destroyTracker                the manager's only
//   setTrackingOption(32 / 64)    automatic / manual recognition (whole values:
//                                 34 goes to the manager unchanged)
//
// Threading: not synchronised; one object per caller thread, or the
// caller's lock. The manager and the controller are borrowed and must
// outlive it.

#include <orvexAR/TrackerManager.h>

#include <string>

#include "platform/facade/CloudRecognitionRoute.h"

namespace orvexAR {

/// The tracker type of cloud recognition, known only to the public classes.
constexpr int TRACKER_TYPE_CLOUD_RECOGNIZER = 48;
/// Tracking options of the public classes: automatic and manual recognition.
constexpr int TRACKING_OPTION_CLOUD_AUTO = 32;
constexpr int TRACKING_OPTION_CLOUD_MANUAL = 64;

class TrackerManagerRoute {
 public:
  TrackerManagerRoute(TrackerManager& manager, CloudRecognitionRoute& cloud)
      : m_manager(manager), m_cloud(cloud) {}

  /// Stores both, unchecked; passed on at each cloud start and manual pass.
  void setCloudRecognitionSecretId(std::string secretId, std::string secretKey);
  void startTracker(int type);
  void findImageOfCloudRecognition();
  void stopTracker();
  void destroyTracker();
  void setTrackingOption(int option);

  TrackerManager& manager() const { return m_manager; }
  CloudRecognitionRoute& cloud() const { return m_cloud; }
  const std::string& secretId() const { return m_secretId; }
  const std::string& secretKey() const { return m_secretKey; }

 private:
  TrackerManager& m_manager;
  CloudRecognitionRoute& m_cloud;
  std::string m_secretId;
  std::string m_secretKey;
};

}  // namespace orvexAR
