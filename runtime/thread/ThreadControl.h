#pragma once
// One background thread that runs a callback once, or again and again with a
// pause of 1 ms between runs, for as long as its run flag is set.
//
// Threading contract: a ThreadControl is started, stopped and destroyed by
// one owning thread. The worker reads only the two atomic flags and the
// callback record, which the owner writes only while no worker runs. In loop
// mode the callback must return after a bounded piece of work, since `stop`
// takes effect only between two calls.

#include <atomic>
#include <thread>

namespace orvexAR {

class ThreadControl {
 public:
  /// The work function: receives the stored argument; its result is ignored.
  using Callback = void* (*)(void*);

  /// Not running, repeat flag set, no thread.
  ThreadControl();
  /// Clears the run flag and joins the worker when there is one.
  virtual ~ThreadControl();
  ThreadControl(const ThreadControl&) = delete;
  ThreadControl& operator=(const ThreadControl&) = delete;

  /// Stops and joins a previous worker, then starts a new thread that calls
  /// `callback(argument)` once (`repeat` false) or in a loop with 1 ms pauses
  /// (`repeat` true) while the run flag is set. Thread creation failure
  /// throws std::system_error.
  void start(Callback callback, void* argument, bool repeat);

  /// When a worker exists: clears the run flag and joins it. Otherwise does
  /// nothing. After it returns the callback is never called again.
  void stop();

  /// The run flag. In one-shot mode it stays true after the single call
  /// until `stop`.
  bool isRunning() const { return m_running.load(); }

  /// Worker body; `record` is the owner's callback record. Returns null.
  static void* threadFunc(void* record);

 private:
  /// What the worker receives: the owner, the callback and its argument.
  struct CallbackRecord {
    ThreadControl* owner = nullptr;
    Callback callback = nullptr;
    void* argument = nullptr;
  };

  std::atomic<bool> m_running{false};  ///< Run flag: shared with the worker.
  std::atomic<bool> m_repeat{true};    ///< Loop mode: shared with the worker.
  std::thread m_thread;                ///< The worker; owned.
  CallbackRecord m_record;             ///< Written only while no worker runs.
};

}  // namespace orvexAR
