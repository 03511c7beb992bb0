#pragma once
// HS256 web token of a cloud request: the header {"alg":"HS256","typ":"JWT"},
// the claims and an HMAC-SHA-256 signature, each base64url-encoded without
// padding and joined by '.'.
//
// Stateless; any thread.

namespace orvexAR {

class JWTUtil {
 public:
  /// Bytes of the token buffer, terminating zero included.
  static constexpr int TOKEN_CAPACITY = 1024;

  /// Signs the claims of `payload` (a JSON object, written back compact with
  /// its keys sorted, so the signature covers exactly the bytes sent) with
  /// HMAC-SHA-256 keyed by the bytes of `secret`, and copies the token and
  /// its terminating zero into `token` (TOKEN_CAPACITY bytes). A payload that
  /// is not a JSON object (or not UTF-8), or a token that would not fit,
  /// gives an empty text and one diagnostic line. A null pointer writes
  /// nothing.
  static void encode(const char* secret, const char* payload, char* token);
};

}  // namespace orvexAR
