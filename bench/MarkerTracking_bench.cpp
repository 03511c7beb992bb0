// The marker mode end to end, one thread, beside what a user would
// otherwise pick: per frame OpenCV's cv::aruco::detectMarkers +
// estimatePoseSingleMarkers (4 x 4 dictionary of 250, default parameters)
// and apriltag's detector + estimate_tag_pose (36h11, one thread, default
// decimation).
//
// Every side sees the same rendered board sequence (tests/support/
// MarkerBoardSequence.h: fly-in from 60 cm, a pan, an orbit tilting to 60
// degrees; markers 0 .. 11 of its own family at our size and quiet zone,
// f = frame width) in six variants of 60 frames, each a fresh session:
// plain, noise (sigma 8), horizontal motion blur (width / 70 px), a
// lighting gradient (30 % to 100 % across), a moving occluder over the
// lower two thirds of a fifth of the frame, and a fast roll (12 degrees a
// frame, markers leaving and re-entering the frame). The first frame of
// each variant is not scored (our mode takes its intrinsics from it).
// Ours goes through IOLogic::trackFrame (gray frames), normal tracking
// (400 x 300 standard layer) and enhanced tracking (640 x 480).
//
// Counters. Marker sizes are the mean side in px of the normal standard
// layer (320 px across the frame width). Over every in-view marker of the
// scored frames except the occlusion variant:
// - rate: found (published) with its identifier, markers >= 40 px;
//   r20, r40, r80, rBig: the same below 20, 20 to 40, 40 to 80, >= 80 px;
//   rPlain, rNoise, rBlur, rGrad, rOccl, rRoll: markers >= 40 px of each
//   variant (the occlusion variant counts only there);
// - err: mean over found markers >= 40 px of the largest distance in frame
//   px between a corner of the square projected with the side's pose (f =
//   frame width) and the true corner; rot: mean rotation error (degrees);
//   trans: mean translation error relative to the distance;
// - fp: markers reported per frame on marker-free photo frames;
// - frameMs: mean time per frame; ours also steadyMs (frames in which the
//   recogniser learnt no new marker and no hand-over ran) and newMs (the
//   others).
// Enhanced tracking publishes the handed-over marker only: its rate and
// errors count that marker in the frames after its first hand-over;
// hoN hand-overs, hoV the share verified; hoV40 / hoVBig that share for
// hand-overs of markers 20 to 80 px / >= 80 px (-1 when none).

#include <apriltag/apriltag.h>
#include <apriltag/apriltag_pose.h>
#include <apriltag/common/matd.h>
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/FrameVariants.h"
#include "bench/support/MarkerPeers.h"
#include "foundation/frame/Frame.h"
#include "markers/CalibrationData.h"
#include "markers/MarkerLogic.h"
#include "markers/MarkerScale.h"
#include "runtime/Trackable.h"
#include "tests/support/MarkerBoardSequence.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

using test::MarkerBoardSequence;
constexpr int kMarkers = CalibrationData::MARKER_COUNT;
constexpr int kFramesPerVariant = 60;
constexpr double kHalf = test::kSequenceMarkerSide / 2;

enum class Variant { Plain, Noise, Blur, Gradient, Occlusion, Roll };
constexpr Variant kVariants[] = {Variant::Plain,    Variant::Noise,     Variant::Blur,
                                 Variant::Gradient, Variant::Occlusion, Variant::Roll};
const char* const kPhotos[] = {"left01.jpg", "left07.jpg", "graf1.png", "box.png", "box_in_scene.png", "fruits.jpg"};

struct TruthFrame {
  cv::Mat gray;
  cv::Matx33d R;  ///< board to camera
  cv::Vec3d t;
  std::array<std::array<cv::Point2f, 4>, kMarkers> corners;
  std::array<bool, kMarkers> inView{};
  Variant variant = Variant::Plain;
  bool first = false;  ///< first frame of its variant: not scored
};

struct Sequence {
  std::vector<TruthFrame> frames;
  std::vector<cv::Mat> photos;  ///< marker-free frames
  test::PinholeIntrinsics K;
  cv::Size size;
};

