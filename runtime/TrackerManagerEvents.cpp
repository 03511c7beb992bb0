/*
 * Queues event numbers under a mutex and keeps the anchor command texts in a second queue. The two
 * are matched by order alone: the first waiting EVENT_ANCHOR_COMMAND owns the first waiting text.
 * The plain pushes therefore refuse that type.
 */
#include "runtime/TrackerManagerEvents.h"

#include <utility>

namespace orvexAR {

bool TrackerManagerEventQueue::pushBack(int type) {
  if (type == EVENT_ANCHOR_COMMAND) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  m_events.push_back(ThreadEvent{type});
  return true;
}

bool TrackerManagerEventQueue::pushFront(int type) {
  if (type == EVENT_ANCHOR_COMMAND) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  m_events.push_front(ThreadEvent{type});
  return true;
}

void TrackerManagerEventQueue::pushAnchorCommand(std::string text) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Text and event go in under one lock, so pop cannot see one without the other.
  m_anchorCommands.push_back(std::move(text));
  m_events.push_back(ThreadEvent{EVENT_ANCHOR_COMMAND});
}

bool TrackerManagerEventQueue::pop(ThreadEvent* event, std::string* text) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_events.empty()) return false;
  ThreadEvent front = m_events.front();
  m_events.pop_front();
  if (front.type == EVENT_ANCHOR_COMMAND && !m_anchorCommands.empty()) {
    if (text != nullptr) *text = std::move(m_anchorCommands.front());
    // Removed even when the caller passes no text pointer; otherwise the next command would
    // receive this text.
    m_anchorCommands.pop_front();
  }
  // For other event types `text` is left untouched, so check the type before reading it.
  if (event != nullptr) *event = front;
  return true;
}

void TrackerManagerEventQueue::clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_events.clear();
  m_anchorCommands.clear();
}

std::vector<int> TrackerManagerEventQueue::pendingTypes() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<int> types;
  types.reserve(m_events.size());
  for (const ThreadEvent& event : m_events) types.push_back(event.type);
  return types;
}

std::vector<std::string> TrackerManagerEventQueue::pendingAnchorCommands() {
  std::lock_guard<std::mutex> hold(m_lock);
  return {m_anchorCommands.begin(), m_anchorCommands.end()};
}

}  // namespace orvexAR
