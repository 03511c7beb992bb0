// Fuzz target: arbitrary bytes as the URL of a downloaded image. The file
// name is refused (empty) or safe to join to a folder, at most 109 bytes,
// and the same URL always gives the same name.

#include <cstdint>
#include <string>

#include "cloud/ImageFileName.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using orvexAR::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::string name = orvexAR::imageFileNameOfUrl(url);
  check(name == orvexAR::imageFileNameOfUrl(url));
  if (name.empty()) return 0;
  check(name[0] != '.' && name.size() <= orvexAR::IMAGE_NAME_MAX_BYTES + 9);
  for (const unsigned char c : name) {
    check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-');
  }
  return 0;
}
