#pragma once
// A plain, non-recursive mutual-exclusion lock.
//
// Thread-safe by construction. There is no ordering between different
// instances: every user documents the order in which it takes its locks.
// The same thread must never lock one instance twice.

#include <mutex>

namespace orvexAR {

class CriticalSection {
 public:
  CriticalSection() = default;
  ~CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  /// Blocks until this thread holds the lock.
  void lock() { m_mutex.lock(); }
  /// Releases the lock held by this thread.
  void unlock() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;  ///< The lock itself.
};

/// Holds a CriticalSection for the lifetime of the guard.
using CriticalSectionGuard = std::lock_guard<CriticalSection>;

}  // namespace orvexAR
