/*
 * Merges the probed cameras and the added video files into one device list, and derives camera
 * access from how the nodes opened. devices() and authorizationStatus() both trigger the single
 * probe under m_lock, so either may come first.
 */
#include "platform/ios/capture/HostCaptureSystem.h"

#include <algorithm>
#include <cerrno>

#include "platform/ios/capture/V4l2CaptureDevice.h"

namespace orvexAR::capture {

HostCaptureSystem& HostCaptureSystem::instance() {
  static HostCaptureSystem* const system = new HostCaptureSystem(V4l2Io::system());
  return *system;
}

HostCaptureSystem::HostCaptureSystem(V4l2Io& io) : m_io(io) {}

void HostCaptureSystem::probeLocked() {
  if (m_probed) return;
  // Set before the loop, so an empty result is kept too and cameras connected later are not picked
  // up.
  m_probed = true;
  for (const std::string& node : m_io.deviceNodes()) {
    int openError = 0;
    std::shared_ptr<V4l2CaptureDevice> camera = V4l2CaptureDevice::probe(node, m_io, &openError);
    // Other open errors count neither as refused nor as opened, so they cannot cause a denial by
    // themselves.
    if (openError == -EACCES || openError == -EPERM) {
      ++m_refusedNodes;
    } else if (openError == 0) {
      ++m_openedNodes;
    }
    if (camera) m_cameras.push_back(camera);
  }
}

std::shared_ptr<FileCaptureDevice> HostCaptureSystem::addVideoFile(const std::string& path,
                                                                   bool paced,
                                                                   MonotonicClock* clock,
                                                                   std::string* error) {
  // Opened before m_lock is taken, so reading the file does not hold up other callers.
  std::shared_ptr<FileCaptureDevice> device = FileCaptureDevice::open(path, paced, clock, error);
  if (!device) return nullptr;
  std::lock_guard<std::mutex> hold(m_lock);
  m_files.push_back(device);
  return device;
}

void HostCaptureSystem::removeVideoFile(const std::shared_ptr<FileCaptureDevice>& device) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_files.erase(std::remove(m_files.begin(), m_files.end(), device), m_files.end());
}

std::vector<std::shared_ptr<CaptureDevice>> HostCaptureSystem::devices() {
  std::lock_guard<std::mutex> hold(m_lock);
  probeLocked();
  std::vector<std::shared_ptr<CaptureDevice>> all = m_cameras;
  all.insert(all.end(), m_files.begin(), m_files.end());
  return all;
}

AuthorizationStatus HostCaptureSystem::authorizationStatus() {
  std::lock_guard<std::mutex> hold(m_lock);
  probeLocked();
  // Two refused nodes and one opened give Authorized; two refused and none opened give Denied.
  return m_refusedNodes > 0 && m_openedNodes == 0 ? AuthorizationStatus::Denied
                                                  : AuthorizationStatus::Authorized;
}

void HostCaptureSystem::requestAccess(std::function<void(bool granted)> answered) {
  const bool granted = authorizationStatus() == AuthorizationStatus::Authorized;
  // Runs on the caller's thread after m_lock is released, so the callback may call this system
  // again.
  if (answered) answered(granted);
}

}  // namespace orvexAR::capture
