#pragma once
// Text helpers for commands that arrive from the application and for the
// names taken from file paths.
//
// Threading: free functions without shared state (the "C" locale object
// behind toFloat is made once, thread-safely, and only read afterwards).

#include <string>
#include <vector>

namespace orvexAR {

struct StringUtil {
  /// Appends to `pieces` the texts between delimiters, as repeated line reads
  /// with the delimiter as the line end: an empty text gives no piece, two
  /// delimiters in a row an empty piece, a delimiter at the end no empty
  /// last piece.
  static void split(const std::string& text, char delimiter, std::vector<std::string>& pieces);

  /// The text's number as atof reads it (leading blanks, the longest numeric
  /// prefix, 0 when there is none) but always in the "C" locale, as float32;
  /// 0 when the float value is not finite ("nan", "inf", "1e999", 1e39).
  static float toFloat(const std::string& text);

  /// The longest prefix of `text` of at most maxBytes bytes that does not
  /// end inside a UTF-8 sequence (continuation bytes are not split off from
  /// their lead byte).
  static std::string utf8Prefix(const std::string& text, size_t maxBytes);

  /// The stem of a file path: the text after the last '/' or '\\' (the whole
  /// path without either), cut before its last '.' (kept whole without one).
  static std::string fileStem(const std::string& path);
};

}  // namespace orvexAR
