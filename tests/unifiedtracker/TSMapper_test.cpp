#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "tests/unifiedtracker/MapperFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <chrono>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace orvexAR {
namespace {

using test::OrbitView;
using test::ScanningPoints;
using test::ScenePose;

/// "K7" for keyframe 7, "F3" for plain frame 3.
std::string labelOf(const kvFrame* frame) {
  return std::string(frame->isKeyframe() ? "K" : "F") + std::to_string(frame->getFrameId());
}

std::string labelsOf(const std::vector<const kvFrame*>& frames) {
  std::string out;
  for (const kvFrame* f : frames) out += (out.empty() ? "" : " ") + labelOf(f);
  return out;
}

/// A small frame with its own pyramid (a flat image) and frame id.
std::unique_ptr<kvFrame> smallFrame(int id) {
  const cv::Mat gray(48, 64, CV_8UC1, cv::Scalar(id * 10 % 256));
  return test::makeScanningFrame(gray, {64, 64, 32, 24}, ScenePose(), id);
}

// The waiting list keeps every keyframe: a keyframe supersedes only the
// plain frames before it, a frame replaces the oldest plain frame once two
// entries wait, and takeWaitingKeyframes hands the keyframes back in order.
TEST(TSMapperQueue, KeepsEveryKeyframeAndAtMostTheNewestFrames) {
  struct Case {
    const char* ops;  ///< Kn: addKeyframe, Fn: addFrame, T: takeWaitingKeyframes
    const char* waiting;
    const char* taken;
  };
  const Case cases[] = {
      {"F1 F2 F3", "F2 F3", ""},
      {"K1 F2 F3", "K1 F3", ""},
      {"F1 F2 K3", "K3", ""},
      {"K1 F2 K3", "K1 K3", ""},
      {"K1 K2 F3", "K1 K2 F3", ""},
      {"K1 K2 F3 F4", "K1 K2 F4", ""},
      {"F1 K2 F3 K4 F5", "K2 K4 F5", ""},
      {"K1 F2 K3 F4 T", "F4", "K1 K3"},
      {"F1 F2 T", "F1 F2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    std::vector<std::unique_ptr<kvFrame>> frames;  // the keyframes' owner (a map's part)
    TSMapper mapper;
    ASSERT_TRUE(mapper.initialize());
    std::string taken;
    std::istringstream ops(c.ops);
    for (std::string op; ops >> op;) {
      if (op == "T") {
        std::vector<const kvFrame*> keyframes;
        for (kvFrame* k : mapper.takeWaitingKeyframes()) keyframes.push_back(k);
        taken = labelsOf(keyframes);
        continue;
      }
      std::unique_ptr<kvFrame> frame = smallFrame(std::stoi(op.substr(1)));
      if (op[0] == 'K') {
        frames.emplace_back(frame->generateKeyframe());
        mapper.addKeyframe(frames.back().get());
      } else {
        EXPECT_TRUE(mapper.addFrame(frame.get()));
      }
      // The caller's plain frame goes away at once, as a ring slot would.
    }
    EXPECT_EQ(labelsOf(mapper.waitingEntries()), c.waiting);
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(TSMapperQueue, FetchesOldestFirstAndRefusesNull) {
  TSMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  EXPECT_FALSE(mapper.addFrame(nullptr));
  mapper.addKeyframe(nullptr);
  EXPECT_FALSE(mapper.isWaitingFrame());
  EXPECT_EQ(mapper.fetchWaitingFrame(), nullptr);
  std::unique_ptr<kvFrame> keyframe(smallFrame(1)->generateKeyframe());
  mapper.addKeyframe(keyframe.get());
  EXPECT_TRUE(mapper.addFrame(smallFrame(2).get()));
  EXPECT_EQ(mapper.fetchWaitingFrame().get(), keyframe.get());
  EXPECT_EQ(labelOf(mapper.fetchWaitingFrame().get()), "F2");
  EXPECT_FALSE(mapper.isWaitingFrame());
}

// A queued frame is the mapper's copy: the caller may refill and free its
// own frame at once (the pixels and pose the mapper sees do not change).
TEST(TSMapperQueue, QueuedFrameIsTheMappersOwnCopy) {
  TSMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  std::unique_ptr<kvFrame> frame = smallFrame(5);
  frame->translation = Eigen::Vector3d(0.1, 0.2, 0.3);
  frame->quaternion = Eigen::Quaterniond(0.0, 0.6, 0.0, 0.8);
  GrayImage* layer = frame->getStandardLayer();
  ASSERT_NE(layer, nullptr);
  const int before = layer->getData()[0];
  ASSERT_TRUE(mapper.addFrame(frame.get()));
  std::memset(layer->getData(), 255 - before, size_t(layer->getStride()) * size_t(layer->getHeight()));
  frame->translation.setZero();
  frame.reset();

  std::shared_ptr<kvFrame> copy = mapper.fetchWaitingFrame();
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->isKeyframe());
  EXPECT_EQ(copy->getFrameId(), 5);
  EXPECT_EQ(copy->camera.getWidth(), 64);
  EXPECT_EQ(copy->camera.getFx(), 64.0);
  EXPECT_EQ(copy->translation, Eigen::Vector3d(0.1, 0.2, 0.3));
  EXPECT_EQ(copy->quaternion.coeffs(), Eigen::Quaterniond(0.0, 0.6, 0.0, 0.8).coeffs());
  ASSERT_NE(copy->getStandardLayer(), nullptr);
  EXPECT_EQ(copy->getStandardLayer()->getData()[0], before);
}

TEST(TSMapperQueue, ClearEmptiesTheListAndDescribeKeepsKeyframes) {
  TSMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  std::unique_ptr<kvFrame> keyframe(smallFrame(1)->generateKeyframe());
  mapper.addKeyframe(keyframe.get());
  mapper.addFrame(smallFrame(2).get());
  mapper.describe();
  EXPECT_FALSE(mapper.isDescriptionDone());
  EXPECT_EQ(labelsOf(mapper.waitingEntries()), "K1");
  mapper.process();  // describing: nothing happens
  EXPECT_EQ(labelsOf(mapper.waitingEntries()), "K1");
  EXPECT_FALSE(mapper.isBusy());
  mapper.clear();
  EXPECT_TRUE(mapper.isDescriptionDone());
  EXPECT_FALSE(mapper.isWaitingFrame());
  EXPECT_EQ(mapper.getState(), TSMapper::IDLE);
}

TEST(TSMapperQueue, StartWithoutAMapDoesNothing) {
  TSMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.start();
  std::unique_ptr<kvFrame> keyframe(smallFrame(1)->generateKeyframe());
  mapper.addKeyframe(keyframe.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(mapper.isWaitingFrame());  // no thread took it
  mapper.stop();
}

/// The camera-frame point at depth z on the ray of pixel (u, v), in world
/// coordinates of the frame's pose.
Eigen::Vector3d worldAtDepth(const kvFrame& frame, double u, double v, double z) {
  const ScenePose pose = test::scenePoseOf(frame);
  const Eigen::Vector3d ray = frame.camera.cam2world(u, v);
  return pose.R.transpose() * (ray / ray.z() * z - pose.t);
}

/// A frame with the keyframe's camera and pose and no image: every
/// epipolar search in it fails.
std::unique_ptr<kvFrame> imagelessFrame(const kvFrame& like) {
  auto frame = std::make_unique<kvFrame>();
  frame->camera = like.camera;
  frame->translation = like.translation;
  frame->quaternion = like.quaternion;
  return frame;
}

class TSMapperSeeds : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = test::orbitView(0);
    ASSERT_TRUE(mapper_.initialize());
    mapper_.setMap(&map_);
  }

  /// A keyframe of the first orbit view whose measurements have points at
  /// the camera depths given (at pixels along the top border, where no
  /// corner is taken); the map owns it.
  kvFrame* keyframeWithDepths(const std::vector<double>& depths) {
    std::unique_ptr<kvFrame> frame = test::makeScanningFrame(view_.render.gray, view_.K, view_.pose, 1);
    kvFrame* keyframe = frame->generateKeyframe();
    map_.addFrame(keyframe);
    double u = 3.0;
    for (double z : depths) {
      test::addPointMeasurement(*keyframe, u, 2.0, worldAtDepth(*keyframe, u, 2.0, z), points_);
      u += 5.0;
    }
    return keyframe;
  }

  /// Hands the keyframe over and runs the mapper's step on it.
  void seed(kvFrame* keyframe) {
    mapper_.addKeyframe(keyframe);
    mapper_.process();
  }

  OrbitView view_;
  ScanningPoints points_;
  kvMap map_;
  TSMapper mapper_;
};

// Depths behind the camera or not finite take no part in the seeding
// range: the range stays finite and positive, and a keyframe without a
// usable depth starts no seed.
TEST_F(TSMapperSeeds, SeedingUsesOnlyPositiveFiniteDepths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> depths;
    bool seeds;
    double minDepth, medianDepth;
  };
  const std::vector<Case> cases = {
      {"in front", {2.0, 3.0, 4.0}, true, 2.0, 3.0},
      {"partly behind", {-1.0, 2.0, 3.0, 4.0, -0.5}, true, 2.0, 3.0},
      {"one not finite", {nan, 2.0, 4.0}, true, 2.0, 4.0},
      {"wholly behind", {-1.0, -2.0}, false, 0.0, 0.0},
      {"no points", {}, false, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mapper_.clear();
    const int batch = Seed::batch_counter;
    kvFrame* keyframe = keyframeWithDepths(c.depths);
    seed(keyframe);
    EXPECT_EQ(Seed::batch_counter, batch + 1);
    if (!c.seeds) {
      EXPECT_TRUE(mapper_.seeds().empty());
      continue;
    }
    ASSERT_FALSE(mapper_.seeds().empty());
    for (const Seed& s : mapper_.seeds()) {
      ASSERT_TRUE(std::isfinite(s.z_range) && s.z_range > 0.0f);
      EXPECT_FLOAT_EQ(s.z_range, float(1.0 / (0.5 * c.minDepth)));
      EXPECT_FLOAT_EQ(s.mu, float(1.0 / c.medianDepth));
      EXPECT_EQ(s.batchId, batch + 1);
      EXPECT_EQ(s.referenceFrameId, keyframe->getFrameId());
      EXPECT_EQ(s.measurement->frame, keyframe);
      EXPECT_EQ(s.measurement->point, nullptr);
    }
  }
}

// One seed per free 25-pixel cell; with the box disabled a keyframe's own
// measurements close their cells, with it enabled they close nothing.
TEST_F(TSMapperSeeds, BoundingBoxDecidesWhetherMeasurementsBlockCells) {
  const int cell = Configuration::Slam::slam_operating_cell_width;
  auto cellOf = [cell](double u, double v) { return std::make_pair(int(u) / cell, int(v) / cell); };
  seed(keyframeWithDepths({2.0}));
  std::vector<std::pair<double, double>> probe;
  std::set<std::pair<int, int>> probeCells;
  for (const Seed& s : mapper_.seeds()) {
    probe.emplace_back(s.measurement->u, s.measurement->v);
    EXPECT_TRUE(probeCells.insert(cellOf(s.measurement->u, s.measurement->v)).second) << "two seeds in one cell";
  }
  ASSERT_GT(probe.size(), 20u);

  // Measurements at every second probe seed.
  std::set<std::pair<int, int>> blocked;
  auto withMeasurements = [&]() {
    kvFrame* keyframe = keyframeWithDepths({2.0});
    for (size_t i = 0; i < probe.size(); i += 2) {
      test::addPointMeasurement(*keyframe, probe[i].first, probe[i].second,
                                worldAtDepth(*keyframe, probe[i].first, probe[i].second, 2.0), points_);
      blocked.insert(cellOf(probe[i].first, probe[i].second));
    }
    return keyframe;
  };
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "box enabled" : "box disabled");
    mapper_.clear();
    mapper_.enableBoundingBox(enabled);
    seed(withMeasurements());
    std::set<std::pair<int, int>> cells;
    for (const Seed& s : mapper_.seeds()) cells.insert(cellOf(s.measurement->u, s.measurement->v));
    for (const auto& c : probeCells) {
      EXPECT_EQ(cells.count(c) == 1, enabled || blocked.count(c) == 0) << c.first << ", " << c.second;
    }
  }
}

