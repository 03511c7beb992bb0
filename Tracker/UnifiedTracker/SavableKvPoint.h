#pragma once
// SavableKvPoint: the 48-byte record of one map point in a ".3dmap" file,
// little-endian: position x, y, z, minimum and maximum viewing distance
// (float64 each), the state as int32 and four reserved bytes (written as
// zero, ignored when read). The point's id, observations and counters are
// not stored: a loaded point takes a fresh id and the map reader rebuilds
// its observations.
//
// Threading: a plain value.

#include <cstdint>
#include <cstdio>
#include <ostream>

namespace orvexAR {

class kvPoint;

struct SavableKvPoint {
  /// Bytes of the file record.
  static constexpr int RECORD_BYTES = 48;

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double minDistance = 0.0;
  double maxDistance = 0.0;
  int32_t state = 0;

  /// Copies p's position, viewing-distance range and state.
  void set(const kvPoint* p);
  /// Writes them into p; nothing else of p changes.
  void get(kvPoint* p) const;

  /// Writes the record.
  void save(std::ostream& out) const;
  /// Reads a record; a short read leaves the missing fields zero and
  /// returns false.
  bool load(std::FILE* in);

  /// The record bytes into out (RECORD_BYTES of them).
  void toRecord(unsigned char* out) const;
  /// Reads the record bytes.
  void fromRecord(const unsigned char* in);
};

}  // namespace orvexAR
