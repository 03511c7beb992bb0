/*
 * Checks that planar::searchOneLevelCoarser raises a point's source and search levels together or
 * leaves the point untouched, using two image pyramids of different depth that are given no pixel
 * data.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/PlanarTracking.h"

namespace orvexAR {
namespace {

// The search moves one level coarser only where both the source keyframe
// and the frame have that level.
TEST(PlanarTracking, CoarserSearchNeedsTheLevelInBothPyramids) {
  Frame::setStandardSize(160, 120);
  Frame source, frame;
  source.setLayersWithoutClone(new GrayImage(320, 240, nullptr, false));  // 320 .. 40: 4 layers
  frame.setLayersWithoutClone(new GrayImage(160, 120, nullptr, false));   // 160 .. 40: 3 layers
  ASSERT_EQ(source.getLayerCount(), 4);
  ASSERT_EQ(frame.getLayerCount(), 3);
  struct Case {
    int sourceLevel, searchLevel;
    bool moves;
  };
  // The last valid levels are 3 in the source and 2 in the frame. {2, 1} may still move to {3, 2};
  // {3, 0} has no coarser source level and {1, 2} no coarser search level.
  const Case cases[] = {{0, 0, true}, {2, 1, true}, {3, 0, false}, {1, 2, false}};
  for (const Case& c : cases) {
    Mappoint p;
    p.sourceFrame = &source;
    p.sourceLevel = c.sourceLevel;
    p.searchLevel = c.searchLevel;
    p.projection = Eigen::Vector2f(40, 30);
    std::vector<Mappoint*> list{&p};
    planar::searchOneLevelCoarser(&frame, list);
    EXPECT_EQ(p.sourceLevel, c.sourceLevel + (c.moves ? 1 : 0)) << c.sourceLevel << " " << c.searchLevel;
    EXPECT_EQ(p.searchLevel, c.searchLevel + (c.moves ? 1 : 0)) << c.sourceLevel << " " << c.searchLevel;
    // The projection is in pixels of the search level, so one level coarser halves it: (40, 30)
    // becomes (20, 15).
    EXPECT_EQ(p.projection, c.moves ? Eigen::Vector2f(20, 15) : Eigen::Vector2f(40, 30));
  }
}

}  // namespace
}  // namespace orvexAR