// Failed searches count against a seed; a seed is dropped, before its
// search, once the batch counter is four past its own; a broken pose on
// either side leaves it as it was.
TEST_F(TSMapperSeeds, FailedSearchesAgeAndBrokenPoses) {
  kvFrame* keyframe = keyframeWithDepths({2.0});
  seed(keyframe);
  ASSERT_FALSE(mapper_.seeds().empty());
  const size_t count = mapper_.seeds().size();
  const int batch = mapper_.seeds().front().batchId;
  std::unique_ptr<kvFrame> blank = imagelessFrame(*keyframe);

  mapper_.updateSeeds(blank.get());
  mapper_.updateSeeds(blank.get());
  ASSERT_EQ(mapper_.seeds().size(), count);
  for (const Seed& s : mapper_.seeds()) EXPECT_EQ(s.b, 12.0f);

  struct Broken {
    const char* name;
    kvFrame* frame;
  };
  const Eigen::Quaterniond zero(0.0, 0.0, 0.0, 0.0);
  const Eigen::Quaterniond kept = keyframe->quaternion;
  for (const Broken& c : {Broken{"frame", blank.get()}, Broken{"reference keyframe", keyframe}}) {
    SCOPED_TRACE(c.name);
    c.frame->quaternion = zero;
    mapper_.updateSeeds(blank.get());
    ASSERT_EQ(mapper_.seeds().size(), count);
    for (const Seed& s : mapper_.seeds()) EXPECT_EQ(s.b, 12.0f);
    c.frame->quaternion = kept;
  }

  Seed::batch_counter = batch + Configuration::Slam::slam_endurable_keyframe_count;
  mapper_.updateSeeds(blank.get());
  ASSERT_EQ(mapper_.seeds().size(), count);
  for (const Seed& s : mapper_.seeds()) EXPECT_EQ(s.b, 13.0f);
  Seed::batch_counter = batch + Configuration::Slam::slam_endurable_keyframe_count + 1;
  mapper_.updateSeeds(blank.get());
  EXPECT_TRUE(mapper_.seeds().empty());
}

