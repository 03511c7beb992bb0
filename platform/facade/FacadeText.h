#pragma once
// The texts the public object classes hand to applications: a core text up
// to its first zero byte, given only when it is valid UTF-8 (the one check,
// isValidUtf8, that both the C++ and the Objective-C++ side use, so they
// never disagree).
//
// Stateless; any thread.

#include <cstddef>
#include <optional>
#include <string>

#include "cloud/Utf8.h"

namespace orvexAR {

/// `text` as UTF-8; none for a null pointer or bytes that are not valid
/// UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::optional<std::string> facadeText(const char* text);

/// The byte length of `text` up to its first zero byte when it is valid
/// UTF-8; -1 for a null pointer or invalid bytes (facadeText without the copy).
long facadeTextLength(const char* text);

}  // namespace orvexAR
