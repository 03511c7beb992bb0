#pragma once
// The one tracking mode a wrapper holds, replaced by init on the tracking
// thread while application threads call into it. Every call takes its own
// shared reference first and works on that, so a mode being replaced stays
// alive until the last call that holds it returns.
//
// Threading: get, set and reset may be called from any thread; m_lock
// guards only the pointer, never a call into the mode.

#include <memory>
#include <mutex>
#include <utility>

namespace orvexAR {

template <class Mode>
class ModeSlot {
 public:
  /// A shared reference to the current mode, or null.
  std::shared_ptr<Mode> get() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mode;
  }
  /// Installs `mode` (null: none). The previous mode is released outside
  /// the lock, when its last holder lets go.
  void set(std::shared_ptr<Mode> mode) {
    std::shared_ptr<Mode> previous;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      previous = std::exchange(m_mode, std::move(mode));
    }
  }
  void reset() { set(nullptr); }

 private:
  mutable std::mutex m_lock;     ///< guards m_mode
  std::shared_ptr<Mode> m_mode;  ///< the current mode, or null
};

}  // namespace orvexAR
