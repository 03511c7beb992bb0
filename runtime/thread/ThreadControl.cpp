/*
 * Runs a callback on one owned thread. `start` fills the record and both flags before the thread
 * exists; in loop mode the worker polls the flags until `stop` or the destructor clears the run
 * flag and joins.
 */
#include "runtime/thread/ThreadControl.h"

#include <chrono>

namespace orvexAR {

ThreadControl::ThreadControl() = default;

ThreadControl::~ThreadControl() {
  m_running = false;
  if (m_thread.joinable()) m_thread.join();
}

void ThreadControl::start(Callback callback, void* argument, bool repeat) {
  // A finished one-shot worker is still joinable, and assigning over a joinable std::thread would
  // end the program.
  if (m_thread.joinable()) {
    m_running = false;
    m_thread.join();
  }
  m_record.owner = this;
  m_record.callback = callback;
  m_record.argument = argument;
  m_running = true;
  m_repeat = repeat;
  try {
    m_thread = std::thread(&ThreadControl::threadFunc, &m_record);
  } catch (...) {
    m_running = false;
    throw;
  }
}

void ThreadControl::stop() {
  if (!m_thread.joinable()) return;
  m_running = false;
  m_thread.join();
}

void* ThreadControl::threadFunc(void* record) {
  auto* r = static_cast<CallbackRecord*>(record);
  ThreadControl* owner = r->owner;
  // Tested before the first call too, so a quick `stop` can mean the callback never runs.
  while (owner->m_running.load()) {
    if (r->callback != nullptr) r->callback(r->argument);
    if (!owner->m_repeat.load()) break;
    std::this_thread::sleep_for(std::chrono::nanoseconds(1000000));
  }
  return nullptr;
}

}  // namespace orvexAR
