#pragma once
// The requests the application's threads post to the tracking thread.
//
// Callers append events (and anchor-command texts) on their own threads; the
// tracking thread pops them one at a time between camera frames. Every event
// of type EVENT_ANCHOR_COMMAND owns exactly one text of the command queue, in
// the same order, so the two queues stay paired.
//
// Threading: every operation may run on any thread. m_lock guards both
// queues; pop holds it only to take one event with its text.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orvexAR {

/// Event types, in the order the tracking thread knows them.
enum ThreadEventType : int {
  /// Initialise the enabled trackers for the size of the frame being processed.
  EVENT_INIT_TRACKERS = 0,
  /// Reload the tracker data of every enabled tracker.
  EVENT_LOAD_TRACKER_DATA = 1,
  EVENT_FIND_SURFACE = 2,
  EVENT_QUIT_FINDING_SURFACE = 3,
  EVENT_NORMAL_TRACKING = 4,
  EVENT_EXTENDED_TRACKING = 5,
  EVENT_MULTI_TRACKING = 6,
  EVENT_ENHANCED_TRACKING = 7,
  EVENT_JITTER_REDUCTION_ON = 8,
  EVENT_JITTER_REDUCTION_OFF = 9,
  /// Hand the oldest anchor-command text to the anchor-mode tracker.
  EVENT_ANCHOR_COMMAND = 10,
};

/// One queued request.
struct ThreadEvent {
  int type = EVENT_INIT_TRACKERS;
};

class TrackerManagerEventQueue {
 public:
  /// Appends an event that carries no text. An EVENT_ANCHOR_COMMAND must go
  /// through pushAnchorCommand instead; here it is refused (false).
  bool pushBack(int type);
  /// Inserts an event that carries no text before every queued event; the
  /// same refusal as pushBack.
  bool pushFront(int type);
  /// Appends EVENT_ANCHOR_COMMAND and its text under one hold of the lock.
  void pushAnchorCommand(std::string text);
  /// Takes the oldest event; for EVENT_ANCHOR_COMMAND also its text (into
  /// `text` when not null). False when the queue is empty.
  bool pop(ThreadEvent* event, std::string* text);
  /// Drops every event and every anchor-command text.
  void clear();
  /// The queued event types, oldest first.
  std::vector<int> pendingTypes();
  /// The queued anchor-command texts, oldest first.
  std::vector<std::string> pendingAnchorCommands();

 private:
  /// Guards m_events and m_anchorCommands.
  std::mutex m_lock;
  /// The events, oldest first.
  std::deque<ThreadEvent> m_events;
  /// One text per EVENT_ANCHOR_COMMAND in m_events, in the same order.
  std::deque<std::string> m_anchorCommands;
};

}  // namespace orvexAR
