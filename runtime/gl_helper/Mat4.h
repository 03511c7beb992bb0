#pragma once
// 4 x 4 float matrix and 4-vector of the renderer-facing code: poses handed
// to the application, projection and background-plane matrices.
//
// Storage is column-major: the element at row r, column c is entry 4c + r,
// so a translation sits in entries 12 to 14. Plain values, no locking.

namespace gl_helper {

/// Four floats (x, y, z, w).
struct Vec4 {
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};

  Vec4() = default;
  Vec4(float x, float y, float z, float w) : v{x, y, z, w} {}

  float& operator[](int i) { return v[i]; }
  float operator[](int i) const { return v[i]; }
};

class Mat4 {
 public:
  /// The identity.
  Mat4();
  /// A copy of 16 floats in column-major order.
  explicit Mat4(const float* columnMajor);
  /// The all-zero matrix.
  static Mat4 zero();

  /// Entry i (0 to 15) in column-major order.
  float& operator[](int i) { return m_[i]; }
  float operator[](int i) const { return m_[i]; }
  /// Element at row r, column c.
  float& at(int r, int c) { return m_[4 * c + r]; }
  float at(int r, int c) const { return m_[4 * c + r]; }
  /// The 16 entries, column-major.
  const float* data() const { return m_; }
  float* data() { return m_; }

  /// Ordinary matrix product, this matrix on the left.
  Mat4 operator*(const Mat4& rhs) const;
  /// This matrix times the column vector `v`.
  Vec4 operator*(const Vec4& v) const;

  /// Multiplies on the right by a translation: column 3 becomes
  /// column 3 + x * column 0 + y * column 1 + z * column 2.
  Mat4& PostTranslate(float x, float y, float z);
  /// Multiplies on the right by a scale: columns 0, 1 and 2 are multiplied
  /// by x, y and z.
  Mat4& PostScale(float x, float y, float z);

  /// Entry-wise equality.
  bool operator==(const Mat4& rhs) const;
  bool operator!=(const Mat4& rhs) const { return !(*this == rhs); }

 private:
  float m_[16];
};

}  // namespace gl_helper
