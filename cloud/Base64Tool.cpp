#include "cloud/Base64Tool.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace orvexAR {
namespace {

/// The 6-bit value of an alphabet character, or -1 for any other character.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Tool::base64_decode(std::string const& encoded) {
  std::string out;
  out.reserve(encoded.size() / 4 * 3 + 2);
  uint32_t group = 0;  // up to four sextets, most significant first
  int held = 0;        // sextets in `group`
  for (const char ch : encoded) {
    const int v = sextet(static_cast<unsigned char>(ch));
    if (v < 0) break;  // '=', blanks, line breaks and anything else end the text
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++held == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xFF));
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      held = 0;
    }
  }
  // A final partial group: two sextets carry one byte, three carry two.
  if (held == 2) {
    out.push_back(static_cast<char>((group >> 4) & 0xFF));
  } else if (held == 3) {
    out.push_back(static_cast<char>((group >> 10) & 0xFF));
    out.push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return out;
}

std::string Base64Tool::base64_encode(const void* bytes, size_t length) {
  // Whole groups of three bytes per call, so only the last call pads.
  constexpr size_t CHUNK = 3 << 18;
  // EVP_EncodeBlock ends each call's text with a zero byte: one spare byte.
  std::string out((length + 2) / 3 * 4 + 1, '\0');
  const auto* in = static_cast<const unsigned char*>(bytes);
  size_t written = 0;
  for (size_t done = 0; done < length;) {
    const size_t n = std::min(CHUNK, length - done);
    written += static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(&out[written]), in + done, static_cast<int>(n)));
    done += n;
  }
  out.resize(written);
  return out;
}

}  // namespace orvexAR
