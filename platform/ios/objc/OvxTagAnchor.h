// A named anchor: position, rotation and scale (three floats each). Made by
// the guide information from its anchor list, or by the application from a
// dictionary of one anchor. A plain value object; not synchronised.

#import <Foundation/NSObject.h>

#include "platform/facade/OvxFloat4x4.h"

@class NSDictionary;
@class NSString;

namespace orvexAR {
class TagAnchorValues;
}

@interface OvxTagAnchor : NSObject {
  NSString* name;
  float positionX, positionY, positionZ;
  float rotationX, rotationY, rotationZ;
  float scaleX, scaleY, scaleZ;
  /// The dictionary keys that filled the fields (nil when none did).
  NSString *nameKey, *positionXKey, *positionYKey, *positionZKey;
  NSString *rotationXKey, *rotationYKey, *rotationZKey;
  NSString *scaleXKey, *scaleYKey, *scaleZKey;
}
/// Keys compared with "name", "positionX" ... "scaleZ" without regard to
/// case (the first member that matches a field fills it). The name must be
/// a string (anything else reads as ""); a float is a number or a string
/// holding one; a missing key gives 0. Nil or a non-dictionary: cleared.
/// (Foundation's data class has a method of the same name: send it to a
/// receiver typed OvxTagAnchor*, e.g. [(OvxTagAnchor*)[OvxTagAnchor alloc] initWithData:d].)
- (id)initWithData:(NSDictionary*)data;
/// Internal: the anchor of `values`.
- (id)initWithValues:(const orvexAR::TagAnchorValues&)values;
- (NSString*)getName;
- (void)setName:(NSString*)text;
- (OvxFloat3)getPosition;
- (OvxFloat3)getRotation;
- (OvxFloat3)getScale;
- (void)setPosition:(OvxFloat3)value;
- (void)setRotation:(OvxFloat3)value;
- (void)setScale:(OvxFloat3)value;
/// Name "" and all nine floats 0.
- (void)clear;
/// The key that filled field `field` (0 name, 1 to 9 position x ... scale z).
- (NSString*)keyOfField:(int)field;
@end
