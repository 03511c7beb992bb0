// The SLAM map file: round trips of described and hand-made maps, the two
// header forms and versions, the index and observation rules, refused files
// (the map and the pool left as they were) and writes that fail part-way.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include "features/match/Matcher.h"
#include "foundation/util/ReplaceFile.h"
#include "runtime/FileInfo.h"
#include "tests/fuzz/LoadFromBytes.h"
#include "tests/imagetarget/MapFixture.h"
#include "tests/slam/vxMapFileFixture.h"
#include "tests/support/DescribedMap.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;
using test::peek;
using test::poke;

// 32 characters, the full width of the identifier field (bytes 4 to 35 of a current file), so it
// is stored without padding and reads back whole.
const std::string kUuid = "0123456789ABCDEF0123456789ABCDEF";

// Passes the length along with the pointer, because the file bytes hold zeros that would end a C
// string early.
bool loadBytes(vxMap& map, const std::string& bytes) {
  return fuzz::loadFromBytes(map, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A path that can't be opened gives an empty string, not an error, so comparing the result with
// known non-empty content also catches a missing file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller opens it for reading.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Two maps never share objects, so pointers are compared by their position in their own map's
// list. Null or foreign pointers give -1, which makes "no source" equal to "no source" across
// maps.
int indexOf(const std::vector<Frame*>& frames, const Frame* frame) {
  auto it = std::find(frames.begin(), frames.end(), frame);
  return it == frames.end() ? -1 : static_cast<int>(it - frames.begin());
}

int indexOf(const std::vector<Mappoint*>& points, const Mappoint* point) {
  auto it = std::find(points.begin(), points.end(), point);
  return it == points.end() ? -1 : static_cast<int>(it - points.begin());
}

/// Observations as (keyframe index, point index) -> pixel.
std::map<std::pair<int, int>, Eigen::Vector2f> observations(vxMap& map) {
  // The map sorts by the index pair, so two results compare equal whatever order the measurements
  // were visited in. The pixels are then compared exactly.
  std::map<std::pair<int, int>, Eigen::Vector2f> out;
  for (Frame* f : map.getFrames()) {
    for (const auto& m : f->getMeasurements()) {
      out[{indexOf(map.getFrames(), f), indexOf(map.getMappoints(), m.first)}] = Eigen::Vector2f(m.second.u, m.second.v);
    }
  }
  return out;
}

/// `read` holds what `written` held: keyframe pixels (the written map's
/// standard layers), poses within 1e-5, points, features with their points,
/// the matcher and the observations.
void expectSameContent(vxMap& written, vxMap& read) {
  // A failed ASSERT leaves this helper and not the calling test. The sizes are asserted before
  // each loop because the loops index both maps with the same counter.
  ASSERT_EQ(read.getFrames().size(), written.getFrames().size());
  for (size_t k = 0; k < written.getFrames().size(); ++k) {
    const GrayImage* a = written.getFrames()[k]->getStandardLayer();
    const GrayImage* b = read.getFrames()[k]->getBaseLayer();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // Equal dimensions must be settled first: the row comparison below reads `a`'s width and
    // height from both images.
    ASSERT_EQ(a->getWidth(), b->getWidth());
    ASSERT_EQ(a->getHeight(), b->getHeight());
    // Rows are compared one at a time because the two images may have different strides, and the
    // bytes beyond the width are not part of the picture.
    for (int y = 0; y < a->getHeight(); ++y) {
      ASSERT_EQ(std::memcmp(a->getData() + y * a->getStride(), b->getData() + y * b->getStride(),
                            static_cast<size_t>(a->getWidth())),
                0)
          << "keyframe " << k << " row " << y;
    }
    EXPECT_TRUE(read.getFrames()[k]->getPose().getMatrix().isApprox(written.getFrames()[k]->getPose().getMatrix(), 1e-5f))
        << k;
  }
  ASSERT_EQ(read.getMappoints().size(), written.getMappoints().size());
  for (size_t i = 0; i < written.getMappoints().size(); ++i) {
    const Mappoint& a = *written.getMappoints()[i];
    const Mappoint& b = *read.getMappoints()[i];
    // Exact float equality is right here because no caller sets a conversion pose. With one, the
    // stored points are transformed and agree only approximately, as the conversion test below
    // shows.
    EXPECT_EQ(b.position, a.position) << i;
    EXPECT_EQ(b.rightPoint, a.rightPoint) << i;
    EXPECT_EQ(b.downPoint, a.downPoint) << i;
    EXPECT_EQ(b.sourcePixel, a.sourcePixel) << i;
    EXPECT_EQ(b.sourceUnitPlane, a.sourceUnitPlane) << i;
    // Compared with the constant 4 and not with the written point: whatever the source held, a
    // loaded point has to come back in that state.
    EXPECT_EQ(b.pointLevel, 4);
    EXPECT_EQ(indexOf(read.getFrames(), b.sourceFrame), indexOf(written.getFrames(), a.sourceFrame)) << i;
  }
  ASSERT_EQ(read.getFeatures().size(), written.getFeatures().size());
  for (size_t j = 0; j < written.getFeatures().size(); ++j) {
    const Feature& a = *written.getFeatures()[j];
    const Feature& b = *read.getFeatures()[j];
    EXPECT_TRUE(a.x == b.x && a.y == b.y && a.polarity == b.polarity && a.level == b.level &&
                a.orientation == b.orientation && a.spare == b.spare)
        << j;
    // The descriptor is a pointer to 36 bytes owned elsewhere, so the contents are compared; the
    // addresses differ between the maps.
    EXPECT_EQ(std::memcmp(a.descriptor, b.descriptor, 36), 0) << j;
    EXPECT_EQ(indexOf(read.getMappoints(), b.mappoint), indexOf(written.getMappoints(), a.mappoint)) << j;
  }
  ASSERT_NE(read.getMatcher(), nullptr);
  EXPECT_STREQ(read.getMatcher()->getName(), written.getMatcher()->getName());
  EXPECT_TRUE(read.isLocalizable());
  EXPECT_EQ(observations(read), observations(written));
  // Equal content is not enough: these two ask the loaded map whether its own measurements and
  // relations agree with its lists.
  EXPECT_TRUE(read.verifyMeasurements());
  EXPECT_TRUE(read.verifyRelation());
}

class vxMapFile : public ::testing::Test {
 protected:
  // The pool is one shared instance and the malformed-file test resizes it per case, so each test
  // starts by setting its own size again.
  void SetUp() override {
    MemoryPool::getInstance()->setSize(600, 12, 0);
    Frame::setStandardSize(400, 300);
  }
  // Lifts the write limit even when a test stopped early at a failed ASSERT; otherwise the saves
  // of later tests would be cut short too.
  void TearDown() override { setReplaceFileWriteLimit(-1); }

  /// A hand-made map of two keyframes and 30 points, its bytes and layout.
  void makeSmall(vxMap& map, int matchType = MATCH_TYPE_LINEAR) {
    // Point i is born in keyframe i % 2, so each keyframe gets 15 points and 15 observations.
    ASSERT_TRUE(test::makeSmallMap(map, 2, 30, matchType));
  }
  // The arguments come as points, features, observations, while the layout's constructor wants
  // features before points. With the defaults the second keyframe starts at byte 108 + 12 + 3072 +
  // 24 = 3216, the observation count is at 9459 and the file ends at 9943.
  static test::SlamFileLayout smallLayout(int m = 30, int n = 30, int c = 30) {
    return test::SlamFileLayout(2, test::kSmallWidth, test::kSmallHeight, n, m, c);
  }
};

// Builds the pixel-to-world callback for a plane two units in front of the camera. Pixel (160,
// 120) gives camera point (0, 0, 2) and pixel (310, 120) gives (1, 0, 2); the rigid transform is
// then undone with R transposed times (x - t). The pose is captured by copy, so the callback does
// not depend on the argument's lifetime.
test::WorldOfPixel planeSeenFrom(const test::ScenePose& camFromWorld) {
  return [camFromWorld](double u, double v, Eigen::Vector3d* world) {
    const Eigen::Vector3d inCamera((u - 160.0) / 300.0 * 2.0, (v - 120.0) / 300.0 * 2.0, 2.0);
    *world = camFromWorld.R.transpose() * (inCamera - camFromWorld.t);
    return true;
  };
}

TEST_F(vxMapFile, DescribedMapRoundTripsAndRewritesTheSameBytes) {
  // The fixed seed gives the same texture on every run. The zero kernel size lets OpenCV derive
  // the kernel from the sigma of 1.2.
  cv::Mat texture(240, 320, CV_8U);
  cv::RNG rng(5);
  rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(texture, texture, cv::Size(0, 0), 1.2);
  vxMap written;
  // Room for the features has to be reserved before any are added, since a list that would exceed
  // the capacity adds nothing.
  written.resetFeatures(400);
  test::ScenePose second;
  second.R = Eigen::AngleAxisd(0.08, Eigen::Vector3d::UnitY()).toRotationMatrix();
  second.t = Eigen::Vector3d(0.1, -0.02, 0.05);
  for (const test::ScenePose& pose : {test::ScenePose(), second}) {
    ASSERT_GT(test::addDescribedKeyframe(written, texture, pose, planeSeenFrom(pose)), 40);
  }
  ASSERT_TRUE(test::finishDescription(written, MATCH_TYPE_DOUBLE));
  const std::string first = test::mapBytes(written, kUuid);

  testing::internal::CaptureStdout();  // the DOUBLE reader reports that no forest block follows
  vxMap read;
  // The result is kept and asserted after the capture is closed, so a failure can't leave standard
  // output captured for the tests that follow.
  const bool loaded = loadBytes(read, first);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(read.getVersion(), 40100);
  EXPECT_EQ(read.getUuid(), kUuid);
  expectSameContent(written, read);
  // The observation block was read: every point is related to its keyframe.
  for (Mappoint* p : read.getMappoints()) EXPECT_EQ(read.getRelationOfMappoint(p).size(), 1u);

  // Written again with the uuid passed back: the same bytes except the pose
  // vectors, which went through exp and log in single precision.
  const std::string again = test::mapBytes(read, read.getUuid());
  // Equal sizes come first, because the comparison below uses offsets computed once for both
  // strings.
  ASSERT_EQ(again.size(), first.size());
  const size_t k = written.getFrames().size();
  std::vector<std::pair<size_t, size_t>> poses;
  // 36 header bytes, a 64-byte block, the 4-byte scale and the 4-byte keyframe count put the first
  // keyframe item at byte 108.
  size_t at = 36 + 64 + 4 + 4;
  for (size_t i = 0; i < k; ++i) {
    const GrayImage* level = written.getFrames()[i]->getStandardLayer();
    // Width, height and byte count take 12 bytes, the pixels follow, and the pose closes the item
    // with 24 bytes, that is six floats.
    at += 12 + static_cast<size_t>(level->getWidth() * level->getHeight());
    poses.emplace_back(at, at + 24);
    at += 24;
  }
  // Walks both files in alternating stretches: the bytes up to the next pose must match exactly,
  // the six pose floats within 1e-5. `from` then moves behind the pose, and the last comparison
  // covers everything after the final one.
  size_t from = 0;
  for (const auto& pose : poses) {
    EXPECT_EQ(first.compare(from, pose.first - from, again, from, pose.first - from), 0) << from;
    for (size_t f = pose.first; f < pose.second; f += 4) {
      EXPECT_NEAR(peek<float>(first, f), peek<float>(again, f), 1e-5) << f;
    }
    from = pose.second;
  }
  EXPECT_EQ(first.compare(from, std::string::npos, again, from, std::string::npos), 0);
}

TEST_F(vxMapFile, ConvertPoseMovesPosesAndPointsIntoTheStoredFrame) {
  vxMap written;
  makeSmall(written);
  Eigen::Matrix<float, 6, 1> v;
  v << 0.2f, -0.1f, 0.3f, 0.5f, -0.25f, 1.0f;
  const SE3 convert = SE3::exp(v);
  written.setConvertPose(convert);
  vxMap read;
  ASSERT_TRUE(loadBytes(read, test::mapBytes(written)));
  ASSERT_EQ(read.getFrames().size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    // Poses are multiplied by the conversion on the right and points by its inverse on the left,
    // so the two cancel and a point keeps its camera coordinates: (P * C) * (C^-1 * x) = P * x.
    // Changing one side alone would break the projection.
    const SE3 expected = written.getFrames()[k]->getPose() * convert;
    EXPECT_TRUE(read.getFrames()[k]->getPose().getMatrix().isApprox(expected.getMatrix(), 1e-5f)) << k;
  }
  ASSERT_EQ(read.getMappoints().size(), written.getMappoints().size());
  const SE3 inverse = convert.inverse();
  for (size_t i = 0; i < read.getMappoints().size(); ++i) {
    // The expected values come from `written` after it was saved, so this also needs the save to
    // leave the map's own points unconverted.
    const Mappoint& a = *written.getMappoints()[i];
    const Mappoint& b = *read.getMappoints()[i];
    EXPECT_TRUE(b.position.isApprox(inverse * a.position, 1e-5f)) << i;
    EXPECT_TRUE(b.rightPoint.isApprox(inverse * a.rightPoint, 1e-5f)) << i;
    EXPECT_TRUE(b.downPoint.isApprox(inverse * a.downPoint, 1e-5f)) << i;
  }
  // The loaded poses and points already contain the conversion. If the flag came back set, the
  // next save would apply it a second time.
  EXPECT_FALSE(read.isPoseConverted());
}

TEST_F(vxMapFile, HeaderFormAndVersionChooseTheLayout) {
  vxMap written;
  makeSmall(written);
  // A scale other than 1 tells the forms apart: the older one has no scale item and must give 1.0,
  // the current one must give 2.5.
  written.setScale(2.5f);
  const std::string current = test::mapBytes(written);
  const test::SlamFileLayout l = smallLayout();

  // The older form: "VERSION", 8 skipped bytes, the uuid at byte 15, and no
  // scale item.
  const std::string older =
      std::string("VERSION") + std::string(8, '\x7f') + kUuid + current.substr(36, 64) + current.substr(l.keyframeCount);
  {
    // The older header is 7 + 8 + 32 = 47 bytes, so with the 64-byte block the keyframe count sits
    // at byte 111 instead of 104.
    vxMap read;
    ASSERT_TRUE(loadBytes(read, older));
    // No number 20000 is stored in these bytes; the reader assigns it on meeting the text form of
    // the header.
    EXPECT_EQ(read.getVersion(), 20000);
    EXPECT_EQ(read.getUuid(), kUuid);
    EXPECT_EQ(read.getScale(), 1.0f);
    expectSameContent(written, read);
  }
  {
    vxMap read;
    ASSERT_TRUE(loadBytes(read, current));
    EXPECT_EQ(read.getScale(), 2.5f);
  }
  // The accepted numbers run from 30000 to 40100, and both ends are tried together with their
  // outer neighbours.
  const struct {
    int32_t version;
    bool loads;
  } cases[] = {{29999, false}, {30000, true}, {40100, true}, {40101, false}, {20001, false}, {20000, false}};
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    std::string bytes = current;
    // Only the first four bytes change; the body keeps the current layout. For 20000 the scale
    // 2.5, bits 0x40200000, stands where a keyframe count is expected and reads as 1075838976.
    poke(bytes, 0, c.version);
    vxMap read;
    // A current body read with the older layout (int32 20000) takes the
    // scale for the keyframe count and is refused.
    EXPECT_EQ(loadBytes(read, bytes), c.loads) << c.version;
    // The version is taken from the header even when the file is then refused, while the keyframe
    // list stays empty.
    EXPECT_EQ(read.getVersion(), c.version);
    EXPECT_EQ(read.getFrames().empty(), !c.loads) << c.version;
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(vxMapFile, MapWithoutPointsWritesNoneForEveryFeature) {
  vxMap written;
  makeSmall(written);
  // A copy of the list, since releasing a point removes it from the map's own list and would
  // disturb a loop over that.
  const std::vector<Mappoint*> points = written.getMappoints();
  for (Mappoint* p : points) written.releaseMappoint(p);
  const std::string bytes = test::mapBytes(written);
  // The 30 features outlive their points: the file still holds their records and descriptors but
  // no point or observation records, and ends at byte 7783.
  const test::SlamFileLayout l = smallLayout(0, 30, 0);
  ASSERT_EQ(bytes.size(), l.end);
  EXPECT_EQ(peek<int32_t>(bytes, l.pointCount), 0);
  // 9999999 is the index written for a feature that has no point, since 0 would name the first
  // one.
  for (int j = 0; j < 30; ++j) EXPECT_EQ(peek<int32_t>(bytes, l.featurePoint + 4 * j), 9999999) << j;
  EXPECT_EQ(peek<int32_t>(bytes, l.observationCount), 0);

  vxMap read;
  ASSERT_TRUE(loadBytes(read, bytes));
  EXPECT_EQ(read.getFrames().size(), 2u);
  EXPECT_TRUE(read.getMappoints().empty());
  // Features without a point are not kept on loading, yet the map still counts as localizable.
  EXPECT_TRUE(read.getFeatures().empty());
  EXPECT_TRUE(read.isLocalizable());
}

TEST_F(vxMapFile, ObservationCountOutsidePointsToFeaturesLeavesTheBlockUnread) {
  vxMap written;
  makeSmall(written);
  const std::string bytes = test::mapBytes(written);
  const test::SlamFileLayout l = smallLayout();
  ASSERT_EQ(bytes.size(), l.end);
  ASSERT_EQ(peek<int32_t>(bytes, l.observationCount), 30);
  // The block is read when its count lies between the number of points and the number of features.
  // Both are 30 here, so 29 is too low and 31 too high. Neither makes the load fail, although 31
  // records would need 496 bytes and 480 follow.
  const struct {
    int32_t count;
    bool read;
  } cases[] = {{30, true}, {29, false}, {31, false}, {-1, false}};
  for (const auto& c : cases) {
    std::string patched = bytes;
    poke(patched, l.observationCount, c.count);
    vxMap map;
    ASSERT_TRUE(loadBytes(map, patched)) << c.count;
    ASSERT_EQ(map.getMappoints().size(), 30u);
    // Reading the block leaves two traces, the flags in the keyframes' corner lists and the
    // relation of each point to its keyframe. Both must be present or both absent.
    bool anyCorner = false;
    for (Frame* f : map.getFrames()) {
      for (const auto& corner : static_cast<Keyframe*>(f)->getCorners()) anyCorner = anyCorner || corner.first;
    }
    EXPECT_EQ(anyCorner, c.read) << c.count;
    EXPECT_EQ(map.getRelationOfMappoint(map.getMappoints()[0]).size(), c.read ? 1u : 0u) << c.count;
  }
}

TEST_F(vxMapFile, PointWithoutSourceKeyframeIsDroppedWithItsFeatures) {
  vxMap written;
  makeSmall(written);
  const std::string bytes = test::mapBytes(written);
  const test::SlamFileLayout l = smallLayout();
  auto pool = MemoryPool::getInstance();
  // The index used for "none", the first index past keyframes 0 and 1, and a negative one are all
  // treated alike.
  for (int32_t index : {9999999, 2, -1}) {
    std::string patched = bytes;
    // Entry 3 of the table of 4-byte indices, at byte 9332 + 12 = 9344.
    poke(patched, l.pointKeyframe + 4 * 3, index);
    // Taken while `written` still holds its points, so the later difference counts only what the
    // loaded map borrowed.
    const int free = pool->getRemainMappointCount();
    {
      // The inner block destroys the map, so the check after it can ask for every borrowed point
      // back.
      vxMap map;
      ASSERT_TRUE(loadBytes(map, patched)) << index;
      EXPECT_EQ(map.getMappoints().size(), 29u);
      EXPECT_EQ(free - pool->getRemainMappointCount(), 29) << "the dropped point is not held";
      EXPECT_EQ(map.getFeatures().size(), 29u);
      for (Feature* f : map.getFeatures()) EXPECT_GE(indexOf(map.getMappoints(), f->mappoint), 0);
      EXPECT_TRUE(map.verifyMeasurements());
      EXPECT_TRUE(map.verifyRelation());
    }
    EXPECT_EQ(pool->getRemainMappointCount(), free);
  }
}

TEST_F(vxMapFile, SecondSaveAfterDroppedFeaturesAndExtraObservationsStaysConsistent) {
  vxMap written;
  makeSmall(written);
  // Three features lose their point; three points (born in keyframe 0) are
  // seen by keyframe 1 too: 27 points, 30 features, 30 observations.
  for (int j : {0, 5, 10}) written.releaseMappoint(written.getFeatures()[static_cast<size_t>(j)]->mappoint);
  Keyframe* second = static_cast<Keyframe*>(written.getFrame(1));
  // Features 2, 4 and 6 have even indices, hence are born in keyframe 0, and none is among the
  // released 0, 5 and 10. The observations come to 30 - 3 + 3 = 30, inside the range 27 to 30 that
  // lets the block be read.
  for (int j : {2, 4, 6}) {
    Mappoint* p = written.getFeatures()[static_cast<size_t>(j)]->mappoint;
    second->addMeasurement(p, Measurement(1.0f + j, 2.0f, p, second));
    written.relate(p, second);
  }
  vxMap read;
  ASSERT_TRUE(loadBytes(read, test::mapBytes(written)));
  EXPECT_EQ(read.getMappoints().size(), 27u);
  ASSERT_EQ(read.getFeatures().size(), 27u);
  EXPECT_EQ(observations(read), observations(written));
  Keyframe* a = static_cast<Keyframe*>(read.getFrame(0));
  Keyframe* b = static_cast<Keyframe*>(read.getFrame(1));
  // The three extra observations are the only points both keyframes see, which proves the count
  // was rebuilt from the file.
  EXPECT_EQ(read.getFriendCount(a, b), 3);

  // The list, the descriptors and the point table of the second file agree.
  vxMap again;
  ASSERT_TRUE(loadBytes(again, test::mapBytes(read)));
  // With features 0, 5 and 10 gone, later positions have moved up. Records, descriptors and point
  // indices are separate tables, so one of them written by the old positions would show up here.
  ASSERT_EQ(again.getFeatures().size(), read.getFeatures().size());
  for (size_t j = 0; j < read.getFeatures().size(); ++j) {
    EXPECT_EQ(std::memcmp(again.getFeatures()[j]->descriptor, read.getFeatures()[j]->descriptor, 36), 0) << j;
    EXPECT_EQ(indexOf(again.getMappoints(), again.getFeatures()[j]->mappoint),
              indexOf(read.getMappoints(), read.getFeatures()[j]->mappoint))
        << j;
  }
}

TEST_F(vxMapFile, IdentifiersAreFreshOrPaddedWithZeroBytes) {
  vxMap map;
  makeSmall(map);
  // The identifier follows the 4-byte version, so bytes 4 to 35 of two saves of the same map are
  // compared.
  const std::string a = test::mapBytes(map, "").substr(4, 32);
  const std::string b = test::mapBytes(map, "").substr(4, 32);
  EXPECT_NE(a, b);
  for (char c : a + b) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
  // The identifier goes into the file only; saving does not store it in the map.
  EXPECT_EQ(map.getUuid(), "__null");

  const std::string shortened = test::mapBytes(map, "ABC");
  // Three characters plus 29 zero bytes fill the 32-byte field. On reading, the zeros are dropped
  // again.
  EXPECT_EQ(shortened.substr(4, 32), std::string("ABC") + std::string(29, '\0'));
  vxMap read;
  ASSERT_TRUE(loadBytes(read, shortened));
  EXPECT_EQ(read.getUuid(), "ABC");
}

TEST_F(vxMapFile, MalformedFilesAreRefusedAndLeaveTheMapAsItWas) {
  // The source map lives in its own block, so its points and keyframes are back in the pool before
  // the cases resize it.
  std::string bytes;
  {
    vxMap source;
    makeSmall(source);
    bytes = test::mapBytes(source);
  }
  const test::SlamFileLayout l = smallLayout();
  ASSERT_EQ(bytes.size(), l.end);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  // One damaged file: an edit applied to a fresh copy of the good bytes, the words the log must
  // contain, and the pool sizes to load it with.
  struct Case {
    std::string name;
    std::string item;  ///< what the diagnostic names
    std::function<void(std::string&)> edit;
    int pointPool = 600;
    int keyframePool = 12;
  };
  std::vector<Case> cases;
  // Each cut leaves the file without the named item (counts are checked
  // against the whole rest of the file, so a cut inside the records shows
  // at their count).
  const std::vector<std::pair<size_t, std::string>> cuts = {
      {20, "header"},
      {l.scale, "scale"},
      {l.keyframeCount, "keyframe count"},
      {l.width[0], "keyframe count"},
      {l.pixels[0], "keyframe count"},
      {l.pose[0] + 10, "keyframe image"},
      {l.width[1], "keyframe width"},
      {l.height[1], "keyframe height"},
      {l.byteCount[1], "keyframe byte count"},
      {l.pixels[1] + 100, "keyframe image"},
      {l.featureCount, "feature count"},
      {l.descriptors, "feature count"},
      {l.points, "feature count"},
      {l.featurePoint, "map point count"},
      {l.pointKeyframe, "map point count"},
      {l.matcherName, "matcher name"},
      {l.observationCount + 2, "observation count"},
      {l.observations + 8, "observation count"},
      {l.end - 1, "observation count"}};
  for (const auto& cut : cuts) {
    cases.push_back({"cut at " + std::to_string(cut.first), cut.second,
                     [at = cut.first](std::string& b) { b.resize(at); }});
  }
  // These return closures that hold offset and value by copy; the edit runs later, once its case
  // comes up in the loop.
  auto put32 = [](size_t at, int32_t v) { return [at, v](std::string& b) { poke(b, at, v); }; };
  auto putFloat = [](size_t at, float v) { return [at, v](std::string& b) { poke(b, at, v); }; };
  cases.push_back({"huge keyframe count", "keyframe count", put32(l.keyframeCount, 0x7fffffff)});
  cases.push_back({"negative keyframe count", "keyframe count", put32(l.keyframeCount, -2)});
  cases.push_back({"huge feature count", "feature count", put32(l.featureCount, 0x7fffffff)});
  cases.push_back({"negative feature count", "feature count", put32(l.featureCount, -1)});
  cases.push_back({"huge point count", "map point count", put32(l.pointCount, 0x7fffffff)});
  cases.push_back({"negative point count", "map point count", put32(l.pointCount, -30)});
  cases.push_back({"zero width", "keyframe size", put32(l.width[0], 0)});
  cases.push_back({"negative height", "keyframe size", put32(l.height[1], -48)});
  cases.push_back({"too narrow for a pyramid", "keyframe size", put32(l.width[0], 20)});
  // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits. The product has to be formed in a wider
  // type for the stored byte count of 3072 to be recognised as too small.
  cases.push_back({"width x height beyond 32 bits", "keyframe byte count", [&](std::string& b) {
                     poke(b, l.width[0], int32_t{65536});
                     poke(b, l.height[0], int32_t{65536});
                   }});
  cases.push_back({"byte count below width x height", "keyframe byte count", put32(l.byteCount[0], 100)});
  cases.push_back({"byte count beyond the file", "keyframe image", put32(l.byteCount[1], 0x7ffffff0)});
  cases.push_back({"scale not finite", "scale", putFloat(l.scale, nan)});
  cases.push_back({"pose not finite", "keyframe pose", putFloat(l.pose[1] + 8, inf)});
  // Second float of point 7: 7652 + 364 + 4 = byte 8020.
  cases.push_back({"point not finite", "map point record", putFloat(l.points + 52 * 7 + 4, nan)});
  cases.push_back({"observation pixel not finite", "observation pixel", putFloat(l.observations + 16 * 3 + 8, inf)});
  cases.push_back({"unknown matcher", "matcher name",
                   [&](std::string& b) { std::memcpy(&b[l.matcherName], "BOGUS\0\0", 7); }});
  // The map being loaded holds one keyframe and one point of the pool.
  cases.push_back({"pool without enough keyframes", "keyframe count", [](std::string&) {}, 600, 2});
  // One of the 30 points is held by the map under test, so 29 are free for the 30 in the file;
  // likewise one keyframe is free for two in the case above.
  cases.push_back({"pool without enough points", "map point count", [](std::string&) {}, 30, 12});

  const std::string path = ::testing::TempDir() + "vxmap_malformed.map";
  auto pool = MemoryPool::getInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size is set before the map borrows anything, and the previous case's map is already
    // destroyed at this point.
    pool->setSize(c.pointPool, c.keyframePool, 0);
    std::string patched = bytes;
    c.edit(patched);
    writeFile(path, patched);
    vxMap map;
    ASSERT_TRUE(test::makeSmallMap(map, 1, 1, MATCH_TYPE_LINEAR, 3));
    // Counted after the small map took its share, so equality at the end means the refused load
    // gave back whatever it had borrowed.
    const int freePoints = pool->getRemainMappointCount();
    const int freeKeyframes = pool->getRemainKeyframeCount();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(map.load(FileInfo(path, false)));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(path), std::string::npos) << log;
    EXPECT_NE(log.find(c.item), std::string::npos) << log;
    // The map must keep its one keyframe, point and feature, so new content may replace the old
    // only once the whole file has been accepted.
    EXPECT_EQ(map.getFrames().size(), 1u);
    EXPECT_EQ(map.getMappoints().size(), 1u);
    EXPECT_EQ(map.getFeatures().size(), 1u);
    EXPECT_TRUE(map.isLocalizable());
    EXPECT_EQ(pool->getRemainMappointCount(), freePoints);
    EXPECT_EQ(pool->getRemainKeyframeCount(), freeKeyframes);
  }
}

TEST_F(vxMapFile, FailedWritesKeepTheOldFile) {
  // The process id keeps concurrent runs apart, and remnants of an earlier run are removed,
  // because the entries of the directory are counted below.
  const fs::path dir = fs::path(::testing::TempDir()) / ("vxmap_save_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "slam.map").string();
  vxMap map;
  makeSmall(map);
  ASSERT_TRUE(map.save(path.c_str(), kUuid));
  EXPECT_EQ(map.getFilePath(), path);
  const std::string old = readFile(path);
  ASSERT_EQ(old, test::mapBytes(map, kUuid));

  map.setScale(3.0f);  // a different file would follow
  testing::internal::CaptureStdout();
  // Writing stops before the first byte, inside the 4-byte version, in the middle of the body, and
  // one byte before the end (9942 of 9943).
  for (int64_t limit : {int64_t{0}, int64_t{3}, int64_t{200}, static_cast<int64_t>(old.size()) - 1}) {
    setReplaceFileWriteLimit(limit);
    EXPECT_FALSE(map.save(path.c_str(), kUuid)) << limit;
    EXPECT_EQ(readFile(path), old) << limit;
  }
  // Lifted here so that the next two saves fail for their own reasons: no matcher, and a directory
  // that does not exist.
  setReplaceFileWriteLimit(-1);
  vxMap withoutMatcher;
  EXPECT_FALSE(withoutMatcher.save(path.c_str(), kUuid));
  EXPECT_EQ(readFile(path), old);
  EXPECT_FALSE(map.save((dir / "missing" / "slam.map").string().c_str(), kUuid));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Save fopen is failed"), std::string::npos);
  // The one entry allowed is slam.map itself; anything more would be a remnant of a failed save.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary was left";

  // The same save now succeeds and changes the bytes, which shows the failed ones above had
  // different content to write.
  ASSERT_TRUE(map.save(path.c_str(), kUuid));
  EXPECT_NE(readFile(path), old);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvexAR
