// The SLAM tracker's edge cases on rendered views against maps of the true
// geometry: frame-to-frame alignment on rendered pairs, plain frames before
// two tracked frames in a row, found counts and states along the orbit, the
// candidate age, bad measured points, the structure refinement threshold,
// and the view the cell search takes its reference patch from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/VIOTracker.h"
#include "slam/VSMapper.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/slam/VSTrackerFixture.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"

namespace orvexAR {
namespace {

using test::AttitudeStream;
using test::CameraPath;
using test::ScenePose;

/// The tracker in mode 2 along a named path, from a map of true keyframes.
class VSTrackerEdges : public test::VSTrackerFixture {
 protected:
  void usePath(const char* name) {
    auto found = CameraPath::named(name);
    ASSERT_TRUE(found.has_value());
    path = std::make_unique<CameraPath>(*found);
    stream = std::make_unique<AttitudeStream>(*path);
  }
  /// Renders of width x height from here on, the camera on their standard
  /// layer.
  void useSize(int width, int height) {
    options.width = width;
    options.height = height;
    Frame probe;
    test::fillFrame(probe, render(0).gray);
    camera.setDirectImageSize(probe.getStandardLayer()->getWidth(), probe.getStandardLayer()->getHeight());
    test::setStandardCamera(camera, probe, options.resolvedIntrinsics());
  }
  ScenePose truth(int i) const { return path->frame(i).pose; }
  test::RoomFrame render(int i) const { return test::roomScene().render(truth(i), options); }
  /// True keyframes at the given path frames (frame id = index + 1).
  void addKeyframes(std::initializer_list<int> frames) {
    for (int k : frames) {
      keyframes.push_back(
          test::addTrueKeyframe(map, camera, render(k), truth(k), k + 1, 0, 0, options.resolvedIntrinsics()));
      ASSERT_NE(keyframes.back(), nullptr);
    }
  }
  /// Frame `first` at its true pose measuring the map: the previous frame
  /// of a tracker in mode 2.
  Frame& start(int first) {
    Frame& f = slot(first);
    depth = test::medianDepth(render(first).depth);
    f.setPose(test::toSE3(truth(first)));
    test::measureVisiblePoints(map, camera, f, truth(first));
    camera.setPose(f.getPose());
    tracker.setPrevFrame(&f);
    tracker.setMode(VS_MODE_TRACKING);
    return f;
  }
  /// The ring frame of path frame i, filled from its render.
  Frame& slot(int i) {
    Frame& f = ring[i % 3];
    test::fillTracked(f, render(i).gray, i + 1, stream->sampleAt(path->frame(i).timestampUs));
    return f;
  }
  test::RoomRenderOptions options = test::viewOptions();
  std::unique_ptr<CameraPath> path;
  std::unique_ptr<AttitudeStream> stream;
  std::vector<Keyframe*> keyframes;
  Frame ring[3];
  double depth = 1.0;
};

// At 640 x 480: the alignment's finest level, 2, is then 160 x 120.
TEST_F(VSTrackerEdges, FrameToFrameAlignmentRecoversRenderedPairs) {
  struct Case {
    const char* path;
    int from, to;
  };
  for (const Case& c : {Case{"orbit", 0, 1}, Case{"orbit", 10, 12}, Case{"walk", 0, 1}, Case{"walk", 20, 22},
                        Case{"pan", 5, 6}, Case{"shake", 8, 9}}) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.from) + " to " + std::to_string(c.to));
    tracker.clear();
    map.clear();
    test::resetTrackerPool();
    usePath(c.path);
    useSize(640, 480);
    keyframes.clear();
    addKeyframes({c.from});
    Frame& previous = start(c.from);
    Frame& current = slot(c.to);
    ASSERT_TRUE(tracker.getCore().trackFrameToFrame(&previous, &current));
    const test::PoseError e = test::errorOf(camera.getPose(), truth(c.to));
    EXPECT_LT(e.degrees, 0.1);
    EXPECT_LT(e.centre, 0.02 * depth);
  }
}

