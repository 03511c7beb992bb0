/*
 * Fills, copies and empties one target's fields; a new target has the identity pose, with ones at
 * elements 0, 5, 10 and 15.
 */
#include "runtime/Trackable.h"

#include <algorithm>

namespace orvexAR {

Trackable::Trackable() {
  std::fill(m_pose, m_pose + 16, 0.f);
  m_pose[0] = m_pose[5] = m_pose[10] = m_pose[15] = 1.f;
}

void Trackable::setPose(const float* m) { std::copy(m, m + 16, m_pose); }

void Trackable::setSize(float width, float height) {
  m_width = width;
  m_height = height;
}

void Trackable::clone(const Trackable* other) {
  // Copying onto itself would give std::copy a destination inside its source range, which it
  // forbids.
  if (other == this) return;
  setPose(other->m_pose);
  m_name = other->m_name;
  m_id = other->m_id;
  m_enabled = other->m_enabled;
  m_width = other->m_width;
  m_height = other->m_height;
  m_cloudMetaData = other->m_cloudMetaData;
  m_cloudName = other->m_cloudName;
}

void Trackable::clear() {
  m_name.clear();
  m_id.clear();
  m_cloudName.clear();
  m_cloudMetaData.clear();
}

}  // namespace orvexAR
