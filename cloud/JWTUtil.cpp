#include "cloud/JWTUtil.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/util/Log.h"

namespace orvexAR {

namespace {

constexpr const char* TOKEN_HEADER = "{\"alg\":\"HS256\",\"typ\":\"JWT\"}";

/// Base64 with the URL alphabet ('-', '_') and no padding.
std::string base64Url(const unsigned char* bytes, size_t n) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    for (int k = 3; k >= 0; --k) out.push_back(ALPHABET[(v >> (6 * k)) & 63]);
  }
  if (i < n) {
    const size_t rest = n - i;  // 1 or 2
    uint32_t v = uint32_t(bytes[i]) << 16;
    if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
    for (size_t k = 0; k <= rest; ++k) out.push_back(ALPHABET[(v >> (6 * (3 - k))) & 63]);
  }
  return out;
}

std::string base64Url(const std::string& text) {
  return base64Url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

void JWTUtil::encode(const char* secret, const char* payload, char* token) {
  if (!secret || !payload || !token) return;
  token[0] = '\0';
  const nlohmann::json claims = nlohmann::json::parse(payload, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) {
    logLine("JWT payload is not a JSON object; no token made");
    return;
  }
  // The parser accepts only valid UTF-8, so the writer replaces nothing.
  const std::string body =
      base64Url(TOKEN_HEADER) + "." +
      base64Url(claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  const int keyLength = static_cast<int>(std::strlen(secret));
  static const unsigned char NO_KEY = 0;
  const void* key = keyLength > 0 ? static_cast<const void*>(secret) : &NO_KEY;
  if (!HMAC(EVP_sha256(), key, keyLength, reinterpret_cast<const unsigned char*>(body.data()),
            body.size(), mac, &macLength)) {
    logLine("JWT signing failed; no token made");
    return;
  }
  const std::string text = body + "." + base64Url(mac, macLength);
  if (text.size() + 1 > size_t(TOKEN_CAPACITY)) {
    logLine("JWT token of %zu bytes exceeds the %d-byte buffer; no token made", text.size(),
            TOKEN_CAPACITY);
    return;
  }
  std::memcpy(token, text.c_str(), text.size() + 1);
}

}  // namespace orvexAR
