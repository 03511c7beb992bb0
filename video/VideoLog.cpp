/*
 * Writes messages under one process-wide mutex and flushes each, so lines never interleave.
 */
#include "video/VideoLog.h"

#include <cstdio>
#include <mutex>

namespace orvexVideo {

void logLine(const std::string& text) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace orvexVideo
