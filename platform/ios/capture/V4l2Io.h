#pragma once
// The system calls a V4L2 camera needs, behind one small interface so that
// tests can answer them from recorded replies.
//
// Every call returns 0 (or a descriptor) on success and the negated errno on
// failure. Threading: the system implementation is stateless; a recorded one
// states its own rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvexAR::capture {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  /// Opens a device node for reading and writing, non-blocking.
  virtual int openDevice(const std::string& path) = 0;
  virtual void closeDevice(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  /// Maps `length` bytes of a streaming buffer; null on failure.
  virtual void* mapBuffer(int fd, size_t length, int64_t offset) = 0;
  virtual void unmapBuffer(void* address, size_t length) = 0;
  /// Waits until a buffer can be dequeued: > 0 ready, 0 timeout, < 0 error.
  virtual int waitReadable(int fd, int timeoutMs) = 0;
  /// The device nodes to probe (/dev/video*), in name order.
  virtual std::vector<std::string> deviceNodes() = 0;

  /// The kernel's calls.
  static V4l2Io& system();
};

}  // namespace orvexAR::capture
