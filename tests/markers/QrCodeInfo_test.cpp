#include "markers/qr/QrCodeInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/Map.h"
#include "markers/Marker.h"
#include "tests/markers/QrGrids.h"

namespace orvexAR {
namespace {

using test::flipModules;
using test::moduleGrid;

std::shared_ptr<Marker> marker(int id) { return std::make_shared<Marker>(id); }

/// Runs the image test `times` times with `image`; true when every run found it.
bool testTimes(QrCodeInfo& record, const cv::Mat& image, int times) {
  bool all = true;
  for (int i = 0; i < times; ++i) all = record.IsAlreadyExistImg(image, 0) && all;
  return all;
}

TEST(QrCodeInfo, NewRecordTrainsItsMap) {
  const auto mark = marker(7);
  QrCodeInfo record(7, moduleGrid(21, 1), "https://example.org/qr", mark);
  EXPECT_EQ(record.getUuid(), "7");
  EXPECT_EQ(record.getText(), "https://example.org/qr");
  EXPECT_EQ(record.getObjId(), -1);
  EXPECT_FLOAT_EQ(record.getScale(), 1.0f);
  EXPECT_EQ(record.getWidth(), 0);
  EXPECT_EQ(record.getMark(), mark);
  EXPECT_FALSE(record.isRanked());
  ASSERT_EQ(record.getImageCount(), 1);
  EXPECT_EQ(record.getCount(0), 0u);
  EXPECT_EQ(cv::countNonZero(record.getData(0) != moduleGrid(21, 1)), 0);
  EXPECT_TRUE(record.getData(1).empty());
  EXPECT_TRUE(record.getData(-1).empty());

  const std::shared_ptr<Map> map = record.getCurMapData();
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->isLocalizable());
  EXPECT_EQ(map->getUuid(), "7");
  EXPECT_EQ(map->getName(), "https://example.org/qr");
  EXPECT_FLOAT_EQ(map->getScale(), 1.0f);

  EXPECT_FALSE(record.setWidth(0));
  EXPECT_FALSE(record.setWidth(-3));
  EXPECT_TRUE(record.setWidth(21));
  EXPECT_EQ(record.getWidth(), 21);
  EXPECT_FALSE(record.setText(""));
  EXPECT_EQ(record.getText(), "https://example.org/qr");
  EXPECT_TRUE(record.IsAlreadyExistStr("https://example.org/qr"));
  EXPECT_FALSE(record.IsAlreadyExistStr("https://example.org/qr "));
}

TEST(QrCodeInfo, ConstructorRefusesWhatDetectionNeverPasses) {
  struct Case {
    int id;
    cv::Mat image;
    std::shared_ptr<Marker> mark;
  } cases[] = {{-1, moduleGrid(21, 2), marker(0)}, {0, cv::Mat(), marker(0)}, {0, moduleGrid(21, 2), nullptr}};
  for (const Case& c : cases) {
    try {
      QrCodeInfo record(c.id, c.image, "text", c.mark);
      ADD_FAILURE() << "no error for id " << c.id;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "QrCodeInfo Initialize Error");
    }
  }
}

TEST(QrCodeInfo, ClearEmptiesTheSharedMapInitializeOnlyDropsIt) {
  QrCodeInfo record(3, moduleGrid(21, 3), "first", marker(3));
  const std::shared_ptr<Map> entry = record.getCurMapData();  // as a tracking entry holds it
  ASSERT_NE(entry, nullptr);
  record.initialize();
  EXPECT_EQ(record.getCurMapData(), nullptr);
  EXPECT_TRUE(entry->isLocalizable());
  EXPECT_FALSE(entry->empty());
  EXPECT_EQ(record.getUuid(), std::string(1, '\xFF'));
  EXPECT_EQ(record.getImageCount(), 0);
  EXPECT_EQ(record.getText(), "");

  QrCodeInfo second(4, moduleGrid(21, 4), "second", marker(4));
  const std::shared_ptr<Map> held = second.getCurMapData();
  ASSERT_NE(held, nullptr);
  second.clear();
  EXPECT_EQ(second.getCurMapData(), nullptr);
  EXPECT_FALSE(held->isLocalizable());
  EXPECT_TRUE(held->empty());
  EXPECT_EQ(second.getUuid(), std::string(1, '\xFF'));
  EXPECT_EQ(second.getText(), "");
  EXPECT_EQ(second.getImageCount(), 0);
  EXPECT_FALSE(second.isRanked());
  EXPECT_FALSE(second.IsAlreadyExistImg(moduleGrid(21, 4), 0));  // no images: unknown
}

