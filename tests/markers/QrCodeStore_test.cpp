#include "markers/qr/QrCodeStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imagetarget/Map.h"
#include "markers/Marker.h"
#include "tests/markers/QrGrids.h"

namespace orvexAR {
namespace {

using test::moduleGrid;

/// A sample that trains no map (no keypoints): fills a store quickly.
cv::Mat blankGrid() { return cv::Mat(21, 21, CV_8UC1, cv::Scalar(255)); }

/// Admits a code as detection does: the marker is made with the id the
/// store assigns.
int admitCode(QrCodeStore& store, const cv::Mat& image, const std::string& text, int width = 21) {
  return store.admit(image, text, std::make_shared<Marker>(store.nextId()), width);
}

/// Fills the store with blank codes named "code <i>" up to `count`.
void fill(QrCodeStore& store, int count) {
  while (store.size() < count) admitCode(store, blankGrid(), "code " + std::to_string(store.size()));
}

/// Raises the popularity of code k towards `count` by matching its first
/// sample exactly, until the count reaches it or stops growing at its cap.
void raisePopularity(QrCodeStore& store, int k, unsigned count) {
  QrCodeInfo& record = store.vecInfo[static_cast<size_t>(k)];
  const cv::Mat sample = record.getData(0);
  unsigned before = record.getDataSize() + 1;
  while (record.getDataSize() < count && record.getDataSize() != before) {
    before = record.getDataSize();
    ASSERT_TRUE(record.IsAlreadyExistImg(sample, 0));
  }
}

/// Every stored code's id (uuid and marker id) is its index, the two lists
/// are in step and each record holds the marker at its index.
void expectConsistent(const QrCodeStore& store) {
  ASSERT_EQ(store.vecInfo.size(), store.vecMark.size());
  ASSERT_LE(store.size(), QrCodeStore::STORED_MAX);
  std::set<std::string> uuids;
  for (int i = 0; i < store.size(); ++i) {
    const QrCodeInfo& record = store.vecInfo[static_cast<size_t>(i)];
    EXPECT_EQ(record.getUuid(), std::to_string(i));
    EXPECT_EQ(store.vecMark[static_cast<size_t>(i)]->id, i);
    EXPECT_EQ(record.getMark(), store.vecMark[static_cast<size_t>(i)]);
    EXPECT_TRUE(uuids.insert(record.getUuid()).second) << "shared id " << record.getUuid();
  }
}

TEST(QrCodeStore, FirstCodeTrainsANamedMap) {
  QrCodeStore store;
  EXPECT_EQ(store.nextId(), 0);
  const cv::Mat grid = moduleGrid(25, 100);
  EXPECT_EQ(admitCode(store, grid, "https://example.org/first", 25), 0);
  ASSERT_EQ(store.size(), 1);
  const QrCodeInfo& record = store.vecInfo[0];
  EXPECT_EQ(record.getUuid(), "0");
  EXPECT_EQ(record.getWidth(), 25);
  EXPECT_EQ(record.getText(), "https://example.org/first");
  const std::shared_ptr<Map> map = record.getCurMapData();
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->isLocalizable());
  EXPECT_EQ(map->getUuid(), "0");
  EXPECT_EQ(map->getName(), "https://example.org/first");
  EXPECT_FLOAT_EQ(map->getScale(), 1.0f);
  EXPECT_EQ(store.nextId(), 1);

  // Recognised by image (counting) or by text; unknown otherwise.
  EXPECT_EQ(store.findByImage(test::flipModules(grid, 2, 1), 0), 0);
  EXPECT_EQ(record.getCount(0), 1u);
  EXPECT_EQ(store.findByImage(moduleGrid(25, 101), 0), -1);
  EXPECT_EQ(store.findByText("https://example.org/first"), 0);
  EXPECT_EQ(store.findByText("https://example.org/other"), -1);

