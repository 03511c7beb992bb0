#pragma once
// The platform's log: where the platform classes write their messages.
// On this host it is standard error, one line per message, without the
// "OrvexAR-Native: " tag of the engine's diagnostics.
//
// Thread-safe: each message goes out with one stdio call.

namespace orvexAR {

/// Writes the printf-formatted message to standard error, adding a newline
/// unless the message already ends with one.
void platformLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvexAR
