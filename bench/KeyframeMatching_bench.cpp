// Keyframe-to-frame matching of the scanning family beside the guided
// OpenCV route a user would otherwise write, one thread:
// KeyframeMatching/ours and KeyframeMatching/opencv.
//   Two keyframes rendered at orbit frames 114 and 120 with their 300 corner
//   points (true 3-D positions) form the map; the current frame is the
//   render of frame 117, predicted about two pixels off (what frame-to-frame
//   alignment leaves). Ours: one K2FMatcher::process. OpenCV: the keyframe
//   points projected with the prediction, cv::calcOpticalFlowPyrLK from
//   each keyframe's image with those positions as initial flow (21 x 21,
//   maxLevel 2, keyframe pyramids built outside the timing), then
//   cv::solvePnPRansac (SOLVEPNP_AP3P, 2 px) and cv::solvePnPRefineLM on its
//   inliers. Both report the rotation (`rot_deg`) and camera-centre
//   (`centre_mm`) errors against the true pose.
// Goal: at most 0.5x the peer's time at no larger pose error.

#include "Tracker/UnifiedTracker/K2FMatcher.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "bench/SingleThreadedOpenCV.h"
#include "foundation/frame/Frame.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvexAR::K2FMatcher;
using orvexAR::kvFrame;
using orvexAR::kvMea;
using orvexAR::SE3d;
using orvexAR::Vector6d;
namespace test = orvexAR::test;

// The current frame 117 lies midway between the two, three orbit frames from each, so neither
// keyframe shows exactly the view to be matched.
constexpr int kKeyframes[] = {114, 120};
constexpr int kCurrent = 117;
constexpr int kCorners = 300;

// One rendered view with its map frame. The pyramid is read by the OpenCV route alone; our matcher
// works from the frame in the map.
struct Keyframe {
  test::RoomFrame render;
  kvFrame* frame = nullptr;  // owned by the map
  std::vector<cv::Mat> pyramid;
};

// Everything both benchmarks share. The current frame stays out of the map, and both poses take
// world points into the camera.
struct Scene {
  test::RoomScene room;
  test::PinholeIntrinsics K;
  test::ScanningPoints points;
  orvexAR::kvMap map;
  std::vector<Keyframe> keyframes;
  test::RoomFrame currentRender;
  std::unique_ptr<kvFrame> current;
  SE3d truth;
  SE3d predicted;
};

SE3d poseOf(const test::ScenePose& p) {
  SE3d out;
  // Normalising removes the rounding left by the matrix-to-quaternion conversion, so the pose
  // starts from a unit quaternion.
  SE3d::fromQuaternion(Eigen::Quaterniond(p.R).normalized(), p.t, out);
  return out;
}

Scene& scene() {
  // Built on the first call, ahead of the caller's timing loop, and then reused. The object is
  // never deleted, so the map and its frames stay valid until the process ends.
  static Scene* s = [] {
    auto* sc = new Scene();
    std::string error;
    sc->room.build("room", test::testDataDir(), {}, &error);
    const auto path = test::CameraPath::named("orbit");
    test::RoomRenderOptions options;
    sc->K = options.resolvedIntrinsics();
    for (int index : kKeyframes) {
      Keyframe k;
      const test::ScenePose pose = path->frame(index).pose;
      k.render = sc->room.render(pose, options);
      auto frame = test::makeScanningFrame(k.render.gray, sc->K, pose, index + 1);
      // addCornerPoints appends to a list shared by both keyframes, so the old size marks where
      // this keyframe's points begin. The first keyframe starts at 0; if it adds 300, the second
      // starts at 300.
      const size_t before = sc->points.size();
      test::addCornerPoints(*frame, k.render, sc->K, pose, kCorners, sc->points, 12.0);
      for (size_t i = before; i < sc->points.size(); ++i) sc->points[i]->maxDistance = 100.0;
      frame->setKeypoints();
      // Window and top level must fit the later flow call, which reads this pyramid directly. Top
      // level 2 means three levels.
      cv::buildOpticalFlowPyramid(k.render.gray, k.pyramid, cv::Size(21, 21), 2);
      // Ownership leaves the unique_ptr here and passes to the map; k.frame remains a plain
      // pointer for reading the measurements later.
      k.frame = frame.release();
      sc->map.addFrame(k.frame);
      sc->keyframes.push_back(std::move(k));
    }
    const test::ScenePose truth = path->frame(kCurrent).pose;
    sc->truth = poseOf(truth);
    sc->currentRender = sc->room.render(truth, options);
    sc->current = test::makeScanningFrame(sc->currentRender.gray, sc->K, truth, kCurrent + 1);
    Vector6d d;
    d << 0.004, -0.003, 0.002, 0.0025, -0.002, 0.001;
    // Multiplying on the left applies the small motion in camera coordinates, after the
    // world-to-camera step, so the offset does not depend on where the world origin lies.
    sc->predicted = SE3d::exp(d) * sc->truth;
    return sc;
  }();
  return *s;
}

