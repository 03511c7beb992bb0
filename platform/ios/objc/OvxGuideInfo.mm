#import "platform/ios/objc/OvxGuideInfo.h"

#import <Foundation/NSArray.h>

#include <orvexAR/GuideInfo.h>

#import "platform/ios/objc/OvxTagAnchor.h"
#include "platform/facade/TagAnchorList.h"

@implementation OvxGuideInfo

- (id)init:(orvexAR::GuideInfo*)guide {
  if (guide == nullptr) {
    [self release];
    return nil;
  }
  if ((self = [super init]) != nil) {
    _guidInfo = guide;
    _anchorList = new orvexAR::GuideAnchorList(guide);
    anchors = [[NSArray alloc] init];
  }
  return self;
}

- (void)dealloc {
  delete _anchorList;
  [anchors release];
  [super dealloc];
}

- (float)getInitializingProgress {
  return _guidInfo->getInitializingProgress();
}

- (int)getKeyframeCount {
  return _guidInfo->getKeyframeCount();
}

- (int)getGuideFeatureCount {
  return _guidInfo->getFeatureCount();
}

- (float*)getGuideFeatureBuffer {
  return _guidInfo->getFeatureBuffer();
}

- (float*)getBoundingBox {
  return _guidInfo->getBoundingBox();
}

- (int)getTagAnchorCount {
  return _anchorList->tagAnchorLength();
}

- (NSArray*)getTagAnchors {
  if (_anchorList->refresh()) {
    NSMutableArray* list = [[NSMutableArray alloc] init];
    for (const orvexAR::TagAnchorValues& values : _anchorList->anchors()) {
      OvxTagAnchor* anchor = [[OvxTagAnchor alloc] initWithValues:values];
      [list addObject:anchor];
      [anchor release];
    }
    [anchors release];
    anchors = list;
  }
  return [[anchors retain] autorelease];
}

@end
