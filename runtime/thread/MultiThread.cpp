/*
 * Runs one registered function on all threads of a fixed worker pool at once and blocks the caller
 * until each has returned. Workers started by create() park at a barrier; process() waits until
 * the barrier is full, publishes work and data under a new generation number and wakes them. The
 * last worker to finish wakes the controller, and join() ends the worker loops through the same
 * generation change. One thread must drive create, process and join, because the thread list has
 * no lock and there is a single pass slot.
 */
#include "runtime/thread/MultiThread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

constexpr int MAX_OPTION = MultiThread::OPTION_INDEXER_MATCH;

/// The pool's shared state, one instance for the process.
struct Pool {
  /// Guards `work`.
  std::mutex workMutex;
  MultiThread::Work work[MAX_OPTION + 1];

  /// Guards running, threadCount, readyThreadCount, generation, option,
  /// current and data. Workers wait on beginCond for a new generation; the
  /// controller waits on readyCond for every worker to be at the barrier.
  std::mutex beginMutex;
  std::condition_variable beginCond;
  std::condition_variable readyCond;
  bool running = false;
  int threadCount = 0;
  int readyThreadCount = 0;
  uint64_t generation = 0;
  int option = MultiThread::OPTION_NONE;
  MultiThread::Work current;  ///< the work of the pass being run
  void* data = nullptr;

  /// Guards doneThreadCount.
  std::mutex mutex;
  int doneThreadCount = 0;

  /// Guards passDone: set by the last worker of a pass, waited for by the
  /// controller on endCond.
  std::mutex endMutex;
  std::condition_variable endCond;
  bool passDone = false;

  /// Touched only by the controlling thread.
  std::vector<std::thread> threadList;
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

void MultiThread::registerWork(int option, Work work) {
  if (option < OPTION_DESCRIBE || option > MAX_OPTION) return;
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.workMutex);
  p.work[option] = std::move(work);
}

bool MultiThread::isRunning() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.beginMutex);
  return p.running;
}

void MultiThread::create(int count) {
  Pool& p = pool();
  if (count <= 0) return;
  {
    std::lock_guard<std::mutex> lock(p.beginMutex);
    if (p.running) return;
    p.running = true;
    p.threadCount = count;
    p.readyThreadCount = 0;
  }
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.doneThreadCount = 0;
  }
  p.threadList.reserve(static_cast<size_t>(count));
  try {
    for (int i = 0; i < count; ++i) p.threadList.emplace_back(&MultiThread::threadMain, nullptr);
  } catch (...) {
    join();
    throw;
  }
}

// Every worker gets the same `data` pointer, so the work itself must divide the items; `data` need
// only live until this returns. An option without registered work still runs a pass, an empty one.
void MultiThread::process(int option, void* data) {
  Pool& p = pool();
  Work work;
  if (option >= OPTION_DESCRIBE && option <= MAX_OPTION) {
    std::lock_guard<std::mutex> lock(p.workMutex);
    work = p.work[option];
  }
  {
    std::lock_guard<std::mutex> lock(p.endMutex);
    // Must precede the new generation: cleared later, it could erase a fast worker's signal and
    // leave the wait below hanging.
    p.passDone = false;
  }
  {
    std::unique_lock<std::mutex> lock(p.beginMutex);
    if (!p.running) return;
    // A worker may have counted itself done without being back at the barrier. Advancing now would
    // make it record the new generation as already seen and sleep through the pass.
    p.readyCond.wait(lock, [&] { return p.readyThreadCount >= p.threadCount; });
    p.option = option;
    p.current = std::move(work);
    p.data = data;
    p.readyThreadCount = 0;
    ++p.generation;
  }
  p.beginCond.notify_all();
  {
    std::unique_lock<std::mutex> lock(p.endMutex);
    p.endCond.wait(lock, [&] { return p.passDone; });
  }
  std::lock_guard<std::mutex> lock(p.beginMutex);
  p.option = OPTION_NONE;
  p.current = nullptr;
  p.data = nullptr;
}

void MultiThread::join() {
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.beginMutex);
    if (!p.running) return;
    p.running = false;
    // Parked workers test only the generation, so clearing `running` alone would not release them.
    ++p.generation;
  }
  p.beginCond.notify_all();
  for (std::thread& t : p.threadList) t.join();
  p.threadList.clear();
  std::lock_guard<std::mutex> lock(p.beginMutex);
  p.threadCount = 0;
  p.readyThreadCount = 0;
}

void* MultiThread::threadMain(void*) {
  Pool& p = pool();
  for (;;) {
    Work work;
    void* data = nullptr;
    int threadCount = 0;
    {
      std::unique_lock<std::mutex> lock(p.beginMutex);
      if (!p.running) break;
      const uint64_t seen = p.generation;
      ++p.readyThreadCount;
      if (p.readyThreadCount >= p.threadCount) p.readyCond.notify_one();
      p.beginCond.wait(lock, [&] { return p.generation != seen; });
      if (!p.running) break;
      work = p.current;
      data = p.data;
      threadCount = p.threadCount;
    }
    if (work) work(data);
    int done = 0;
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      done = ++p.doneThreadCount;
      // The last worker resets the count for the next pass; with 4 workers, `done` is 1, 2, 3, 4
      // and only the 4 signals, from its local copy.
      if (done >= threadCount) p.doneThreadCount = 0;
    }
    if (done >= threadCount) {
      {
        std::lock_guard<std::mutex> lock(p.endMutex);
        p.passDone = true;
      }
      p.endCond.notify_one();
    }
  }
  return nullptr;
}

}  // namespace orvexAR
