/*
 * Independent helpers that give a defined answer for unusual input too, such as unlisted states, a
 * missing result or a number outside the int range.
 */
#include "platform/facade/FacadeAnswers.h"

#include <climits>
#include <cmath>

#include "cloud/OvxCloudRecognitionController.h"

namespace orvexAR {

int trackingStatusForCloudState(int cloudState) {
  switch (cloudState) {
    case CLOUD_STATE_STARTING:
      return 1;
    case CLOUD_STATE_STOPPED:
      return 2;
    case CLOUD_STATE_SEARCHING:
      return 3;
    case CLOUD_STATE_TRACKED:
      return 4;
    case CLOUD_STATE_PACKET_BUILT:
    case CLOUD_STATE_REQUEST_SENT:
      return 5;
    default:
      return 7;
  }
}

ITrackable* trackableAt(ITrackingResult* result, int index) {
  // The null test comes first because getCount() needs a result. With a count of 3, index 2 passes
  // and 3 gives null.
  if (result == nullptr || index < 0 || index >= result->getCount()) return nullptr;
  return result->getTrackable(index);
}

int zoomLimitAsInt(float maxZoom) {
  if (std::isnan(maxZoom)) return -1;
  // Compared as double, which holds INT_MAX exactly, because casting an out-of-range value to int
  // is undefined. 3.7 gives 3.
  const double truncated = std::trunc(static_cast<double>(maxZoom));
  if (truncated >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (truncated <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(truncated);
}

}  // namespace orvexAR
