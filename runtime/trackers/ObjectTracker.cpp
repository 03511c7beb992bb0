#include "runtime/trackers/ObjectTracker.h"

#include <string>

#include "foundation/util/Log.h"
#include "runtime/trackers/TrackerDataList.h"

namespace orvexAR {

ObjectTracker::ObjectTracker(ModeFactory factory) : ModeTracker(MAX_TRACKABLES, std::move(factory)) {}

void ObjectTracker::deinit() {
  AbstractTracker::deinit();
  releaseMode();
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    m_dataList.clear();
    m_dataChanged = true;
  }
  m_mappingMode = false;
}

void ObjectTracker::addTrackerData(const char* data, bool isAssetFile) {
  std::lock_guard<std::mutex> guard(m_dataLock);
  if (appendUniqueEntry(m_dataList, trackerDataText(data), isAssetFile)) m_dataChanged = true;
}

void ObjectTracker::removeTrackerData(const char* data) {
  const std::string text = trackerDataText(data);
  std::lock_guard<std::mutex> guard(m_dataLock);
  if (text.empty()) {
    m_dataChanged = true;
    m_dataList.clear();
  } else if (removeFirstEntry(m_dataList, text)) {
    m_dataChanged = true;
  }
}

void ObjectTracker::reloadTrackerData() {
  std::vector<FileInfo> entries;
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    if (!m_dataChanged) return;
    entries = m_dataList;
  }
  std::shared_ptr<ObjectTrackingLogic> mode = m_mode.get();
  if (mode) mode->unboot();
  disableAllTrackables();
  if (!mode) return;
  for (const FileInfo& entry : entries) mode->addMap(entry);
  mode->boot();
  logLine("AR3D Map Count : %d", mode->getMapCount());
  std::lock_guard<std::mutex> guard(m_dataLock);
  m_dataChanged = false;
}

bool ObjectTracker::isTrackerDataLoadCompleted() {
  std::lock_guard<std::mutex> guard(m_dataLock);
  return !m_dataChanged;
}

void ObjectTracker::setEnable(bool on) {
  setStandardFrameSize();
  std::lock_guard<std::mutex> guard(m_enableLock);
  m_enabled = on;
}

void ObjectTracker::findSurface() {
  if (auto mode = m_mode.get()) mode->boot();
}

std::vector<FileInfo> ObjectTracker::getDataList() {
  std::lock_guard<std::mutex> guard(m_dataLock);
  return m_dataList;
}

}  // namespace orvexAR
