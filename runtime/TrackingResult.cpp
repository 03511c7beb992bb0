/*
 * Hands out borrowed trackables by checked index; the public access also fills in cloud data found
 * under the trackable's name.
 */
#include "runtime/TrackingResult.h"

#include <stdexcept>
#include <string>

#include "cloud/CloudTrackablePool.h"

namespace orvexAR {

Trackable* TrackingResult::getTrackableInternal(int index) const {
  if (index < 0 || index >= getCount()) {
    throw std::out_of_range("TrackingResult: trackable index " + std::to_string(index) +
                            " outside 0.." + std::to_string(getCount() - 1));
  }
  return m_trackables[static_cast<size_t>(index)];
}

Trackable* TrackingResult::getTrackable(int index) {
  Trackable* trackable = getTrackableInternal(index);
  const auto pool = CloudTrackablePool::getInstance();
  // Without a record, the entry keeps the cloud fields it already had; a hit changes the shared
  // trackable itself.
  if (const auto record = pool->getCloudData(trackable->getName())) {
    trackable->setCloudMetaData(record->getCloudMetaData());
    trackable->setCloudName(record->getCloudName());
  }
  return trackable;
}

}  // namespace orvexAR
