/*
 * Derives a video's item time from a mark, an item time paired with a clock reading that play,
 * pause and seek move, plus the clock's advance since the mark while running.
 */
#include "video/ItemClock.h"

#include <chrono>

namespace orvexVideo {

double SteadyMediaClock::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const MediaClock> SteadyMediaClock::shared() {
  static const std::shared_ptr<const MediaClock> clock = std::make_shared<SteadyMediaClock>();
  return clock;
}

ItemClock::ItemClock(std::shared_ptr<const MediaClock> clock)
    : m_clock(clock ? std::move(clock) : SteadyMediaClock::shared()) {}

void ItemClock::play() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Marking again would drop the time run since the first play.
  if (m_running) return;
  m_clockAtMark = m_clock->now();
  m_running = true;
}

void ItemClock::pause() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_running) return;
  // Played at clock 10 and paused at 14, the item gains 4 seconds.
  m_itemAtMark += m_clock->now() - m_clockAtMark;
  m_running = false;
}

void ItemClock::seek(double seconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_itemAtMark = seconds;
  // While paused this reading goes unused, as play takes a new one.
  m_clockAtMark = m_clock->now();
}

double ItemClock::itemTime() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_running) return m_itemAtMark;
  return m_itemAtMark + (m_clock->now() - m_clockAtMark);
}

bool ItemClock::isRunning() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}

}  // namespace orvexVideo
