// Guidance while a map is being built. Made by the library (a new object
// per call); valid as long as the library's guide information. Not
// synchronised: one caller at a time.

#import <Foundation/NSObject.h>

@class NSArray;

namespace orvexAR {
class GuideAnchorList;
class GuideInfo;
}

@interface OvxGuideInfo : NSObject {
  orvexAR::GuideInfo* _guidInfo;        ///< borrowed, the library's
  orvexAR::GuideAnchorList* _anchorList;  ///< owned: the anchor-text length and parsed list
  NSArray* anchors;                       ///< retained: the OvxTagAnchor list handed out
}
/// Nil for a null guide; reads the anchor-text length once.
- (id)init:(orvexAR::GuideInfo*)guide;
- (float)getInitializingProgress;
- (int)getKeyframeCount;
- (int)getGuideFeatureCount;
- (float*)getGuideFeatureBuffer;
- (float*)getBoundingBox;
/// The byte length of the anchor-list text when this object was made (not
/// the number of anchors).
- (int)getTagAnchorCount;
/// The anchors (OvxTagAnchor) of the anchor-list text read now; without a
/// text the list of the previous call (empty at first). A text that is not
/// an anchor list gives an empty list.
- (NSArray*)getTagAnchors;
@end
