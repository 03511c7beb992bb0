// The mapping thread's depth filter against the OpenCV way for the same
// points: one larva pass over a 640 x 480 room view with the 351 live seeds
// of a keyframe (epipolar NCC search, triangulation and filter update)
// against cv::calcOpticalFlowPyrLK (21 x 21, 3 levels, pyramids prebuilt on
// both sides) from the keyframe into the frame and cv::triangulatePoints;
// and seeding one keyframe against cv::goodFeaturesToTrack. One thread.
// Counters: depth_err, the median relative depth error of the points after
// 10 frames 1 cm apart (ours: every seed's mean and every candidate;
// OpenCV: the flow chained through the ten frames, triangulated between
// the keyframe and the tenth), and points.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "bench/SingleThreadedOpenCV.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/VIOMapper.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"
#include "tests/support/DescribedMap.h"
#include "tests/support/RoomScene.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

// Sets both the number of rendered views and the longest baseline: ten steps of 1 cm put the last
// view 10 cm from the keyframe.
constexpr int FRAMES = 10;

struct View {
  test::ScenePose pose;
  test::RoomFrame render;
};

struct Views {
  View keyframe;
  std::vector<View> frames;  ///< 1 cm apart sideways
  test::PinholeIntrinsics K;
};

// The eye is about 0.79 from the table centre (the root of 0.25² + 0.75²). The sideways part keeps
// the viewing direction off the vertical, which a z-up camera needs to define its roll.
Eigen::Vector3d topEye() { return test::room::tableCentre() + Eigen::Vector3d(0.25, 0.0, 0.75); }

const Views& views() {
  static const Views v = [] {
    Views out;
    test::RoomScene scene;
    std::string error;
    if (!scene.build("room", test::testDataDir(), {}, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    const test::RoomRenderOptions options;
    out.K = options.resolvedIntrinsics();
    const test::ScenePose key = test::lookAtZUp(topEye(), test::room::tableCentre());
    out.keyframe = {key, scene.render(key, options)};
    for (int i = 1; i <= FRAMES; ++i) {
      // The eye moves along y, across its x offset, while still aiming at the table centre, so the
      // views turn slightly as well as shift. At the tenth the turn is about 7 degrees.
      const test::ScenePose pose =
          test::lookAtZUp(topEye() + Eigen::Vector3d(0.0, 0.01 * i, 0.0), test::room::tableCentre());
      out.frames.push_back({pose, scene.render(pose, options)});
    }
    return out;
  }();
  return v;
}

// Gives a frame its image, true pose and id, plus the mean and least depth of the rendered view,
// so the mapper works with exact poses and depth statistics.
void fillView(Frame& frame, const View& view, int id) {
  test::fillFrame(frame, view.render.gray);
  frame.setPose(test::toSE3(view.pose));
  frame.setFrameId(id);
  double sum = 0, least = 1e9;
  int n = 0;
  for (int y = 0; y < view.render.depth.rows; ++y) {
    for (int x = 0; x < view.render.depth.cols; ++x) {
      const float d = view.render.depth.at<float>(y, x);
      // Pixels without a finite depth are left out; a single NaN or infinity would spoil the sum.
      if (!std::isfinite(d)) continue;
      sum += d;
      least = std::min(least, static_cast<double>(d));
      ++n;
    }
  }
  // A view without any depth leaves the frame's values untouched, which avoids a division by zero
  // and storing the 1e9 start value as a depth.
  if (n > 0) {
    frame.setMeanDepth(static_cast<float>(sum / n));
    frame.setMinDepth(static_cast<float>(least));
  }
}

/// The keyframe, the frames and a mapper with the mode's camera.
struct Setup {
  Camera camera;
  Keyframe keyframe;
  std::vector<std::unique_ptr<Frame>> frames;
  VIOMapper mapper;
  vxMap map;
  Setup() {
    // The standard size is a static setting shared by all frames, so it is set before any image is
    // filled in. The keyframe member is already constructed by now, but still empty.
    Frame::setStandardSize(640, 480);
    MemoryPool::getInstance()->setSize(3000, 16, 1000);
    const Views& v = views();
    camera.setDirectImageSize(640, 480);
    camera.setParameter(static_cast<float>(v.K.fx), static_cast<float>(v.K.fy), static_cast<float>(v.K.cx),
                        static_cast<float>(v.K.cy));
    // The keyframe takes id 0 and the views 1 to 10, so ids follow the order of the camera's
    // motion.
    fillView(keyframe, v.keyframe, 0);
    for (int i = 0; i < FRAMES; ++i) {
      frames.push_back(std::make_unique<Frame>());
      fillView(*frames.back(), v.frames[static_cast<size_t>(i)], i + 1);
    }
    mapper.initialize();
    mapper.setCamera(&camera);
    mapper.setMap(&map);
  }
  ~Setup() {
    // The destructor body runs before any member is destroyed, so the mapper drops its seeds while
    // the map, frames, keyframe and camera it was given still exist.
    mapper.clear();
    // The static size outlives this object, so it is set to 400 x 300 for whatever runs next.
    Frame::setStandardSize(400, 300);
  }
};

/// Rendered distance along the ray of a keyframe pixel; 0 where none.
double trueDistance(const View& key, const test::PinholeIntrinsics& K, double u, double v) {
  const int x = static_cast<int>(std::lround(u)), y = static_cast<int>(std::lround(v));
  // A seed rounding to a pixel outside the image gets 0, which callers skip by testing d > 0.
  if (x < 0 || y < 0 || x >= key.render.depth.cols || y >= key.render.depth.rows) return 0;
  const float z = key.render.depth.at<float>(y, x);
  if (!std::isfinite(z)) return 0;
  const Eigen::Vector3d ray((u - K.cx) / K.fx, (v - K.cy) / K.fy, 1.0);
  // The render stores depth along the optical axis, while the filter works with distance along the
  // ray. With a ray of (0.75, 0, 1), whose length is 1.25, a depth of 0.8 becomes a distance of
  // 1.0.
  return z * ray.norm();
}

// Takes a copy because nth_element reorders it. For an even count the upper middle value is
// returned: 1, 2, 3, 4 gives 3. An empty list gives -1, which no real error can equal.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void LarvaPass_ours(benchmark::State& state) {
  Setup s;
  const Views& v = views();
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass starts from newly made seeds, and making them is not timed. Otherwise later
    // iterations would measure seeds already updated by the same frame.
    s.mapper.clear();
    s.mapper.addNewLarvas(&s.keyframe);
    state.ResumeTiming();
    s.mapper.tryToFlyLarvas(s.frames[0].get());
  }
  // Depth error after the ten frames.
  s.mapper.clear();
  // A separate untimed run for accuracy: fresh seeds see all ten frames in order, so the baseline
  // grows step by step.
  s.mapper.addNewLarvas(&s.keyframe);
  for (auto& f : s.frames) s.mapper.tryToFlyLarvas(f.get());
  std::vector<double> errors;
  const SE3 T = s.keyframe.getPose();
  for (const Larva* l : s.mapper.getLarvas()) {
    const double d = trueDistance(v.keyframe, v.K, l->point->sourcePixel.x(), l->point->sourcePixel.y());
    // mu is an inverse distance. For mu = 1.25 the estimate is 0.8; against a true 1.0 the
    // relative error is 0.2.
    if (d > 0) errors.push_back(std::fabs(1.0 / l->mu - d) / d);
  }
  for (const Mappoint* p : s.map.getCandidates()) {
    const double d = trueDistance(v.keyframe, v.K, p->sourcePixel.x(), p->sourcePixel.y());
    // A candidate holds a world position instead, so it is moved into the keyframe's camera, where
    // its length is the same ray distance.
    if (d > 0) errors.push_back(std::fabs((T * p->position).norm() - d) / d);
  }
  state.counters["depth_err"] = median(errors);
  state.counters["points"] = static_cast<double>(errors.size());
}

