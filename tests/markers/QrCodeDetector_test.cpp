/*
 * Checks the static, index-based interface of the detector without running a detection: codes are
 * put straight into the process-wide store and then read or changed by index. It also pins what a
 * clear removes and what survives it. Because the store outlives each test, the tests clear it on
 * entry and leave nothing behind for others.
 */
#include "markers/qr/QrCodeDetector.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "imagetarget/Map.h"
#include "markers/Marker.h"
#include "tests/markers/QrGrids.h"

namespace orvexAR {
namespace {

/// Admits a code to the process-wide store as detection does.
int admitCode(const cv::Mat& image, const std::string& text, int width) {
  // One lock covers both taking the next id and admitting the code, so no other admission can come
  // between them.
  QrCodeDetector::LockedStore store = QrCodeDetector::lockStore();
  return store->admit(image, text, std::make_shared<Marker>(store->nextId()), width);
}

TEST(QrCodeDetector, IndexAccessors) {
  QrCodeDetector::clear(true);
  ASSERT_EQ(QrCodeDetector::getSize(), 0);
  const cv::Mat grid = test::moduleGrid(21, 300);
  EXPECT_EQ(admitCode(grid, "https://example.org/a", 21), 0);
  // The width is stored as given and not taken from the sample, which here has 21 modules against
  // a width of 29.
  EXPECT_EQ(admitCode(cv::Mat(21, 21, CV_8UC1, cv::Scalar(255)), "b", 29), 1);
  EXPECT_EQ(QrCodeDetector::getSize(), 2);
  EXPECT_EQ(QrCodeDetector::getText(0), "https://example.org/a");
  EXPECT_EQ(QrCodeDetector::getText(1), "b");
  EXPECT_EQ(QrCodeDetector::getWidth(1), 29);
  EXPECT_FLOAT_EQ(QrCodeDetector::getScale(0), 1.0f);
  ASSERT_NE(QrCodeDetector::getCurMap(0), nullptr);
  EXPECT_EQ(QrCodeDetector::getCurMap(0)->getUuid(), "0");
  EXPECT_EQ(QrCodeDetector::getCurMap(1), nullptr);  // a blank sample trains no map

  {
    QrCodeDetector::LockedStore store = QrCodeDetector::lockStore();
    store->vecMark[1]->pose[12] = 4.0f;
    store->vecMark[1]->trackingScore = 0.5f;
  }
  EXPECT_FLOAT_EQ(QrCodeDetector::getPose(1)[12], 4.0f);
  EXPECT_FALSE(QrCodeDetector::getVisible(1));
  QrCodeDetector::setVisible(1, true);
  EXPECT_TRUE(QrCodeDetector::getVisible(1));
  QrCodeDetector::setVisible(1, false);
  EXPECT_FALSE(QrCodeDetector::getVisible(1));
  // Losing the code also resets the score of 0.5 planted above.
  EXPECT_FLOAT_EQ(QrCodeDetector::lockStore()->vecMark[1]->trackingScore, Marker::NO_TRACKING_SCORE);
  EXPECT_FALSE(QrCodeDetector::getNeedInitFilter(0));
  QrCodeDetector::setNeedInitFilter(0, true);
  EXPECT_TRUE(QrCodeDetector::getNeedInitFilter(0));
  EXPECT_FALSE(QrCodeDetector::getNeedInitFilter(1));

  // Every index accessor refuses indices of no stored code.
  const std::function<void(int)> accessors[] = {
      [](int i) { QrCodeDetector::getText(i); },          [](int i) { QrCodeDetector::getScale(i); },
      [](int i) { QrCodeDetector::getWidth(i); },         [](int i) { QrCodeDetector::getPose(i); },
      [](int i) { QrCodeDetector::getVisible(i); },       [](int i) { QrCodeDetector::setVisible(i, true); },
      [](int i) { QrCodeDetector::getNeedInitFilter(i); }, [](int i) { QrCodeDetector::setNeedInitFilter(i, true); },
      [](int i) { QrCodeDetector::getCurMap(i); }};
  for (const auto& access : accessors) {
    // With two codes stored, -1 and 2 are the nearest invalid indices on either side.
    for (int i : {-1, 2, 99, 100, 1000}) {
      try {
        access(i);
        ADD_FAILURE() << "no error for index " << i;
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "index error");
      }
    }
    // A valid index must pass through the same accessor, so one that always throws would fail. The
    // setters change code 1 here, so its state is not checked afterwards.
    EXPECT_NO_THROW(access(1));
  }
  QrCodeDetector::clear(true);
}

TEST(QrCodeDetector, ClearDestroysTheCodesAndKeepsTheirMapsForHolders) {
  QrCodeDetector::clear(true);
  admitCode(test::moduleGrid(21, 310), "kept", 21);
  const std::shared_ptr<Map> entry = QrCodeDetector::getCurMap(0);
  ASSERT_NE(entry, nullptr);
  // A recognisable value, to show that neither form of clear resets this field.
  QrCodeDetector::lockStore()->unpopular_idx = 5;
  // With false the stored codes stay.
  QrCodeDetector::clear(false);
  EXPECT_EQ(QrCodeDetector::getSize(), 1);
  QrCodeDetector::clear(true);
  EXPECT_EQ(QrCodeDetector::getSize(), 0);
  EXPECT_TRUE(QrCodeDetector::lockStore()->vecMark.empty());
  EXPECT_TRUE(entry->isLocalizable());  // destroyed records do not empty their maps
  EXPECT_EQ(entry->getName(), "kept");
  EXPECT_THROW(QrCodeDetector::getText(0), std::out_of_range);
  EXPECT_EQ(QrCodeDetector::lockStore()->unpopular_idx, 5);  // kept through the clear
  // Since clearing does not reset the field, it is put back by hand for later tests.
  QrCodeDetector::lockStore()->unpopular_idx = 0;
}

}  // namespace
}  // namespace orvexAR
