/*
 * Converts map points and measurements to and from fixed-size little-endian file records. Saving
 * runs set, then toRecord into a stack buffer, then one stream write; loading runs readRecord,
 * fromRecord and get in the reverse direction. Fields are placed at explicit byte offsets, so the
 * file layout does not depend on struct padding or the byte order of the machine. Each toRecord
 * and its fromRecord must change together.
 */
#include "Tracker/BoW/ByteIO.h"
#include "Tracker/UnifiedTracker/SavableKvMea.h"
#include "Tracker/UnifiedTracker/SavableKvPoint.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"

#include <cstring>

namespace orvexAR {

namespace {

void putDouble(unsigned char* out, double value) {
  // The bit pattern is copied with memcpy because reading a double through an integer pointer
  // would break the aliasing rules. getDouble reverses this, so values survive a round trip bit
  // for bit.
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  reloctoolkit::writeLE64(out, bits);
}

double getDouble(const unsigned char* in) {
  const uint64_t bits = reloctoolkit::readLE64(in);
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

/// A 32-bit value widened to 64 bits with its sign.
uint64_t signExtended(int32_t value) {
  // Widening while still signed repeats the sign bit: -1 becomes eight 0xFF bytes, whereas going
  // through an unsigned 32-bit value would leave the high four bytes zero.
  const int64_t wide = value;
  uint64_t bits;
  std::memcpy(&bits, &wide, 8);
  return bits;
}

/// Reads up to `bytes` bytes into a zeroed buffer; true when all arrived.
bool readRecord(std::FILE* in, unsigned char* buffer, size_t bytes) {
  // Cleared first so that bytes the file does not supply read as zero instead of stack garbage. A
  // null file gives an all-zero buffer and false.
  std::memset(buffer, 0, bytes);
  return in != nullptr && std::fread(buffer, 1, bytes, in) == bytes;
}

}  // namespace

void SavableKvPoint::set(const kvPoint* p) {
  x = p->position.x();
  y = p->position.y();
  z = p->position.z();
  minDistance = p->minDistance;
  maxDistance = p->maxDistance;
  state = p->state;
}

void SavableKvPoint::get(kvPoint* p) const {
  p->position = Eigen::Vector3d(x, y, z);
  p->minDistance = minDistance;
  p->maxDistance = maxDistance;
  p->state = state;
}

void SavableKvPoint::toRecord(unsigned char* out) const {
  const double values[5] = {x, y, z, minDistance, maxDistance};
  // The five doubles fill bytes 0 to 39, which puts the state at 40 and the reserved bytes at 44,
  // 48 in all.
  for (int i = 0; i < 5; ++i) putDouble(out + 8 * i, values[i]);
  reloctoolkit::writeLE32(out + 40, state);
  reloctoolkit::writeLE32(out + 44, 0);  // reserved
}

void SavableKvPoint::fromRecord(const unsigned char* in) {
  x = getDouble(in);
  y = getDouble(in + 8);
  z = getDouble(in + 16);
  minDistance = getDouble(in + 24);
  maxDistance = getDouble(in + 32);
  state = reloctoolkit::readLE32(in + 40);
}

void SavableKvPoint::save(std::ostream& out) const {
  unsigned char record[RECORD_BYTES];
  toRecord(record);
  out.write(reinterpret_cast<const char*>(record), RECORD_BYTES);
}

bool SavableKvPoint::load(std::FILE* in) {
  unsigned char record[RECORD_BYTES];
  const bool complete = readRecord(in, record, RECORD_BYTES);
  // Runs even after a short read, so the previous field values are overwritten either way and only
  // the return value tells a full record from a partial one.
  fromRecord(record);
  return complete;
}

void SavableKvMea::set(const kvMea* m, int frame, int point) {
  u = m->u;
  v = m->v;
  level = m->level;
  frameIndex = frame;
  pointIndex = point;
}

void SavableKvMea::get(kvMea* m, int& frame, int& point) const {
  m->u = u;
  m->v = v;
  m->level = level;
  frame = frameIndex;
  point = pointIndex;
}

void SavableKvMea::toRecord(unsigned char* out) const {
  putDouble(out, u);
  putDouble(out + 8, v);
  reloctoolkit::writeLE32(out + 16, level);
  reloctoolkit::writeLE32(out + 20, frameIndex);
  // Eight bytes from offset 24 end the record at exactly RECORD_BYTES, 32.
  reloctoolkit::writeLE64(out + 24, signExtended(pointIndex));
}

void SavableKvMea::fromRecord(const unsigned char* in) {
  u = getDouble(in);
  v = getDouble(in + 8);
  level = reloctoolkit::readLE32(in + 16);
  frameIndex = reloctoolkit::readLE32(in + 20);
  // These bytes hold the original 32-bit pattern, so a saved -1 comes back as -1.
  pointIndex = reloctoolkit::readLE32(in + 24);  // the low four bytes
}

void SavableKvMea::save(std::ostream& out) const {
  unsigned char record[RECORD_BYTES];
  toRecord(record);
  out.write(reinterpret_cast<const char*>(record), RECORD_BYTES);
}

bool SavableKvMea::load(std::FILE* in) {
  unsigned char record[RECORD_BYTES];
  const bool complete = readRecord(in, record, RECORD_BYTES);
  fromRecord(record);
  return complete;
}

}  // namespace orvexAR