void reportErrors(benchmark::State& state, const SE3d& estimate, const SE3d& truth) {
  // The product is the rotation left over between the two poses; it is the identity, with angle 0,
  // when they agree.
  state.counters["rot_deg"] =
      Eigen::AngleAxisd(estimate.rotationMatrix() * truth.rotationMatrix().transpose()).angle() * 180.0 / M_PI;
  // Centres are compared rather than translation vectors, because a translation also changes with
  // the rotation. A distance of 0.002 is reported as 2.
  state.counters["centre_mm"] = (estimate.cameraCentre() - truth.cameraCentre()).norm() * 1000.0;
}

/// The current frame back at the prediction without measurements, the
/// points' counters back to the start, a new frame id.
void resetCurrent(Scene& s, int frameId) {
  kvFrame& cur = *s.current;
  {
    std::lock_guard<std::recursive_mutex> lock(cur.measurementMutex());
    // The list holds owning raw pointers, so each measurement is deleted before the list is
    // cleared, all under the frame's lock.
    for (kvMea* m : cur.measurementsLocked()) delete m;
    cur.measurementsLocked().clear();
  }
  cur.setPose(s.predicted);
  cur.pyramid->setFrameId(frameId);
  // The points belong to the shared scene and outlive an iteration; without this, the counts of
  // earlier runs would carry into the next.
  for (auto& p : s.points) {
    p->failedReprojectionCount = 0;
    p->successfulReprojectionCount = 0;
  }
}

void matchingOurs(benchmark::State& state) {
  Scene& s = scene();
  K2FMatcher matcher;
  matcher.setMap(&s.map);
  int frameId = 1000;
  bool tracked = false;
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed, so only process is measured. Ids run 1001, 1002 and so on, well above the keyframe
    // indices.
    resetCurrent(s, ++frameId);
    state.ResumeTiming();
    tracked = matcher.process(s.current.get());
    benchmark::DoNotOptimize(tracked);
  }
  // Pose and counts come from the last iteration, which began from the same prediction as the
  // others.
  SE3d estimate;
  s.current->getPose(estimate);
  reportErrors(state, estimate, s.truth);
  state.counters["matches"] = double(matcher.matchCount);
  state.counters["inliers"] = double(matcher.inlierCount);
  state.counters["tracked"] = tracked ? 1.0 : 0.0;
}

