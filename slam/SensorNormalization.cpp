#include "slam/SensorNormalization.h"

#include <Eigen/LU>

#include "foundation/frame/Frame.h"

namespace orvexAR {
namespace {

/// Determinant a sample's matrix must exceed to count as a rotation.
constexpr float MIN_SAMPLE_DETERMINANT = 0.5f;

}  // namespace

bool normalizeMotionSample(Eigen::Matrix3f& out, const float* sample, bool portrait) {
  if (sample == nullptr || sample[0] == Frame::NO_SENSOR_DATA) return false;
  Eigen::Matrix3f M;
  M << sample[0], sample[1], sample[2], sample[3], sample[4], sample[5], sample[6], sample[7],
      sample[8];
  Eigen::Matrix3f A;
  if (portrait) {
    A << 0, -1, 0, -1, 0, 0, 0, 0, -1;
  } else {
    A << 1, 0, 0, 0, -1, 0, 0, 0, -1;
  }
  Eigen::Matrix3f B;
  B << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  // Values that are no rotation (not finite, degenerate or mirrored) count
  // as no sample: they would turn every pose into NaN.
  if (!M.allFinite() || !(M.determinant() > MIN_SAMPLE_DETERMINANT)) return false;
  out = A * M.transpose() * B;
  return true;
}

}  // namespace orvexAR
