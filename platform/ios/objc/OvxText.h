// Texts between the core's UTF-8 and the object runtime's strings, shared by
// the public classes (not part of their interface).

#import <Foundation/NSString.h>

#include <string>

/// A new autoreleased string of the core text `text` (up to its first zero
/// byte); nil for a null pointer or bytes that are not valid UTF-8.
NSString* OvxTextFromCore(const char* text);
/// A new autoreleased string of `text`'s bytes (already checked UTF-8).
NSString* OvxTextFromUtf8(const std::string& text);
/// The UTF-8 bytes of `text`; "" for nil or a string without a UTF-8 form.
std::string OvxUtf8(NSString* text);
