/*
 * Connects a stream of attitude updates to the sensor device and keeps the latest one for polling.
 * start() replaces the manager, whose thread calls handleUpdate() for each update; that stores the
 * sample and passes it on under one lock. A source or clock set meanwhile takes effect at the next
 * start().
 */
#include "platform/ios/iOSSensorController.h"

#include <algorithm>

#include <orvexAR/SensorDevice.h>

namespace orvexAR {

iOSSensorController* iOSSensorController::getInstance() {
  static std::once_flag once;
  static iOSSensorController* instance = nullptr;
  std::call_once(once, [] { instance = new iOSSensorController(); });
  return instance;
}

iOSSensorController::iOSSensorController() : m_clock(std::make_shared<SteadyMotionClock>()) {}

// The update handler captures this, so its thread has to end before the members go.
iOSSensorController::~iOSSensorController() { stop(); }

bool iOSSensorController::start() {
  std::lock_guard<std::mutex> control(m_controlLock);
  // The previous manager's updates end, their thread joined, before the
  // storage is reset and a new stream starts: only one stream writes.
  if (m_manager) m_manager->stopDeviceMotionUpdates();
  {
    std::lock_guard<std::mutex> lock(m_sampleLock);
    std::fill(m_sample, m_sample + SAMPLE_SIZE, 0.0f);
  }
  m_manager = std::make_unique<MotionManager>(m_source, m_clock);
  const bool available = m_manager->isDeviceMotionAvailable();
  // Has to precede the start, which reads the interval once and hands it to the thread.
  if (available) m_manager->setDeviceMotionUpdateInterval(MotionManager::DEFAULT_INTERVAL);
  m_manager->startDeviceMotionUpdates([this](const DeviceMotion& motion) { handleUpdate(motion); });
  return available;
}

void iOSSensorController::stop() {
  std::lock_guard<std::mutex> control(m_controlLock);
  if (m_manager) m_manager->stopDeviceMotionUpdates();
}

void iOSSensorController::getDeviceMotion(float* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(m_sampleLock);
  std::copy(m_sample, m_sample + SAMPLE_SIZE, out);
}

void iOSSensorController::setMotionSource(std::shared_ptr<const MotionSource> source) {
  std::lock_guard<std::mutex> control(m_controlLock);
  m_source = std::move(source);
}

void iOSSensorController::setClock(std::shared_ptr<MotionClock> clock) {
  std::lock_guard<std::mutex> control(m_controlLock);
  // Keeps m_clock from ever being null, which MotionManager relies on when it calls the clock
  // unchecked.
  m_clock = clock ? std::move(clock) : std::make_shared<SteadyMotionClock>();
}

uint64_t iOSSensorController::getUpdateCount() {
  std::lock_guard<std::mutex> control(m_controlLock);
  return m_manager ? m_manager->getUpdateCount() : 0;
}

// Must not take m_controlLock: start() and stop() hold it while they join the thread that runs
// this.
void iOSSensorController::handleUpdate(const DeviceMotion& motion) {
  std::lock_guard<std::mutex> lock(m_sampleLock);
  // Column by column: m11, m21, m31, m12, ...
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      m_sample[3 * c + r] = motion.hasAttitude ? static_cast<float>(motion.attitude[r][c]) : 0.0f;
  // Still under m_sampleLock, which is not recursive, so nothing called from here may call
  // getDeviceMotion().
  if (SensorDevice* device = SensorDevice::getInstance()) device->setNewSensorData(m_sample);
}

}  // namespace orvexAR
