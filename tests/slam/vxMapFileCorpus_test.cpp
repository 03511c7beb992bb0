// The seed corpus of the SLAM map-file fuzz target
// (tests/fuzz/corpus/slam_map_file): written hand-made maps, whole ("ok_"),
// cut at every item boundary ("cut_") and in the older header form
// ("ok_older"); every seed reads as its name says. With
// ORVEX_WRITE_FUZZ_SEEDS=1 the test first writes the seeds anew.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/fuzz/LoadFromBytes.h"
#include "tests/fuzz/SeedCorpus.h"
#include "tests/slam/vxMapFileFixture.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

const fs::path corpus = fs::path(test::sourceDir()) / "tests/fuzz/corpus/slam_map_file";

void writeSeed(const std::string& name, const std::string& bytes) { fuzz::writeSeed(corpus, name, bytes); }

void writeSeeds() {
  fs::create_directories(corpus);
  std::string whole;
  {
    vxMap map;
    ASSERT_TRUE(test::makeSmallMap(map, 2, 24, MATCH_TYPE_LINEAR, 1));
    whole = test::mapBytes(map);
  }
  writeSeed("ok_linear.bin", whole);
  {
    vxMap map;
    ASSERT_TRUE(test::makeSmallMap(map, 1, 48, MATCH_TYPE_DOUBLE, 2));
    writeSeed("ok_double.bin", test::mapBytes(map));
  }
  {
    vxMap map;
    ASSERT_TRUE(test::makeSmallMap(map, 3, 30, MATCH_TYPE_SPILL, 3));
    writeSeed("ok_spill.bin", test::mapBytes(map));
  }
  const test::SlamFileLayout l(2, test::kSmallWidth, test::kSmallHeight, 24, 24, 24);
  writeSeed("ok_older.bin", std::string("VERSION") + std::string(8, '\0') + whole.substr(4, 32 + 64) +
                                whole.substr(l.keyframeCount));
  writeSeed("ok_without_observations.bin", whole.substr(0, l.observationCount));
  const size_t cuts[] = {4,          36,           l.scale,     l.keyframeCount, l.width[0],  l.height[0],
                         l.byteCount[0], l.pixels[0], l.pose[0], l.width[1],      l.featureCount, l.features,
                         l.descriptors, l.pointCount, l.points,  l.featurePoint,  l.pointKeyframe, l.matcherName,
                         l.observationCount + 2, l.observations, l.end - 16};
  for (size_t cut : cuts) writeSeed("cut_at_" + std::to_string(cut) + ".bin", whole.substr(0, cut));
}

TEST(SlamMapFileCorpus, EverySeedReadsAsItsNameSays) {
  MemoryPool::getInstance()->setSize(200, 8, 0);
  Frame::setStandardSize(400, 300);
  if (std::getenv("ORVEX_WRITE_FUZZ_SEEDS") != nullptr) writeSeeds();
  fuzz::expectEverySeedReadsAsNamed(corpus, [](const std::string& bytes) {
    vxMap map;
    return fuzz::loadFromBytes(map, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  });
}

}  // namespace
}  // namespace orvexAR
