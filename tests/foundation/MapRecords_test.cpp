/*
 * Fills the small records of the map with distinct values and reads the members back. Measurements
 * and map points are checked for what their constructors set, and map points also for which
 * members a clone, a copy and a reset touch. Keyframes draw ids from a counter shared by the
 * class, so that test resets it before and after. The last test gives a keyframe measurements and
 * reads back its five corner entries.
 */
#include <gtest/gtest.h>

#include <memory>

#include "features/records/Patch.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {
namespace {

TEST(Measurement, Constructors) {
  Mappoint point;
  Frame frame;
  const Measurement plain;
  EXPECT_EQ(plain.u, 0.0f);
  EXPECT_EQ(plain.mappoint, nullptr);
  EXPECT_EQ(plain.frame, nullptr);
  // The short form takes neither bearing nor level, and both stay at zero.
  const Measurement short_(3, 4, &point, &frame);
  EXPECT_EQ(short_.u, 3.0f);
  EXPECT_EQ(short_.v, 4.0f);
  EXPECT_EQ(short_.bearingZ, 0.0f);
  EXPECT_EQ(short_.level, 0);
  EXPECT_EQ(short_.frame, &frame);
  const Measurement full(3, 4, 0.1f, 0.2f, 0.9f, 2, &point, &frame);
  EXPECT_EQ(full.bearingX, 0.1f);
  EXPECT_EQ(full.bearingY, 0.2f);
  EXPECT_EQ(full.bearingZ, 0.9f);
  EXPECT_EQ(full.level, 2);
  EXPECT_EQ(full.mappoint, &point);
}

TEST(Mappoint, ConstructionCloneAndReset) {
  const Mappoint empty;
  EXPECT_EQ(empty.pointLevel, 2);
  EXPECT_EQ(empty.validity, 0);
  EXPECT_EQ(empty.sourceFrame, nullptr);
  EXPECT_FALSE(empty.initialised);

  Frame source;
  Mappoint p(0.1f, 0.2f, 320.0f, 240.0f, 1.0f);
  // A point built from a source observation starts with validity 30, a default one with 0.
  EXPECT_EQ(p.validity, 30);
  EXPECT_EQ(p.pointLevel, 2);
  EXPECT_EQ(p.patch, nullptr);
  EXPECT_EQ(p.smallPatch, nullptr);
  EXPECT_EQ(p.sourceUnitPlane, Eigen::Vector2f(0.1f, 0.2f));
  EXPECT_EQ(p.sourcePixel, Eigen::Vector2f(320.0f, 240.0f));
  EXPECT_EQ(p.sourceDepth, 1.0f);

  p.position = {1, 2, 3};
  p.projection = {10, 11};
  p.foundPosition = {12, 13};
  p.sourceFrame = &source;
  p.sourceLevel = 1;
  p.searchLevel = 2;
  p.searchable = true;
  p.found = true;
  p.failureCount = 4;
  p.poolSerial = 9;
  p.pointLevel = 4;
  p.lastUpdateFrameId = 17;
  // The patch was null after construction, so without this call a null patch in the copy would
  // prove nothing about clone.
  p.ensurePatch();

  // clone returns a raw pointer that the caller has to delete.
  std::unique_ptr<Mappoint> copy(p.clone());
  EXPECT_EQ(copy->sourceUnitPlane, p.sourceUnitPlane);
  EXPECT_EQ(copy->sourcePixel, p.sourcePixel);
  EXPECT_EQ(copy->position, p.position);
  EXPECT_EQ(copy->projection, p.projection);
  EXPECT_EQ(copy->foundPosition, p.foundPosition);
  EXPECT_EQ(copy->sourceFrame, &source);
  EXPECT_EQ(copy->searchLevel, 2);
  EXPECT_TRUE(copy->searchable);
  EXPECT_EQ(copy->pointLevel, 4);
  EXPECT_EQ(copy->lastUpdateFrameId, 17);
  EXPECT_EQ(copy->validity, 30);
  EXPECT_EQ(copy->patch, nullptr);  // no templates
  EXPECT_FALSE(copy->found);        // other flags not copied
  EXPECT_EQ(copy->failureCount, 0);
  EXPECT_EQ(copy->poolSerial, 0);

  Mappoint target;
  // 8 differs from 0 and from the 4 held by p, so a reset or an overwrite would show.
  target.failureCount = 8;
  p.copyTo(&target);
  EXPECT_EQ(target.position, p.position);
  EXPECT_EQ(target.failureCount, 8);  // not part of the copy

  p.searched = p.refined = p.inlier = true;
  p.reset();
  EXPECT_FALSE(p.searchable || p.searched || p.found || p.refined || p.inlier);
  EXPECT_EQ(p.foundPosition, Eigen::Vector2f(12, 13));
  EXPECT_EQ(p.projection, Eigen::Vector2f(10, 11));
}

TEST(Keyframe, IdsFlagsAndNormalisation) {
  Keyframe::resetGeneratedKeyframeCount();
  Keyframe a, b;
  EXPECT_TRUE(a.isKeyframe());
  EXPECT_EQ(a.getKeyframeId(), 0);
  a.assignKeyframeId();
  b.assignKeyframeId();
  EXPECT_EQ(a.getKeyframeId(), 1);
  EXPECT_EQ(b.getKeyframeId(), 2);
  EXPECT_EQ(Keyframe::getGeneratedKeyframeCount(), 2);
  // An id set by hand does not advance the counter, which stays at 2.
  b.setKeyframeid(40);
  EXPECT_EQ(Keyframe::getGeneratedKeyframeCount(), 2);
  EXPECT_FALSE(a.isFixed() || a.isEmergency() || a.useForwardSearch());
  a.setFixed(true);
  a.setForwardSearch(true);
  EXPECT_TRUE(a.isFixed() && a.useForwardSearch());

  float x = 1, y = 1;
  Keyframe::normalizePoint(x, y, 320, 240, 640, 480, false);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  Keyframe::normalizePoint(x, y, 320, 240, 640, 480, true);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  // x gives (640 - 320) / 640 = 0.5. y is flipped and divided by 640 as well: (240 - 0) / 640 =
  // 0.375.
  Keyframe::normalizePoint(x, y, 640, 0, 640, 480, true);
  EXPECT_FLOAT_EQ(x, 0.5f);
  EXPECT_FLOAT_EQ(y, 240.0f / 640.0f);
  Keyframe::resetGeneratedKeyframeCount();
}

TEST(Keyframe, CornersFromMeasurements) {
  Keyframe keyframe;
  keyframe.allocate(640, 480);  // standard layer 320 x 240: centre (160, 120)
  // Without measurements the list still has five entries; the flag tells whether an entry holds a
  // point.
  keyframe.setCorners();
  ASSERT_EQ(keyframe.getCorners().size(), 5u);
  for (const auto& corner : keyframe.getCorners()) EXPECT_FALSE(corner.first);

  Mappoint first, second, third;
  first.position = {1, 0, 0};
  second.position = {2, 0, 0};
  third.position = {3, 0, 0};
  // Offsets from the centre are (10, 10), (20, 1) and (-5, -5). Entry 0 takes the point nearest
  // the centre, the other entries go by quadrant, and there the larger product of offsets wins.
  // That is why third fills both entry 0 and entry 3.
  keyframe.addMeasurement(&first, Measurement(170, 130, &first, &keyframe));
  keyframe.addMeasurement(&second, Measurement(180, 121, &second, &keyframe));
  keyframe.addMeasurement(&third, Measurement(155, 115, &third, &keyframe));
  keyframe.setCorners();
  const auto& corners = keyframe.getCorners();
  EXPECT_TRUE(corners[0].first);
  EXPECT_EQ(corners[0].second, third.position);  // distance 5
  EXPECT_TRUE(corners[1].first);
  EXPECT_EQ(corners[1].second, first.position);  // product 100 beats 20
  EXPECT_FALSE(corners[2].first);
  EXPECT_TRUE(corners[3].first);
  EXPECT_EQ(corners[3].second, third.position);
  EXPECT_FALSE(corners[4].first);

  // clear also resets the corner flags, with no further setCorners call.
  keyframe.clear();
  EXPECT_TRUE(keyframe.getMeasurements().empty());
  for (const auto& corner : keyframe.getCorners()) EXPECT_FALSE(corner.first);
}

}  // namespace
}  // namespace orvexAR
