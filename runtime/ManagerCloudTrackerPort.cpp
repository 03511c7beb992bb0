/*
 * Answers cloud recognition's queries by binding a private tracking state to the newest tracked
 * frame and reading the trackable count, and on request the camera image, out of it under one
 * lock.
 */
#include "runtime/ManagerCloudTrackerPort.h"

#include <orvexAR/TrackerType.h>

#include "runtime/CameraFrameCache.h"

namespace orvexAR {

ManagerCloudTrackerPort::ManagerCloudTrackerPort(ARManager& manager, CameraFrameCache& cameraFrames)
    : m_manager(manager), m_state(cameraFrames) {}

CloudTrackerPort::View ManagerCloudTrackerPort::look(bool withImage) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  // Binding comes before both reads, so count and image are taken from the same bound state.
  m_manager.bindTrackingState(m_state);
  View view;
  if (TrackingResult* result = m_state.getTrackingResult()) view.trackableCount = result->getCount();
  if (!withImage) return view;
  if (const TrackedImage* image = m_state.getImage()) {
    const unsigned char* data = image->getData();
    const int length = image->getLength();
    std::vector<unsigned char> pixels;
    // Copied while the lock is held, so a later look that rebinds m_state cannot change these
    // bytes. A null or empty buffer still yields an image, with no pixels.
    if (data != nullptr && length > 0) pixels.assign(data, data + length);
    view.image = std::make_shared<CloudImage>(image->getWidth(), image->getHeight(),
                                              image->getFormat(), image->getIndex(),
                                              image->getTimestamp(), std::move(pixels));
  }
  return view;
}

void ManagerCloudTrackerPort::startImageTracker() { m_manager.startTracker(TRACKER_TYPE_IMAGE); }

CloudTrackerPort& defaultCloudTrackerPort() {
  // The cast is unchecked: the manager instance must really be an ARManager.
  static ManagerCloudTrackerPort* const port = new ManagerCloudTrackerPort(
      *static_cast<ARManager*>(TrackerManager::getInstance()), CameraFrameCache::getInstance());
  return *port;
}

}  // namespace orvexAR
