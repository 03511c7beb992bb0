#pragma once
// A process-wide pool of identical worker threads. Each pass (`process`)
// runs one registered work function on every worker over the same data
// block and returns when all workers have finished it.
//
// The work functions belong to the code that owns the data: the matchers'
// and the indexer's match entries and the descriptor extractor's describe
// entry register themselves with `registerWork` under the option numbers
// below. An option without a registered function runs nothing.
//
// Threading contract: `create`, `process` and `join` are called by one
// controlling thread at a time, never concurrently. `registerWork` may be
// called from any thread; a pass uses the function registered when it began.
// All shared pool state is guarded by the mutexes named beside it in the
// .cpp; the start barrier counts generations, so neither a pass nor `join`
// can lose a wake-up, and the end signal is a flag under its own mutex.

#include <functional>

namespace orvexAR {

class MultiThread {
 public:
  /// A work function: receives the pass's data block.
  using Work = std::function<void(void*)>;

  /// Work option numbers of `process`.
  static constexpr int OPTION_NONE = 0;
  static constexpr int OPTION_DESCRIBE = 2;       ///< descriptor extraction
  static constexpr int OPTION_MATCHER_MATCH = 3;  ///< matcher entry
  static constexpr int OPTION_INDEXER_MATCH = 4;  ///< indexer entry

  /// Registers (or, with an empty function, removes) the work of `option`
  /// (2, 3 or 4). Other option numbers are ignored.
  static void registerWork(int option, Work work);

  /// Starts `count` workers. Does nothing while a pool is running or when
  /// `count` is not positive. Thread creation failure throws
  /// std::system_error (the workers already started are joined first).
  static void create(int count);

  /// Runs the work of `option` on every worker with `data` and returns when
  /// all have finished. Without a running pool returns at once.
  static void process(int option, void* data);

  /// Ends the pool: wakes every worker, joins them in order. Does nothing
  /// without a running pool.
  static void join();

  /// True between `create` and `join`.
  static bool isRunning();

  /// Worker body (argument unused); returns null.
  static void* threadMain(void*);

  MultiThread() = default;
  ~MultiThread() = default;
};

}  // namespace orvexAR
