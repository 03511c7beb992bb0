/*
 * Runs an object tracker directly on the caller's thread against one stored map. The first track()
 * call creates the tracker and fixes the frame size and format, which later calls must match. Each
 * successful call refills the list that result() points to with the trackables enabled in that
 * frame.
 */
#include "tools/replay/ReloadTracking.h"

#include <array>
#include <iostream>
#include <utility>

#include "runtime/Trackable.h"
#include "runtime/trackers/ObjectTracker.h"

namespace orvexAR::replay {

ReloadTracking::ReloadTracking(std::string mapPath) : m_mapPath(std::move(mapPath)) {}

ReloadTracking::~ReloadTracking() {
  if (m_tracker) m_tracker->deinit();
}

bool ReloadTracking::track(unsigned char* pixels, const float* sample, int width, int height, ColorFormat format) {
  if (!m_tracker) {
    // Held locally until init succeeds, so a failed start leaves m_tracker empty and the next call
    // tries again.
    auto tracker = std::make_unique<ObjectTracker>();
    tracker->setEnable(true);
    if (!tracker->init(width, height, format)) {
      std::cerr << "replay: the object tracker does not start for " << width << "x" << height << " frames\n";
      return false;
    }
    tracker->addTrackerData(m_mapPath.c_str(), false);
    tracker->reloadTrackerData();
    m_tracker = std::move(tracker);
    m_width = width;
    m_height = height;
    m_format = format;
  }
  // Refused before anything changes: the frame count and the previous result stay as they were.
  if (width != m_width || height != m_height || format != m_format) {
    std::cerr << "replay: the object tracker was started for " << m_width << "x" << m_height
              << " frames; a " << width << "x" << height << " frame cannot follow\n";
    return false;
  }
  // The tracker reads the sample; it does not keep or change it.
  std::array<float, 9> copy{};
  // Stays null without a sample, so the tracker gets no motion rather than nine zeros.
  float* motion = nullptr;
  if (sample != nullptr) {
    for (size_t i = 0; i < copy.size(); ++i) copy[i] = sample[i];
    motion = copy.data();
  }
  m_tracker->trackFrame(pixels, motion, width, height, format);
  ++m_frames;
  m_tracked.clear();
  TrackingResult* all = m_tracker->getTrackingResult();
  for (int i = 0; all != nullptr && i < all->getCount(); ++i) {
    Trackable* t = all->getTrackableInternal(i);
    if (t != nullptr && t->isEnabled()) m_tracked.addTrackable(t);
  }
  return true;
}

ITrackingResult* ReloadTracking::result() { return &m_tracked; }

}  // namespace orvexAR::replay
