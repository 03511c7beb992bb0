#pragma once
// Lenient base64 decoding of the metadata carried by cloud commands.

#include <string>

namespace orvexAR {

/// Stateless base64 decoder over the standard alphabet (letters, digits, '+', '/').
class Base64Tool {
 public:
  /// Decodes `encoded` from its start up to the end of the text, the first '=' or
  /// the first character outside the alphabet, whichever comes first; nothing after
  /// that stop is read and no error is reported. Every full group of four characters
  /// gives three bytes, a final group of two or three gives one or two, a single
  /// final character gives none. Returns the bytes as a text (may hold zero bytes).
  static std::string base64_decode(std::string const& encoded);
};

}  // namespace orvexAR