/// One reported marker: identifier and pose (board marker frame: x right,
/// y down, z into the marker) to camera, in metres.
struct Report {
  int id;
  cv::Matx33d R;
  cv::Vec3d t;
};

/// The detector of one session: reports for a gray frame.
using Session = std::function<std::vector<Report>(const cv::Mat& gray)>;

// --- the sequences ----------------------------------------------------------

bool inFrame(const std::array<cv::Point2f, 4>& q, cv::Size size) {
  for (const cv::Point2f& p : q)
    if (p.x < 4 || p.y < 4 || p.x > size.width - 5 || p.y > size.height - 5) return false;
  return true;
}

/// Frame `i` of `variant` from the rendered board frame `f`.
TruthFrame makeVariant(const test::MarkerBoardFrame& f, Variant variant, int i, cv::Size size) {
  TruthFrame out;
  out.R = f.R;
  out.t = f.t;
  out.corners = f.corners;
  out.inView = f.inView;
  out.variant = variant;
  out.first = i == 0;
  cv::Mat gray;
  cv::cvtColor(f.image, gray, cv::COLOR_BGR2GRAY);
  switch (variant) {
    case Variant::Plain:
      break;
    case Variant::Noise:
      bench::addNoise(gray, 8.0, static_cast<uint64_t>(i) + 101);
      break;
    case Variant::Blur:
      bench::motionBlur(gray, std::max(3, size.width / 70) | 1);
      break;
    case Variant::Gradient:
      bench::lightingGradient(gray, 0.3f);
      break;
    case Variant::Occlusion: {
      const int w = size.width / 5;
      const int x = static_cast<int>(static_cast<double>(i) / (kFramesPerVariant - 1) * (size.width - w));
      cv::rectangle(gray, cv::Rect(x, size.height / 3, w, size.height - size.height / 3), cv::Scalar(150),
                    cv::FILLED);
      break;
    }
    case Variant::Roll: {
      const bench::Roll roll(size, 12.0 * i);
      roll.apply(gray, 40);
      out.R = roll.R * f.R;
      out.t = roll.R * f.t;
      for (int k = 0; k < kMarkers; ++k) {
        auto& q = out.corners[static_cast<size_t>(k)];
        for (cv::Point2f& p : q) p = roll.point(p);
        out.inView[static_cast<size_t>(k)] = inFrame(q, size);  // the board is always in front
      }
      break;
    }
  }
  out.gray = gray;
  return out;
}

/// Photo frames with none of the families' markers: each photo whole and
/// three crops, at the frame size.
std::vector<cv::Mat> photoFrames(cv::Size size) {
  std::vector<cv::Mat> out;
  for (const char* name : kPhotos) {
    const cv::Mat photo = test::loadTestImage(name);
    if (photo.empty()) continue;
    const cv::Rect crops[] = {
        {0, 0, photo.cols, photo.rows},
        {0, 0, photo.cols * 7 / 10, photo.rows * 7 / 10},
        {photo.cols * 3 / 10, photo.rows * 3 / 10, photo.cols * 7 / 10, photo.rows * 7 / 10},
        {photo.cols / 4, photo.rows / 5, photo.cols / 2, photo.rows / 2}};
    for (const cv::Rect& r : crops) {
      cv::Mat frame;
      cv::resize(photo(r), frame, size, 0, 0, cv::INTER_AREA);
      out.push_back(frame);
    }
  }
  return out;
}

/// 200 x 200 canvas with `square` (a family's black square, any size)
/// drawn 180 px wide in the middle: our size and quiet zone.
cv::Mat canvasOf(const cv::Mat& square) {
  cv::Mat canvas(200, 200, CV_8UC1, cv::Scalar(255)), big;
  cv::resize(square, big, cv::Size(180, 180), 0, 0, cv::INTER_NEAREST);
  big.copyTo(canvas(cv::Rect(10, 10, 180, 180)));
  return canvas;
}

cv::Ptr<cv::aruco::Dictionary> arucoDictionary() {
  return cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_250);
}

