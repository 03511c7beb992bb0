#pragma once
// A serial work queue with a label: tasks run one at a time, in the order
// they were queued, on one thread of the queue's own.
//
// Threading: async() and sync() may be called from any thread; sync() from
// a task of the same queue would wait for itself and is not allowed. The
// destructor runs the tasks still queued, then joins the thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvexAR::capture {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return m_label; }
  /// Queues the task and returns.
  void async(std::function<void()> task);
  /// Queues the task and returns once it has run.
  void sync(const std::function<void()>& task);
  /// True on the queue's own thread.
  bool isCurrent() const;

 private:
  void run();

  const std::string m_label;
  /// Guards m_tasks and m_closing.
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  bool m_closing = false;
  std::thread m_thread;
};

}  // namespace orvexAR::capture
