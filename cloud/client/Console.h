#pragma once
// Console lines of the cloud feature client: plain lines on standard output,
// serialised by one process-wide lock.
//
// Threading: any thread; the lock is created on first use and never
// destroyed, so lines written while the process exits stay safe.

#include <mutex>
#include <string>

namespace orvexAR::cloudclient {

/// The process-wide lock held while a console line is written.
std::mutex& Console_Lock();

/// Writes a line end.
void Console_WriteLine();
/// Writes `text` and a line end as one line.
void Console_WriteLine(const std::string& text);

}  // namespace orvexAR::cloudclient