enum class Side { Ours, Aruco, AprilTag };

std::function<cv::Mat(int)> canvasFor(Side side) {
  switch (side) {
    case Side::Aruco:
      return [](int id) {
        cv::Mat square;
        cv::aruco::drawMarker(arucoDictionary(), id, 180, square, 1);
        return canvasOf(square);
      };
    case Side::AprilTag:
      return [](int id) { return canvasOf(bench::aprilSquare(id)); };
    case Side::Ours:
      break;
  }
  return {};
}

/// The sequence of `side` at `size`; one kept at a time (they are large).
const Sequence& sequenceFor(Side side, cv::Size size) {
  static std::unique_ptr<Sequence> cached;
  static Side cachedSide = Side::Ours;
  if (cached && cachedSide == side && cached->size == size) return *cached;
  cached.reset();
  auto s = std::make_unique<Sequence>();
  const MarkerBoardSequence board(test::loadTestImage("baboon.jpg", true), size.width, size.height,
                                  kFramesPerVariant, 0.0, canvasFor(side));
  s->K = board.intrinsics();
  s->size = size;
  for (int i = 0; i < kFramesPerVariant; ++i) {
    const test::MarkerBoardFrame f = board.frame(i);
    for (Variant v : kVariants) s->frames.push_back(makeVariant(f, v, i, size));
  }
  // Variant by variant, each a run of frames.
  std::stable_sort(s->frames.begin(), s->frames.end(),
                   [](const TruthFrame& a, const TruthFrame& b) { return a.variant < b.variant; });
  s->photos = photoFrames(size);
  cached = std::move(s);
  cachedSide = side;
  return *cached;
}

// --- scoring ------------------------------------------------------------------

/// Mean side of marker `k` in px of the normal standard layer.
double layerSide(const TruthFrame& f, int k, cv::Size size) {
  const auto& q = f.corners[static_cast<size_t>(k)];
  double sum = 0;
  for (size_t c = 0; c < 4; ++c) sum += cv::norm(q[c] - q[(c + 1) % 4]);
  return sum / 4 * 320.0 / size.width;
}

int sizeBucket(double side) { return side < 20 ? 0 : side < 40 ? 1 : side < 80 ? 2 : 3; }

struct Score {
  std::array<int, 4> seen{}, found{};  ///< by size bucket, occlusion apart
  std::array<int, std::size(kVariants)> seenVariant{}, foundVariant{};  ///< markers >= 40 px
  int poses = 0;
  double err = 0, rot = 0, trans = 0;
  int fp = 0, photoFrames = 0;
  double ms = 0, steadyMs = 0, newMs = 0;
  int frames = 0, steadyFrames = 0, newFrames = 0;
  std::array<int, 4> handOvers{}, verified{};

  void add(const TruthFrame& f, const test::PinholeIntrinsics& K, const Report& r) {
    const auto k = static_cast<size_t>(r.id);
    const cv::Matx33d Rt = f.R;
    const cv::Vec3d tt = f.R * MarkerBoardSequence::markerCentre(r.id) + f.t;
    const cv::Vec3d offsets[4] = {{-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}, {kHalf, kHalf, 0}, {-kHalf, kHalf, 0}};
    std::array<cv::Point2f, 4> projected;
    for (size_t c = 0; c < 4; ++c) projected[c] = MarkerBoardSequence::project(K, r.R, r.t, offsets[c]);
    const cv::Matx33d D = r.R.t() * Rt;
    const double cosAngle = std::clamp((cv::trace(D) - 1) / 2, -1.0, 1.0);
    err += bench::cornerError(projected, f.corners[k]);
    rot += std::acos(cosAngle) * 180.0 / M_PI;
    trans += cv::norm(r.t - tt) / cv::norm(tt);
    ++poses;
  }

