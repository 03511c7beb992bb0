// Relocalisation ranking in the 3-D room: keyframes of an orbit around the
// table go into the database with their ORB features; a view between two
// keyframes, closer to one of them, must rank that keyframe first.

#include "Tracker/BoW/DB.h"
#include "features/orb/ORBExtractor.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/TestData.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace reloctoolkit {
namespace {

using orvexAR::test::CameraPath;
using orvexAR::test::RoomScene;

struct Features {
  std::vector<xy> keypoints;
  DescriptorList descriptors;
};

Features extract(const cv::Mat& gray) {
  const orvexAR::ORBExtractor extractor;  // the relocaliser's keyframe settings
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  extractor.detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
  Features f;
  for (int r = 0; r < descriptors.rows; ++r) {
    f.keypoints.push_back({static_cast<int32_t>(keypoints[r].pt.x), static_cast<int32_t>(keypoints[r].pt.y), 0});
    f.descriptors.emplace_back(descriptors.ptr<uchar>(r), descriptors.ptr<uchar>(r) + 32);
  }
  return f;
}

TEST(DBRoomScene, NearbyUnseenViewRanksItsKeyframeFirst) {
  RoomScene scene;
  std::string error;
  ASSERT_TRUE(scene.build("room", orvexAR::test::testDataDir(), {}, &error)) << error;
  const auto orbit = CameraPath::named("orbit");
  ASSERT_TRUE(orbit.has_value());

  // 12 keyframes 30 degrees apart; each query 6 frames (about 5 degrees)
  // after its keyframe, the next keyframe 31 frames further on.
  constexpr int kKeyframes = 12, kStep = 37, kOffset = 6;
  DB db;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(db.loadVocabulary("/nonexistent/vocabulary.voc", true));
  testing::internal::GetCapturedStdout();
  for (int k = 0; k < kKeyframes; ++k) {
    const Features f = extract(scene.render(orbit->frame(k * kStep).pose).gray);
    ASSERT_GT(f.descriptors.size(), 100u);
    int id;
    ASSERT_TRUE(db.add(id, f.keypoints, f.descriptors));
    ASSERT_EQ(id, k);
  }
  int firstByWords = 0, firstVerified = 0;
  for (int k = 0; k < kKeyframes; ++k) {
    const Features f = extract(scene.render(orbit->frame(k * kStep + kOffset).pose).gray);
    QueryResults results;
    ASSERT_TRUE(db.query(results, f.descriptors, 3));
    if (!results.empty() && results.front().first == k) ++firstByWords;
    ASSERT_TRUE(db.query2(results, f.keypoints, f.descriptors, 3, 0));  // as the relocaliser asks
    if (!results.empty() && results.front().first == k) ++firstVerified;
  }
  // Shares fixed from the first seeded run (12 and 12 of 12), with one miss allowed.
  EXPECT_GE(firstByWords, 11);
  EXPECT_GE(firstVerified, 11);
}

}  // namespace
}  // namespace reloctoolkit
