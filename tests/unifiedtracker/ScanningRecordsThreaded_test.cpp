#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"

namespace orvexAR {
namespace {

// Keyframes and points made on two threads at once (the tracking thread and
// the map reader or mapper) get distinct ids.
TEST(ScanningRecordsThreaded, IdsStayUniqueAcrossThreads) {
  constexpr int kKeyframes = 300;
  constexpr int kPoints = 2000;
  struct Made {
    std::vector<int> keyframeIds;
    std::vector<int> pointIds;
  };
  const auto make = [](Made& out) {
    for (int i = 0; i < kKeyframes; ++i) {
      if (i % 2 == 0) {
        out.keyframeIds.push_back(kvKeyframe().getKeyframeId());
      } else {
        kvFrame frame;
        std::unique_ptr<kvKeyframe> keyframe(frame.generateKeyframe());
        out.keyframeIds.push_back(keyframe->getKeyframeId());
      }
    }
    for (int i = 0; i < kPoints; ++i) out.pointIds.push_back(kvPoint(Eigen::Vector3d(i, 0, 1)).id);
  };
  const int keyframesBefore = kvKeyframe::generatedKeyframeCount.load();
  Made a;
  Made b;
  std::thread first(make, std::ref(a));
  std::thread second(make, std::ref(b));
  first.join();
  second.join();
  std::set<int> keyframeIds(a.keyframeIds.begin(), a.keyframeIds.end());
  keyframeIds.insert(b.keyframeIds.begin(), b.keyframeIds.end());
  std::set<int> pointIds(a.pointIds.begin(), a.pointIds.end());
  pointIds.insert(b.pointIds.begin(), b.pointIds.end());
  EXPECT_EQ(keyframeIds.size(), size_t(2 * kKeyframes));
  EXPECT_EQ(pointIds.size(), size_t(2 * kPoints));
  // Keyframe ids are the next ones of the counter, without gaps.
  EXPECT_EQ(*keyframeIds.begin(), keyframesBefore + 1);
  EXPECT_EQ(*keyframeIds.rbegin(), keyframesBefore + 2 * kKeyframes);
  EXPECT_EQ(kvKeyframe::generatedKeyframeCount.load(), keyframesBefore + 2 * kKeyframes);
  // Each thread sees its own ids rising.
  EXPECT_TRUE(std::is_sorted(a.pointIds.begin(), a.pointIds.end()));
  EXPECT_TRUE(std::is_sorted(b.keyframeIds.begin(), b.keyframeIds.end()));
}

// The tracking thread appends measurements to an older keyframe and unlinks
// points under the frame's measurement lock while another thread reads the
// list, its size, the key measurements and the scene depth.
TEST(ScanningRecordsThreaded, MeasurementListUnderItsLock) {
  constexpr int kAppends = 2000;
  kvFrame frame;
  frame.camera.setParameter(640, 480, 500.0f, 500.0f, 320.0f, 240.0f, nullptr);
  frame.setPose(SE3d());
  std::vector<std::unique_ptr<kvPoint>> points;
  for (int i = 0; i < kAppends; ++i) points.push_back(std::make_unique<kvPoint>(Eigen::Vector3d(0, 0, 1 + i % 7)));

  std::thread writer([&] {
    for (int i = 0; i < kAppends; ++i) {
      kvMea* m = new kvMea();
      m->frame = &frame;
      m->u = double(i % 640);
      m->v = double((i * 7) % 480);
      m->point = points[size_t(i)].get();
      frame.addFeature(m);
      if (i % 10 == 5) {
        // A map removal: the point link goes, then the key slots follow.
        std::lock_guard<std::recursive_mutex> lock(frame.measurementMutex());
        kvMea* earlier = frame.measurementsLocked()[size_t(i - 5)];
        earlier->point = nullptr;
        frame.removeKeypoint(earlier);
      }
    }
  });
  size_t seen = 0;
  while (seen < size_t(kAppends)) {
    seen = frame.measurementCount();
    const std::vector<kvMea*> copy = frame.getMeasurements();
    EXPECT_GE(copy.size(), seen);
    frame.setKeypoints();
    frame.calcSceneDepth();
    {
      std::lock_guard<std::recursive_mutex> lock(frame.measurementMutex());
      for (int slot = 0; slot < kvFrame::KEY_MEASUREMENT_COUNT; ++slot) {
        const kvMea* key = frame.getKeyMeasurement(slot);
        if (key != nullptr) {
          EXPECT_NE(key->point, nullptr);
        }
      }
    }
  }
  writer.join();
  EXPECT_EQ(frame.measurementCount(), size_t(kAppends));
}

}  // namespace
}  // namespace orvexAR
