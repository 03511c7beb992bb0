// The relocaliser's threads together: the worker registers what stand-ins
// for the mapper and the tracker queue, the mapper stand-in changes the
// keyframes' measurement lists meanwhile, the tracking thread relocalises,
// and the set-up thread clears and replaces the vocabulary while the worker
// runs.

#include "Tracker/BoW/DB.h"
#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "tests/unifiedtracker/RelocalizerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

/// Removes a measurement the stand-in added (under the list lock) and frees it.
void removeOwn(kvFrame& frame, kvMea* m) {
  {
    std::lock_guard<std::recursive_mutex> lock(frame.measurementMutex());
    auto& list = frame.measurementsLocked();
    list.erase(std::remove(list.begin(), list.end(), m), list.end());
    frame.removeKeypoint(m);
  }
  delete[] m->descriptor;
  delete m;
}

TEST(RelocalizerThreaded, RegistrationRelocalisationAndResetsOverlap) {
  test::RoomKeyframes room;
  std::string error;
  ASSERT_TRUE(room.build(&error, 1)) << error;
  const auto orbit = test::CameraPath::named("orbit");
  room.addPathKeyframes(*orbit, 4, 37, 150);
  std::vector<std::unique_ptr<kvFrame>> queries;
  for (int k = 0; k < 2; ++k) queries.push_back(room.query(room.poses[size_t(k)], 3.0, 60u + uint32_t(k)));

  Relocalizer relocalizer;
  test::prepare(relocalizer, room.camera);
  testing::internal::CaptureStdout();  // the vocabulary fallback's lines
  relocalizer.start();

  std::atomic<bool> mapperDone{false};
  std::thread mapper([&] {
    for (int round = 0; round < 2; ++round) {
      for (size_t k = 0; k < room.frames.size(); ++k) {
        kvFrame& kf = *room.frames[k];
        relocalizer.addKeyframe(&kf);
        // A new observation, then its removal, while the worker may describe kf.
        auto* m = new kvMea();
        m->frame = &kf;
        m->point = room.points.front().get();
        m->u = 300.0 + double(round);
        m->v = 200.0;
        kf.addFeature(m);
        kf.checkKeypoints(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        removeOwn(kf, m);
      }
    }
    mapperDone = true;
  });
  std::atomic<int> attempts{0};
  std::thread tracker([&] {
    while (!mapperDone || attempts < 4) {
      kvFrame* q = queries[size_t(attempts % 2)].get();
      if (relocalizer.relocalizeByORB(q)) {
        (void)relocalizer.getPose();
        (void)relocalizer.getMap();
        relocalizer.addKeyframe(relocalizer.getKeyframe());  // as the tracker after a relocalisation
      }
      ++attempts;
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  relocalizer.clear();
  relocalizer.enableBoundingBox(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  relocalizer.createVocabulary("/nonexistent/vocabulary.voc", true);
  mapper.join();
  tracker.join();
  relocalizer.stop();
  testing::internal::GetCapturedStdout();

  // Whatever overlapped, list position i is still database entry i.
  EXPECT_EQ(int(relocalizer.keyframeCount()), relocalizer.getDatabase()->entryCount());
  EXPECT_GE(attempts.load(), 4);
  for (const auto& frame : room.frames) {
    std::lock_guard<std::recursive_mutex> lock(frame->measurementMutex());
    EXPECT_EQ(frame->measurementsLocked().size(), size_t(std::count_if(
        room.points.begin(), room.points.end(), [&](const std::unique_ptr<kvPoint>& p) {
          return p->observations.front()->frame == frame.get();
        })));
  }
  // Registration still lists every keyframe afterwards.
  relocalizer.clear();
  for (const auto& frame : room.frames) relocalizer.addFrameByORBForObject(frame.get());
  EXPECT_EQ(relocalizer.keyframeCount(), room.frames.size());
}

}  // namespace
}  // namespace orvexAR
