// Fuzz target: arbitrary bytes as the body of a recognition reply. Whatever
// the bytes, the reply gives no record, or a record that names an image
// with a safe file name and a finite width.

#include <cmath>
#include <cstdint>
#include <string>

#include "cloud/CloudRecognitionAPIController.h"
#include "cloud/ImageFileName.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using orvexAR::fuzz::check;

bool safeName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > orvexAR::IMAGE_NAME_MAX_BYTES + 9) return false;
  for (const unsigned char c : name) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (!kept) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto record = orvexAR::CloudRecognitionAPIController::recordOfReply(
      std::string(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  check(!record->ImgId.empty() && !record->ImgGSUrl.empty());
  check(safeName(record->ImgGSName));
  check(std::isfinite(record->RealWidth));
  return 0;
}