TEST(QrCodeInfo, ImageTestKnowsAndCountsByDifferingModules) {
  // modules, flipped modules, known, counted. Known: at most rows x cols / 10
  // differ; counted: at most 2 x (cols / 10) differ.
  struct Case {
    int modules, flips;
    bool known, counted;
  } cases[] = {{21, 0, true, true},      {21, 3, true, true},      {21, 4, true, true},
               {21, 5, true, false},     {21, 30, true, false},    {21, 44, true, false},
               {21, 45, false, false},   {25, 4, true, true},      {25, 62, true, false},
               {25, 63, false, false},   {177, 34, true, true},    {177, 35, true, false},
               {177, 3132, true, false}, {177, 3133, false, false}};
  for (int modules : {21, 25, 177}) {
    const cv::Mat grid = moduleGrid(modules, 10u + static_cast<uint32_t>(modules));
    const QrCodeInfo trained(0, grid, "code", marker(0));
    for (const Case& c : cases) {
      if (c.modules != modules) continue;
      QrCodeInfo record = trained;  // counts are the copy's own
      const cv::Mat sighting = flipModules(grid, c.flips, static_cast<uint32_t>(c.flips));
      ASSERT_EQ(cv::countNonZero(sighting != grid), c.flips);
      EXPECT_EQ(record.IsAlreadyExistImg(sighting, 0), c.known) << modules << " modules, " << c.flips;
      EXPECT_EQ(record.getCount(0), c.counted ? 1u : 0u) << modules << " modules, " << c.flips;
      EXPECT_EQ(trained.getCount(0), 0u);
    }
  }
  // A tolerance widens the counting band by as many modules.
  const cv::Mat grid = moduleGrid(21, 31);
  QrCodeInfo record(0, grid, "code", marker(0));
  EXPECT_TRUE(record.IsAlreadyExistImg(flipModules(grid, 6, 6), 2));
  EXPECT_EQ(record.getCount(0), 1u);
  EXPECT_TRUE(record.IsAlreadyExistImg(flipModules(grid, 7, 7), 2));
  EXPECT_EQ(record.getCount(0), 1u);

  try {
    record.IsAlreadyExistImg(cv::Mat(), 0);
    ADD_FAILURE() << "no error for an empty image";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "image comparing error: input image is invalid.");
  }
}

TEST(QrCodeInfo, AnotherSizeEndsTheImageTest) {
  const cv::Mat small = moduleGrid(21, 40);
  const cv::Mat large = moduleGrid(25, 41);
  QrCodeInfo record(0, small, "code", marker(0));
  ASSERT_TRUE(record.pushImg(large));
  ASSERT_EQ(record.getImageCount(), 2);
  // The second sample equals the sighting, but the first one ends the test.
  EXPECT_FALSE(record.IsAlreadyExistImg(large, 0));
  EXPECT_EQ(record.getCount(1), 0u);
  // Another type ends it too (no byte-wise comparison of unlike pixels).
  cv::Mat wide;
  small.convertTo(wide, CV_16U);
  EXPECT_FALSE(record.IsAlreadyExistImg(wide, 0));
  EXPECT_TRUE(record.IsAlreadyExistImg(small, 0));
}

TEST(QrCodeInfo, FiveImagesAtMost) {
  QrCodeInfo record(0, moduleGrid(21, 50), "code", marker(0));
  for (uint32_t seed = 51; seed < 60; ++seed) EXPECT_TRUE(record.pushImg(moduleGrid(21, seed)));
  EXPECT_EQ(record.getImageCount(), QrCodeInfo::COMPR_SIZ);
  EXPECT_EQ(cv::countNonZero(record.getData(4) != moduleGrid(21, 54)), 0);
  EXPECT_FALSE(record.pushImg(cv::Mat()));
}

TEST(QrCodeInfo, SettledFirstImageSortsOnceAndRanks) {
  cv::Mat samples[5];
  for (uint32_t i = 0; i < 5; ++i) samples[i] = moduleGrid(21, 60 + i);
  QrCodeInfo record(0, samples[0], "code", marker(0));
  for (int i = 1; i < 5; ++i) record.pushImg(samples[i]);
  const std::shared_ptr<Map> map = record.getCurMapData();

  // Counts out of order below the re-ranking gain: image 2 at 3, image 3 at 7.
  EXPECT_TRUE(testTimes(record, samples[2], 3));
  EXPECT_TRUE(testTimes(record, samples[3], 7));
  EXPECT_EQ(record.getCount(2), 3u);
  EXPECT_EQ(record.getCount(3), 7u);
  // The first image reaches 500 and stops there.
  EXPECT_TRUE(testTimes(record, samples[0], 500));
  EXPECT_EQ(record.getCount(0), 500u);
  EXPECT_FALSE(record.isRanked());
  EXPECT_EQ(cv::countNonZero(record.getData(1) != samples[1]), 0);

  // The next match sorts: 500, 7, 3, then the two at 0 in their order.
  EXPECT_TRUE(record.IsAlreadyExistImg(samples[4], 0));
  EXPECT_TRUE(record.isRanked());
  const int order[5] = {0, 3, 2, 1, 4};
  const unsigned counts[5] = {500, 7, 3, 0, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cv::countNonZero(record.getData(i) != samples[order[i]]), 0) << i;
    EXPECT_EQ(record.getCount(i), counts[i]) << i;
  }
  EXPECT_EQ(record.getCurMapData(), map);  // the first image stayed first

  // Settled: nothing counts, sorts or retrains any more.
  EXPECT_TRUE(testTimes(record, samples[1], 20));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(record.getCount(i), counts[i]) << i;
  EXPECT_EQ(record.getCurMapData(), map);
}

