/*
 * Moves values in and out of byte arrays through one shift-based writer and one reader, so the
 * stored order does not depend on the machine's. The public functions choose only a width and an
 * order, and a value survives the round trip because its write and read name the same pair.
 */
#include "cloud/client/ByteOrder.h"

#include <cstring>

namespace orvexAR::cloudclient {

namespace {

bool fits(const std::shared_ptr<Bytes>& bytes, int32_t at, int32_t n) {
  // The sum is taken in 64 bits: with `at` 2147483647 and n 4, a 32-bit sum would overflow before
  // the comparison.
  return bytes && at >= 0 && static_cast<int64_t>(at) + n <= bytes->count;
}

/// Writes the n low bytes of `bits`, least significant first (little) or last.
bool put(uint64_t bits, int32_t n, bool little, const std::shared_ptr<Bytes>& bytes, int32_t at) {
  if (!fits(bytes, at, n)) return false;
  for (int32_t i = 0; i < n; ++i) {
    // For the 2-byte value 0x1234, big-endian shifts by 8 then 0 and stores 12 34; little-endian
    // shifts by 0 then 8 and stores 34 12.
    const int32_t shift = 8 * (little ? i : n - 1 - i);
    bytes->data[at + i] = static_cast<unsigned char>((bits >> shift) & 0xFFu);
  }
  return true;
}

uint64_t get(int32_t n, bool little, const std::shared_ptr<Bytes>& bytes, int32_t at) {
  if (!fits(bytes, at, n)) return 0;
  uint64_t bits = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t shift = 8 * (little ? i : n - 1 - i);
    // The byte is widened before the shift, since an int cannot be shifted by the 56 that an
    // 8-byte value needs.
    bits |= static_cast<uint64_t>(bytes->data[at + i]) << shift;
  }
  return bits;
}

std::shared_ptr<Bytes> fresh(uint64_t bits, int32_t n, bool little) {
  auto bytes = std::make_shared<Bytes>(n);
  // The array has exactly n bytes, so this write always fits and its result needs no test.
  put(bits, n, little, bytes, 0);
  return bytes;
}

uint64_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
float floatOf(uint64_t bits) {
  const uint32_t b = static_cast<uint32_t>(bits);
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}
double doubleOf(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

std::shared_ptr<Bytes> F4_ToYa(float value) { return fresh(bitsOf(value), 4, true); }
bool F4_ToYa(float value, const std::shared_ptr<Bytes>& bytes, int32_t at) {
  return put(bitsOf(value), 4, true, bytes, at);
}
float F4_FromYa(const std::shared_ptr<Bytes>& bytes, int32_t at) {
  return floatOf(get(4, true, bytes, at));
}

std::shared_ptr<Bytes> F8_ToYa(double value) { return fresh(bitsOf(value), 8, true); }
bool F8_ToYa(double value, const std::shared_ptr<Bytes>& bytes, int32_t at) {
  return put(bitsOf(value), 8, true, bytes, at);
}
double F8_FromYa(const std::shared_ptr<Bytes>& bytes, int32_t at) {
  return doubleOf(get(8, true, bytes, at));
}

std::shared_ptr<Bytes> I8_ToYa(int64_t value) {
  // The cast keeps the two's complement bits, so -2 is stored as seven FF bytes and then FE.
  return fresh(static_cast<uint64_t>(value), 8, false);
}
bool I8_ToYa(int64_t value, const std::shared_ptr<Bytes>& bytes, int32_t at) {
  return put(static_cast<uint64_t>(value), 8, false, bytes, at);
}
int64_t I8_FromYa(const std::shared_ptr<Bytes>& bytes, int32_t at) {
  return static_cast<int64_t>(get(8, false, bytes, at));
}

std::shared_ptr<Bytes> U2_ToYa(uint16_t value) { return fresh(value, 2, false); }
bool U2_ToYa(uint16_t value, const std::shared_ptr<Bytes>& bytes, int32_t at) {
  return put(value, 2, false, bytes, at);
}
uint16_t U2_FromYa(const std::shared_ptr<Bytes>& bytes, int32_t at) {
  return static_cast<uint16_t>(get(2, false, bytes, at));
}

}  // namespace orvexAR::cloudclient
