#pragma once
// UTF-8 checks shared by the cloud commands and the credential test.
//
// Stateless; any thread.

#include <cstddef>
#include <string>

namespace orvexAR {

/// Bytes of the UTF-8 sequence at `at` in `text`, or 0 when none is valid
/// there (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t utf8SequenceLength(const std::string& text, size_t at);
/// The same over the `size` bytes at `text`.
size_t utf8SequenceLength(const char* text, size_t size, size_t at);

/// Whether the `size` bytes at `text` are valid UTF-8.
bool isValidUtf8(const char* text, size_t size);

/// UTF-16 code units of the UTF-8 `text` (2 for a character outside the
/// basic plane); -1 when it is not valid UTF-8.
long utf16Length(const std::string& text);

}  // namespace orvexAR
