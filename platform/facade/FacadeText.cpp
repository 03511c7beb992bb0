#include "platform/facade/FacadeText.h"

#include "cloud/Utf8.h"

namespace orvexAR {

bool isValidUtf8(const char* bytes, size_t length) {
  if (length == 0) return true;
  if (bytes == nullptr) return false;
  return utf16Length(std::string(bytes, length)) >= 0;
}

std::optional<std::string> facadeText(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  if (utf16Length(out) < 0) return std::nullopt;
  return out;
}

}  // namespace orvexAR
