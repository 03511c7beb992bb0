#pragma once
// BoundedReader: sequential reads of a file that comes from outside. It
// measures the bytes the file holds after the current position once, and
// every read and every record count is checked against what is left before
// anything is allocated; a refusal prints one diagnostic line naming the
// file and the item.
//
// Threading: none; one reader per file, used by one thread.

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvexAR {

class BoundedReader {
 public:
  /// `kind` and `name` open every diagnostic line ("<kind> <name>: ...");
  /// both must outlive the reader.
  BoundedReader(std::FILE* file, const std::string& name, const char* kind = "map file");

  /// False when the file could not be measured (then nothing can be read).
  bool measured() const { return measured_; }
  /// Bytes left after the reads so far.
  uint64_t left() const { return left_; }
  /// Reads n bytes of `item`; false with a diagnostic line when the file
  /// ends first.
  bool read(void* out, uint64_t n, const char* item);
  bool readInt(int32_t& value, const char* item) { return read(&value, sizeof(value), item); }
  /// A count of records of at least `bytes` each (plus `trailer` bytes after
  /// them) that the rest of the file can hold; negative counts are refused.
  bool readCount(int32_t& count, uint64_t bytes, uint64_t trailer, const char* item);
  /// Prints "<kind> <name>: <item> <what>" and returns false.
  bool fail(const char* item, const char* what) const;

 private:
  std::FILE* file_;
  const std::string& name_;
  const char* kind_;
  uint64_t left_ = 0;
  bool measured_ = false;
};

/// True when all `count` values are finite.
bool allFinite(const float* values, int count);

}  // namespace orvexAR