// The frame that makes one tracked frame in a row goes to the mapper as a
// plain frame although a keyframe is due; the next one becomes a keyframe.
TEST_F(VSTrackerEdges, PlainFramesUntilTwoFramesTrackedInARow) {
  usePath("orbit");
  addKeyframes({20, 40});
  VSMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setMap(&map);
  mapper.setCamera(&camera);
  tracker.setMapper(&mapper);
  start(0);
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    Frame& f = slot(i);
    ASSERT_EQ(tracker.process(&f), VS_MODE_TRACKING);
    EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), i);
    ASSERT_TRUE(tracker.needNewkeyframe(&f)) << "the fixture wants a keyframe due";
    const std::vector<Frame*> waiting = mapper.getWaitingFrames();
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting.back()->isKeyframe(), i == 2);
    EXPECT_EQ(map.getFrames().size(), i == 2 ? 3u : 2u);
  }
  tracker.clear();
  mapper.clear();
}

// Found counts along the orbit from 9: a state-3 point found with a count of
// 10 or more before becomes established; established points stay so when
// missed; every tracked point's count grows by one.
TEST_F(VSTrackerEdges, FoundCountsAndStatesAlongTheOrbit) {
  usePath("orbit");
  addKeyframes({0, 20});
  for (Mappoint* p : map.getMappoints()) p->validity = 9;
  start(0);
  int established = 0;
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    struct Before {
      int validity, level;
    };
    std::map<Mappoint*, Before> before;
    for (Mappoint* p : map.getMappoints()) before[p] = {p->validity, p->pointLevel};
    ASSERT_EQ(tracker.process(&slot(i)), VS_MODE_TRACKING);
    for (Mappoint* p : tracker.getCore().getTrackedPoints()) {
      const Before& b = before.at(p);
      EXPECT_EQ(p->validity, b.validity + 1);
      EXPECT_EQ(p->pointLevel, b.level == 3 && b.validity >= 10 ? 4 : b.level);
    }
    for (const auto& [p, b] : before) {
      if (b.level == 4) {
        EXPECT_EQ(p->pointLevel, 4);
      }
      if (p->pointLevel == 4) ++established;
    }
  }
  EXPECT_GT(established, 0);
}

// A candidate more than 300 frames old goes back to the pool before it is
// projected; one of exactly 300 frames stays a candidate or is promoted.
TEST_F(VSTrackerEdges, CandidateAge) {
  usePath("orbit");
  addKeyframes({0});
  start(0);
  Frame& f = slot(1);
  Mappoint* model = keyframes[0]->getMeasurements().begin()->first;
  std::vector<std::pair<Mappoint*, int>> candidates;
  for (int age : {300, 301}) {
    Mappoint* c = test::makePoint(camera, keyframes[0], model->position, model->sourcePixel.x(),
                                  model->sourcePixel.y(), 2);
    ASSERT_NE(c, nullptr);
    c->birthFrameId = f.getFrameId() - age;
    map.addCandidate(c);
    candidates.emplace_back(c, age);
  }
  ASSERT_EQ(tracker.process(&f), VS_MODE_TRACKING);
  for (const auto& [c, age] : candidates) {
    SCOPED_TRACE(age);
    const bool candidate = map.getCandidates().count(c) != 0;
    const auto& points = map.getMappoints();
    const bool promoted = std::find(points.begin(), points.end(), c) != points.end();
    EXPECT_EQ(candidate || promoted, age == 300);
  }
}

// Previous-frame measurements of a point with a non-finite position and of
// one at depth 1e-7 (also measured by the keyframe): the alignment and the
// map step leave them out, the pose stays accurate and every other point
// finite.
TEST_F(VSTrackerEdges, NonFiniteAndNearZeroDepthPointsLeaveThePoseFinite) {
  usePath("orbit");
  addKeyframes({0, 20});
  Frame& previous = start(0);
  const SE3 pose = previous.getPose();
  const Eigen::Vector3f axis = pose.getRotation().inverse() * Eigen::Vector3f::UnitZ();
  const Eigen::Vector3f bad[2] = {Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN()),
                                  previous.getCenter() + 1e-7f * axis};
  std::vector<Mappoint*> added;
  for (const Eigen::Vector3f& X : bad) {
    Mappoint* p = test::makePoint(camera, keyframes[0], Eigen::Vector3f(0, 0, 1), 160.0f, 120.0f, 3);
    ASSERT_NE(p, nullptr);
    p->position = X;
    map.addMappoint(p);
    keyframes[0]->addMeasurement(p, test::measurementOf(camera, keyframes[0], p, 160.0f, 120.0f));
    map.relate(p, keyframes[0]);
    previous.addMeasurement(p, test::measurementOf(camera, &previous, p, 160.0f, 120.0f));
    added.push_back(p);
  }
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(tracker.process(&slot(i)), VS_MODE_TRACKING);
    const test::PoseError e = test::errorOf(camera.getPose(), truth(i));
    EXPECT_LT(e.degrees, 0.5);
    EXPECT_LT(e.centre, 0.01 * depth);
  }
  EXPECT_TRUE(camera.getPose().getTranslation().allFinite());
  for (Mappoint* p : map.getMappoints()) {
    if (p != added[0]) {
      EXPECT_TRUE(p->position.allFinite());
    }
  }
}