  // An empty image or marker is refused before anything changes.
  EXPECT_THROW(store.admit(cv::Mat(), "x", std::make_shared<Marker>(1), 21), std::runtime_error);
  EXPECT_THROW(store.admit(grid, "x", nullptr, 21), std::runtime_error);
  expectConsistent(store);
  EXPECT_EQ(store.size(), 1);
}

TEST(QrCodeStore, FirstMatchInStoreOrder) {
  QrCodeStore store;
  const cv::Mat grid = moduleGrid(21, 110);
  admitCode(store, moduleGrid(21, 111), "other");
  admitCode(store, grid, "same");
  admitCode(store, grid, "same");
  EXPECT_EQ(store.findByImage(grid, 0), 1);
  EXPECT_EQ(store.vecInfo[1].getCount(0), 1u);
  EXPECT_EQ(store.vecInfo[2].getCount(0), 0u);  // not examined after the match
  EXPECT_EQ(store.findByText("same"), 1);
}

TEST(QrCodeStore, FullStoreReplacesTheUnpopularCodeInPlace) {
  QrCodeStore store;
  fill(store, QrCodeStore::STORED_MAX);
  expectConsistent(store);
  EXPECT_EQ(store.unpopular_idx, 0);
  // Code 37 found again: less popular than code 0, it is replaced next.
  raisePopularity(store, 0, 10);
  raisePopularity(store, 37, 6);
  store.foundAgain(37);
  ASSERT_EQ(store.unpopular_idx, 37);
  EXPECT_EQ(store.nextId(), 37);

  const std::shared_ptr<Marker> before36 = store.vecMark[36];
  const std::shared_ptr<Marker> before38 = store.vecMark[38];
  const cv::Mat grid = moduleGrid(21, 120);
  EXPECT_EQ(admitCode(store, grid, "the 101st code", 33), 37);
  EXPECT_EQ(store.size(), QrCodeStore::STORED_MAX);
  const QrCodeInfo& record = store.vecInfo[37];
  EXPECT_EQ(record.getUuid(), "37");
  EXPECT_EQ(record.getText(), "the 101st code");
  EXPECT_EQ(record.getWidth(), 33);
  EXPECT_EQ(record.getImageCount(), 1);
  EXPECT_EQ(record.getCount(0), 0u);
  EXPECT_EQ(cv::countNonZero(record.getData(0) != grid), 0);
  ASSERT_NE(record.getCurMapData(), nullptr);
  EXPECT_EQ(record.getCurMapData()->getUuid(), "37");
  EXPECT_EQ(record.getCurMapData()->getName(), "the 101st code");
  EXPECT_EQ(store.vecMark[36], before36);
  EXPECT_EQ(store.vecMark[38], before38);
  EXPECT_EQ(store.vecInfo[36].getText(), "code 36");
  EXPECT_EQ(store.vecInfo[38].getText(), "code 38");
  EXPECT_EQ(store.unpopular_idx, 37);  // new codes leave it
  expectConsistent(store);
  EXPECT_EQ(store.findByText("code 37"), -1);
  EXPECT_EQ(store.findByImage(grid, 0), 37);
}

TEST(QrCodeStore, PopularityRule) {
  // popularity of code k, of code unpopular_idx (0), k; whether k is picked.
  struct Case {
    unsigned popularity, current;
    int k;
    bool picked;
  } cases[] = {{6, 10, 2, true}, {5, 10, 2, false}, {9, 9, 2, false}, {10, 9, 2, false}, {0, 10, 2, false},
               {8, 8, 0, false}};
  for (const Case& c : cases) {
    QrCodeStore store;
    fill(store, 3);
    raisePopularity(store, 0, c.current);
    if (c.k != 0) raisePopularity(store, c.k, c.popularity);
    store.foundAgain(c.k);
    EXPECT_EQ(store.unpopular_idx, c.picked ? c.k : 0) << c.popularity << " vs " << c.current;
  }
  // Indices outside the store are ignored.
  QrCodeStore store;
  fill(store, 2);
  store.foundAgain(-1);
  store.foundAgain(2);
  EXPECT_EQ(store.unpopular_idx, 0);
}

TEST(QrCodeStore, StaleUnpopularIndexAfterClearReadsNothing) {
  QrCodeStore store;
  fill(store, 10);
  raisePopularity(store, 0, 20);
  raisePopularity(store, 1, 8);
  store.foundAgain(1);
  ASSERT_EQ(store.unpopular_idx, 1);
  store.clear();
  EXPECT_EQ(store.size(), 0);
  EXPECT_EQ(store.unpopular_idx, 1);  // kept through the clear
  fill(store, 1);
  raisePopularity(store, 0, 8);
  // Code 1 does not exist: no comparison. Its slot lies just past the one
  // stored code, where the address checker sees any read.
  store.foundAgain(0);
  EXPECT_EQ(store.unpopular_idx, 1);
  // Once full, code 1 exists again and is the one replaced.
  fill(store, QrCodeStore::STORED_MAX);
  EXPECT_EQ(admitCode(store, blankGrid(), "new"), 1);
  EXPECT_EQ(store.vecInfo[1].getText(), "new");
  expectConsistent(store);
}

TEST(QrCodeStore, SeededSeriesKeepsIdsUnique) {
  QrCodeStore store;
  std::mt19937 random(20170101u);
  std::uniform_int_distribution<int> action(0, 999);
  int admitted = 0;
  int replaced = 0;
  for (int step = 0; step < 600; ++step) {
    const int a = action(random);
    if (a < 3) {
      store.clear();
    } else if (a < 400 && store.size() > 0) {
      // A known code found again, more or less popular.
      const int k = std::uniform_int_distribution<int>(0, store.size() - 1)(random);
      raisePopularity(store, k, store.vecInfo[static_cast<size_t>(k)].getDataSize() +
                                    static_cast<unsigned>(action(random) % 8));
      store.foundAgain(k);
    } else {
      if (store.size() == QrCodeStore::STORED_MAX) ++replaced;
      admitCode(store, blankGrid(), "series " + std::to_string(admitted++));
    }
    expectConsistent(store);
    if (HasFailure()) return;
  }
  EXPECT_GT(replaced, 20);  // the series runs a full store for a while
}

TEST(QrCodeStore, SharedMapsOutliveTheirRecords) {
  // Entries of the tracking mode hold the maps of the codes they track while
  // the store grows (records copied), replaces and clears its codes.
  QrCodeStore store;
  std::vector<std::shared_ptr<Map>> entries;
  for (uint32_t i = 0; i < 6; ++i) {
    admitCode(store, moduleGrid(21, 200 + i), "entry " + std::to_string(i));
    entries.push_back(store.vecInfo.back().getCurMapData());
    ASSERT_NE(entries.back(), nullptr);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(store.vecInfo[i].getCurMapData(), entries[i]);  // copies share the map
    EXPECT_EQ(entries[i]->getUuid(), std::to_string(i));
  }
  // A copy of a record, cleared, empties the map for every holder.
  QrCodeInfo copy = store.vecInfo[5];
  copy.clear();
  EXPECT_FALSE(entries[5]->isLocalizable());
  EXPECT_EQ(store.vecInfo[5].getCurMapData(), entries[5]);

  fill(store, QrCodeStore::STORED_MAX);
  admitCode(store, moduleGrid(21, 210), "replacing code 0");
  EXPECT_NE(store.vecInfo[0].getCurMapData(), entries[0]);
  EXPECT_TRUE(entries[0]->isLocalizable());  // replaced, not emptied
  EXPECT_EQ(entries[0]->getName(), "entry 0");

  store.clear();
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(entries[i]->isLocalizable()) << i;
  entries.clear();  // the last holders free the maps (the leak checker sees any left)
}

}  // namespace
}  // namespace orvexAR
