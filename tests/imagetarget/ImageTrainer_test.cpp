/*
 * Trains maps from generated textures and from the graf and box photos, then checks the resulting
 * keyframe, plane points and matcher. Images reach the trainer as temporary files or raw buffers,
 * and a trained map comes back through an out pointer that the test must free. The two photo tests
 * go further: they extract features from a second photo, match them against the map and test the
 * closest pairs against a homography. The expected sizes rely on the static standard size of
 * Frame, which has to be set before training.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <random>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <orvexAR/ImageTraining.h>

#include "features/descriptor/DescriptorExtractor.h"
#include "features/extract/KeypointExtractor.h"
#include "features/match/Matcher.h"
#include "features/records/MatchPair.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/ImageTrainer.h"
#include "imagetarget/Map.h"
#include "tests/imagetarget/TargetScenes.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

using test::texture;

/// Writes the bytes to a fresh file in /tmp and returns its path.
std::string writeTemp(const std::vector<uint8_t>& bytes, const char* suffix) {
  // mkstemp overwrites the six X characters in place, so the pattern has to be a writable array
  // rather than a string literal.
  char pattern[] = "/tmp/orvex_trainer_XXXXXX";
  const int fd = ::mkstemp(pattern);
  EXPECT_GE(fd, 0);
  ::close(fd);
  // The template must end in the X characters, so the suffix can only be added afterwards.
  // Renaming moves the empty file, which leaves the caller a single path to remove.
  const std::string path = std::string(pattern) + suffix;
  std::rename(pattern, path.c_str());
  // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
  // flushed and the file is closed before the path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// PNG is lossless, so the trainer decodes exactly the pixels that were generated.
std::string writePng(const cv::Mat& image) {
  std::vector<uint8_t> bytes;
  cv::imencode(".png", image, bytes);
  return writeTemp(bytes, ".png");
}

/// Trains the file; the map (null on failure) is owned by the result.
std::unique_ptr<Map> trainFile(const std::string& path) {
  // The trainer is destroyed on return while the map lives on, so a trained map must not depend on
  // the trainer that made it.
  ImageTrainer trainer;
  Map* map = nullptr;
  const bool trained = trainer.trainDirectly(path, false, &map);
  // The return value and the out pointer have to agree, which lets callers test the pointer alone.
  EXPECT_EQ(trained, map != nullptr);
  return std::unique_ptr<Map>(map);
}

class ImageTrainerTest : public ::testing::Test {
 protected:
  // The size is static state shared by all frames, so it is set again before each test of this
  // fixture. A test outside the fixture has to set it itself.
  void SetUp() override { Frame::setStandardSize(640, 480); }
};

TEST_F(ImageTrainerTest, WidthRules) {
  struct Case {
    int width, height;
    bool trains;
    // Not read for a case that is expected to fail.
    int keyframeHeight;
  };
  // 319 is one below the smallest accepted width. The other two are scaled to 640 wide with their
  // proportions kept: 320 x 240 doubles to 480 rows, and 1280 x 720 halves to 360.
  for (const Case& c : {Case{319, 400, false, 0}, Case{320, 240, true, 480}, Case{1280, 720, true, 360}}) {
    const std::string path = writePng(texture(c.width, c.height, 3));
    auto map = trainFile(path);
    std::remove(path.c_str());
    ASSERT_EQ(map != nullptr, c.trains) << c.width;
    // A null map gets here only when failure was expected, because the ASSERT above leaves the
    // test on a mismatch.
    if (!map) continue;
    ASSERT_EQ(map->getFrames().size(), 1u);
    EXPECT_EQ(map->getFrame(0)->getBaseLayer()->getWidth(), 640);
    EXPECT_EQ(map->getFrame(0)->getBaseLayer()->getHeight(), c.keyframeHeight);
    EXPECT_STREQ(map->getMatcher()->getName(), "DOUBLE");
    EXPECT_TRUE(map->isLocalizable());
  }
}

TEST_F(ImageTrainerTest, TrainedPointsLieOnThePlaneInClosedForm) {
  // graf1 (800 x 640) trains at 640 x 512; its standard level is 320 x 256,
  // so plane (a, b) is graf1 pixel (800 (a + 0.5), 800 b + 320).
  auto map = trainFile(test::testDataPath("graf1.png"));
  ASSERT_NE(map, nullptr);
  Frame* keyframe = map->getFrame(0);
  ASSERT_EQ(keyframe->getStandardLayer()->getWidth(), 320);
  ASSERT_EQ(keyframe->getStandardLayer()->getHeight(), 256);
  // Training makes one point per feature, and the loop below relies on each feature linking to its
  // own.
  ASSERT_EQ(map->getFeatures().size(), map->getMappoints().size());
  ASSERT_GT(map->getFeatures().size(), 100u);
  for (Feature* f : map->getFeatures()) {
    const Mappoint* p = f->mappoint;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sourceFrame, keyframe);
    EXPECT_EQ(p->position.z(), 0.0f);
    EXPECT_GE(p->position.x(), -0.5f);
    EXPECT_LT(p->position.x(), 0.5f);
    const float levelWidth = static_cast<float>(keyframe->getLayer(f->level)->getWidth());
    const float levelHeight = static_cast<float>(keyframe->getLayer(f->level)->getHeight());
    // Dividing by the width of the feature's own level cancels the level's scale. At x = 160 on
    // the 320-wide level this gives 0.5 * 800 = 400, the middle column, where the plane's x is 0.
    EXPECT_NEAR(800.0f * (p->position.x() + 0.5f), f->x / levelWidth * 800.0f, 1e-3f);
    // The plane's y is also measured in image widths: y = 128 on the 256-high level is photo row
    // 320, which is plane y 0, and the full height spans -0.4 to 0.4.
    EXPECT_NEAR(800.0f * p->position.y() + 320.0f, f->y / levelHeight * 640.0f, 1e-3f);
    // The right and down points lie one pixel of the 320-wide standard level away. Both steps are
    // 1/320 because the two axes share the width as their unit.
    EXPECT_NEAR(p->rightPoint.x() - p->position.x(), 1.0f / 320.0f, 1e-6f);
    EXPECT_NEAR(p->downPoint.y() - p->position.y(), 1.0f / 320.0f, 1e-6f);
  }
}

/// The features of a 640-wide image, extracted as training does.
struct QueryFeatures {
  Frame frame;
  KeypointExtractor keypoints;
  DescriptorExtractor descriptors;
  std::vector<Feature*> features;
  float scale = 1.0f;  ///< photo pixels per level-0 pixel

  explicit QueryFeatures(const cv::Mat& photo) {
    cv::Mat gray;
    // An 800-wide photo gives 1.25. The same factor serves both axes, since the height below is
    // scaled by the same ratio apart from being cut to a whole row.
    scale = static_cast<float>(photo.cols) / 640.0f;
    cv::resize(photo, gray, cv::Size(640, static_cast<int>(640.0f / photo.cols * photo.rows)), 0, 0,
               cv::INTER_LINEAR);
    frame.setLayersWithoutClone(new GrayImage(gray.cols, gray.rows, gray.data, false));
    // Keypoints come first because the descriptor step takes them as input and fills the feature
    // list from them. Both steps run inside the constructor, while the local gray image still
    // holds its pixels.
    std::vector<Keypoint*> points;
    keypoints.extract(&frame, points);
    descriptors.extract(features, &frame, points, true);
  }

  /// Photo pixel of feature i.
  cv::Point2f pixel(size_t i) const {
    const Feature* f = features[i];
    // Each level halves the one before, so level l needs a factor of 2^l on top of the photo
    // scale. With scale 1.25, x = 10 on level 2 becomes 10 * 1.25 * 4 = 50.
    const float s = scale * static_cast<float>(1 << f->level);
    return cv::Point2f(f->x * s, f->y * s);
  }
};

/// Query indices of the `count` matched pairs with the smallest distance.
std::vector<size_t> closestPairs(const std::vector<MatchPair>& matches, size_t count) {
  std::vector<size_t> order;
  for (size_t i = 0; i < matches.size(); ++i) {
    // A negative train index marks a query without a partner. It must be dropped here, because
    // callers use the index to look up a map feature.
    if (matches[i].trainIndex >= 0) order.push_back(i);
  }
  // The stable sort keeps pairs of equal distance in query order, so the cut below picks the same
  // pairs on each run.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return matches[a].distance < matches[b].distance; });
  // Fewer pairs than asked for may come back, so callers check the size themselves.
  if (order.size() > count) order.resize(count);
  return order;
}

TEST_F(ImageTrainerTest, Graf3FeaturesAgreeWithTheGroundTruthHomography) {
  auto map = trainFile(test::testDataPath("graf1.png"));
  ASSERT_NE(map, nullptr);
  cv::FileStorage storage(test::testDataPath("H1to3p.xml"), cv::FileStorage::READ);
  cv::Mat h13;
  storage["H13"] >> h13;
  ASSERT_EQ(h13.rows, 3);
  QueryFeatures query(test::loadTestImage("graf3.png"));
  // One entry per query feature: entry i belongs to query feature i, which is why the same index
  // later goes to pixel().
  std::vector<MatchPair> matches(query.features.size());
  map->getMatcher()->match(&matches, &query.features);
  // The forest answers nearly every query; the closest pairs are the ones a
  // recogniser's robust pose step starts from.
  const std::vector<size_t> closest = closestPairs(matches, 100);
  int matched = 0, agreeing = 0;
  for (size_t i : closest) {
    const Mappoint* p = map->getFeatures()[static_cast<size_t>(matches[i].trainIndex)]->mappoint;
    // Turns the plane position back into a graf1 pixel, in homogeneous form. The plane origin
    // becomes (400, 320), the centre of the 800 x 640 photo.
    const cv::Mat x1 = (cv::Mat_<double>(3, 1) << 800.0 * (p->position.x() + 0.5), 800.0 * p->position.y() + 320.0, 1);
    const cv::Mat x3 = h13 * x1;
    const cv::Point2f expected(static_cast<float>(x3.at<double>(0) / x3.at<double>(2)),
                               static_cast<float>(x3.at<double>(1) / x3.at<double>(2)));
    const cv::Point2f d = query.pixel(i) - expected;
    ++matched;
    // Compares squared lengths, so 9 means within 3 photo pixels.
    if (d.dot(d) <= 9.0f) ++agreeing;

  }
  ASSERT_EQ(matched, 100);
  // graf3 is a strong viewpoint change; chance agreement is far below 1 %.
  EXPECT_GE(agreeing, 20) << agreeing << " of " << matched;
}

/// Closest pairs handed to the robust fit, and its pixel threshold.
constexpr size_t kBoxPairs = 100;
// The error is measured in the destination points of the fit, so this is in pixels of the scene
// photo although the model points are in plane units.
constexpr double kBoxThreshold = 6.0;

TEST_F(ImageTrainerTest, BoxIsFoundInTheScene) {
  auto map = trainFile(test::testDataPath("box.png"));
  ASSERT_NE(map, nullptr);
  QueryFeatures query(test::loadTestImage("box_in_scene.png"));
  std::vector<MatchPair> matches(query.features.size());
  map->getMatcher()->match(&matches, &query.features);
  std::vector<cv::Point2f> model, scene;
  for (size_t i : closestPairs(matches, kBoxPairs)) {
    const Mappoint* p = map->getFeatures()[static_cast<size_t>(matches[i].trainIndex)]->mappoint;
    model.emplace_back(p->position.x(), p->position.y());
    scene.push_back(query.pixel(i));
  }
  ASSERT_GE(model.size(), 15u);
  cv::Mat inliers;
  const cv::Mat h = cv::findHomography(model, scene, cv::RANSAC, kBoxThreshold, inliers);
  // The fit returns an empty matrix when it finds no model, and the transform further down cannot
  // work with one.
  ASSERT_FALSE(h.empty());
  // The box is small and turned in the scene: 17 of the 100 closest pairs
  // agree with one homography (random pairs reach a handful).
  EXPECT_GE(cv::countNonZero(inliers), 14) << "of " << model.size();
  // and it puts the box centre inside the scene.
  std::vector<cv::Point2f> centre;
  // The plane origin is the centre of the trained image, so its projection is the box centre in
  // scene pixels.
  cv::perspectiveTransform(std::vector<cv::Point2f>{cv::Point2f(0, 0)}, centre, h);
  EXPECT_TRUE(cv::Rect(0, 0, 512, 384).contains(centre[0])) << centre[0];
}

TEST_F(ImageTrainerTest, RawBuffers) {
  const cv::Mat narrow = texture(200, 300, 5);
  ImageTrainer trainer;
  Map* map = nullptr;
  // This 200-pixel-wide buffer is accepted and scaled up when the flag before the out pointer is
  // false. With true, the same buffer is refused below for being narrower than 320.
  ASSERT_TRUE(trainer.trainDirectly(narrow.data, narrow.cols, narrow.rows, 5, false, &map));
  EXPECT_EQ(map->getFrame(0)->getBaseLayer()->getWidth(), 640);
  delete map;
  // The pointer is reset after each success, so the check at the end of the test can show that
  // none of the later failing calls set it.
  map = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(trainer.trainDirectly(narrow.data, narrow.cols, narrow.rows, 5, true, &map));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OrvexAR-Native: src.cols is smaller than 320\n");

  cv::Mat rgb;
  cv::cvtColor(texture(640, 480, 6), rgb, cv::COLOR_GRAY2RGB);
  ASSERT_TRUE(trainer.trainDirectly(rgb.data, rgb.cols, rgb.rows, 1, true, &map));
  delete map;
  map = nullptr;

  // Bad sizes and formats fail cleanly, as does a very wide strip whose
  // scaled height would be 0.
  const cv::Mat strip = texture(2000, 1, 7);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(trainer.trainDirectly(strip.data, strip.cols, strip.rows, 5, false, &map));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OrvexAR-Native: fail to resize image\n");
  EXPECT_FALSE(trainer.trainDirectly(narrow.data, 0, 300, 5, false, &map));
  EXPECT_FALSE(trainer.trainDirectly(narrow.data, 200, -1, 5, false, &map));
  EXPECT_FALSE(trainer.trainDirectly(narrow.data, 200, 300, -1, false, &map));
  EXPECT_FALSE(trainer.trainDirectly(nullptr, 200, 300, 5, false, &map));
  // A flat image has no keypoints.
  const cv::Mat flat(480, 640, CV_8UC1, cv::Scalar(90));
  EXPECT_FALSE(trainer.trainDirectly(flat.data, flat.cols, flat.rows, 5, false, &map));
  EXPECT_EQ(map, nullptr);
}

TEST_F(ImageTrainerTest, Rectangles) {
  const std::string path = writePng(texture(800, 600, 8));
  ImageTrainer trainer;
  Map* all = nullptr;
  // The feature count without any rectangles is the reference for the cases below.
  ASSERT_TRUE(trainer.trainDirectly(path, false, &all));
  const size_t allCount = all->getFeatures().size();
  delete all;

  struct Case {
    const char* what;
    std::vector<cv::Rect> inclusion, exclusion;
    bool trains;
  };
  // Rectangles are in pixels of the 800 x 600 source image, and an empty inclusion list sets no
  // limit. Both rectangles of the second case miss the image, one starting beyond it and one
  // ending at -400, so no feature is left to train on.
  const std::vector<Case> cases = {
      {"saturated JSON values are clamped", {cv::Rect(0, 0, INT_MAX, INT_MAX)}, {}, true},
      {"inclusion outside the image", {cv::Rect(900, 700, 50, 50), cv::Rect(-500, -500, 100, 100)}, {}, false},
      {"exclusion of everything", {}, {cv::Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), cv::Rect(0, 0, INT_MAX, INT_MAX)},
       false},
      {"left half", {cv::Rect(0, 0, 400, 600)}, {}, true},
  };
  for (Case c : cases) {
    Map* map = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(trainer.trainDirectly(path, false, c.inclusion, c.exclusion, &map), c.trains) << c.what;
    const std::string log = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The line is expected from failing cases as well.
    EXPECT_EQ(log.rfind("OrvexAR-Native: First, ", 0), 0u) << c.what;
    if (map == nullptr) continue;
    std::unique_ptr<Map> owned(map);
    if (std::string(c.what) == "left half") {
      EXPECT_LT(map->getFeatures().size(), allCount);
      // Source column 400 is plane x 0. The allowance of 0.01 equals 8 of the 800 source columns.
      for (Mappoint* p : map->getMappoints()) EXPECT_LT(p->position.x(), 0.01f);
    } else {
      EXPECT_EQ(map->getFeatures().size(), allCount) << c.what;
    }
  }
  std::remove(path.c_str());
}

TEST_F(ImageTrainerTest, FilesThatAreNotImagesOrTooLarge) {
  const std::string text = writeTemp(std::vector<uint8_t>(1000, 'x'), ".png");
  EXPECT_EQ(trainFile(text), nullptr);
  std::remove(text.c_str());
  EXPECT_EQ(trainFile("/nonexistent/none.png"), nullptr);

  // A width of 400 passes the minimum, so it is the height that gets this image refused.
  const std::string tall = writePng(texture(400, 8193, 9));
  EXPECT_EQ(trainFile(tall), nullptr);
  std::remove(tall.c_str());

  // A file over 64 MiB is refused before decoding (sparse, so cheap).
  const std::string huge = writePng(texture(640, 480, 10));
  // The size becomes one byte more than 64 MiB. Extending leaves the valid PNG data at the front,
  // so the refusal has to come from the file size.
  ASSERT_EQ(::truncate(huge.c_str(), (64LL << 20) + 1), 0);
  EXPECT_EQ(trainFile(huge), nullptr);
  std::remove(huge.c_str());
}

/// The JPEG bytes of the image with an EXIF APP1 segment carrying the
/// orientation tag, inserted after the start-of-image marker.
std::vector<uint8_t> jpegWithOrientation(const cv::Mat& image, uint16_t orientation) {
  std::vector<uint8_t> jpeg;
  cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
  // A little-endian TIFF block of 26 bytes: 8 of header, 2 for the entry count, 12 for the entry
  // and 4 for the next offset. Only the low byte of the orientation is stored, which is enough for
  // the values 1 to 8.
  const uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0,                        // header, IFD at 8
                          1, 0,                                                // one entry
                          0x12, 0x01, 3, 0, 1, 0, 0, 0,                        // orientation, SHORT, 1
                          static_cast<uint8_t>(orientation), 0, 0, 0,          // value
                          0, 0, 0, 0};                                         // no next IFD
  // The segment length counts its own two bytes but not the marker: 2 + 6 + 26 = 34. The high byte
  // is fixed at 0, so the segment must stay below 256 bytes.
  std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, static_cast<uint8_t>(2 + 6 + sizeof(tiff)), 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff, tiff + sizeof(tiff));
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

TEST_F(ImageTrainerTest, ExifOrientationIsApplied) {
  // 400 x 320 stored, shown rotated a quarter turn: 320 x 400, so it trains
  // at 640 x 800.
  const std::string path = writeTemp(jpegWithOrientation(texture(400, 320, 11), 6), ".jpg");
  auto map = trainFile(path);
  std::remove(path.c_str());
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->getFrame(0)->getBaseLayer()->getWidth(), 640);
  // Without the rotation the height would be 640 / 400 * 320 = 512, so 800 shows that the tag was
  // used.
  EXPECT_EQ(map->getFrame(0)->getBaseLayer()->getHeight(), 800);
}

TEST_F(ImageTrainerTest, TrainedMapRoundTripsThroughItsFile) {
  auto map = trainFile(test::testDataPath("box.png"));
  ASSERT_NE(map, nullptr);
  char dir[] = "/tmp/orvex_trained_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/box.2dmap";
  ASSERT_TRUE(map->save(path, ""));
  ImageTrainer trainer;
  std::unique_ptr<Map> loaded(trainer.loadMap(path));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->getFeatures().size(), map->getFeatures().size());
  EXPECT_STREQ(loaded->getMatcher()->getName(), "DOUBLE");
  const std::string second = std::string(dir) + "/again.2dmap";
  // Saving under the loaded identifier is what makes the two files comparable. An empty one, as in
  // the first save, asks for a new identifier.
  ASSERT_TRUE(loaded->save(second, loaded->getUuid()));
  std::ifstream a(path, std::ios::binary), b(second, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
  EXPECT_EQ(trainer.loadMap(std::string(dir) + "/none.2dmap"), nullptr);
  std::remove(path.c_str());
  std::remove(second.c_str());
  ::rmdir(dir);
}

TEST(ImageTrainingFunctions, AnswerWithFixedValues) {
  float out = 42.0f;
  unsigned char buffer[4] = {1, 2, 3, 4};
  int length = 4;
  EXPECT_EQ(getImageQuality("/nonexistent.png"), 0.0f);
  EXPECT_EQ(getImageQuality(nullptr), 0.0f);
  EXPECT_EQ(trainImage("a", 1.0f, "b", "c", &out), -1);
  EXPECT_EQ(trainImage(nullptr, 1.0f, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(trainImageInternal("a", "b", "c", 2.0f, "name", &out), -1);
  EXPECT_EQ(trainImage2Internal(buffer, 4, "name", 3.0f, buffer, &length, &out), -1);
  // The output arguments must still hold their starting values after all the calls above.
  EXPECT_EQ(out, 42.0f);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer[0], 1);
}

}  // namespace
}  // namespace orvexAR

namespace orvexAR {
namespace {

TEST(ImageTrainerList, TrainsEachImageIntoAMapBesideIt) {
  // This test does not use the fixture, so it sets the standard size itself.
  Frame::setStandardSize(640, 480);
  // Only the last extension of the final path component is replaced. A dot in a directory name or
  // at the start of the file name does not count as one.
  EXPECT_EQ(ImageTrainer::mapPathFor("/a/b/photo.jpg"), "/a/b/photo.2dmap");
  EXPECT_EQ(ImageTrainer::mapPathFor("/a/b.c/photo"), "/a/b.c/photo.2dmap");
  EXPECT_EQ(ImageTrainer::mapPathFor("/a/.hidden"), "/a/.hidden.2dmap");
  EXPECT_EQ(ImageTrainer::mapPathFor("x.tar.gz"), "x.tar.2dmap");

  const std::string good = writePng(texture(640, 480, 3));
  const std::string bad = writeTemp({1, 2, 3}, ".png");
  ImageTrainer trainer;
  testing::internal::CaptureStdout();
  // One bad image neither stops the list nor turns the result false. It shows up in the log, and
  // the completion line is held back.
  EXPECT_TRUE(trainer.process({good, bad}));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Fail to train image : " + bad), std::string::npos) << log;
  EXPECT_EQ(log.find("complete!!"), std::string::npos) << log;
  Map loaded;
  EXPECT_TRUE(loaded.load(ImageTrainer::mapPathFor(good)));
  EXPECT_GT(loaded.getMappoints().size(), 0u);

  testing::internal::CaptureStdout();
  // The map from the first run is still there, so this also covers training over an existing file.
  EXPECT_TRUE(trainer.process({good}));
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("OrvexAR-Native: complete!!"), std::string::npos) << log;
  for (const std::string& path : {good, bad, ImageTrainer::mapPathFor(good)}) std::remove(path.c_str());
}

}  // namespace
}  // namespace orvexAR