  void counters(benchmark::State& state) const {
    auto ratio = [](int a, int b) { return b ? static_cast<double>(a) / b : -1.0; };
    state.counters["rate"] = ratio(found[2] + found[3], seen[2] + seen[3]);
    state.counters["r20"] = ratio(found[0], seen[0]);
    state.counters["r40"] = ratio(found[1], seen[1]);
    state.counters["r80"] = ratio(found[2], seen[2]);
    state.counters["rBig"] = ratio(found[3], seen[3]);
    const char* const names[] = {"rPlain", "rNoise", "rBlur", "rGrad", "rOccl", "rRoll"};
    for (size_t v = 0; v < std::size(kVariants); ++v)
      state.counters[names[v]] = ratio(foundVariant[v], seenVariant[v]);
    state.counters["err"] = poses ? err / poses : -1;
    state.counters["rot"] = poses ? rot / poses : -1;
    state.counters["trans"] = poses ? trans / poses : -1;
    state.counters["fp"] = photoFrames ? static_cast<double>(fp) / photoFrames : -1;
    state.counters["frameMs"] = frames ? ms / frames : -1;
  }
};

/// Scores the reports of one frame (in-view markers only; the occlusion
/// variant counts its rate apart and no errors). `only`: the one marker
/// the side publishes (-1: every marker).
void scoreFrame(const TruthFrame& f, const Sequence& s, const std::vector<Report>& reports, int only,
                Score* score) {
  if (f.first) return;
  for (int k = 0; k < kMarkers; ++k) {
    if (!f.inView[static_cast<size_t>(k)] || (only >= 0 && k != only)) continue;
    const double side = layerSide(f, k, s.size);
    const Report* hit = nullptr;
    for (const Report& r : reports)
      if (r.id == k) hit = &r;
    if (side >= 40) {
      ++score->seenVariant[static_cast<size_t>(f.variant)];
      if (hit) ++score->foundVariant[static_cast<size_t>(f.variant)];
    }
    if (f.variant == Variant::Occlusion) continue;
    const int b = sizeBucket(side);
    ++score->seen[static_cast<size_t>(b)];
    if (!hit) continue;
    ++score->found[static_cast<size_t>(b)];
    if (side >= 40) score->add(f, s.K, *hit);
  }
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- ours -----------------------------------------------------------------------

/// A mode for gray frames of `size`, normal or enhanced tracking.
std::unique_ptr<MarkerLogic> makeMode(cv::Size size, bool enhanced) {
  Frame::setStandardSize(400, 300);
  auto mode = std::make_unique<MarkerLogic>();
  mode->initialize(size.width, size.height, COLOR_TYPE_GRAY, nullptr, nullptr);
  if (enhanced) {
    Frame::setStandardSize(640, 480);
    mode->enableEnhancedTracking();
  }
  return mode;
}

std::vector<Report> reportsOf(const std::vector<Trackable*>& published) {
  std::vector<Report> out;
  for (const Trackable* t : published) {
    const int id = std::atoi(t->getId());
    if (id < 0 || id >= kMarkers) {
      out.push_back(Report{-1, cv::Matx33d::eye(), cv::Vec3d()});
      continue;
    }
    const Eigen::Map<const Eigen::Matrix4f> M(t->getPose());
    Report r{id, {}, {}};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) r.R(i, j) = M(i, j);
      r.t[i] = M(i, 3);
    }
    out.push_back(r);
  }
  return out;
}

