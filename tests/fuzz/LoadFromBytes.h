#pragma once
// Lets a file reader (anything with load(FILE*)) read fuzz input bytes
// through a read-only memory stream (an empty temporary file for no bytes).

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace orvexAR::fuzz {

template <class Reader>
bool loadFromBytes(Reader& reader, const uint8_t* data, size_t size) {
  std::FILE* file = size == 0 ? std::tmpfile() : fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return false;
  const bool loaded = reader.load(file);
  std::fclose(file);
  return loaded;
}

}  // namespace orvexAR::fuzz
