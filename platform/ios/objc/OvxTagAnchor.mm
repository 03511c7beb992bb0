#import "platform/ios/objc/OvxTagAnchor.h"

#import <Foundation/NSDictionary.h>
#import <Foundation/NSEnumerator.h>
#import <Foundation/NSString.h>
#import <Foundation/NSValue.h>

#include <vector>

#import "platform/ios/objc/OvxText.h"
#include "platform/facade/TagAnchorValues.h"

@implementation OvxTagAnchor

- (NSString**)keySlot:(int)field {
  NSString** slots[orvexAR::TagAnchorValues::FIELD_COUNT] = {
      &nameKey,      &positionXKey, &positionYKey, &positionZKey, &rotationXKey,
      &rotationYKey, &rotationZKey, &scaleXKey,    &scaleYKey,    &scaleZKey};
  return slots[field];
}

- (void)store:(const orvexAR::TagAnchorValues&)values {
  [self setName:OvxTextFromUtf8(values.name)];
  positionX = values.position[0], positionY = values.position[1], positionZ = values.position[2];
  rotationX = values.rotation[0], rotationY = values.rotation[1], rotationZ = values.rotation[2];
  scaleX = values.scale[0], scaleY = values.scale[1], scaleZ = values.scale[2];
  for (int f = 0; f < orvexAR::TagAnchorValues::FIELD_COUNT; ++f) {
    NSString** slot = [self keySlot:f];
    const std::string& key = values.keys[static_cast<size_t>(f)];
    NSString* text = key.empty() ? nil : OvxTextFromUtf8(key);
    [text retain];
    [*slot release];
    *slot = text;
  }
}

- (id)initWithValues:(const orvexAR::TagAnchorValues&)values {
  if ((self = [super init]) != nil) [self store:values];
  return self;
}

- (id)initWithData:(NSDictionary*)data {
  if ((self = [super init]) == nil) return nil;
  if (data == nil || ![data isKindOfClass:[NSDictionary class]]) {
    [self clear];
    return self;
  }
  std::vector<orvexAR::AnchorMember> members;
  NSEnumerator* keys = [data keyEnumerator];
  for (id key = [keys nextObject]; key != nil; key = [keys nextObject]) {
    if (![key isKindOfClass:[NSString class]]) continue;
    orvexAR::AnchorMember member;
    member.key = OvxUtf8(key);
    id value = [data objectForKey:key];
    if ([value isKindOfClass:[NSString class]]) {
      member.kind = orvexAR::AnchorMember::Kind::TEXT;
      member.text = OvxUtf8(value);
    } else if ([value isKindOfClass:[NSNumber class]]) {
      member.kind = orvexAR::AnchorMember::Kind::NUMBER;
      member.number = [value doubleValue];
    }
    members.push_back(member);
  }
  [self store:orvexAR::TagAnchorValues::fromMembers(members)];
  return self;
}

- (void)dealloc {
  [name release];
  for (int f = 0; f < orvexAR::TagAnchorValues::FIELD_COUNT; ++f) [*[self keySlot:f] release];
  [super dealloc];
}

- (NSString*)getName {
  return name != nil ? name : @"";
}

- (void)setName:(NSString*)text {
  NSString* copy = [(text != nil ? text : @"") copy];
  [name release];
  name = copy;
}

- (OvxFloat3)getPosition {
  return OvxFloat3{positionX, positionY, positionZ};
}

- (OvxFloat3)getRotation {
  return OvxFloat3{rotationX, rotationY, rotationZ};
}

- (OvxFloat3)getScale {
  return OvxFloat3{scaleX, scaleY, scaleZ};
}

- (void)setPosition:(OvxFloat3)value {
  positionX = value.x, positionY = value.y, positionZ = value.z;
}

- (void)setRotation:(OvxFloat3)value {
  rotationX = value.x, rotationY = value.y, rotationZ = value.z;
}

- (void)setScale:(OvxFloat3)value {
  scaleX = value.x, scaleY = value.y, scaleZ = value.z;
}

- (void)clear {
  [self setName:@""];
  positionX = positionY = positionZ = 0.0f;
  rotationX = rotationY = rotationZ = 0.0f;
  scaleX = scaleY = scaleZ = 0.0f;
}

- (NSString*)keyOfField:(int)field {
  if (field < 0 || field >= orvexAR::TagAnchorValues::FIELD_COUNT) return nil;
  return [[*[self keySlot:field] retain] autorelease];
}

@end
