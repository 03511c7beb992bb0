/*
 * Small text conversions that depend on neither the process locale, as long as the "C" locale
 * object can be made, nor on well-formed input: odd text yields a shorter, empty or zero result.
 */
#include "foundation/util/StringUtil.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <sstream>

namespace orvexAR {

std::string StringUtil::fileStem(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Searched after the directories are cut off, so a dot in a folder name has no effect;
  // "maps/a.tar.gz" gives "a.tar".
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

void StringUtil::split(const std::string& text, char delimiter, std::vector<std::string>& pieces) {
  std::istringstream in(text);
  std::string piece;
  while (std::getline(in, piece, delimiter)) pieces.push_back(piece);
}

namespace {

/// The "C" locale, made once; null when it cannot be made.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

float StringUtil::toFloat(const std::string& text) {
  const locale_t locale = cLocale();
  const double value = locale != static_cast<locale_t>(nullptr) ? strtod_l(text.c_str(), nullptr, locale)
                                                              : std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(value)) return 0.0f;
  const float single = static_cast<float>(value);
  // A second check is needed because 1e39 is finite as a double but not as a float.
  return std::isfinite(single) ? single : 0.0f;
}

std::string StringUtil::utf8Prefix(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[cut] is the first byte left out and exists because the text is longer than maxBytes. For
  // the bytes 61 C3 A9 and a limit of 2, A9 is a continuation byte, so cut drops to 1 and only 61
  // remains.
  size_t cut = maxBytes;
  // Step back over continuation bytes so the cut falls before a lead byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
  return text.substr(0, cut);
}

}  // namespace orvexAR
