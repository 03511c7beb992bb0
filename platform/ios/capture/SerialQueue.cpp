/*
 * Runs queued tasks one by one on a single thread. async() appends under m_lock and wakes run();
 * sync() wraps its task in an async() call and blocks until that has finished.
 */
#include "platform/ios/capture/SerialQueue.h"

#include <pthread.h>

#include <utility>

namespace orvexAR::capture {

SerialQueue::SerialQueue(std::string label) : m_label(std::move(label)) {
  m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_closing = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void SerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
  std::mutex doneLock;
  std::condition_variable doneWake;
  bool done = false;
  async([&] {
    task();
    // Notifying under doneLock keeps sync() from returning, and destroying these locals, while the
    // queue thread still uses them.
    std::lock_guard<std::mutex> hold(doneLock);
    done = true;
    doneWake.notify_all();
  });
  std::unique_lock<std::mutex> hold(doneLock);
  doneWake.wait(hold, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

void SerialQueue::run() {
  // Thread names are limited to 15 characters.
  pthread_setname_np(pthread_self(), m_label.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_wake.wait(hold, [this] { return m_closing || !m_tasks.empty(); });
      // Reached with no tasks only when closing, so whatever is still queued runs before the
      // thread ends.
      if (m_tasks.empty()) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    // Runs without m_lock, so a task may itself call async().
    task();
  }
}

}  // namespace orvexAR::capture
