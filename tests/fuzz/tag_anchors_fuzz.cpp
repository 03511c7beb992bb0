// Fuzz target: arbitrary bytes as the guide information's anchor-list text,
// read from exactly their length (no terminator). Whatever the bytes, the
// reader must neither crash nor read past them, and every anchor it gives
// has a valid UTF-8 name.

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/facade/FacadeText.h"
#include "platform/facade/TagAnchorList.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // A copy of exactly `size` bytes, so that a read past them is caught.
  std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const auto anchors = orvexAR::parseTagAnchorList(text.get(), static_cast<int>(size));
  for (const orvexAR::TagAnchorValues& anchor : anchors) {
    orvexAR::fuzz::check(orvexAR::isValidUtf8(anchor.name.data(), anchor.name.size()));
  }
  return 0;
}
