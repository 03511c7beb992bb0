/*
 * Builds the tagged line completely in memory, then writes and flushes it in one go.
 */
#include "foundation/util/Log.h"

#include <cstdio>
#include <string>

namespace orvexAR {

void logLineV(const char* format, va_list args) {
  char message[1024];
  va_list copy;
  // Formatting uses up an argument list, so the first pass works on a copy and args stays fresh
  // for a second.
  va_copy(copy, args);
  const int n = std::vsnprintf(message, sizeof(message), format, copy);
  va_end(copy);
  std::string line(LOG_TAG);
  if (n >= 0 && static_cast<size_t>(n) < sizeof(message)) {
    line += message;
  } else if (n >= 0) {
    // Reached from 1024 characters on; the extra byte holds the terminator.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    line += big;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void logLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logLineV(format, args);
  va_end(args);
}

}  // namespace orvexAR
