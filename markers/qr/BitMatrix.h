#pragma once
// BitMatrix: a binarised image, one byte per pixel, 1 for dark and 0 for
// light. Binarisation, the finder search and grid sampling read it; a
// sampled module grid is one too (dark module = set).
//
// Threading: a plain value; one thread writes it, any may read it after.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvexAR {

class BitMatrix {
 public:
  BitMatrix() = default;
  /// A width x height matrix, every pixel light. Negative sizes give 0 x 0.
  BitMatrix(int width, int height)
      : m_width(width > 0 && height > 0 ? width : 0),
        m_height(width > 0 && height > 0 ? height : 0),
        m_bits(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0) {}

  int width() const { return m_width; }
  int height() const { return m_height; }
  bool empty() const { return m_bits.empty(); }
  /// True when (x, y) lies inside.
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
  /// Pixel (x, y), which must lie inside: true for dark.
  bool get(int x, int y) const { return m_bits[index(x, y)] != 0; }
  void set(int x, int y, bool dark) { m_bits[index(x, y)] = dark ? 1 : 0; }
  /// Row y, m_width bytes (1 dark, 0 light).
  const uint8_t* row(int y) const { return m_bits.data() + index(0, y); }
  uint8_t* row(int y) { return m_bits.data() + index(0, y); }

  bool operator==(const BitMatrix& other) const {
    return m_width == other.m_width && m_height == other.m_height && m_bits == other.m_bits;
  }

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x);
  }

  int m_width = 0;
  int m_height = 0;
  std::vector<uint8_t> m_bits;  ///< row after row, 1 dark
};

}  // namespace orvexAR
