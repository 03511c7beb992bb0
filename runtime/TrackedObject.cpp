/*
 * Gathers one frame's results in working slots and copies them into separate published slots when
 * the status allows it. The pointers handed out refer to the published copies, so clearing and
 * refilling the working slots for the next frame leaves them alone. The slots are members of the
 * object and are reused, so no pointer outlives it.
 */
#include "runtime/TrackedObject.h"

namespace orvexAR {

const char* TrackedObject::typeText(TrackerType type) {
  switch (type) {
    case TRACKED_IMAGE: return "image";
    case TRACKED_MARKER: return "marker";
    case TRACKED_SLAM:
    case TRACKED_TABLE: return "slam";
    case TRACKED_INSTANT: return "instant";
    case TRACKED_ZAVOR: return "zavor";
    default: return "object";
  }
}

bool TrackedObject::isPublishedState(IOStatus status) {
  switch (status) {
    case 0:
    case 3:
    case 5:
    case 6:
    case 7:
    case 8: return true;
    default: return false;
  }
}

TrackedObject::TrackedObject() { clear(); }

TrackedObject::~TrackedObject() = default;

void TrackedObject::clear() {
  m_single.clear();
  featureCount = 0;
  featureIdCount = 0;
  keyframeCameras.clear();
  m_trackableCount = 0;
  for (Trackable& t : m_working) t.clear();
}

namespace {

void fill(Trackable& t, TrackerType type, const std::string& name, const std::string& id,
          const float* pose) {
  t.setType(TrackedObject::typeText(type));
  t.setName(name);
  t.setId(id);
  // With a null pose the slot keeps the pose it had, since clear() does not reset poses.
  if (pose != nullptr) t.setPose(pose);
}

}  // namespace

void TrackedObject::addTrackable(TrackerType type, const std::string& name, const std::string& id,
                                 const float* pose) {
  // Tested before the index is advanced, so slots 0 to 99 are filled and a further result is
  // dropped without notice.
  if (m_trackableCount >= MAX_TRACKABLES) return;
  fill(m_working[m_trackableCount++], type, name, id, pose);
}

void TrackedObject::addTrackable(TrackerType type, const std::string& name, const std::string& id,
                                 const float* pose, float width, float height) {
  if (m_trackableCount >= MAX_TRACKABLES) return;
  Trackable& t = m_working[m_trackableCount++];
  fill(t, type, name, id, pose);
  t.setSize(width, height);
}

void TrackedObject::setTrackable(TrackerType type, const std::string& name, const std::string& id,
                                 const float* pose) {
  fill(m_single, type, name, id, pose);
}

std::vector<Trackable*> TrackedObject::getTrackables() {
  CriticalSectionGuard lock(m_lock);
  std::vector<Trackable*> result;
  // Reset before the status test, so an unpublished state reports 0 rather than the previous
  // frame's count.
  m_publishedCount = 0;
  if (!isPublishedState(m_status)) return result;
  result.reserve(static_cast<size_t>(m_trackableCount));
  for (int i = 0; i < m_trackableCount; ++i) {
    // Slot numbers match: with three results added, the list points at m_published[0] to
    // m_published[2] in the order they were added.
    m_published[i].clone(&m_working[i]);
    m_published[i].setType(m_working[i].getType());
    result.push_back(&m_published[i]);
  }
  m_publishedCount = m_trackableCount;
  return result;
}

Trackable* TrackedObject::getTrackable() {
  CriticalSectionGuard lock(m_lock);
  if (isPublishedState(m_status)) {
    m_singleOut.clone(&m_single);
    m_singleOut.setType(m_single.getType());
  } else {
    m_singleOut.clear();
  }
  // The same address is returned each time, so a later call overwrites what an earlier caller
  // still points to.
  return &m_singleOut;
}

}  // namespace orvexAR
