#include "platform/facade/MatrixUtil.h"

#include <cmath>

namespace orvexAR::MatrixUtil {
namespace {

OvxFloat4 column(float a, float b, float c, float d) {
  OvxFloat4 v = {a, b, c, d};
  return v;
}

OvxFloat4x4 identity() {
  OvxFloat4x4 m;
  m.columns[0] = column(1, 0, 0, 0);
  m.columns[1] = column(0, 1, 0, 0);
  m.columns[2] = column(0, 0, 1, 0);
  m.columns[3] = column(0, 0, 0, 1);
  return m;
}

}  // namespace

OvxFloat4x4 makeMatrix(const float* floats) {
  OvxFloat4x4 m;
  for (int c = 0; c < 4; ++c) {
    m.columns[c] = column(floats[4 * c], floats[4 * c + 1], floats[4 * c + 2], floats[4 * c + 3]);
  }
  return m;
}

std::array<float, 16> floatArray(const OvxFloat4x4& m) {
  std::array<float, 16> out{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) out[static_cast<size_t>(4 * c + r)] = m.columns[c][r];
  }
  return out;
}

OvxFloat4x4 translation(float x, float y, float z) {
  OvxFloat4x4 m = identity();
  m.columns[3] = column(x, y, z, 1);
  return m;
}

OvxFloat4x4 scale(float x, float y, float z) {
  OvxFloat4x4 m = identity();
  m.columns[0][0] = x;
  m.columns[1][1] = y;
  m.columns[2][2] = z;
  return m;
}

OvxFloat4x4 rotationAroundX(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  OvxFloat4x4 m = identity();
  m.columns[1] = column(0, c, s, 0);
  m.columns[2] = column(0, -s, c, 0);
  return m;
}

OvxFloat4x4 rotationAroundY(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  OvxFloat4x4 m = identity();
  m.columns[0] = column(c, 0, -s, 0);
  m.columns[2] = column(s, 0, c, 0);
  return m;
}

OvxFloat4x4 rotationAroundZ(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  OvxFloat4x4 m = identity();
  m.columns[0] = column(c, s, 0, 0);
  m.columns[1] = column(-s, c, 0, 0);
  return m;
}

OvxFloat4x4 rotation(float x, float y, float z) {
  return multiply(multiply(rotationAroundX(x), rotationAroundY(y)), rotationAroundZ(z));
}

OvxFloat4x4 multiply(const OvxFloat4x4& a, const OvxFloat4x4& b) {
  // Element (r, c) of a x b, summed over k in order (the same on every target).
  OvxFloat4x4 out;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.columns[k][r] * b.columns[c][k];
      out.columns[c][r] = sum;
    }
  }
  return out;
}

OvxFloat4x4 translate(float x, float y, float z, const OvxFloat4x4& m) {
  return multiply(m, translation(x, y, z));
}

OvxFloat4x4 rotate(float x, float y, float z, const OvxFloat4x4& m) {
  return multiply(m, rotation(x, y, z));
}

}  // namespace orvexAR::MatrixUtil
