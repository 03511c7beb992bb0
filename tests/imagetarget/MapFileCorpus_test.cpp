// The seed corpus of the map-file fuzz target (tests/fuzz/corpus/map_file):
// written fixture maps, whole ("ok_") and cut at every item boundary
// ("cut_"); every seed reads as its name says. With ORVEX_WRITE_FUZZ_SEEDS=1
// the test first writes the seeds anew.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/fuzz/LoadFromBytes.h"
#include "tests/fuzz/SeedCorpus.h"
#include "tests/imagetarget/MapFixture.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

const fs::path corpus = fs::path(test::sourceDir()) / "tests/fuzz/corpus/map_file";

void writeSeed(const std::string& name, const std::string& bytes) { fuzz::writeSeed(corpus, name, bytes); }

void writeSeeds() {
  fs::create_directories(corpus);
  auto linear = test::makeFixtureMap(20, MATCH_TYPE_LINEAR, 1);
  const std::string whole = test::fileBytes(*linear);
  writeSeed("ok_linear.bin", whole);
  writeSeed("ok_double.bin", test::fileBytes(*test::makeFixtureMap(48, MATCH_TYPE_DOUBLE, 2)));
  writeSeed("ok_spill.bin", test::fileBytes(*test::makeFixtureMap(30, MATCH_TYPE_SPILL, 3)));
  const test::FileLayout l(test::kMapWidth, test::kMapHeight, 20, 20);
  const size_t cuts[] = {4,          36,         100,         104,           l.width,    l.height,     l.byteCount,
                         l.pixels,   l.pose,     l.featureCount, l.features, l.descriptors, l.pointCount, l.points,
                         l.featurePoint, l.pointKeyframe, l.matcherName};
  for (size_t cut : cuts) writeSeed("cut_at_" + std::to_string(cut) + ".bin", whole.substr(0, cut));
}

TEST(MapFileCorpus, EverySeedReadsAsItsNameSays) {
  if (std::getenv("ORVEX_WRITE_FUZZ_SEEDS") != nullptr) writeSeeds();
  fuzz::expectEverySeedReadsAsNamed(corpus, [](const std::string& bytes) {
    Map map;
    return fuzz::loadFromBytes(map, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  });
}

}  // namespace
}  // namespace orvexAR
