#include "platform/facade/TrackerManagerRoute.h"

#include <utility>

namespace orvexAR {

void TrackerManagerRoute::setCloudRecognitionSecretId(std::string secretId, std::string secretKey) {
  m_secretId = std::move(secretId);
  m_secretKey = std::move(secretKey);
}

void TrackerManagerRoute::startTracker(int type) {
  if (type == TRACKER_TYPE_CLOUD_RECOGNIZER) {
    m_cloud.setCloudRecognitionSecretId(m_secretId, m_secretKey);
    m_cloud.startTracker();
    return;
  }
  m_manager.startTracker(type);
}

void TrackerManagerRoute::findImageOfCloudRecognition() {
  m_cloud.setCloudRecognitionSecretId(m_secretId, m_secretKey);
  m_cloud.findImageOfCloudRecognition();
}

void TrackerManagerRoute::stopTracker() {
  m_cloud.stopTracker();
  m_manager.stopTracker();
}

void TrackerManagerRoute::destroyTracker() { m_manager.destroyTracker(); }

void TrackerManagerRoute::setTrackingOption(int option) {
  if (option == TRACKING_OPTION_CLOUD_MANUAL) {
    m_cloud.setAutoEnable(false);
  } else if (option == TRACKING_OPTION_CLOUD_AUTO) {
    m_cloud.setAutoEnable(true);
  } else {
    m_manager.setTrackingOption(option);
  }
}

}  // namespace orvexAR
