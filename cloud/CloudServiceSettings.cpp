#include "cloud/CloudServiceSettings.h"

#include <mutex>

namespace orvexAR {
namespace {

/// Guards settings().
std::mutex& settingsLock() {
  static std::mutex lock;
  return lock;
}

CloudServiceSettings& settings() {
  static CloudServiceSettings value;
  return value;
}

}  // namespace

CloudServiceSettings CloudServiceSettings::current() {
  std::lock_guard<std::mutex> lock(settingsLock());
  return settings();
}

void CloudServiceSettings::set(const CloudServiceSettings& value) {
  std::lock_guard<std::mutex> lock(settingsLock());
  settings() = value;
}

}  // namespace orvexAR