void runOurs(benchmark::State& state, bool enhanced) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const Sequence& s = sequenceFor(Side::Ours, size);
  MarkerScale::getInstance().setScale("{\"marker\":\"scale\",\"all\":0.04}");
  cv::Mat scratch(size, CV_8UC1);
  Score score;
  for (auto _ : state) {
    score = Score();
    std::unique_ptr<MarkerLogic> mode;
    int known = 0, previousState = 0, firstTracked = -1;
    for (const TruthFrame& f : s.frames) {
      state.PauseTiming();
      if (f.first) {
        mode.reset();
        mode = makeMode(size, enhanced);
        known = previousState = 0;
        firstTracked = -1;
      }
      f.gray.copyTo(scratch);
      state.ResumeTiming();
      const Clock::time_point start = Clock::now();
      const std::vector<Trackable*> published =
          mode->trackFrame(scratch.data, size.width, size.height, COLOR_FORMAT_GRAY8, nullptr);
      const double ms = msSince(start);
      const int nowState = mode->getState();
      const int nowKnown = mode->getMarkerCount();
      bool handOver = false;
      if (enhanced && previousState != 6 && (nowState == 6 || nowState == 3)) {
        handOver = true;
        const int id = mode->getTrackedMarkerId();
        if (id >= 0 && id < kMarkers && !f.first) {
          const auto b = static_cast<size_t>(sizeBucket(layerSide(f, id, size)));
          ++score.handOvers[b];
          if (nowState == 6) ++score.verified[b];
          if (nowState == 6 && firstTracked < 0) firstTracked = id;
        }
      }
      const bool fresh = f.first || nowKnown > known || handOver;
      score.ms += ms;
      ++score.frames;
      (fresh ? score.newMs : score.steadyMs) += ms;
      ++(fresh ? score.newFrames : score.steadyFrames);
      known = nowKnown;
      previousState = nowState;
      if (!enhanced || firstTracked >= 0)
        scoreFrame(f, s, reportsOf(published), enhanced ? mode->getTrackedMarkerId() : -1, &score);
    }
    state.PauseTiming();
    mode = makeMode(size, enhanced);
    for (size_t i = 0; i < s.photos.size(); ++i) {
      s.photos[i].copyTo(scratch);
      const auto published = mode->trackFrame(scratch.data, size.width, size.height, COLOR_FORMAT_GRAY8, nullptr);
      if (i == 0) continue;  // the intrinsics frame
      score.fp += static_cast<int>(published.size());
      ++score.photoFrames;
    }
    mode.reset();
    state.ResumeTiming();
  }
  Frame::setStandardSize(400, 300);
  MarkerScale::getInstance().clear();
  score.counters(state);
  state.counters["steadyMs"] = score.steadyFrames ? score.steadyMs / score.steadyFrames : -1;
  state.counters["newMs"] = score.newFrames ? score.newMs / score.newFrames : -1;
  if (enhanced) {
    int n = 0, v = 0;
    for (size_t b = 0; b < 4; ++b) {
      n += score.handOvers[b];
      v += score.verified[b];
    }
    state.counters["hoN"] = n;
    state.counters["hoV"] = n ? static_cast<double>(v) / n : -1;
    const int n40 = score.handOvers[1] + score.handOvers[2], v40 = score.verified[1] + score.verified[2];
    state.counters["hoV40"] = n40 ? static_cast<double>(v40) / n40 : -1;
    state.counters["hoVBig"] = score.handOvers[3] ? static_cast<double>(score.verified[3]) / score.handOvers[3] : -1;
  }
}

// --- the peers ------------------------------------------------------------------

Session arucoSession(const test::PinholeIntrinsics& K) {
  auto dictionary = arucoDictionary();
  auto parameters = cv::aruco::DetectorParameters::create();
  const cv::Mat camera(K.matrix());
  return [dictionary, parameters, camera](const cv::Mat& gray) {
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(gray, dictionary, corners, ids, parameters);
    std::vector<cv::Vec3d> rvecs, tvecs;
    if (!ids.empty())
      cv::aruco::estimatePoseSingleMarkers(corners, static_cast<float>(test::kSequenceMarkerSide), camera,
                                           cv::noArray(), rvecs, tvecs);
    // aruco's marker frame: x right, y up, z out of the marker.
    const cv::Matx33d flip(1, 0, 0, 0, -1, 0, 0, 0, -1);
    std::vector<Report> out;
    for (size_t i = 0; i < ids.size(); ++i) {
      cv::Matx33d R;
      cv::Rodrigues(rvecs[i], R);
      out.push_back(Report{ids[i] < kMarkers ? ids[i] : -1, R * flip, tvecs[i]});
    }
    return out;
  };
}

