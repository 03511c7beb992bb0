#pragma once
// TagAnchor: a named placement in a scanned map: a position, a rotation and
// a scale of three numbers each. Only the position is interpreted (the map
// removes anchors by position); rotation and scale are kept as given.
//
// The fields, in declaration order, are also the anchor's 296-byte record of
// the ".3dmap" file, little-endian: 256 name bytes (the name, a zero
// terminator, zeros after it), int32 name length (bytes before the
// terminator), then nine float32: position x, y, z, rotation x, y, z, scale
// x, y, z.
//
// Threading: a plain value. The map keeps its anchors by value under its
// anchor lock and hands out copies.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace orvexAR {

struct TagAnchor {
  /// Bytes of the name field; a name holds at most NAME_BYTES - 1 bytes.
  static constexpr int NAME_BYTES = 256;
  /// Bytes of the file record.
  static constexpr int RECORD_BYTES = 296;

  /// Zero terminated, zero after the terminator.
  char name[NAME_BYTES] = {};
  /// Bytes before the terminator.
  int32_t nameLength = 0;
  float position[3] = {0.0f, 0.0f, 0.0f};
  float rotation[3] = {0.0f, 0.0f, 0.0f};
  float scale[3] = {0.0f, 0.0f, 0.0f};

  /// Stores the first NAME_BYTES - 1 bytes of text (up to a zero byte in
  /// it), zeros the rest of the field and sets the length.
  void setName(const std::string& text);
  /// The name as text (the bytes before the first zero).
  std::string getName() const;

  /// Writes the 296-byte record.
  void save(std::ostream& out) const;
  /// Reads a 296-byte record; false on a short read (the anchor is then
  /// unchanged). No field is checked: see fromRecord.
  bool load(std::FILE* in);

  /// The record bytes into out (RECORD_BYTES of them).
  void toRecord(unsigned char* out) const;
  /// Reads a record that a map file may hold: byte 255 is taken as zero and
  /// the bytes after the first zero are zeroed. False (anchor unchanged)
  /// when the stored length is not the number of bytes before that zero or
  /// a number is not finite; reason names the fault.
  bool fromRecord(const unsigned char* in, const char*& reason);
};

static_assert(sizeof(TagAnchor) == TagAnchor::RECORD_BYTES, "TagAnchor is its file record");

}  // namespace orvexAR