void LarvaPass_opencv(benchmark::State& state) {
  bench::SingleThreadedOpenCV oneThread;
  Setup s;
  const Views& v = views();
  // The mapper is used here only to choose pixels, so the flow tracks the same keyframe positions
  // that our pass seeds.
  s.mapper.addNewLarvas(&s.keyframe);
  std::vector<cv::Point2f> from;
  for (const Larva* l : s.mapper.getLarvas()) from.emplace_back(l->point->sourcePixel.x(), l->point->sourcePixel.y());
  const cv::Size window(21, 21);
  // Keyframe-to-current motion from two world-to-camera poses: R = Rc Rk^T and t = tc - R tk. For
  // the keyframe itself this gives the identity and zero.
  auto relative = [&](const test::ScenePose& cur) {
    const Eigen::Matrix3d R = cur.R * v.keyframe.pose.R.transpose();
    const Eigen::Vector3d t = cur.t - R * v.keyframe.pose.t;
    cv::Mat P(3, 4, CV_64F);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) P.at<double>(r, c) = R(r, c);
      P.at<double>(r, 3) = t(r);
    }
    return P;
  };
  // Removes the intrinsics, so the projection matrices need only rotation and translation. A pixel
  // at the principal point becomes (0, 0).
  auto normalise = [&](const std::vector<cv::Point2f>& px) {
    cv::Mat m(2, static_cast<int>(px.size()), CV_64F);
    for (size_t i = 0; i < px.size(); ++i) {
      m.at<double>(0, static_cast<int>(i)) = (px[i].x - v.K.cx) / v.K.fx;
      m.at<double>(1, static_cast<int>(i)) = (px[i].y - v.K.cy) / v.K.fy;
    }
    return m;
  };
  std::vector<cv::Mat> keyPyramid;
  cv::buildOpticalFlowPyramid(v.keyframe.render.gray, keyPyramid, window, 2);
  // The keyframe camera is the origin of the triangulation, so the length of a resulting point is
  // directly its distance from that camera.
  const cv::Mat P1 = cv::Mat::eye(3, 4, CV_64F);
  const cv::Mat fromN = normalise(from);
  // One unit of timed work: flow from the keyframe, then triangulation. Lost points are
  // triangulated too, which keeps column i of X matched to from[i].
  auto track = [&](const View& cur, std::vector<cv::Mat>& curPyramid, cv::Mat& X, std::vector<uchar>& status) {
    std::vector<cv::Point2f> to;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(keyPyramid, curPyramid, from, to, status, err, window, 2);
    cv::triangulatePoints(P1, relative(cur.pose), fromN, normalise(to), X);
  };
  std::vector<cv::Mat> firstPyramid;
  cv::buildOpticalFlowPyramid(v.frames[0].render.gray, firstPyramid, window, 2);
  cv::Mat X;
  std::vector<uchar> status;
  for (auto _ : state) {
    track(v.frames[0], firstPyramid, X, status);
    benchmark::DoNotOptimize(X.data);
  }
  // After ten frames: the flow chained frame to frame (10 cm is beyond
  // one 3-level flow), triangulated between the keyframe and the tenth.
  std::vector<cv::Point2f> chained = from, next;
  std::vector<cv::Mat> previous = keyPyramid, current;
  status.assign(from.size(), 1);
  for (const View& f : v.frames) {
    cv::buildOpticalFlowPyramid(f.render.gray, current, window, 2);
    std::vector<uchar> ok;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(previous, current, chained, next, ok, err, window, 2);
    // A point lost once stays lost, even if a later step reports success, because its chain no
    // longer starts from the right place. Results 1, 0, 1 therefore end as 0.
    for (size_t i = 0; i < ok.size(); ++i) status[i] = status[i] && ok[i];
    // The positions and the pyramid advance together; the next step must start in the image where
    // these positions were found.
    chained.swap(next);
    previous.swap(current);
  }
  // The original keyframe pixels are paired with the end of the chain, so the full 10 cm baseline
  // is used rather than the last 1 cm step.
  cv::triangulatePoints(P1, relative(v.frames.back().pose), fromN, normalise(chained), X);
  std::vector<double> errors;
  for (int i = 0; i < X.cols; ++i) {
    if (!status[static_cast<size_t>(i)]) continue;
    // Triangulated points are homogeneous. A w of zero yields a non-finite point, which the
    // isfinite test below removes.
    const double w = X.at<double>(3, i);
    const Eigen::Vector3d p(X.at<double>(0, i) / w, X.at<double>(1, i) / w, X.at<double>(2, i) / w);
    const double d = trueDistance(v.keyframe, v.K, from[static_cast<size_t>(i)].x, from[static_cast<size_t>(i)].y);
    if (d > 0 && std::isfinite(p.norm())) errors.push_back(std::fabs(p.norm() - d) / d);
  }
  state.counters["depth_err"] = median(errors);
  state.counters["points"] = static_cast<double>(errors.size());
}

