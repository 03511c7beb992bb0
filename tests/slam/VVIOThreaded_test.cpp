// The anchor mode's tracker beside a running anchor mapper on the rendered
// orbit: a full map and a thin one (fake and late keyframes every frame),
// and the mapper stopped while its passes run.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "slam/VVIOMapper.h"
#include "slam/VVIOTracker.h"
#include "tests/slam/VIOTrackerRun.h"

namespace orvexAR {
namespace {

TEST(VVIOThreaded, TrackerAndMapperOnTheOrbitWithStopsDuringPasses) {
  struct Case {
    const char* what;
    int keyframeEvery;
  };
  for (const Case& c : {Case{"full map", 1}, Case{"thin views", 14}}) {
    SCOPED_TRACE(c.what);
    test::resetTrackerPool();
    vxMap map;
    Camera camera;
    VVIOMapper mapper;
    ASSERT_TRUE(mapper.initialize());
    mapper.setCamera(&camera);
    mapper.setMap(&map);
    test::RunSetup setup;
    setup.path = "orbit";
    setup.frames = 36;
    setup.samples = false;
    setup.keyframes = {0, 18};
    setup.keyframeEvery = c.keyframeEvery;
    setup.anchorMapper = &mapper;
    int stops = 0;
    setup.after = [&](int index, Frame&, VIOTracker&) {
      if (index == 1) mapper.start();
      // Stop and restart every 10th frame, whatever the thread is doing.
      if (index % 10 == 0) {
        mapper.stop();
        ++stops;
        mapper.start();
      }
    };
    const test::TrackerRun run = test::runTracker<VVIOTracker>(setup, map, camera);
    mapper.stop();
    EXPECT_EQ(stops, 3);
    const int tracked = static_cast<int>(std::count_if(run.modes.begin(), run.modes.end(), test::isTracked));
    EXPECT_GE(tracked, static_cast<int>(run.modes.size()) - 2);
    {
      std::lock_guard<std::mutex> guard(map.getMapLock());
      EXPECT_TRUE(map.verifyMeasurements());
    }
    mapper.clear();
  }
}

}  // namespace
}  // namespace orvexAR
