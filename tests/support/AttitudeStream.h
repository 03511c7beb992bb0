#pragma once
// Ground-truth device attitude along a camera path: motion samples at 100 Hz
// as the platform's motion service delivers them (9 floats, the attitude
// matrix stored column by column; 100.0 first means no sample).
//
// A sample encodes the attitude so that the engine's normalisation of a
// motion sample for a portrait device gives S, the rotation from a gravity
// frame into the camera (X_cam = S X_gravity). The gravity frame has z down
// along gravity and the room's heading: at heading 0 its x is world +x and
// its y world -y; the `yaw` option turns it about the vertical. With the
// normalisation's axis matrices A (portrait) and B,
//   S = A D B  and so  D = A S B  (both are symmetric involutions),
// D the attitude matrix the sample stores.
//
// Sample k is stamped k x 10 ms. It shows the path's pose at its stamp minus
// the latency, the heading turned by the drift accumulated up to its stamp,
// the gravity frame tilted by the bias, then white noise; dropped samples
// never arrive. Deterministic for a seed.
//
// Threading: immutable after construction.

#include "tests/support/CameraPath.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace orvexAR::test {

struct AttitudeOptions {
  double yaw = 0.0;           ///< heading of the gravity frame about the vertical (rad)
  double noiseSigma = 0.0;    ///< white noise: per-axis sigma of a rotation vector on each sample (rad)
  double tiltBias = 0.0;      ///< fixed tilt of the gravity frame about its x axis (rad)
  double headingDrift = 0.0;  ///< heading change per second (rad/s)
  double latency = 0.0;       ///< a sample stamped t shows the attitude at t - latency (s)
  double dropoutRate = 0.0;   ///< share of samples that never arrive, in [0, 1]
  uint32_t seed = 1;          ///< seed of noise and dropouts
};

using MotionSample = std::array<float, 9>;

struct AttitudeSample {
  uint64_t timestampUs = 0;
  MotionSample values{};
};

class AttitudeStream {
 public:
  static constexpr int RATE_HZ = 100;
  static constexpr uint64_t PERIOD_US = 10000;

  /// Samples over the whole path.
  explicit AttitudeStream(const CameraPath& path, const AttitudeOptions& options = {});

  /// The samples that arrive, oldest first.
  const std::vector<AttitudeSample>& samples() const { return m_samples; }

  /// What a frame at `timestampUs` carries: the newest sample stamped at or
  /// before it, noSample() when none has arrived.
  MotionSample sampleAt(uint64_t timestampUs) const;

  /// The values meaning "no sample yet": 100.0, then zeros.
  static MotionSample noSample();
  /// World-to-gravity-frame rotation at `heading` (rad): X_world = W X_gravity.
  static Eigen::Matrix3d worldFromGravity(double heading);
  /// The sample whose portrait normalisation is `camFromGravity`.
  static MotionSample encode(const Eigen::Matrix3d& camFromGravity);

 private:
  std::vector<AttitudeSample> m_samples;
};

}  // namespace orvexAR::test