void SeedKeyframe_ours(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    state.PauseTiming();
    // Clearing is untimed and comes first, so each iteration seeds an empty mapper and the final
    // count is that of one seeding.
    s.mapper.clear();
    state.ResumeTiming();
    s.mapper.addNewLarvas(&s.keyframe);
  }
  state.counters["points"] = s.mapper.getLarvaCount();
}

void SeedKeyframe_opencv(benchmark::State& state) {
  bench::SingleThreadedOpenCV oneThread;
  const Views& v = views();
  std::vector<cv::Point2f> corners;
  for (auto _ : state) {
    // The cap of 351 corners matches the number of seeds our side makes for a keyframe; fewer are
    // returned if too few pass the quality and 8-pixel spacing limits.
    cv::goodFeaturesToTrack(v.keyframe.render.gray, corners, 351, 0.01, 8);
    benchmark::DoNotOptimize(corners.data());
  }
  state.counters["points"] = static_cast<double>(corners.size());
}

}  // namespace
}  // namespace orvexAR

// Registered outside the namespaces, hence the qualified names; the unnamed namespace's functions
// can be reached through orvexAR within this source file.
BENCHMARK(orvexAR::LarvaPass_ours)->Name("LarvaPass/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(orvexAR::LarvaPass_opencv)->Name("LarvaPass/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(orvexAR::SeedKeyframe_ours)->Name("SeedKeyframe/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(orvexAR::SeedKeyframe_opencv)->Name("SeedKeyframe/opencv")->Unit(benchmark::kMicrosecond);
