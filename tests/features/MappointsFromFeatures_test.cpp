// Map points from features: the standard-layer scaling, the unit-plane
// position, relinking and the untouched cases.

#include "features/records/MappointsFromFeatures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "features/records/Feature.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {
namespace {

// The fixture holds the inputs and owns the outputs: features live in owned_, while the generated
// map points collect in points_ and are freed after each test.
class MappointsFromFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pixels_.assign(640 * 480, 128);
    GrayImage camera(640, 480, pixels_.data(), false);
    frame_.allocate(640, 480);
    frame_.setPyramid(&camera);
    // The centre (160, 120) is the middle of a 320 x 240 layer, not of the 640 x 480 base, so
    // unit-plane results are right only for pixels already scaled to that layer.
    camera_.setParameter(250.0f, 250.0f, 160.0f, 120.0f);
  }
  void TearDown() override {
    // Anything put in points_ must come from new or be null, which delete ignores; a stack
    // Mappoint must stay out of it.
    for (Mappoint* p : points_) delete p;
  }
  Feature* feature(int x, int y, int level) {
    // Each Feature has its own allocation, so pointers handed out earlier stay valid when owned_
    // grows.
    owned_.push_back(std::make_unique<Feature>());
    Feature* f = owned_.back().get();
    f->x = static_cast<int16_t>(x);
    f->y = static_cast<int16_t>(y);
    f->level = static_cast<uint8_t>(level);
    return f;
  }

  std::vector<uint8_t> pixels_;
  Frame frame_;
  Camera camera_;
  std::vector<std::unique_ptr<Feature>> owned_;
  std::vector<Mappoint*> points_;
};

TEST_F(MappointsFromFeaturesTest, ScalesToTheStandardLayerAndUnprojects) {
  ASSERT_EQ(1, frame_.getStandardLayerCount());  // 320 x 240 of a 640 x 480 base
  std::vector<Feature*> features = {feature(100, 60, 0)};
  generateMappointsFromFeatures(points_, &camera_, &frame_, features);
  ASSERT_EQ(1u, points_.size());
  const Mappoint* p = points_[0];
  EXPECT_EQ(p, features[0]->mappoint);
  // Level 0 is twice as wide as the standard layer, so (100, 60) becomes (50, 30).
  EXPECT_FLOAT_EQ(50.0f, p->sourcePixel.x());
  EXPECT_FLOAT_EQ(30.0f, p->sourcePixel.y());
  // The unit plane uses the scaled pixel: (50 - 160) / 250 = -0.44 and (30 - 120) / 250 = -0.36.
  EXPECT_FLOAT_EQ(-0.44f, p->sourceUnitPlane.x());
  EXPECT_FLOAT_EQ(-0.36f, p->sourceUnitPlane.y());
  EXPECT_EQ(30, p->validity);
  EXPECT_EQ(2, p->pointLevel);
}

TEST_F(MappointsFromFeaturesTest, MixedLevelsEachUseTheirOwnLayer) {
  // Levels out of order: 2 (160 x 120), 0, 1, 2 again.
  std::vector<Feature*> features = {feature(40, 30, 2), feature(100, 60, 0), feature(50, 30, 1),
                                    feature(10, 20, 2)};
  generateMappointsFromFeatures(points_, &camera_, &frame_, features);
  ASSERT_EQ(4u, points_.size());
  // Level 2 coordinates double, level 0 ones halve and level 1 ones stay, and the points keep the
  // order of the features.
  const float want[4][2] = {{80, 60}, {50, 30}, {50, 30}, {20, 40}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(points_[i], features[i]->mappoint);
    EXPECT_FLOAT_EQ(want[i][0], points_[i]->sourcePixel.x());
    EXPECT_FLOAT_EQ(want[i][1], points_[i]->sourcePixel.y());
  }
}

TEST_F(MappointsFromFeaturesTest, RelinksAndAppendsWithoutTouchingOldPoints) {
  Mappoint old(0.5f, 0.5f, 7.0f, 8.0f, 1.0f);
  std::vector<Feature*> features = {feature(100, 60, 0)};
  features[0]->mappoint = &old;
  generateMappointsFromFeatures(points_, &camera_, &frame_, features);
  // The second call appends a new point and moves the feature's link to it; the first point stays
  // in the list with no feature pointing at it.
  generateMappointsFromFeatures(points_, &camera_, &frame_, features);
  ASSERT_EQ(2u, points_.size());
  EXPECT_NE(points_[0], points_[1]);
  EXPECT_EQ(points_[1], features[0]->mappoint);
  EXPECT_FLOAT_EQ(7.0f, old.sourcePixel.x());
  EXPECT_FLOAT_EQ(0.5f, old.sourceUnitPlane.x());
}

TEST_F(MappointsFromFeaturesTest, NothingToConvertLeavesEverythingAlone) {
  Mappoint marker;
  points_.push_back(nullptr);  // an existing entry stays
  std::vector<Feature*> none;
  generateMappointsFromFeatures(points_, &camera_, &frame_, none);
  EXPECT_EQ(1u, points_.size());

  // A frame without layers, or a feature on a level the frame lacks.
  Frame empty;
  std::vector<Feature*> features = {feature(1, 1, 0)};
  features[0]->mappoint = &marker;
  generateMappointsFromFeatures(points_, &camera_, &empty, features);
  EXPECT_EQ(1u, points_.size());
  // With no layers at all the call changes nothing, so even the old link survives.
  EXPECT_EQ(&marker, features[0]->mappoint);

  std::vector<Feature*> deep = {feature(1, 1, 12), feature(100, 60, 0)};
  deep[0]->mappoint = &marker;
  generateMappointsFromFeatures(points_, &camera_, &frame_, deep);
  ASSERT_EQ(2u, points_.size());
  // Here the frame has layers but not level 12: that feature loses its link and yields no point,
  // while the next one is still converted.
  EXPECT_EQ(nullptr, deep[0]->mappoint);
  EXPECT_EQ(points_[1], deep[1]->mappoint);
}

}  // namespace
}  // namespace orvexAR