// Three keyframes observe a point; the refinement counts an observation
// from a squared error of 0.85 pixels on and needs three of them.
TEST_F(VSTrackerEdges, StructureRefinementThreshold) {
  struct Case {
    const char* name;
    float errors[3];  ///< squared pixel error of each observation
    bool moves;
  };
  for (const Case& c : {Case{"three above 0.85", {0.86f, 0.9f, 1.5f}, true},
                        Case{"one below", {0.84f, 0.9f, 1.5f}, false},
                        Case{"all below", {0.5f, 0.6f, 0.84f}, false}}) {
    SCOPED_TRACE(c.name);
    map.clear();
    test::resetTrackerPool();
    tracker.getCore().getWorkCamera()->setParameter(&camera);
    const Eigen::Vector3f X(0.0f, 0.0f, 1.0f);
    const SE3 poses[3] = {SE3(), SE3(SO3(), Eigen::Vector3f(0.1f, 0.0f, 0.0f)),
                          SE3(SO3(), Eigen::Vector3f(0.0f, 0.1f, 0.0f))};
    Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
    ASSERT_NE(p, nullptr);
    p->position = X;
    p->pointLevel = 3;
    map.addMappoint(p);
    Camera view;
    view.setParameter(&camera);
    for (int i = 0; i < 3; ++i) {
      Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
      ASSERT_NE(k, nullptr);
      k->setPose(poses[i]);
      map.addFrame(k);
      if (i == 0) p->sourceFrame = k;
      view.setPose(poses[i]);
      const Eigen::Vector3f pixel = view.project(X);
      k->addMeasurement(p, Measurement(pixel.x() + std::sqrt(c.errors[i]), pixel.y(), p, k));
      map.relate(p, k);
    }
    Frame frame;
    frame.setFrameId(9);
    frame.addMeasurement(p, Measurement(160, 120, p, &frame));
    EXPECT_TRUE(tracker.getCore().optimizeStructure(&frame));
    EXPECT_TRUE(p->position.allFinite());
    EXPECT_EQ(!p->position.isApprox(X, 1e-6f), c.moves) << p->position.transpose();
    EXPECT_EQ(p->lastUpdateFrameId, 9);
  }
}

// A point related to keyframes seen from 5, 40 and 70 degrees off the
// camera's direction: the SLAM tracker searches it from the oldest within
// 60 degrees, the visual-inertial tracker from the closest.
TEST_F(VSTrackerEdges, CellSearchTakesTheOldestViewWithinSixtyDegrees) {
  const Eigen::Vector3f X(0.0f, 0.0f, 2.0f);
  const Eigen::Vector3f centre(0.0f, 0.0f, 0.0f);
  struct View {
    float degrees;
    int frameId;
  };
  const View views[3] = {{5.0f, 8}, {40.0f, 3}, {70.0f, 1}};
  Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
  ASSERT_NE(p, nullptr);
  p->position = X;
  p->pointLevel = 3;
  map.addMappoint(p);
  for (const View& v : views) {
    Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
    ASSERT_NE(k, nullptr);
    const float a = v.degrees * static_cast<float>(M_PI) / 180.0f;
    // Centre on the circle of radius 2 about X, turned by a from the
    // camera's direction; the rotation does not matter to the choice.
    const Eigen::Vector3f c = X + 2.0f * Eigen::Vector3f(std::sin(a), 0.0f, -std::cos(a));
    k->setPose(SE3(SO3(), -c));
    k->setFrameId(v.frameId);
    map.addFrame(k);
    k->addMeasurement(p, Measurement(v.degrees, 0.0f, p, k));
    map.relate(p, k);
  }
  EXPECT_TRUE(tracker.getCore().isOldestSearchView());
  EXPECT_FLOAT_EQ(tracker.getCore().getSearchView(centre, p).u, 40.0f);
  VIOTracker visualInertial;
  visualInertial.setMap(&map);
  EXPECT_FALSE(visualInertial.isOldestSearchView());
  EXPECT_FLOAT_EQ(visualInertial.getSearchView(centre, p).u, 5.0f);
}

}  // namespace
}  // namespace orvexAR
