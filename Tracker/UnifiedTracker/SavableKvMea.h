#pragma once
// SavableKvMea: the 32-byte record of one measurement in a ".3dmap" file,
// little-endian: u, v (float64, pixels of pyramid level 0), the pyramid
// level (int32), the index of its keyframe among the file's keyframes
// (int32) and the index of its point among the file's points as int64 (the
// 32-bit index sign-extended: -1 is eight 0xFF bytes). A reader takes the
// point index from the low four bytes and ignores the high four.
//
// Threading: a plain value.

#include <cstdint>
#include <cstdio>
#include <ostream>

namespace orvexAR {

struct kvMea;

struct SavableKvMea {
  /// Bytes of the file record.
  static constexpr int RECORD_BYTES = 32;

  double u = 0.0;
  double v = 0.0;
  int32_t level = 0;
  int32_t frameIndex = 0;
  int32_t pointIndex = 0;

  /// Copies m's pixel position and level and keeps the two indices.
  void set(const kvMea* m, int frame, int point);
  /// Writes the pixel position and the level into m and hands back the two
  /// indices; the caller binds m to its frame and point and computes its
  /// bearing.
  void get(kvMea* m, int& frame, int& point) const;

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
