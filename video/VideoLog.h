#pragma once
// The video library's platform log: one line per message on standard error.
// The library shares nothing with the AR library, its log included.
//
// Threading: any thread; lines are written whole.

#include <string>

namespace orvexVideo {

/// Writes `text` and a line feed to standard error.
void logLine(const std::string& text);

}  // namespace orvexVideo
