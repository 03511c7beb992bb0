#pragma once
// Diagnostics: one line on standard output, tagged "OrvexAR-Native: ".
//
// Thread-safe: each call writes its line with one stdio call, so lines from
// different threads never interleave.

#include <cstdarg>

namespace orvexAR {

/// The tag in front of every diagnostic line.
inline constexpr const char* LOG_TAG = "OrvexAR-Native: ";

/// Prints LOG_TAG, then the printf-formatted message, then a newline.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// va_list form of logLine.
void logLineV(const char* format, va_list args);

}  // namespace orvexAR
