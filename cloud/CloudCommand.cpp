/*
 * Builds the JSON commands for the image tracker. Each value is first turned into finished JSON
 * text, or into none if it cannot be represented, and objectOf then joins the members in the order
 * given. One missing value voids the whole command, so a caller gets either a complete object or
 * nothing.
 */
#include "cloud/CloudCommand.h"

#include "cloud/Utf8.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace orvexAR {
namespace {

/// A command from its members, in order; none when one is missing.
std::optional<std::string> objectOf(
    const std::vector<std::pair<const char*, std::optional<std::string>>>& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (!value) return std::nullopt;
    // Only the opening brace is present before the first member, so a size above 1 means a comma
    // is due.
    if (out.size() > 1) out += ',';
    out += '"';
    // Names go out unescaped, so they must be plain literals without quotes, backslashes or
    // control characters.
    out += name;
    out += "\":";
    out += *value;
  }
  out += '}';
  return out;
}

}  // namespace

std::optional<std::string> jsonStringOf(const std::string& text) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    // The index must stand at the start of a sequence here; both branches below advance it by
    // exactly the bytes they consume. A length of 0 rejects the whole text.
    const size_t length = utf8SequenceLength(text, i);
    if (length == 0) return std::nullopt;
    if (length > 1) {
      // Multi-byte characters are copied whole, so their bytes never reach the escaping switch.
      out.append(text, i, length);
      i += length;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> sixDecimalsOf(float value) {
  // Infinity and NaN have no JSON number form, and to_chars would write them as words.
  if (!std::isfinite(value)) return std::nullopt;
  // The largest float in fixed notation has 39 digits before the point.
  char buffer[64];
  // A sign, 39 digits, the point and six decimals make 47 characters, which fit the buffer. Unlike
  // printf, to_chars ignores the locale, so the decimal separator is a point everywhere. It writes
  // no terminating zero, hence the string built from the end pointer.
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (error != std::errc()) return std::nullopt;
  return std::string(buffer, end);
}

std::optional<std::string> cloudImageCommand(const std::string& imagePath,
                                             const std::string& outputPath, float imageWidth,
                                             const std::string& cloudName,
                                             const std::string& cloudMeta) {
  return objectOf({{"cloud", jsonStringOf("add_image")},
                   {"cloud_image_path", jsonStringOf(imagePath)},
                   {"output_path", jsonStringOf(outputPath)},
                   {"image_width", sixDecimalsOf(imageWidth)},
                   {"cloud_name", jsonStringOf(cloudName)},
                   {"cloud_meta", jsonStringOf(cloudMeta)}});
}

std::optional<std::string> cloudMapCommand(const std::string& mapPath, float imageWidth,
                                           const std::string& cloudName,
                                           const std::string& cloudMeta) {
  return objectOf({{"cloud", jsonStringOf("add_image")},
                   {"cloud_2dmap_path", jsonStringOf(mapPath)},
                   {"image_width", sixDecimalsOf(imageWidth)},
                   {"cloud_name", jsonStringOf(cloudName)},
                   {"cloud_meta", jsonStringOf(cloudMeta)}});
}

}  // namespace orvexAR
