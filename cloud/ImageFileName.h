#pragma once
// The local file name of a recognised target's image, made from the image's
// URL. The name is joined to a folder, so it never holds a path separator,
// never starts with '.' and only holds the bytes A-Z a-z 0-9 '.' '_' '-'.
//
// Stateless; any thread.

#include <string>

namespace orvexAR {

/// Longest name kept before the hash suffix is added.
inline constexpr size_t IMAGE_NAME_MAX_BYTES = 100;

/// The name of `url`: the last component of its path (the query and fragment
/// left out, trailing '/' ignored), percent-decoded, without its extension
/// (from the last '.' that is not the first byte). Every byte outside
/// [A-Za-z0-9._-] becomes '_'; when any did, or the name is longer than
/// IMAGE_NAME_MAX_BYTES, it is cut to that length and gets "-" and the first
/// 8 hex digits of the SHA-256 of the decoded name, so that distinct names
/// stay distinct. Returns an empty text when the name would be empty or
/// start with '.'.
std::string imageFileNameOfUrl(const std::string& url);

/// Whether `name` obeys the rule of the names above: not empty, not starting
/// with '.', only the bytes A-Z a-z 0-9 '.' '_' '-' (so it names a file
/// inside the folder it is joined to).
bool isImageFileName(const std::string& name);

/// `text` with every %XX (two hex digits) replaced by its byte; other bytes,
/// malformed escapes included, are kept as they are.
std::string percentDecode(const std::string& text);

}  // namespace orvexAR
