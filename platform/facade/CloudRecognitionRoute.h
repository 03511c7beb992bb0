#pragma once
// What the public tracker-manager class asks of cloud recognition: the
// controller's operations it routes to and the state it reports. The
// process-wide route goes to OvxCloudRecognitionController::getInstance();
// tests give their own.
//
// Threading: as the controller's operations (any thread).

#include <string>

namespace orvexAR {

class CloudRecognitionRoute {
 public:
  virtual ~CloudRecognitionRoute() = default;
  /// Stores both credentials, unchecked.
  virtual void setCloudRecognitionSecretId(const std::string& secretId,
                                           const std::string& secretKey) = 0;
  virtual void startTracker() = 0;
  virtual void stopTracker() = 0;
  virtual void findImageOfCloudRecognition() = 0;
  /// Automatic (true) or manual recognition.
  virtual void setAutoEnable(bool automatic) = 0;
  /// The controller's state (CloudRecognitionState, 51 to 56).
  virtual int getCloudStatus() const = 0;
};

/// The route to the process-wide controller (made on the first call, never
/// destroyed; the controller itself is made on the first call too).
CloudRecognitionRoute& defaultCloudRecognitionRoute();

}  // namespace orvexAR
