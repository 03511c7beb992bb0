#import "platform/ios/objc/OvxText.h"

#include <optional>

#include "platform/facade/FacadeText.h"

NSString* OvxTextFromUtf8(const std::string& text) {
  return [[[NSString alloc] initWithBytes:text.data()
                                   length:text.size()
                                 encoding:NSUTF8StringEncoding] autorelease];
}

NSString* OvxTextFromCore(const char* text) {
  const std::optional<std::string> checked = orvexAR::facadeText(text);
  if (!checked) return nil;
  return OvxTextFromUtf8(*checked);
}

std::string OvxUtf8(NSString* text) {
  if (text == nil) return std::string();
  const char* bytes = [text UTF8String];
  return bytes != NULL ? std::string(bytes) : std::string();
}
