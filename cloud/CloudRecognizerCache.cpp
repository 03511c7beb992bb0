#include "cloud/CloudRecognizerCache.h"

#include <optional>

#include "cloud/CloudCommand.h"
#include "cloud/CloudDocuments.h"
#include "cloud/CloudRecognitionLocalData.h"

namespace orvexAR {
namespace {

/// `imagePath` with the extension of its file name replaced by ".2dmap".
std::string mapPathOf(const std::string& imagePath) {
  const size_t slash = imagePath.rfind('/');
  const size_t dot = imagePath.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExtension ? imagePath.substr(0, dot) : imagePath) + ".2dmap";
}

/// The map form of an image-form entry whose map exists; none otherwise.
std::optional<std::string> rewrittenCommand(const std::string& command) {
  CloudRecognitionLocalData data;
  data.initWithString(command);
  if (!data.cloud_image_path || data.cloud_image_path->empty()) return std::nullopt;
  const std::string mapPath = mapPathOf(*data.cloud_image_path);
  if (!isRegularFile(mapPath)) return std::nullopt;
  return cloudMapCommand(mapPath, data.image_width, data.cloud_name.value_or(""),
                         data.cloud_meta.value_or(""));
}

}  // namespace

CloudRecognizerCache& CloudRecognizerCache::getInstance() {
  static CloudRecognizerCache* const cache = new CloudRecognizerCache(defaultCloudTrackerPort());
  return *cache;
}

CloudRecognizerCache::CloudRecognizerCache(CloudTrackerPort& port) : m_port(port) {}

void CloudRecognizerCache::clear() {
  std::lock_guard<std::mutex> lock(m_listLock);
  m_cloudList.clear();
}

void CloudRecognizerCache::addName(const std::string& name, const std::string& command) {
  std::lock_guard<std::mutex> lock(m_listLock);
  for (const KeyValuePair& entry : m_cloudList) {
    if (entry.key == name) return;
  }
  if (m_cloudList.size() >= MAX_ENTRIES) m_cloudList.erase(m_cloudList.begin());
  m_cloudList.push_back({name, command});
}

void CloudRecognizerCache::loadMaps() {
  std::lock_guard<std::mutex> reload(m_reloadLock);
  std::vector<KeyValuePair> snapshot;
  {
    std::lock_guard<std::mutex> lock(m_listLock);
    std::vector<KeyValuePair> kept, replaced;
    for (KeyValuePair& entry : m_cloudList) {
      if (std::optional<std::string> map = rewrittenCommand(entry.value)) {
        replaced.push_back({entry.key, std::move(*map)});
      } else {
        kept.push_back(std::move(entry));
      }
    }
    for (KeyValuePair& entry : replaced) kept.push_back(std::move(entry));
    m_cloudList = std::move(kept);
    snapshot = m_cloudList;
  }
  m_port.removeAllTrackerData();
  for (const KeyValuePair& entry : snapshot) m_port.addTrackerData(entry.value);
  m_port.loadTrackerData();
}

std::vector<KeyValuePair> CloudRecognizerCache::entries() const {
  std::lock_guard<std::mutex> lock(m_listLock);
  return m_cloudList;
}

}  // namespace orvexAR
