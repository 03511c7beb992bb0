#pragma once
// Little-endian fields of the toolkit's files (vocabulary file, database
// block) and the all-or-nothing file write both use.

#include <cstdint>
#include <cstring>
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

inline uint64_t readLE64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

/// Writes bytes to a temporary file beside path and renames it over path:
/// path either keeps its old content or gets all the bytes. False when the
/// file cannot be written.
bool writeFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace reloctoolkit
