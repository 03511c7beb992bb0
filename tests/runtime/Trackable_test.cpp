#include "runtime/Trackable.h"

#include <gtest/gtest.h>

#include <string>

namespace orvexAR {
namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void expectPose(const ITrackable& t, const float (&expected)[16]) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t.getPose()[i], expected[i]) << "element " << i;
}

Trackable makeFilled() {
  Trackable t;
  float pose[16];
  for (int i = 0; i < 16; ++i) pose[i] = static_cast<float>(i + 1);
  t.setPose(pose);
  t.setType("marker");
  t.setName("poster");
  t.setId("17");
  t.setCloudName("cloud poster");
  t.setCloudMetaData("{\"k\":1}");
  t.setSize(0.2f, 0.1f);
  t.setDistance(3.5f);
  t.setEnable(true);
  return t;
}

TEST(Trackable, StartsAsIdentityEmptyAndDisabled) {
  const Trackable t;
  expectPose(t, kIdentity);
  EXPECT_STREQ(t.getName(), "");
  EXPECT_STREQ(t.getId(), "");
  EXPECT_STREQ(t.getCloudName(), "");
  EXPECT_STREQ(t.getCloudMetaData(), "");
  EXPECT_EQ(t.getType(), "");
  EXPECT_EQ(t.getWidth(), 0.f);
  EXPECT_EQ(t.getHeight(), 0.f);
  EXPECT_EQ(t.getDistance(), 0.f);
  EXPECT_FALSE(t.isEnabled());
}

TEST(Trackable, CloneCopiesAllButTypeAndDistance) {
  const Trackable source = makeFilled();
  Trackable copy;
  copy.setType("image");
  copy.setDistance(9.f);
  copy.clone(&source);

  float expected[16];
  for (int i = 0; i < 16; ++i) expected[i] = static_cast<float>(i + 1);
  expectPose(copy, expected);
  EXPECT_STREQ(copy.getName(), "poster");
  EXPECT_STREQ(copy.getId(), "17");
  EXPECT_STREQ(copy.getCloudName(), "cloud poster");
  EXPECT_STREQ(copy.getCloudMetaData(), "{\"k\":1}");
  EXPECT_FLOAT_EQ(copy.getWidth(), 0.2f);
  EXPECT_FLOAT_EQ(copy.getHeight(), 0.1f);
  EXPECT_TRUE(copy.isEnabled());
  EXPECT_EQ(copy.getType(), "image");
  EXPECT_EQ(copy.getDistance(), 9.f);

  // The copy owns its texts: changing the source leaves it alone.
  Trackable again = makeFilled();
  copy.clone(&again);
  again.setName("other");
  EXPECT_STREQ(copy.getName(), "poster");
}

TEST(Trackable, PoseFromAMatrixIsColumnMajor) {
  gl_helper::Mat4 m;
  m.at(0, 3) = 7.f;  // translation x
  m.at(1, 0) = 2.f;  // row 1, column 0
  Trackable t;
  t.setPose(m);
  EXPECT_EQ(t.getPose()[12], 7.f);
  EXPECT_EQ(t.getPose()[1], 2.f);
  EXPECT_EQ(t.getPose()[0], 1.f);
}

TEST(Trackable, ClearEmptiesTextsOnly) {
  Trackable t = makeFilled();
  t.clear();
  EXPECT_STREQ(t.getName(), "");
  EXPECT_STREQ(t.getId(), "");
  EXPECT_STREQ(t.getCloudName(), "");
  EXPECT_STREQ(t.getCloudMetaData(), "");
  EXPECT_EQ(t.getPose()[0], 1.f);
  EXPECT_EQ(t.getPose()[15], 16.f);
  EXPECT_EQ(t.getType(), "marker");
  EXPECT_FLOAT_EQ(t.getWidth(), 0.2f);
  EXPECT_FLOAT_EQ(t.getHeight(), 0.1f);
  EXPECT_TRUE(t.isEnabled());
}

}  // namespace
}  // namespace orvexAR
