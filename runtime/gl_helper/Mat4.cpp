/*
 * Implements the column-major matrix arithmetic: products build a new value through at(row,
 * column), while PostTranslate and PostScale change the matrix in place and return it for
 * chaining.
 */
#include "runtime/gl_helper/Mat4.h"

namespace gl_helper {

Mat4::Mat4() {
  // The diagonal lies at entries 0, 5, 10 and 15, because 4c + r is 5r when c equals r.
  for (int i = 0; i < 16; ++i) m_[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

Mat4::Mat4(const float* columnMajor) {
  for (int i = 0; i < 16; ++i) m_[i] = columnMajor[i];
}

Mat4 Mat4::zero() {
  Mat4 z;
  for (float& e : z.m_) e = 0.0f;
  return z;
}

Mat4 Mat4::operator*(const Mat4& rhs) const {
  Mat4 out;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += at(r, k) * rhs.at(k, c);
      out.at(r, c) = sum;
    }
  }
  return out;
}

Vec4 Mat4::operator*(const Vec4& v) const {
  Vec4 out;
  for (int r = 0; r < 4; ++r) {
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) sum += at(r, k) * v[k];
    out[r] = sum;
  }
  return out;
}

Mat4& Mat4::PostTranslate(float x, float y, float z) {
  // Columns 0 to 2 are only read, so column 3 can be updated without a temporary.
  for (int r = 0; r < 4; ++r) at(r, 3) += x * at(r, 0) + y * at(r, 1) + z * at(r, 2);
  return *this;
}

Mat4& Mat4::PostScale(float x, float y, float z) {
  for (int r = 0; r < 4; ++r) {
    at(r, 0) *= x;
    at(r, 1) *= y;
    at(r, 2) *= z;
  }
  return *this;
}

bool Mat4::operator==(const Mat4& rhs) const {
  for (int i = 0; i < 16; ++i)
    if (m_[i] != rhs.m_[i]) return false;
  return true;
}

}  // namespace gl_helper
