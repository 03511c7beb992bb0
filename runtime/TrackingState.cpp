/*
 * Reads results through the bound tracked frame and copies its camera image, or the cache's newest
 * one, into a single reused image.
 */
#include "runtime/TrackingState.h"

#include "runtime/CameraFrameCache.h"

namespace orvexAR {

TrackingStateImpl::TrackingStateImpl() : TrackingStateImpl(CameraFrameCache::getInstance()) {}

TrackingStateImpl::TrackingStateImpl(CameraFrameCache& cameraFrames)
    : m_cameraFrames(cameraFrames) {}

TrackingResult* TrackingStateImpl::getTrackingResult() {
  return m_trackedFrame ? m_trackedFrame->getTrackingResult() : nullptr;
}

const char* TrackingStateImpl::getCodeScanResult() {
  TrackingResult* result = getTrackingResult();
  // This test must come first, because getTrackable(0) throws on an empty list.
  if (result == nullptr || result->getCount() == 0) return "";
  return result->getTrackable(0)->getId();
}

TrackedImageImpl* TrackingStateImpl::getImage() {
  std::shared_ptr<const CameraFrame> source;
  if (m_trackedFrame && m_trackedFrame->getTrackingResult()->getCount() > 0) {
    source = m_trackedFrame->getCameraFrameHandle();
  }
  // Also reached when the bound result has entries but its camera-frame handle is null.
  if (!source) source = m_cameraFrames.getLastFrame();
  if (!source) return nullptr;
  return m_image.setData(*source) ? &m_image : nullptr;
}

}  // namespace orvexAR
