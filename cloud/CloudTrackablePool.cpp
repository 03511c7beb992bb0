#include "cloud/CloudTrackablePool.h"

#include <utility>

namespace orvexAR {

std::shared_ptr<CloudTrackablePool> CloudTrackablePool::getInstance() {
  // Deliberately leaked: trackables may still be read while static objects are
  // torn down at exit.
  static const auto* const instance =
      new std::shared_ptr<CloudTrackablePool>(std::make_shared<CloudTrackablePool>());
  return *instance;
}

void CloudTrackablePool::addCloudData(const std::string& mapName,
                                      std::unique_ptr<CloudData> record) {
  if (!record) return;
  std::shared_ptr<const CloudData> shared(std::move(record));
  std::shared_ptr<const CloudData> previous;  // released after the lock
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto& slot = m_records[mapName];
    previous = std::move(slot);
    slot = std::move(shared);
  }
}

std::shared_ptr<const CloudData> CloudTrackablePool::getCloudData(
    const std::string& mapName) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto it = m_records.find(mapName);
  return it == m_records.end() ? nullptr : it->second;
}

void CloudTrackablePool::clear() {
  std::map<std::string, std::shared_ptr<const CloudData>> dropped;  // released after the lock
  std::lock_guard<std::mutex> guard(m_lock);
  dropped.swap(m_records);
}

}  // namespace orvexAR