void matchingOpenCv(benchmark::State& state) {
  const orvexAR::bench::SingleThreadedOpenCV single;
  Scene& s = scene();
  const cv::Mat K(s.K.matrix());
  std::vector<cv::Mat> currentPyramid;
  const Eigen::Matrix3d R0 = s.predicted.rotationMatrix();
  const Eigen::Vector3d t0 = s.predicted.translation();
  cv::Mat rvec, tvec;
  std::vector<cv::Point3f> object;
  std::vector<cv::Point2f> image;
  std::vector<int> inliers;
  for (auto _ : state) {
    object.clear();
    image.clear();
    // The current frame's pyramid is part of the measured time, as it has to be made for each new
    // frame; the keyframes' pyramids are not.
    cv::buildOpticalFlowPyramid(s.currentRender.gray, currentPyramid, cv::Size(21, 21), 2);
    for (const Keyframe& k : s.keyframes) {
      std::vector<cv::Point2f> from, to;
      std::vector<cv::Point3f> world;
      for (const kvMea* m : k.frame->getMeasurements()) {
        if (m->point == nullptr) continue;
        const Eigen::Vector3d c = R0 * m->point->position + t0;
        // A point on or behind the camera plane has no valid projection: dividing by its z would
        // give infinity or a mirrored position.
        if (c.z() <= 0.0) continue;
        const cv::Point2f px(float(s.K.fx * c.x() / c.z() + s.K.cx), float(s.K.fy * c.y() / c.z() + s.K.cy));
        if (px.x < 0 || px.y < 0 || px.x >= 640 || px.y >= 480) continue;
        // These three lists grow together, so index i means the same point in each. On entry to
        // the flow, "to" holds the predicted position; on return it holds the tracked one.
        from.emplace_back(float(m->u), float(m->v));
        to.push_back(px);
        world.emplace_back(float(m->point->position.x()), float(m->point->position.y()),
                           float(m->point->position.z()));
      }
      std::vector<uint8_t> status;
      std::vector<float> error;
      cv::calcOpticalFlowPyrLK(k.pyramid, currentPyramid, from, to, status, error, cv::Size(21, 21), 2,
                               cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01),
                               cv::OPTFLOW_USE_INITIAL_FLOW);
      for (size_t i = 0; i < to.size(); ++i) {
        // Lost points are dropped, and the survivors of both keyframes go into one list, so a
        // single pose is solved from all of them.
        if (!status[i]) continue;
        object.push_back(world[i]);
        image.push_back(to[i]);
      }
    }
    // The solver overwrites rvec and tvec, so the prediction is written back each time; otherwise
    // an iteration would start from the previous result.
    cv::Mat R0cv;
    cv::eigen2cv(R0, R0cv);
    cv::Rodrigues(R0cv, rvec);
    cv::eigen2cv(t0, tvec);
    inliers.clear();
    cv::solvePnPRansac(object, image, K, cv::noArray(), rvec, tvec, true, 100, 2.0f, 0.99, inliers,
                       cv::SOLVEPNP_AP3P);
    std::vector<cv::Point3f> inObject;
    std::vector<cv::Point2f> inImage;
    // The inliers are indices into object and image, which keeps each 3-D point with its pixel.
    for (int i : inliers) {
      inObject.push_back(object[size_t(i)]);
      inImage.push_back(image[size_t(i)]);
    }
    // Refinement starts from the RANSAC pose in rvec and tvec. With fewer than four inliers that
    // pose is kept as it is.
    if (inObject.size() >= 4) cv::solvePnPRefineLM(inObject, inImage, K, cv::noArray(), rvec, tvec);
    benchmark::DoNotOptimize(tvec.data);
  }
  // The vectors declared outside the loop still hold the last iteration's solution, turned back
  // into a matrix here for the same error measure as ours.
  cv::Mat R;
  cv::Rodrigues(rvec, R);
  Eigen::Matrix3d Re;
  Eigen::Vector3d te;
  cv::cv2eigen(R, Re);
  cv::cv2eigen(tvec, te);
  SE3d estimate;
  SE3d::fromQuaternion(Eigen::Quaterniond(Re).normalized(), te, estimate);
  reportErrors(state, estimate, s.truth);
  state.counters["tracked_points"] = double(object.size());
  state.counters["inliers"] = double(inliers.size());
}

BENCHMARK(matchingOurs)->Name("KeyframeMatching/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(matchingOpenCv)->Name("KeyframeMatching/opencv")->Unit(benchmark::kMicrosecond);

}  // namespace
