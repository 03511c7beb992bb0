/*
 * Converts an anchor between its fields and the fixed little-endian record. Writing has one path,
 * toRecord, which save wraps for a stream. Reading has two: load copies the fields as they come,
 * while fromRecord decodes into locals and assigns them only after its checks pass.
 */
#include "Tracker/UnifiedTracker/TagAnchor.h"

#include "Tracker/BoW/ByteIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvexAR {

namespace {

constexpr int kFloatCount = 9;
constexpr int kLengthOffset = TagAnchor::NAME_BYTES;
// The name starts at byte 0, the length at 256 and the floats at 260; nine of them end at 260 + 36
// = 296.
constexpr int kFloatOffset = kLengthOffset + 4;

}  // namespace

void TagAnchor::setName(const std::string& text) {
  // Capped one below the field size so a terminator always remains: a 300-byte text stores 255
  // bytes.
  const size_t n = std::min<size_t>(::strnlen(text.c_str(), text.size()), NAME_BYTES - 1);
  std::memset(name, 0, sizeof(name));
  std::memcpy(name, text.data(), n);
  nameLength = static_cast<int32_t>(n);
}

std::string TagAnchor::getName() const { return std::string(name, ::strnlen(name, NAME_BYTES)); }

void TagAnchor::toRecord(unsigned char* out) const {
  std::memcpy(out, name, NAME_BYTES);
  reloctoolkit::writeLE32(out + kLengthOffset, nameLength);
  const float* values[3] = {position, rotation, scale};
  for (int i = 0; i < kFloatCount; ++i) {
    int32_t bits;
    // Copies the bit pattern, not the value. Index 5 is rotation[2], stored at byte 280.
    std::memcpy(&bits, &values[i / 3][i % 3], 4);
    reloctoolkit::writeLE32(out + kFloatOffset + 4 * i, bits);
  }
}

bool TagAnchor::fromRecord(const unsigned char* in, const char*& reason) {
  char text[NAME_BYTES];
  std::memcpy(text, in, NAME_BYTES);
  // Ends the text even when all 256 bytes are non-zero, so strlen stays inside the buffer.
  text[NAME_BYTES - 1] = 0;
  const size_t length = std::strlen(text);
  std::memset(text + length, 0, NAME_BYTES - length);
  const int32_t storedLength = reloctoolkit::readLE32(in + kLengthOffset);
  if (storedLength < 0 || static_cast<size_t>(storedLength) != length) {
    reason = "name length is not the length of its name";
    return false;
  }
  float numbers[kFloatCount];
  for (int i = 0; i < kFloatCount; ++i) {
    const int32_t bits = reloctoolkit::readLE32(in + kFloatOffset + 4 * i);
    std::memcpy(&numbers[i], &bits, 4);
    if (!std::isfinite(numbers[i])) {
      reason = "holds a number that is not finite";
      return false;
    }
  }
  std::memcpy(name, text, NAME_BYTES);
  nameLength = storedLength;
  float* values[3] = {position, rotation, scale};
  for (int i = 0; i < kFloatCount; ++i) values[i / 3][i % 3] = numbers[i];
  return true;
}

void TagAnchor::save(std::ostream& out) const {
  unsigned char record[RECORD_BYTES];
  toRecord(record);
  out.write(reinterpret_cast<const char*>(record), RECORD_BYTES);
}

bool TagAnchor::load(std::FILE* in) {
  unsigned char record[RECORD_BYTES];
  if (in == nullptr || std::fread(record, 1, RECORD_BYTES, in) != RECORD_BYTES) return false;
  std::memcpy(name, record, NAME_BYTES);
  nameLength = reloctoolkit::readLE32(record + kLengthOffset);
  float* values[3] = {position, rotation, scale};
  for (int i = 0; i < kFloatCount; ++i) {
    const int32_t bits = reloctoolkit::readLE32(record + kFloatOffset + 4 * i);
    std::memcpy(&values[i / 3][i % 3], &bits, 4);
  }
  return true;
}

}  // namespace orvexAR