Session aprilSession(const test::PinholeIntrinsics& K) {
  auto tag = std::make_shared<bench::AprilTag>();
  return [tag, K](const cv::Mat& gray) {
    image_u8_t image{gray.cols, gray.rows, static_cast<int32_t>(gray.step[0]), const_cast<uint8_t*>(gray.data)};
    zarray_t* detections = apriltag_detector_detect(tag->detector, &image);
    std::vector<Report> out;
    for (int i = 0; i < zarray_size(detections); ++i) {
      apriltag_detection_t* det = nullptr;
      zarray_get(detections, i, &det);
      apriltag_detection_info_t info{det, test::kSequenceMarkerSide, K.fx, K.fy, K.cx, K.cy};
      apriltag_pose_t pose{};
      estimate_tag_pose(&info, &pose);
      // apriltag's tag frame is ours: x right, y down, z into the tag.
      Report r{det->id < kMarkers ? det->id : -1, {}, {}};
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) r.R(a, b) = MATD_EL(pose.R, a, b);
        r.t[a] = MATD_EL(pose.t, a, 0);
      }
      // The library keeps matd_destroy to itself; its matrices are one
      // malloc'd block each.
      std::free(pose.R);
      std::free(pose.t);
      out.push_back(r);
    }
    apriltag_detections_destroy(detections);
    return out;
  };
}

void runPeer(benchmark::State& state, Side side) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const Sequence& s = sequenceFor(side, size);
  bench::SingleThreadedOpenCV oneThread;
  auto make = [&] { return side == Side::Aruco ? arucoSession(s.K) : aprilSession(s.K); };
  Score score;
  for (auto _ : state) {
    score = Score();
    Session session;
    for (const TruthFrame& f : s.frames) {
      if (f.first) session = make();
      const Clock::time_point start = Clock::now();
      const std::vector<Report> reports = session(f.gray);
      score.ms += msSince(start);
      ++score.frames;
      scoreFrame(f, s, reports, -1, &score);
    }
    state.PauseTiming();
    session = make();
    for (size_t i = 1; i < s.photos.size(); ++i) {  // the same frames as ours
      score.fp += static_cast<int>(session(s.photos[i]).size());
      ++score.photoFrames;
    }
    state.ResumeTiming();
  }
  score.counters(state);
}

void BM_MarkerSeq_Ours(benchmark::State& state) { runOurs(state, false); }
void BM_MarkerSeq_OursEnhanced(benchmark::State& state) { runOurs(state, true); }
void BM_MarkerSeq_Aruco(benchmark::State& state) { runPeer(state, Side::Aruco); }
void BM_MarkerSeq_AprilTag(benchmark::State& state) { runPeer(state, Side::AprilTag); }

// One iteration replays all 360 frames. Registered size by size (one
// sequence is kept at a time); the peers run under both names so that each
// way of tracking has its pairs.
#define ORVEX_MARKER_SEQ(fn, name, w, h) \
  BENCHMARK(fn)->Name(name)->Args({w, h})->Iterations(1)->Unit(benchmark::kMillisecond)
#define ORVEX_MARKER_SEQ_SIZE(w, h)                                           \
  ORVEX_MARKER_SEQ(BM_MarkerSeq_Ours, "markerseq/ours", w, h);                 \
  ORVEX_MARKER_SEQ(BM_MarkerSeq_OursEnhanced, "markerseqenhanced/ours", w, h); \
  ORVEX_MARKER_SEQ(BM_MarkerSeq_Aruco, "markerseq/aruco", w, h);               \
  ORVEX_MARKER_SEQ(BM_MarkerSeq_Aruco, "markerseqenhanced/aruco", w, h);       \
  ORVEX_MARKER_SEQ(BM_MarkerSeq_AprilTag, "markerseq/apriltag", w, h);         \
  ORVEX_MARKER_SEQ(BM_MarkerSeq_AprilTag, "markerseqenhanced/apriltag", w, h)
ORVEX_MARKER_SEQ_SIZE(640, 480);
ORVEX_MARKER_SEQ_SIZE(1280, 720);
#undef ORVEX_MARKER_SEQ_SIZE
#undef ORVEX_MARKER_SEQ

}  // namespace
}  // namespace orvexAR
