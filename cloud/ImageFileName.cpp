#include "cloud/ImageFileName.h"

#include <openssl/sha.h>

#include <cstdio>

namespace orvexAR {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool keptByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

/// The path of `url`: after the scheme and authority, before '?' or '#'.
std::string pathOf(const std::string& url) {
  const size_t end = url.find_first_of("?#");
  std::string rest = url.substr(0, end);
  const size_t scheme = rest.find("://");
  if (scheme == std::string::npos) return rest;
  const size_t slash = rest.find('/', scheme + 3);
  return slash == std::string::npos ? std::string() : rest.substr(slash);
}

}  // namespace

bool isImageFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (const char c : name) {
    if (!keptByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string imageFileNameOfUrl(const std::string& url) {
  std::string path = pathOf(url);
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  std::string name = percentDecode(slash == std::string::npos ? path : path.substr(slash + 1));
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);

  std::string safe = name;
  bool changed = false;
  for (char& c : safe) {
    if (!keptByte(static_cast<unsigned char>(c))) {
      c = '_';
      changed = true;
    }
  }
  if (changed || safe.size() > IMAGE_NAME_MAX_BYTES) {
    if (safe.size() > IMAGE_NAME_MAX_BYTES) safe.resize(IMAGE_NAME_MAX_BYTES);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "-%02x%02x%02x%02x", digest[0], digest[1], digest[2],
                  digest[3]);
    safe += suffix;
  }
  if (safe.empty() || safe[0] == '.') return std::string();
  return safe;
}

}  // namespace orvexAR
