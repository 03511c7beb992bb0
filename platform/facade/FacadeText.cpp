/*
 * Measures and validates a text in one function, which the copying function calls first.
 */
#include "platform/facade/FacadeText.h"

#include <cstring>

namespace orvexAR {

long facadeTextLength(const char* text) {
  if (text == nullptr) return -1;
  const size_t size = std::strlen(text);
  return isValidUtf8(text, size) ? static_cast<long>(size) : -1;
}

std::optional<std::string> facadeText(const char* text) {
  const long size = facadeTextLength(text);
  // Only a negative length means no text; length 0 gives an empty string.
  if (size < 0) return std::nullopt;
  return std::string(text, static_cast<size_t>(size));
}

}  // namespace orvexAR
