/*
 * Sorts incoming tracker data by its text: a map file is listed for a later reload, anything else
 * goes straight to the mode as a command. reloadTrackerData restarts the mode from the listed file
 * and, as no changed flag is kept, does so on every call. The list is touched only under
 * m_dataLock, which is released before the mode is called.
 */
#include "runtime/trackers/TableScanner.h"

#include <cstdio>
#include <string>

#include "foundation/util/Log.h"
#include "runtime/trackers/TrackerDataList.h"

namespace orvexAR {

TableScanner::TableScanner(ModeFactory factory) : ModeTracker(MAX_TRACKABLES, std::move(factory)) {}

void TableScanner::deinit() {
  AbstractTracker::deinit();
  releaseMode();
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    m_dataList.clear();
  }
  releaseGuideInfoAndMesh();
}

void TableScanner::addTrackerData(const char* data, bool isAssetFile) {
  const std::string text = trackerDataText(data);
  if (isScannedMapText(text)) {
    std::lock_guard<std::mutex> guard(m_dataLock);
    // Clearing first keeps the list at one entry: after "a.3dmap" and then "b.3dmap" only the
    // second is listed.
    m_dataList.clear();
    m_dataList.emplace_back(text, isAssetFile);
    return;
  }
  // The reference keeps the mode alive for the call while init replaces it.
  if (std::shared_ptr<TableScanningLogic> mode = m_mode.get()) mode->analysisJsonCommand(text);
}

void TableScanner::removeTrackerData(const char* data) {
  const std::string text = trackerDataText(data);
  std::lock_guard<std::mutex> guard(m_dataLock);
  removeEntryOrAll(m_dataList, text);
}

void TableScanner::reloadTrackerData() {
  std::vector<FileInfo> entries;
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    // Returns before the mode is touched, so removing the listed file does not by itself stop a
    // map that is already loaded.
    if (m_dataList.empty()) return;
    entries = m_dataList;
  }
  std::shared_ptr<TableScanningLogic> mode = m_mode.get();
  if (mode) mode->unboot();
  disableAllTrackables();
  // Tested only here because the result is disabled even without a mode.
  if (!mode) return;
  const FileInfo& entry = entries.front();
  if (mode->load(entry.getFileName().c_str(), entry.getIsAssetFile())) {
    logLine("AR3D Map Count : %d", mode->getMapCount());
  } else {
    logLine("Fail to load AR3DMap");
    mode->unboot();
  }
}

void TableScanner::setVocabulary(const char* path, bool isAssetFile) {
  if (auto mode = m_mode.get()) mode->setVocabulary(path, isAssetFile);
}

void TableScanner::setEnable(bool on) {
  switchEnabledUnboot(on);
  clearGuideInfo();
}

void TableScanner::quitFindingSurface() {
  unbootMode();
  clearGuideInfo();
}

void TableScanner::enableBoundingBox(bool on) {
  if (auto mode = m_mode.get()) mode->enableBoundingBox(on);
}

std::vector<FileInfo> TableScanner::getDataList() {
  std::lock_guard<std::mutex> guard(m_dataLock);
  return m_dataList;
}

}  // namespace orvexAR
