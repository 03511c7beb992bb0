/*
 * Turns edits of a map-file list into a later load by the tracking mode. Adding and removing only
 * change the list and raise m_dataChanged; reloadTrackerData does the loading on the tracking
 * thread. The flag falls only after a load that succeeded, which is what
 * isTrackerDataLoadCompleted reports.
 */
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
  // Duplicates are judged by the text alone: adding a listed text again with another isAssetFile
  // changes nothing and causes no reload.
  if (appendUniqueEntry(m_dataList, trackerDataText(data), isAssetFile)) m_dataChanged = true;
}

void ObjectTracker::removeTrackerData(const char* data) {
  const std::string text = trackerDataText(data);
  std::lock_guard<std::mutex> guard(m_dataLock);
  if (removeEntryOrAll(m_dataList, text)) m_dataChanged = true;
}

void ObjectTracker::reloadTrackerData() {
  std::vector<FileInfo> entries;
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    if (!m_dataChanged) return;
    // The copy lets the maps load without m_dataLock held, so application threads are not blocked
    // meanwhile.
    entries = m_dataList;
  }
  // A failed load leaves the flag raised, so the next call tries again.
  if (!loadMapsIntoMode(entries, "AR3D")) return;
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
