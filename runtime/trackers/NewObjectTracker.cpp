/*
 * Sorts incoming text into scanned maps, which wait in a list for `reloadTrackerData`, and anchor
 * commands, which go to the mode at once. Reloading copies the list under m_dataLock, then loads
 * the copy with the lock released. Switching the tracker on or off empties the list.
 */
#include "runtime/trackers/NewObjectTracker.h"

#include <string>

#include "foundation/util/Log.h"
#include "runtime/trackers/TrackerDataList.h"

namespace orvexAR {

NewObjectTracker::NewObjectTracker(ModeFactory factory)
    : ModeTracker(MAX_TRACKABLES, std::move(factory)) {}

void NewObjectTracker::deinit() {
  AbstractTracker::deinit();
  releaseMode();
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    m_dataList.clear();
  }
  releaseGuideInfoAndMesh();
}

void NewObjectTracker::addTrackerData(const char* data, bool isAssetFile) {
  const std::string text = trackerDataText(data);
  // Maps are listed even without a mode; an anchor command that finds no mode is dropped, not
  // queued.
  if (isScannedMapText(text)) {
    std::lock_guard<std::mutex> guard(m_dataLock);
    if (appendUniqueEntry(m_dataList, text, isAssetFile)) m_dataChanged = true;
    return;
  }
  // The reference keeps the mode alive for the call while init replaces it.
  if (std::shared_ptr<NewObjectTrackingLogic> mode = m_mode.get()) mode->analysisJsonCommand(text);
}

void NewObjectTracker::removeTrackerData(const char* data) {
  const std::string text = trackerDataText(data);
  if (!m_mode.get()) return;
  std::lock_guard<std::mutex> guard(m_dataLock);
  if (removeEntryOrAll(m_dataList, text)) m_dataChanged = true;
}

void NewObjectTracker::reloadTrackerData() {
  std::vector<FileInfo> entries;
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    // Removing the last entry raises the flag but does not touch the mode here: the flag stays up
    // until a map is listed again and a later call loads it.
    if (!m_dataChanged || m_dataList.empty()) return;
    entries = m_dataList;
  }
  if (!loadMapsIntoMode(entries, "AR3D")) return;
  std::lock_guard<std::mutex> guard(m_dataLock);
  m_dataChanged = false;
}

void NewObjectTracker::setVocabulary(const char* path, bool isAssetFile) {
  if (auto mode = m_mode.get()) mode->setVocabulary(path, isAssetFile);
}

void NewObjectTracker::setEnable(bool on) {
  switchEnabledUnboot(on);
  // Runs when enabling as well, so maps must be added after this call: with add, enable, reload,
  // the reload finds an empty list and loads nothing.
  if (m_mode.get()) {
    std::lock_guard<std::mutex> guard(m_dataLock);
    m_dataList.clear();
  }
  clearGuideInfo();
}

SurfaceMesh* NewObjectTracker::getSurfaceMesh() { return surfaceMeshFromMap(); }

void NewObjectTracker::quitFindingSurface() {
  // The list and its flag stay as they are, so a later `reloadTrackerData` does not load an
  // unchanged list again.
  unbootMode();
  clearGuideInfo();
}

void NewObjectTracker::enableNormalTracking() {
  if (auto mode = m_mode.get()) mode->enableNormalTracking();
}

void NewObjectTracker::enableExtendedTracking() {
  if (auto mode = m_mode.get()) mode->enableExtendedTracking();
}

std::vector<FileInfo> NewObjectTracker::getDataList() {
  std::lock_guard<std::mutex> guard(m_dataLock);
  return m_dataList;
}

bool NewObjectTracker::isDataChanged() {
  std::lock_guard<std::mutex> guard(m_dataLock);
  return m_dataChanged;
}

}  // namespace orvexAR
