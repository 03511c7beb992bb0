/*
 * Implements V4l2Io with the kernel's calls and turns the errno of failed opens, ioctls and waits
 * into negative return values, so that callers need not read errno. The one shared instance keeps
 * no state; closing descriptors and unmapping buffers is up to its callers.
 */
#include "platform/ios/capture/V4l2Io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvexAR::capture {

namespace {

class SystemV4l2Io final : public V4l2Io {
 public:
  int openDevice(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  void closeDevice(int fd) override {
    if (fd >= 0) ::close(fd);
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    int rc;
    do {
      rc = ::ioctl(fd, request, argument);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -errno : rc;
  }
  void* mapBuffer(int fd, size_t length, int64_t offset) override {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                     static_cast<off_t>(offset));
    return p == MAP_FAILED ? nullptr : p;
  }
  void unmapBuffer(void* address, size_t length) override {
    if (address != nullptr) ::munmap(address, length);
  }
  int waitReadable(int fd, int timeoutMs) override {
    pollfd entry{fd, POLLIN, 0};
    const int rc = ::poll(&entry, 1, timeoutMs);
    // An interrupted wait counts as a timeout, which sends the capture loop back to its stop
    // check.
    if (rc < 0) return errno == EINTR ? 0 : -errno;
    // poll returns a positive count for error conditions too, so these flags are checked before
    // reporting readiness.
    if (rc > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -EIO;
    return rc;
  }
  std::vector<std::string> deviceNodes() override {
    std::vector<std::pair<long, std::string>> found;
    DIR* dir = ::opendir("/dev");
    if (dir == nullptr) return {};
    while (dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strncmp(name, "video", 5) != 0) continue;
      char* end = nullptr;
      const long number = std::strtol(name + 5, &end, 10);
      // The name must be video plus a whole number: video0 passes, video and video0x do not.
      if (end == name + 5 || *end != '\0') continue;
      found.emplace_back(number, std::string("/dev/") + name);
    }
    ::closedir(dir);
    // Sorting by the number puts video2 before video10, which comparing the names would not.
    std::sort(found.begin(), found.end());
    std::vector<std::string> nodes;
    for (auto& f : found) nodes.push_back(f.second);
    return nodes;
  }
};

}  // namespace

V4l2Io& V4l2Io::system() {
  static SystemV4l2Io io;
  return io;
}

}  // namespace orvexAR::capture
