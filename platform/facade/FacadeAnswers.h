#pragma once
// The answers the public object classes give of their own: the tracking
// status from the cloud controller's state, the index guard of the
// trackable list, the tracked image's answers when there is no image, and
// the camera's zoom limit as an integer.
//
// Stateless; each call has the threading of the core object it reads.

#include <orvexAR/TrackedImage.h>
#include <orvexAR/TrackingResult.h>

#include <cstdint>

namespace orvexAR {

/// The public tracking status of cloud state `cloudState`: 55 -> 1,
/// 54 -> 2, 56 -> 3, 53 -> 4, 51 and 52 -> 5, anything else -> 7.
int trackingStatusForCloudState(int cloudState);

/// Trackable `index` of `result`, or null when there is no result or the
/// index is outside 0 to getCount() - 1 (never the result's exception).
ITrackable* trackableAt(ITrackingResult* result, int index);

/// A tracked image that may be absent: without one every answer is 0,
/// except the format, 6, and the data, null.
struct TrackedImageAnswers {
  static constexpr int FORMAT_WITHOUT_IMAGE = 6;

  static int width(const TrackedImage* image) { return image ? image->getWidth() : 0; }
  static int height(const TrackedImage* image) { return image ? image->getHeight() : 0; }
  static int length(const TrackedImage* image) { return image ? image->getLength() : 0; }
  static int format(const TrackedImage* image) {
    return image ? static_cast<int>(image->getFormat()) : FORMAT_WITHOUT_IMAGE;
  }
  static uint64_t timestamp(const TrackedImage* image) { return image ? image->getTimestamp() : 0; }
  static const unsigned char* data(const TrackedImage* image) {
    return image ? image->getData() : nullptr;
  }
};

/// `maxZoom` truncated toward zero (-1, no camera, stays -1); clamped to the
/// int range, NaN gives -1.
int zoomLimitAsInt(float maxZoom);

}  // namespace orvexAR
