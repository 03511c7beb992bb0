// Frame-to-frame tracking of a planar target beside what a user would
// otherwise pick from OpenCV: the whole tracked frame (ours: rotation
// prediction, patch search and robust pose steps; OpenCV: pyramidal
// Lucas-Kanade on as many points and an iterative PnP refinement), the 8 x 8
// patch search over a radius-9 window (against cv::matchTemplate on the same
// 26 x 26 region) and the rotation prediction on the coarsest layers
// (against cv::findTransformECC with a homography, the same iterations).
// Counters report each side's accuracy.

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "features/patch/OrderGenerator.h"
#include "features/patch/PatchTracker.h"
#include "features/records/Patch.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/image/ImageKernels.h"
#include "foundation/motion/RotationESMTracker.h"
#include "imagetarget/Map.h"
#include "imagetarget/Tracker.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/PlanarTargetBoard.h"

namespace {

using orvexAR::bench::SingleThreadedOpenCV;
namespace t = orvexAR::test;

// Both sides of a comparison read the same fixtures, which are built as function-local statics on
// first use, ahead of the timing loops, so rendering and pyramid building stay out of the measured
// times. sequence() supplies the lap for the tracked-frame pair; searchProblem() cuts its
// templates from frame 0 of that lap and looks for them in frame 1; rotationPair() renders two
// views of its own. The fixtures are handed out as const, but the frames, map and points behind
// their pointers can still be modified, so state left by one run is visible to the next.
constexpr int kLap = 60;

/// One lap of a smooth closed path around graf1 at 0.8 to 1.0, rendered and
/// built into pyramids, with the ground truth.
struct Sequence {
  std::unique_ptr<orvexAR::Map> map;
  std::vector<cv::Mat> images;
  std::vector<std::unique_ptr<orvexAR::Frame>> frames;
  // The same camera poses twice: truth goes through mapPose about the path centre and is compared
  // with the Tracker's camera, while views keeps the rendered R and t, in which the OpenCV side's
  // world points lie on the plane z = 0.
  std::vector<orvexAR::SE3> truth;
  std::vector<t::View> views;
};

const Sequence& sequence() {
  static const Sequence s = [] {
    Sequence q;
    orvexAR::Frame::setStandardSize(t::kFrameWidth, t::kFrameHeight);
    const cv::Mat photo = t::photo640("graf1.png");
    q.map = t::trainMap(photo);
    t::PlaneRenderer renderer(photo, 1.0);
    const cv::Vec3d c(0.5, 0.375, 0.0);
    for (int i = 0; i < kLap; ++i) {
      // The last frame stops one step short of a full turn, so frame 59 is followed by frame 0
      // without a jump and the benchmarks can wrap with i % kLap.
      const double a = 2 * M_PI * i / kLap;
      // The camera distance runs from 0.8 at i = 0 to 1.0 at i = 30. The doubled angle in y makes
      // the sideways path a figure of eight: at i = 15 the offset is (0.12, 0), back on the axis
      // in y.
      const t::View v = t::viewFrom(c + cv::Vec3d(0.12 * std::sin(a), 0.06 * std::sin(2 * a), -0.9 + 0.1 * std::cos(a)),
                                    c + cv::Vec3d(0.03 * std::sin(a), 0, 0), 0.15 * std::sin(a));
      t::RenderOptions options;
      options.noiseSigma = 1.0;
      // A different seed per frame keeps the noise from being a fixed pattern that could be
      // tracked itself, yet repeats from run to run.
      options.seed = uint32_t(i + 1);
      q.images.push_back(renderer.render(t::renderIntrinsics(), v.R, v.t, t::kFrameWidth, t::kFrameHeight, options));
      auto frame = std::make_unique<orvexAR::Frame>();
      frame->allocate(t::kFrameWidth, t::kFrameHeight);
      // The pixels belong to the Mat just stored. Growth of the images vector moves Mat headers
      // and leaves the pixel buffers where they are.
      orvexAR::GrayImage gray(t::kFrameWidth, t::kFrameHeight, q.images.back().data, false);
      frame->setPyramid(&gray);
      q.frames.push_back(std::move(frame));
      q.truth.push_back(t::mapPose(v, c));
      q.views.push_back(v);
    }
    return q;
  }();
  return s;
}

void trackedFrameOurs(benchmark::State& state) {
  const Sequence& s = sequence();
  // Repeated here because the call inside sequence() runs just once per process, while this
  // setting is static and shared.
  orvexAR::Frame::setStandardSize(t::kFrameWidth, t::kFrameHeight);
  orvexAR::Camera camera;
  t::setUpCamera(camera);
  orvexAR::Tracker tracker;
  tracker.setMap(s.map.get());
  tracker.setCamera(&camera);
  // The true pose of frame 0 must be in the camera before verify, which is given nothing but the
  // frame. The loop then starts at frame 1.
  camera.setPose(s.truth[0]);
  tracker.verify(s.frames[0].get());
  size_t i = 1;
  int losses = 0, frames = 0;
  double rotationError = 0;
  for (auto _ : state) {
    orvexAR::Frame* frame = s.frames[i % kLap].get();
    // Frames come round again after a lap and in later runs, so measurements left from the
    // previous visit are dropped first.
    frame->getMeasurements().clear();
    if (tracker.process(frame) != orvexAR::TRACKER_MODE_TRACKING) {
      // A lost frame is counted and left out of the error mean. The true pose and the tracking
      // mode are put back so that the next frame is again a tracking step.
      ++losses;
      camera.setPose(s.truth[i % kLap]);
      tracker.setMode(orvexAR::TRACKER_MODE_TRACKING);
    } else {
      rotationError += t::rotationErrorDegrees(camera.getPose(), s.truth[i % kLap]);
      ++frames;
    }
    ++i;
  }
  state.counters["losses"] = losses;
  // -1 marks a run without a tracked frame, which a mean of 0 would hide.
  state.counters["rot_err_deg"] = frames > 0 ? rotationError / frames : -1;
}
BENCHMARK(trackedFrameOurs)->Name("tracked_frame_640x480/ours")->Unit(benchmark::kMicrosecond);

void trackedFrameOpenCv(benchmark::State& state) {
  const SingleThreadedOpenCV single;
  const Sequence& s = sequence();
  const cv::Matx33d K = t::renderIntrinsics().matrix();
  std::vector<std::vector<cv::Mat>> pyramids(kLap);
  // Window size and level count match the calcOpticalFlowPyrLK call below; a pyramid's border
  // padding has to cover the window used on it. Our frames arrive with their pyramids built as
  // well.
  for (int i = 0; i < kLap; ++i) cv::buildOpticalFlowPyramid(s.images[size_t(i)], pyramids[size_t(i)], cv::Size(9, 9), 3);
  // 80 plane points spread over the photo, seen in frame 0 at their true
  // projections; re-seeded from the estimate when fewer than 40 remain.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> ux(0.05, 0.95), uy(0.05, 0.7);
  std::vector<cv::Point3f> world;
  std::vector<cv::Point2f> points;
  cv::Mat rvec, tvec;
  // Replaces points and pose together: rvec and tvec are set from v and the pixels are projected
  // with them, so the two agree exactly at the start.
  const auto seed = [&](const t::View& v) {
    world.clear();
    for (int k = 0; k < 80; ++k) world.emplace_back(float(ux(random)), float(uy(random)), 0.0f);
    cv::Rodrigues(cv::Mat(v.R), rvec);
    tvec = cv::Mat(v.t).clone();
    cv::projectPoints(world, rvec, tvec, K, cv::noArray(), points);
  };
  seed(s.views[0]);
  size_t i = 1;
  double rotationError = 0;
  int frames = 0;
  std::vector<cv::Point2f> next;
  std::vector<uint8_t> status;
  std::vector<float> error;
  for (auto _ : state) {
    // i starts at 1, so i - 1 cannot wrap below zero. At i = 60 the pair is frame 59 to frame 0.
    const size_t cur = i % kLap, prev = (i - 1) % kLap;
    cv::calcOpticalFlowPyrLK(pyramids[prev], pyramids[cur], points, next, status, error, cv::Size(9, 9), 3);
    std::vector<cv::Point3f> keptWorld;
    std::vector<cv::Point2f> kept;
    for (size_t k = 0; k < next.size(); ++k)
      if (status[k]) keptWorld.push_back(world[k]), kept.push_back(next[k]);
    // rvec and tvec still hold the previous frame's pose and serve as the starting guess. With
    // fewer than 12 points they stay unchanged and that older pose is scored for this frame.
    if (kept.size() >= 12) cv::solvePnP(keptWorld, kept, K, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
    // world[k] and points[k] must stay paired by index, so both lists are cut to the same
    // survivors. A point that is lost stays lost until the next seeding.
    world.swap(keptWorld);
    points.swap(kept);
    // Scoring and re-seeding are bookkeeping of the benchmark and are kept out of the time.
    state.PauseTiming();
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    const cv::Matx33d D = R * s.views[cur].R.t();
    // Angle of the rotation between estimate and truth: equal rotations give trace 3, hence
    // acos(1) = 0. The clamp stops rounding just past 1 from producing NaN.
    rotationError += std::acos(std::min(1.0, std::max(-1.0, (cv::trace(D) - 1) / 2))) * 180 / M_PI;
    ++frames;
    if (points.size() < 40) {
      // The fresh points are projected with the estimated pose, not the true one, so drift
      // gathered so far carries on into later errors.
      t::View v{R, cv::Vec3d(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2))};
      seed(v);
    }
    state.ResumeTiming();
    ++i;
  }
  state.counters["rot_err_deg"] = frames > 0 ? rotationError / frames : -1;
}
BENCHMARK(trackedFrameOpenCv)->Name("tracked_frame_640x480/opencv")->Unit(benchmark::kMicrosecond);

// --- the patch search: 80 points, radius 9 (361 positions) ---

struct SearchProblem {
  cv::Mat level;
  std::vector<std::unique_ptr<orvexAR::Mappoint>> points;  ///< templates built, predictions set
};

// Templates come from frame 0 and are searched in frame 1, so the distance to be found is the real
// motion between the frames plus a random offset of up to 3 pixels per axis.
const SearchProblem& searchProblem() {
  static const SearchProblem p = [] {
    SearchProblem q;
    const Sequence& s = sequence();
    q.level = s.images[1];
    const cv::Mat& source = s.images[0];
    std::mt19937 random(9);
    // The margin of 40 keeps reads inside the image: a search region starts 13 pixels before the
    // prediction and ends 12 after it, so with an offset of 3 it spans at most columns 24 to
    // kFrameWidth - 25.
    std::uniform_int_distribution<int> x(40, t::kFrameWidth - 40), y(40, t::kFrameHeight - 40), off(-3, 3);
    while (q.points.size() < 80) {
      auto m = std::make_unique<orvexAR::Mappoint>();
      const int u = x(random), v = y(random);
      orvexAR::Patch* patch = m->ensurePatch();
      patch->sum = patch->sumSq = 0;
      for (int k = 0; k < 64; ++k) {
        // The patch covers -4 to +3 around (u, v), row by row: k = 0 is its top left pixel and k =
        // 63 is (u + 3, v + 3).
        const int value = source.at<uint8_t>(v - 4 + k / 8, u - 4 + k % 8);
        patch->pixels[size_t(k)] = uint8_t(value);
        patch->sum += value;
        patch->sumSq += value * value;
      }
      // The left side is 64 * 64 times the variance, so the limit is a standard deviation of 5
      // grey levels. Half the pixels at 100 and half at 110 give exactly 102400 and are kept. A
      // rejected point is freed and another is drawn until there are 80.
      if (patch->sumSq * 64 - patch->sum * patch->sum < 64 * 64 * 25) continue;  // skip flat templates
      m->projection = Eigen::Vector2f(float(u + off(random)), float(v + off(random)));
      q.points.push_back(std::move(m));
    }
    return q;
  }();
  return p;
}

void patchSearchExhaustiveOurs(benchmark::State& state) {
  const SearchProblem& p = searchProblem();
  std::vector<float> scores(19 * 19);
  for (auto _ : state) {
    for (const auto& m : p.points) {
      // 13 is the search radius 9 plus the half patch 4, giving the patch's top left corner at the
      // first position. A prediction at 100 starts at 87; the 19th position starts at 105, which
      // centres the patch on 109.
      const int x = int(m->projection.x() + 0.5f) - 13, y = int(m->projection.y() + 0.5f) - 13;
      orvexAR::neon_NCCWindow(m->patch->pixels.data(), m->patch->sum, m->patch->sumSq, p.level.data,
                              int32_t(p.level.step), x, y, 19, 19, scores.data());
      benchmark::DoNotOptimize(scores.data());
    }
  }
  state.counters["points"] = double(p.points.size());
}

void patchSearchOpenCv(benchmark::State& state) {
  const SingleThreadedOpenCV single;
  const SearchProblem& p = searchProblem();
  std::vector<cv::Mat> templates;
  // These Mats are headers over the patches' own pixels, which live as long as the static problem.
  for (const auto& m : p.points) templates.push_back(cv::Mat(8, 8, CV_8UC1, m->patch->pixels.data()));
  cv::Mat scores;
  for (auto _ : state) {
    for (size_t k = 0; k < p.points.size(); ++k) {
      const auto& m = p.points[k];
      const int x = int(m->projection.x() + 0.5f) - 13, y = int(m->projection.y() + 0.5f) - 13;
      // A 26-pixel side minus the 8-pixel template plus 1 leaves 19 positions, so the score map
      // has the same 19 x 19 layout as ours.
      cv::matchTemplate(p.level(cv::Rect(x, y, 26, 26)), templates[k], scores, cv::TM_CCOEFF_NORMED);
      benchmark::DoNotOptimize(scores.data);
    }
  }
  state.counters["points"] = double(p.points.size());
}

void patchSearchSpiralOurs(benchmark::State& state) {
  const SearchProblem& p = searchProblem();
  orvexAR::GrayImage level(p.level.cols, p.level.rows, p.level.data, false, false);
  const std::vector<xy>& order = orvexAR::OrderGenerator::getOrder(9);
  int found = 0;
  for (auto _ : state) {
    // Reset per pass, so the counter reports points found out of 80 and does not grow with the
    // iteration count.
    found = 0;
    for (const auto& m : p.points) found += orvexAR::PatchTracker::findPatch(&level, m.get(), order) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.counters["points"] = double(p.points.size());
  state.counters["found"] = found;
}

BENCHMARK(patchSearchExhaustiveOurs)->Name("patch_search_361/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(patchSearchOpenCv)->Name("patch_search_361/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(patchSearchSpiralOurs)->Name("patch_search_spiral/ours")->Unit(benchmark::kMicrosecond);
// The same OpenCV function under a second name: it computes all 361 positions here too, as the
// baseline for the spiral search.
BENCHMARK(patchSearchOpenCv)->Name("patch_search_spiral/opencv")->Unit(benchmark::kMicrosecond);

// --- the rotation prediction on the coarsest layers (40 x 30) ---

/// Two views from one camera centre, turned by a small rotation, as pyramids.
struct RotationPair {
  std::unique_ptr<orvexAR::Frame> reference, current;
  Eigen::Matrix3f H;  ///< true reference-to-current homography of the coarsest layers
};

const RotationPair& rotationPair() {
  static const RotationPair pair = [] {
    RotationPair p;
    orvexAR::Frame::setStandardSize(t::kFrameWidth, t::kFrameHeight);
    const cv::Mat photo = t::photo640("graf1.png");
    t::PlaneRenderer renderer(photo, 1.0);
    const cv::Vec3d c(0.5, 0.375, 0.0);
    const t::View a = t::viewFrom(c + cv::Vec3d(0.05, 0.02, -0.9), c);
    const cv::Matx33d turn = t::rotationFromVector({0.012, -0.009, 0.015});
    // Multiplying both R and t by the turn leaves the camera centre -R^T t where it was. Without
    // parallax, one homography describes the motion of the whole image exactly.
    const t::View b{turn * a.R, turn * a.t};
    const t::PinholeIntrinsics K = t::renderIntrinsics();
    for (const auto& [view, slot] : {std::make_pair(a, &p.reference), std::make_pair(b, &p.current)}) {
      cv::Mat image = renderer.render(K, view.R, view.t, t::kFrameWidth, t::kFrameHeight);
      auto frame = std::make_unique<orvexAR::Frame>();
      frame->allocate(t::kFrameWidth, t::kFrameHeight);
      orvexAR::GrayImage gray(t::kFrameWidth, t::kFrameHeight, image.data, false);
      frame->setPyramid(&gray);
      *slot = std::move(frame);
    }
    // Full-resolution K R K^-1, taken to the coarsest layer (four halvings:
    // x_l = (x + 0.5) / 16 - 0.5).
    const int levels = p.reference->getLayerCount() - 1;
    // With four halvings f = 1/16 and o = -0.46875, so full-resolution x = 7.5, the middle of the
    // first 16 pixels, lands on coarse pixel 0.
    const double f = 1.0 / double(1 << levels), o = 0.5 * f - 0.5;
    const cv::Matx33d S(f, 0, o, 0, f, o, 0, 0, 1);
    // Read from the right: coarse pixel to full resolution, to a viewing ray, turned, projected,
    // and back to the coarse layer.
    const cv::Matx33d H = S * K.matrix() * turn * K.matrix().inv() * S.inv();
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) p.H(r, col) = float(H(r, col) / H(2, 2));
    return p;
  }();
  return pair;
}

// Largest distance between where A and B send a 9 x 9 grid of points that includes the image
// corners. Dividing by z makes the scale of either matrix irrelevant.
double coarseTransferError(const Eigen::Matrix3f& A, const Eigen::Matrix3f& B, int w, int h) {
  double worst = 0;
  for (int y = 0; y <= 8; ++y)
    for (int x = 0; x <= 8; ++x) {
      const Eigen::Vector3f p(float(x * (w - 1)) / 8, float(y * (h - 1)) / 8, 1.0f);
      const Eigen::Vector3f a = A * p, b = B * p;
      worst = std::max(worst, double((a.head<2>() / a.z() - b.head<2>() / b.z()).norm()));
    }
  return worst;
}

void rotationPredictionOurs(benchmark::State& state) {
  const RotationPair& p = rotationPair();
  const orvexAR::GrayImage* ref = p.reference->getLayer(p.reference->getLayerCount() - 1);
  const orvexAR::GrayImage* cur = p.current->getLayer(p.current->getLayerCount() - 1);
  const float w = float(ref->getWidth()), h = float(ref->getHeight());
  orvexAR::RotationESMTracker esm;
  Eigen::Matrix3f H = Eigen::Matrix3f::Identity();
  for (auto _ : state) {
    // The focal length is taken as the layer width and the principal point as its middle: 40, 40,
    // 20, 15 on a 40 x 30 layer. These are not the renderer's intrinsics, so the error counter
    // includes the effect of this choice.
    esm.setIntrinsic(w, w, w / 2, h / 2);
    // Back to the identity, or later iterations would start from the finished answer and time less
    // work.
    esm.setRotation(orvexAR::SO3());
    esm.process(ref, cur);
    benchmark::DoNotOptimize(esm.getRotation().getMatrix().data());
  }
  Eigen::Matrix3f K;
  // Must be the same matrix as given to setIntrinsic, since the rotation found is turned back into
  // a pixel homography with it.
  K << w, 0, w / 2, 0, w, h / 2, 0, 0, 1;
  H = K * esm.getRotation().getMatrix() * K.inverse();
  state.counters["transfer_err_px"] = coarseTransferError(H / H(2, 2), p.H, ref->getWidth(), ref->getHeight());
  // Error of assuming no motion at all, the point both methods start from; transfer_err_px is to
  // be read against it.
  state.counters["start_err_px"] = coarseTransferError(Eigen::Matrix3f::Identity(), p.H, ref->getWidth(), ref->getHeight());
}

void rotationPredictionOpenCv(benchmark::State& state) {
  const SingleThreadedOpenCV single;
  const RotationPair& p = rotationPair();
  const orvexAR::GrayImage* ref = p.reference->getLayer(p.reference->getLayerCount() - 1);
  const orvexAR::GrayImage* cur = p.current->getLayer(p.current->getLayerCount() - 1);
  const cv::Mat a(ref->getHeight(), ref->getWidth(), CV_8UC1, const_cast<uint8_t*>(ref->getData()));
  const cv::Mat b(cur->getHeight(), cur->getWidth(), CV_8UC1, const_cast<uint8_t*>(cur->getData()));
  cv::Mat warp;
  for (auto _ : state) {
    // The warp is input and output of findTransformECC, so it is set back to the identity before
    // each call.
    warp = cv::Mat::eye(3, 3, CV_32F);
    // The warp found maps template coordinates to the input image, here reference to current, the
    // same direction as p.H. The closing 1 is the Gaussian filter size, which means no smoothing.
    cv::findTransformECC(a, b, warp, cv::MOTION_HOMOGRAPHY,
                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                          orvexAR::ESMTracker::MAX_ITERATIONS, 1e-5),
                         cv::noArray(), 1);
    benchmark::DoNotOptimize(warp.data);
  }
  Eigen::Matrix3f H;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) H(r, c) = warp.at<float>(r, c) / warp.at<float>(2, 2);
  state.counters["transfer_err_px"] = coarseTransferError(H, p.H, ref->getWidth(), ref->getHeight());
}

BENCHMARK(rotationPredictionOurs)->Name("rotation_prediction_coarsest/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(rotationPredictionOpenCv)->Name("rotation_prediction_coarsest/opencv")->Unit(benchmark::kMicrosecond);

}  // namespace
