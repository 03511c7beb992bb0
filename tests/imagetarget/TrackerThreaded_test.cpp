#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "imagetarget/Tracker.h"

namespace orvexAR {
namespace {

// The drawable frame is written by the tracking thread (each processed
// frame, setPrevFrame, verify) while a display thread reads it.
TEST(TrackerThreaded, DrawableFrameIsReadWhileFramesAreProcessed) {
  Frame::setStandardSize(64, 48);
  Frame frames[2];
  for (Frame& f : frames) f.allocate(64, 48);
  Camera camera;
  camera.setParameter(64, 48);
  Tracker tracker;
  tracker.setCamera(&camera);
  std::atomic<bool> done{false};
  std::thread display([&] {
    int seen = 0;
    while (!done.load()) {
      Frame* f = tracker.getDrawableFrame();
      if (f == &frames[0] || f == &frames[1]) ++seen;
      else EXPECT_EQ(f, nullptr);
    }
    EXPECT_GE(seen, 0);
  });
  for (int i = 0; i < 2000; ++i) {
    Frame* f = &frames[i % 2];
    if (i % 3 == 0) tracker.setPrevFrame(f);
    else tracker.process(f);  // no map: each frame fails at once
  }
  done.store(true);
  display.join();
  EXPECT_EQ(tracker.getDrawableFrame(), &frames[1999 % 2]);
}

}  // namespace
}  // namespace orvexAR
