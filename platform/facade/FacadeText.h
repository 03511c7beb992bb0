#pragma once
// The texts the public object classes hand to applications: a core text up
// to its first zero byte, given only when it is valid UTF-8 (the one check
// both the C++ and the Objective-C++ side use, so they never disagree).
//
// Stateless; any thread.

#include <optional>
#include <string>

namespace orvexAR {

/// `text` as UTF-8; none for a null pointer or bytes that are not valid
/// UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::optional<std::string> facadeText(const char* text);

/// Whether the `length` bytes at `bytes` are valid UTF-8.
bool isValidUtf8(const char* bytes, size_t length);

}  // namespace orvexAR
