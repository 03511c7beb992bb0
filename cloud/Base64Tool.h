#pragma once
// Base64 of the cloud side: lenient decoding of the metadata carried by cloud
// commands, and the standard encoding of request fields and reply metadata.

#include <cstddef>
#include <string>

namespace orvexAR {

/// Stateless base64 over the standard alphabet (letters, digits, '+', '/').
class Base64Tool {
 public:
  /// Decodes `encoded` from its start up to the end of the text, the first '=' or
  /// the first character outside the alphabet, whichever comes first; nothing after
  /// that stop is read and no error is reported. Every full group of four characters
  /// gives three bytes, a final group of two or three gives one or two, a single
  /// final character gives none. Returns the bytes as a text (may hold zero bytes).
  static std::string base64_decode(std::string const& encoded);

  /// The standard encoding of RFC 4648 of `length` bytes: '=' padding, no
  /// line breaks.
  static std::string base64_encode(const void* bytes, size_t length);
  static std::string base64_encode(std::string const& bytes) {
    return base64_encode(bytes.data(), bytes.size());
  }
};

}  // namespace orvexAR
