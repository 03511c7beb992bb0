#pragma once
// replaceFile: writes a file so that readers see either the old content or
// the whole new one. The content goes to a temporary file in the same
// directory, which is renamed over the target only when every write and the
// close succeeded; otherwise the temporary is removed and the old file stays
// as it was.
//
// Threading: any thread; the test seam is process-wide and meant for tests
// that run one at a time.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace orvexAR {

/// Runs `write` on a stream to a temporary beside `path` and renames it into
/// place. False when the temporary cannot be created (one diagnostic line
/// "Save fopen is failed"), when `write` answers false or the stream fails
/// (one line naming the path), or when the rename fails.
bool replaceFile(const std::string& path, const std::function<bool(std::ostream&)>& write);

/// Test seam: from now on the stream of replaceFile fails once `bytes` bytes
/// are written; a negative value lifts the limit.
void setReplaceFileWriteLimit(int64_t bytes);

}  // namespace orvexAR
