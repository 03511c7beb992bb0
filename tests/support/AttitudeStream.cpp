/*
 * Builds a timed list of simulated attitude samples from a camera path and answers lookups by
 * timestamp. The constructor composes each rotation from pose, heading, tilt and noise, and passes
 * it through encode into the list. sampleAt then searches that list, relying on its ascending
 * stamps.
 */
#include "tests/support/AttitudeStream.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <random>

namespace orvexAR::test {

namespace {

/// The normalisation's axis matrices: A for a portrait device, and B.
Eigen::Matrix3d portraitAxes() {
  Eigen::Matrix3d A;
  A << 0, -1, 0, -1, 0, 0, 0, 0, -1;
  return A;
}

Eigen::Matrix3d sensorAxes() {
  Eigen::Matrix3d B;
  B << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  return B;
}

}  // namespace

MotionSample AttitudeStream::noSample() {
  MotionSample s{};
  s[0] = 100.0f;
  return s;
}

Eigen::Matrix3d AttitudeStream::worldFromGravity(double heading) {
  // A half turn about x: determinant +1, so the result stays a proper rotation.
  const Eigen::Matrix3d atZero = Eigen::Vector3d(1, -1, -1).asDiagonal();
  return Eigen::AngleAxisd(heading, Eigen::Vector3d::UnitZ()).toRotationMatrix() * atZero;
}

MotionSample AttitudeStream::encode(const Eigen::Matrix3d& camFromGravity) {
  const Eigen::Matrix3d D = portraitAxes() * camFromGravity * sensorAxes();
  MotionSample s{};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) s[static_cast<size_t>(c * 3 + r)] = static_cast<float>(D(r, c));
  }
  return s;
}

AttitudeStream::AttitudeStream(const CameraPath& path, const AttitudeOptions& options) {
  std::mt19937 rng(options.seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Eigen::Matrix3d tilt = Eigen::AngleAxisd(options.tiltBias, Eigen::Vector3d::UnitX()).toRotationMatrix();
  // Counts both ends: 0.29 s gives 30 samples. 0.29 * 100 evaluates to just under 29, and without
  // the 1e-9 floor would lose the last one.
  const auto count = static_cast<int>(std::floor(path.duration() * RATE_HZ + 1e-9)) + 1;
  m_samples.reserve(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    const double seconds = k / static_cast<double>(RATE_HZ);
    // Both draws happen for every sample, so options change nothing else.
    const Eigen::Vector3d n(gauss(rng), gauss(rng), gauss(rng));
    const bool dropped = unit(rng) < options.dropoutRate;
    if (dropped) continue;
    // With positive latency the first samples ask for times below 0.
    const ScenePose pose = path.pose(seconds - options.latency);
    Eigen::Matrix3d S = pose.R * worldFromGravity(options.yaw + options.headingDrift * seconds) * tilt;
    const Eigen::Vector3d w = options.noiseSigma * n;
    if (w.norm() > 0) S = S * Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix();
    // Stamping from k leaves gaps at dropouts and keeps stamps ascending.
    m_samples.push_back({static_cast<uint64_t>(k) * PERIOD_US, encode(S)});
  }
}

MotionSample AttitudeStream::sampleAt(uint64_t timestampUs) const {
  // Finds the first later stamp; with stamps 0, 10000 and 20000, a query of 10000 returns the
  // second sample.
  const auto after = std::upper_bound(m_samples.begin(), m_samples.end(), timestampUs,
                                      [](uint64_t t, const AttitudeSample& s) { return t < s.timestampUs; });
  if (after == m_samples.begin()) return noSample();
  return std::prev(after)->values;
}

}  // namespace orvexAR::test
