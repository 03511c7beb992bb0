#include "runtime/ReservedFrame.h"

namespace {

/// Created at load, so the holder exists before any user runs.
[[maybe_unused]] const ReservedFrame& g_loadTimeHolder = ReservedFrame::getInstance();

}  // namespace

ReservedFrame& ReservedFrame::getInstance() {
  // Never deleted: objects destroyed at process exit may still use it.
  static ReservedFrame* const instance = new ReservedFrame();
  return *instance;
}

void ReservedFrame::setNewFrame(const std::shared_ptr<const CameraFrame>& frame) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_frame = frame;
}

std::shared_ptr<const CameraFrame> ReservedFrame::getFrame() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_frame.lock();
}
