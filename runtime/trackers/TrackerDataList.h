#pragma once
// The list operations the wrappers share on their tracker-data lists. The
// caller holds the lock that guards the list.

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/FileInfo.h"

namespace orvexAR {

/// The text of a tracker-data argument; null is taken as empty.
inline std::string trackerDataText(const char* data) { return data != nullptr ? data : ""; }

/// Appends FileInfo(text, isAssetFile) unless an entry of exactly that text
/// is listed; true when it appended.
inline bool appendUniqueEntry(std::vector<FileInfo>& list, const std::string& text,
                              bool isAssetFile) {
  for (const FileInfo& entry : list) {
    if (entry.getFileName() == text) return false;
  }
  list.emplace_back(text, isAssetFile);
  return true;
}

/// Removes the first entry of exactly that text; true when one was removed.
inline bool removeFirstEntry(std::vector<FileInfo>& list, const std::string& text) {
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const FileInfo& entry) { return entry.getFileName() == text; });
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

/// An empty text empties the list, any other removes its first entry; true
/// when the list changed (an empty text always counts as a change).
inline bool removeEntryOrAll(std::vector<FileInfo>& list, const std::string& text) {
  if (text.empty()) {
    list.clear();
    return true;
  }
  return removeFirstEntry(list, text);
}

/// True when the text names a scanned-map file (".3dmap" anywhere in it).
inline bool isScannedMapText(const std::string& text) {
  return text.find(".3dmap") != std::string::npos;
}

}  // namespace orvexAR