// A plain frame's update stops once a keyframe waits; the keyframe's own
// update runs through.
TEST_F(TSMapperSeeds, PlainFrameUpdateWaitsForAWaitingKeyframe) {
  kvFrame* keyframe = keyframeWithDepths({2.0});
  seed(keyframe);
  ASSERT_FALSE(mapper_.seeds().empty());
  std::unique_ptr<kvFrame> blank = imagelessFrame(*keyframe);
  mapper_.addKeyframe(keyframeWithDepths({2.0}));
  mapper_.updateSeeds(blank.get());
  for (const Seed& s : mapper_.seeds()) EXPECT_EQ(s.b, 10.0f);
  mapper_.process();  // the waiting keyframe: every seed searched in it
  for (const Seed& s : mapper_.seeds()) {
    if (s.batchId == Seed::batch_counter - 1) {
      EXPECT_NE(s.b, 10.0f);
    }
  }
}

// The mapper on rendered views with their true poses: converged seeds hold
// the rendered depth, become candidates on their bearing with the viewing
// range (0.4 d, 2.4 d), and the second keyframe's new points are also found
// in the first keyframe, which it overlaps.
TEST_F(TSMapperSeeds, RenderedSequenceWithTruePoses) {
  constexpr int kSecondKeyframe = 10;
  constexpr int kFrames = 20;
  struct Reference {
    kvFrame* keyframe;
    OrbitView view;
    float zRange;
  };
  std::vector<Reference> references;
  auto addKeyframe = [&](int index) {
    OrbitView view = test::orbitView(index);
    kvKeyframe* keyframe = test::orbitKeyframe(view, index + 1, 80, points_);
    map_.addFrame(keyframe);
    if (!references.empty()) {
      keyframe->overlappedKeyframes.emplace_back(references.back().keyframe, 40);
      keyframe->overlappedSearch = true;
    }
    seed(keyframe);
    ASSERT_FALSE(mapper_.seeds().empty());
    references.push_back({keyframe, std::move(view), mapper_.seeds().back().z_range});
  };
  addKeyframe(0);
  for (int i = 1; i <= kFrames; ++i) {
    if (i == kSecondKeyframe) {
      addKeyframe(i);
      continue;
    }
    const OrbitView view = test::orbitView(i);
    std::unique_ptr<kvFrame> frame = test::makeScanningFrame(view.render.gray, view.K, view.pose, i + 1);
    ASSERT_TRUE(mapper_.addFrame(frame.get()));
    mapper_.process();
  }

  std::lock_guard<std::mutex> lock(map_.candidateMutex());
  int within3Sigma = 0;
  int fromSecond = 0;
  int foundInFirst = 0;
  std::vector<double> firstOffsets;
  std::vector<double> depthErrors;
  for (const kvMap::Candidate& c : map_.getCandidates()) {
    const kvPoint* point = c.first;
    const kvMea* m = c.second;
    ASSERT_NE(point, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(point->state, kvPoint::CANDIDATE);
    EXPECT_EQ(m->point, point);
    auto ref = std::find_if(references.begin(), references.end(),
                            [&](const Reference& r) { return r.keyframe == m->frame; });
    ASSERT_NE(ref, references.end());
    const ScenePose pose = test::scenePoseOf(*ref->keyframe);
    const Eigen::Vector3d inRef = pose.apply(point->position);
    const double d = inRef.norm();
    EXPECT_NEAR(inRef.normalized().dot(m->f()), 1.0, 1e-9);
    EXPECT_NEAR(point->minDistance, 0.4 * d, 1e-6 * d);
    EXPECT_NEAR(point->maxDistance, 2.4 * d, 1e-6 * d);
    const float zCam = ref->view.render.depth.at<float>(int(m->v), int(m->u));
    ASSERT_TRUE(std::isfinite(zCam));
    const double trueDistance = double(zCam) / m->f().z();
    // Converged: sigma below z_range / 100.
    const double sigma = ref->zRange / Configuration::Global::global_range_constant;
    // A corner on an occluding edge belongs to either surface: the truth is
    // the range of rendered depths within two pixels.
    float nearest = zCam;
    float farthest = zCam;
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        const float z = ref->view.render.depth.at<float>(int(m->v) + dy, int(m->u) + dx);
        if (!std::isfinite(z)) continue;
        nearest = std::min(nearest, z);
        farthest = std::max(farthest, z);
      }
    }
    const double inverseLow = m->f().z() / double(farthest);
    const double inverseHigh = m->f().z() / double(nearest);
    const double inverse = 1.0 / d;
    const double offRange = std::max({0.0, inverseLow - inverse, inverse - inverseHigh});
    within3Sigma += offRange <= 3.0 * sigma;
    depthErrors.push_back(std::fabs(d - trueDistance) / trueDistance);
    if (ref->keyframe == references[1].keyframe) {
      ++fromSecond;
      bool inFirst = false;
      for (const kvMea* o : point->observations) {
        if (o->frame != references[0].keyframe) continue;
        inFirst = true;
        // The measurement sees the point where the first keyframe's camera does.
        const ScenePose first = test::scenePoseOf(*references[0].keyframe);
        const Eigen::Vector3d p = first.apply(point->position);
        const Eigen::Vector2d px(references[0].view.K.fx * p.x() / p.z() + references[0].view.K.cx,
                                 references[0].view.K.fy * p.y() / p.z() + references[0].view.K.cy);
        firstOffsets.push_back((px - Eigen::Vector2d(o->u, o->v)).norm());
        EXPECT_EQ(o->point, point);
      }
      foundInFirst += inFirst;
    }
  }
  const size_t n = depthErrors.size();
  ASSERT_GT(n, 30u);
  EXPECT_GE(double(within3Sigma), 0.95 * double(n));
  std::nth_element(depthErrors.begin(), depthErrors.begin() + long(n / 2), depthErrors.end());
  EXPECT_LT(depthErrors[n / 2], 0.01);
  EXPECT_GT(fromSecond, 0);
  ASSERT_GT(foundInFirst, 0);
  std::nth_element(firstOffsets.begin(), firstOffsets.begin() + long(firstOffsets.size() / 2), firstOffsets.end());
  EXPECT_LT(firstOffsets[firstOffsets.size() / 2], 1.0);
}

}  // namespace
}  // namespace orvexAR
