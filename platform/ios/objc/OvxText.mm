#import "platform/ios/objc/OvxText.h"

#include <optional>

#include "platform/facade/FacadeText.h"

NSString* OvxTextFromUtf8(const std::string& text) {
  static Class const stringClass = [NSString class];
  return [[[stringClass alloc] initWithBytes:text.data()
                                      length:text.size()
                                    encoding:NSUTF8StringEncoding] autorelease];
}

NSString* OvxTextFromCore(const char* text) {
  const long length = orvexAR::facadeTextLength(text);
  if (length < 0) return nil;
  static Class const stringClass = [NSString class];
  return [[[stringClass alloc] initWithUTF8String:text] autorelease];
}

std::string OvxUtf8(NSString* text) {
  if (text == nil) return std::string();
  const char* bytes = [text UTF8String];
  return bytes != NULL ? std::string(bytes) : std::string();
}
