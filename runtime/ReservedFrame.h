#pragma once
// Process-wide holder of one camera frame, kept without owning it.
//
// The holder keeps a weak reference: it never frees the frame nor keeps it
// alive, and getFrame() answers null once every owner has let it go, so the
// reference never dangles.
//
// Threading: any thread may set and get; m_lock guards m_frame.
// Lifetime: the instance exists from load and is never destroyed.

#include <memory>
#include <mutex>

#include "runtime/CameraFrame.h"

class ReservedFrame {
 public:
  /// The process-wide holder.
  static ReservedFrame& getInstance();

  /// An empty holder. The engine uses only getInstance().
  ReservedFrame() = default;
  virtual ~ReservedFrame() = default;

  ReservedFrame(const ReservedFrame&) = delete;
  ReservedFrame& operator=(const ReservedFrame&) = delete;

  /// Remembers `frame` (null forgets the previous one) without owning it.
  void setNewFrame(const std::shared_ptr<const CameraFrame>& frame);

  /// The remembered frame while someone still owns it, else null.
  std::shared_ptr<const CameraFrame> getFrame();

 private:
  /// Guards m_frame.
  std::mutex m_lock;
  /// The remembered frame, not owned.
  std::weak_ptr<const CameraFrame> m_frame;
};

namespace orvexAR {
using ::ReservedFrame;
}  // namespace orvexAR
