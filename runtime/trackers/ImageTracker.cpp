/*
 * Collects image-target entries and hands them to the mode in one batch. Adding and removing only
 * edit the list and raise m_dataChanged; `reloadTrackerData` later copies the list, loads it into
 * the mode and lowers the flag. Frames reach the mode only while the list has entries and the
 * tracker is enabled.
 */
#include "runtime/trackers/ImageTracker.h"


#include "foundation/util/Log.h"
#include "runtime/trackers/TrackerDataList.h"

namespace orvexAR {

ImageTracker::ImageTracker(ModeFactory factory) : ModeTracker(MAX_TRACKABLES, std::move(factory)) {}

void ImageTracker::deinit() {
  AbstractTracker::deinit();
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    m_dataList.clear();
  }
  releaseMode();
}

void ImageTracker::addTrackerData(const char* data, bool isAssetFile) {
  std::lock_guard<std::mutex> guard(m_dataLock);
  // A duplicate leaves the flag alone, so it causes no reload.
  if (appendUniqueEntry(m_dataList, trackerDataText(data), isAssetFile)) m_dataChanged = true;
}

void ImageTracker::removeTrackerData(const char* data) {
  const std::string text = trackerDataText(data);
  if (!m_mode.get()) return;
  std::lock_guard<std::mutex> guard(m_dataLock);
  if (removeEntryOrAll(m_dataList, text)) m_dataChanged = true;
}

void ImageTracker::reloadTrackerData() {
  std::vector<FileInfo> entries;
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    // Only the flag counts here: a changed but empty list goes on, and the mode is unbooted and
    // booted again without one `addMap` call.
    if (!m_dataChanged) return;
    entries = m_dataList;
  }
  if (!loadMapsIntoMode(entries, "AR2D")) return;
  std::lock_guard<std::mutex> guard(m_dataLock);
  m_dataChanged = false;
}

bool ImageTracker::isTrackerDataLoadCompleted() {
  std::lock_guard<std::mutex> guard(m_dataLock);
  // Also true before anything was added, since the flag starts false.
  return !m_dataChanged;
}

void ImageTracker::setEnable(bool on) {
  setStandardFrameSize();
  // Acts on a change of state only: enabling twice resumes the mode once.
  switchEnabledPause(on);
}

bool ImageTracker::trackFrame(unsigned char* pixels, float* sample, int width, int height,
                              ColorFormat format) {
  {
    // The inner scope frees the lock before the frame is tracked, so other threads can edit the
    // list meanwhile.
    std::lock_guard<std::mutex> guard(m_dataLock);
    if (m_dataList.empty()) return false;
  }
  if (!m_enabled) return false;
  return ModeTracker::trackFrame(pixels, sample, width, height, format);
}

int ImageTracker::getKeyframeCount() { return modeKeyframeCount(); }

void ImageTracker::getWorldPositionFromScreenCoordinate(float* screen, float* world) {
  worldByPlane(screen, world);
}

SurfaceMesh* ImageTracker::getSurfaceMesh() { return emptySurfaceMesh(); }

void ImageTracker::setJitterFiltering(bool on) { modeJitterFiltering(on); }

void ImageTracker::enableNormalTracking() {
  if (auto mode = m_mode.get()) mode->enableNormalTracking();
}

void ImageTracker::enableExtendedTracking() {
  if (auto mode = m_mode.get()) mode->enableExtendedTracking();
}

void ImageTracker::enableMultiTracking() {
  if (auto mode = m_mode.get()) mode->enableMultiTracking();
}

std::vector<FileInfo> ImageTracker::getDataList() {
  std::lock_guard<std::mutex> guard(m_dataLock);
  // The returned copy is complete before the guard unlocks.
  return m_dataList;
}

}  // namespace orvexAR
