// The gray thumbnail of a saved map. Made by the library (a new object per
// call); valid as long as the library's thumbnail (until the next save).

#import <Foundation/NSObject.h>

namespace orvexAR {
class SurfaceThumbnail;
}

@interface OvxSurfaceThumbnail : NSObject {
  orvexAR::SurfaceThumbnail* _surfaceThumbnail;  ///< borrowed, the library's
}
/// Nil for a null thumbnail.
- (id)init:(orvexAR::SurfaceThumbnail*)thumbnail;
- (int)getWidth;
- (int)getHeight;
- (int)getBpp;
- (int)getFormat;
- (int)getLength;
- (unsigned char*)getData;
@end
