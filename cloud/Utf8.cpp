/*
 * Decodes one UTF-8 sequence at a time; the validity check and the UTF-16 count both walk a text
 * by adding the length this returns. Length 0 signals failure and has to be tested before
 * advancing, or a walk would never end.
 */
#include "cloud/Utf8.h"

namespace orvexAR {

size_t utf8SequenceLength(const std::string& text, size_t at) {
  return utf8SequenceLength(text.data(), text.size(), at);
}

size_t utf8SequenceLength(const char* text, size_t size, size_t at) {
  if (at >= size) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned min = 0;
  unsigned value = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong two-byte forms, so the range begins at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, value = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > size) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  // Lead and continuation bytes can look right and still be invalid: E0 9F BF decodes to 0x7FF,
  // below the three-byte minimum 0x800, and ED A0 80 to the surrogate 0xD800.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

bool isValidUtf8(const char* text, size_t size) {
  for (size_t at = 0; at < size;) {
    // Plain ASCII runs need no sequence decoding.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const size_t length = utf8SequenceLength(text, size, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

long utf16Length(const std::string& text) {
  long units = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8SequenceLength(text, at);
    if (length == 0) return -1;
    units += length == 4 ? 2 : 1;
    at += length;
  }
  return units;
}

}  // namespace orvexAR
