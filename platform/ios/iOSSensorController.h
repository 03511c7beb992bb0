#pragma once
// The motion-sensor controller: receives device-motion updates 100 times a
// second and hands each attitude, as nine floats, to the sensor device, which
// stores it in the camera-frame cache for the frames that follow.
//
// A sample holds the attitude matrix column by column (m11, m21, m31, m12,
// ...): read row by row it is the transpose of the attitude. An update
// without attitude gives nine zeros.
//
// This host has no motion service: the updates come from a MotionSource set
// by a host call (an attitude file or a steady-turn generator) and are paced
// by a MotionClock (the steady clock unless a test injects one). Device
// motion is available when a source is set.
//
// Threading: every method may be called from any thread. m_controlLock
// serialises start, stop and the host settings; m_sampleLock (the
// controller's lock) serialises writing the sample, handing it to the
// camera-frame cache (which takes its motion-sample lock inside) and
// getDeviceMotion. Updates take only m_sampleLock, and a manager is stopped,
// its thread joined, without m_sampleLock held, so the two never wait on
// each other.

#include <memory>
#include <mutex>

#include "platform/ios/motion/MotionClock.h"
#include "platform/ios/motion/MotionManager.h"
#include "platform/ios/motion/MotionSource.h"

namespace orvexAR {

class iOSSensorController {
 public:
  /// Floats in one sample.
  static constexpr int SAMPLE_SIZE = 9;

  /// The single controller of the process, made on the first call (safe
  /// from several threads at once) and never released.
  static iOSSensorController* getInstance();

  /// A controller of its own (tests); it still hands its samples to the
  /// process's sensor device.
  iOSSensorController();
  /// Stops the updates.
  ~iOSSensorController();

  iOSSensorController(const iOSSensorController&) = delete;
  iOSSensorController& operator=(const iOSSensorController&) = delete;

  /// Stops the previous updates and waits for them, zero-fills the sample,
  /// makes a new manager for the current source and starts its updates at
  /// 0.01 s. True when device motion is available (a source is set); without
  /// one the updates are started but none arrive.
  bool start();

  /// Stops the updates and waits for the one in progress; the last sample
  /// stays in the camera-frame cache. The manager stays until the next start.
  void stop();

  /// Copies the stored sample (SAMPLE_SIZE floats; zeros before the first
  /// update) into `out`.
  void getDeviceMotion(float* out);

  /// Host call: where the next start's updates come from; null for none.
  void setMotionSource(std::shared_ptr<const MotionSource> source);

  /// Host call: the clock that paces the next start's updates; null restores
  /// the steady clock.
  void setClock(std::shared_ptr<MotionClock> clock);

  /// Updates handled by the current manager (0 without one).
  uint64_t getUpdateCount();

 private:
  /// The update handler: stores the attitude and hands it on.
  void handleUpdate(const DeviceMotion& motion);

  /// Guards m_manager, m_source and m_clock; serialises start and stop.
  std::mutex m_controlLock;
  /// The current manager (null before the first start).
  std::unique_ptr<MotionManager> m_manager;
  /// Source and clock for the next start.
  std::shared_ptr<const MotionSource> m_source;
  std::shared_ptr<MotionClock> m_clock;

  /// The controller's lock: guards m_sample. Taken before the camera-frame
  /// cache's motion-sample lock.
  std::mutex m_sampleLock;
  /// Storage for one sample, allocated once for the controller's life and
  /// zero-filled at every start.
  float m_sample[SAMPLE_SIZE] = {};
};

}  // namespace orvexAR
