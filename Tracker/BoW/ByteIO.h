#pragma once
// Little-endian fields of the toolkit's files (vocabulary file, database
// block) and the all-or-nothing file write both use.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace reloctoolkit {

inline int32_t readLE32(const unsigned char* p) {
  const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  int32_t out;
  std::memcpy(&out, &v, 4);
  return out;
}

inline void appendLE32(std::string& out, int32_t value) {
  uint32_t v;
  std::memcpy(&v, &value, 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void appendLE64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

/// Stores value little-endian in the four bytes at p.
inline void writeLE32(unsigned char* p, int32_t value) {
  uint32_t v;
  std::memcpy(&v, &value, 4);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

/// Stores v little-endian in the eight bytes at p.
inline void writeLE64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

inline uint64_t readLE64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

/// Sequential little-endian reads from a FILE* that know the bytes left
/// after the starting position, so that counts can be checked before
/// anything is allocated. A stream that cannot be measured (no seeking)
/// counts as unbounded: measured() tells.
class BoundedReader {
 public:
  explicit BoundedReader(std::FILE* f) : m_file(f) {
    const long here = std::ftell(f);
    if (here >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
      const long end = std::ftell(f);
      if (std::fseek(f, here, SEEK_SET) == 0 && end >= here) {
        m_left = static_cast<uint64_t>(end - here);
        m_start = here;
        m_measured = true;
      }
    }
  }
  bool measured() const { return m_measured; }
  uint64_t left() const { return m_left; }
  /// Stream position where reading started (0 when not measured).
  long start() const { return m_start; }
  bool bytes(void* out, size_t n) {
    if (n > m_left || (n > 0 && std::fread(out, 1, n, m_file) != n)) return false;
    m_left -= n;
    return true;
  }
  bool int32(int32_t& v) {
    unsigned char b[4];
    if (!bytes(b, 4)) return false;
    v = readLE32(b);
    return true;
  }
  bool float32(float& v) {
    unsigned char b[4];
    if (!bytes(b, 4)) return false;
    const int32_t bits = readLE32(b);
    std::memcpy(&v, &bits, 4);
    return true;
  }
  bool float64(double& v) {
    unsigned char b[8];
    if (!bytes(b, 8)) return false;
    const uint64_t bits = readLE64(b);
    std::memcpy(&v, &bits, 8);
    return true;
  }
  /// Reads a count n >= 0 whose n records of recordBytes fit in what is left.
  bool count(int32_t& n, uint64_t recordBytes) {
    return int32(n) && n >= 0 && static_cast<uint64_t>(n) * recordBytes <= m_left;
  }

 private:
  std::FILE* m_file;
  uint64_t m_left = std::numeric_limits<uint64_t>::max();
  long m_start = 0;
  bool m_measured = false;
};

/// Writes bytes to a temporary file beside path and renames it over path:
/// path either keeps its old content or gets all the bytes. False when the
/// file cannot be written.
bool writeFileAtomically(const std::string& path, const std::string& bytes);
/// The same with what write puts on the temporary file's stream; false
/// (path untouched) when write returns false or the stream fails.
bool writeFileAtomically(const std::string& path, const std::function<bool(std::ostream&)>& write);

}  // namespace reloctoolkit
