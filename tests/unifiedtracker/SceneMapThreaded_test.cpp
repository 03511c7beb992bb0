// The scene map's own locks under concurrent callers: anchor commands on
// one thread while another publishes the anchor list, and points made and
// deleted on two threads at once.

#include "Tracker/UnifiedTracker/TagAnchorJson.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "tests/unifiedtracker/SceneMapFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

TEST(SceneMapThreaded, AnchorsAndPoints) {
  kvMap map;
  std::atomic<bool> done{false};
  std::thread commands([&] {
    for (int i = 0; i < 300; ++i) {
      map.addTagAnchor(test::anchor("a" + std::to_string(i), float(i), 0.0f, 0.0f));
      if (i % 3 == 0) {
        const float at[3] = {float(i), 0.0f, 0.0f};
        map.removeTagAnchor(at);
      }
    }
    done = true;
  });
  std::thread publisher([&] {
    size_t last = 0;
    while (!done) {
      const std::vector<TagAnchor> anchors = map.getAnchors();
      EXPECT_FALSE(anchorListJson(anchors, false).empty());
      last = anchors.size();
    }
    EXPECT_LE(last, 300u);
  });
  std::vector<std::thread> makers;
  for (int t = 0; t < 2; ++t) {
    makers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        kvPoint* p = map.createMappoint();
        if (i % 2 == 0) map.deletePoint(p);
      }
    });
  }
  commands.join();
  publisher.join();
  for (std::thread& t : makers) t.join();
  EXPECT_EQ(map.getAnchors().size(), 200u);
  map.clear();  // frees the 2000 points made above
}

}  // namespace
}  // namespace orvexAR
