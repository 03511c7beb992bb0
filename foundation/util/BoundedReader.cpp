/*
 * Keeps a budget of unread bytes, measured once at construction, and checks each read or record
 * count against it. Failures go through fail, whose false result callers can return directly.
 */
#include "foundation/util/BoundedReader.h"

#include <cmath>

#include "foundation/util/Log.h"

namespace orvexAR {

BoundedReader::BoundedReader(std::FILE* file, const std::string& name, const char* kind)
    : file_(file), name_(name), kind_(kind) {
  if (file == nullptr) return;
  const long start = std::ftell(file);
  if (start >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    if (end >= start && std::fseek(file, start, SEEK_SET) == 0) {
      // Counts from the current position, not the file's start, which is why that position is
      // restored first.
      left_ = static_cast<uint64_t>(end - start);
      measured_ = true;
    }
  }
}

bool BoundedReader::read(void* out, uint64_t n, const char* item) {
  // The budget is tested first, so an oversized request never reaches fread.
  if (n > left_ || (n > 0 && std::fread(out, 1, static_cast<size_t>(n), file_) != n)) {
    return fail(item, "ends before it");
  }
  left_ -= n;
  return true;
}

bool BoundedReader::readCount(int32_t& count, uint64_t bytes, uint64_t trailer, const char* item) {
  if (!readInt(count, item)) return false;
  if (count < 0) return fail(item, "is negative");
  // The count's own four bytes are already deducted: 10 records of 8 bytes with a trailer of 4
  // need 84 more.
  if (static_cast<uint64_t>(count) * bytes + trailer > left_) return fail(item, "exceeds the file");
  return true;
}

bool BoundedReader::fail(const char* item, const char* what) const {
  logLine("%s %s: %s %s", kind_, name_.c_str(), item, what);
  return false;
}

bool allFinite(const float* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

}  // namespace orvexAR