TEST(QrCodeInfo, GainReranksAndRetrainsOnANewFirstImage) {
  const cv::Mat a = moduleGrid(21, 70), b = moduleGrid(21, 71), c = moduleGrid(21, 72);

  // b overtakes a by a gain of 11: b becomes first and the map is retrained
  // on it, without the first map's uuid, name or scale.
  QrCodeInfo record(5, a, "code", marker(5));
  record.pushImg(b);
  const std::shared_ptr<Map> first = record.getCurMapData();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(testTimes(record, b, 10));
  EXPECT_EQ(record.getCurMapData(), first);
  EXPECT_EQ(cv::countNonZero(record.getData(0) != a), 0);
  EXPECT_TRUE(record.IsAlreadyExistImg(b, 0));
  EXPECT_EQ(cv::countNonZero(record.getData(0) != b), 0);
  EXPECT_EQ(record.getCount(0), 11u);
  const std::shared_ptr<Map> retrained = record.getCurMapData();
  ASSERT_NE(retrained, nullptr);
  EXPECT_NE(retrained, first);
  EXPECT_TRUE(retrained->isLocalizable());
  EXPECT_EQ(retrained->getUuid(), "__null");
  EXPECT_EQ(retrained->getName(), "__null");
  EXPECT_FLOAT_EQ(retrained->getScale(), 1.0f);
  EXPECT_EQ(first->getUuid(), "5");  // the earlier holders keep the first map
  EXPECT_TRUE(first->isLocalizable());
  EXPECT_FALSE(record.isRanked());

  // c gains 11 over b while a stays first: re-ranked, not retrained.
  QrCodeInfo other(6, a, "code", marker(6));
  other.pushImg(b);
  other.pushImg(c);
  const std::shared_ptr<Map> kept = other.getCurMapData();
  EXPECT_TRUE(testTimes(other, a, 30));
  EXPECT_TRUE(testTimes(other, c, 11));
  EXPECT_EQ(cv::countNonZero(other.getData(0) != a), 0);
  EXPECT_EQ(cv::countNonZero(other.getData(1) != c), 0);
  EXPECT_EQ(cv::countNonZero(other.getData(2) != b), 0);
  EXPECT_EQ(other.getCurMapData(), kept);
}

TEST(QrCodeInfo, TrainingMapSide) {
  // rows, cols, side of the square training image.
  const int cases[][3] = {{21, 21, 640}, {177, 177, 640}, {640, 640, 640}, {641, 300, 641}, {700, 700, 700},
                          {300, 700, 700}};
  for (const auto& c : cases) EXPECT_EQ(QrCodeInfo::trainingSide(c[0], c[1]), c[2]) << c[0] << " x " << c[1];

  QrCodeInfo record(1, moduleGrid(21, 80), "code", marker(1));
  const std::shared_ptr<Map> first = record.getCurMapData();
  ASSERT_NE(first, nullptr);
  // 700 pixels: a grid drawn 700 wide trains (the trainer then works at 640).
  cv::Mat drawn;
  cv::resize(moduleGrid(25, 81), drawn, cv::Size(700, 700), 0, 0, cv::INTER_NEAREST);
  EXPECT_TRUE(record.setTrainingMap(drawn));
  ASSERT_NE(record.getCurMapData(), first);
  ASSERT_NE(record.getCurMapData(), nullptr);
  const std::shared_ptr<Map> second = record.getCurMapData();
  ASSERT_FALSE(second->empty());
  EXPECT_EQ(second->getFrame(0)->getBaseLayer()->getWidth(), 640);
  EXPECT_EQ(second->getFrame(0)->getBaseLayer()->getHeight(), 640);
  // Two channels, deeper pixels, an empty image and a blank one (no
  // keypoints) fail and keep the map.
  cv::Mat twoChannels(21, 21, CV_8UC2, cv::Scalar(0, 255));
  cv::Mat deep(21, 21, CV_16UC1, cv::Scalar(1000));
  for (const cv::Mat& bad : {twoChannels, deep, cv::Mat(), cv::Mat(21, 21, CV_8UC1, cv::Scalar(255))}) {
    EXPECT_FALSE(record.setTrainingMap(bad));
    EXPECT_EQ(record.getCurMapData(), second);
  }
}

}  // namespace
}  // namespace orvexAR
