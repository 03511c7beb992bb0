// The image-target tracking mode end to end, through the calls its wrapper
// makes (an "image" entry booted, frames through trackFrame, the published
// trackables read back), beside the pipeline a user builds from OpenCV
// alone: <what>/ours and <what>/opencv.
//   ImageTargetReplay: five rendered sequences of the 640-wide graf1 photo
//     with ground truth, 80 frames each: a slow pan, a fast roll, a zoom in
//     and out, an occluder sliding over the target, and the target leaving
//     the view and coming back. Frames are 640 x 480 gray rendered with
//     f = width (what the app's projection matrix assumes with no
//     calibration). Ours: SuperImageLogic (recognises, then tracks). The
//     peer detects every frame: ORB (1000 features) on the frame, Hamming
//     2-nearest-neighbour matches against the photo's ORB features with
//     the 0.8 ratio test, cv::findHomography (RANSAC, 3 pixels), a pose by
//     cv::solvePnP (IPPE) on the inliers; at least 15 inliers count as a
//     pose. cv::setNumThreads(1).
//   ImageTargetLongReplay: the same sequences replayed 6 times (2400
//     frames) on one instance; memory after the first replay and at the
//     end.
// Score in image space: the mean distance of the target's four corners,
// projected with the published pose through K = (W, W, (W-1)/2, (H-1)/2),
// from the true corners. Counters: tracked = share of the frames with the
// target wholly in view that have a pose; wrong20 = share of those frames
// whose pose is more than 20 pixels off (or missing); medianPx = median
// corner error of the posed frames; firstPose = mean frames from the
// target's (re)appearance wholly in view to the first pose; msPerFrame;
// rssMB and rssGrowthMB (long replay). Goals: tracked and corner error at
// least as good as the peer's, time per frame at most 0.1x the peer's
// (under 3 ms at 640 x 480 on one core).

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/ResidentMemory.h"
#include "foundation/frame/Frame.h"
#include "imagetarget/SuperImageLogic.h"
#include "runtime/IOLogic.h"
#include "runtime/Trackable.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace orvexAR;
namespace t = orvexAR::test;

constexpr int W = 640;
constexpr int H = 480;
constexpr int kFrames = 80;
constexpr int kLongReplays = 6;
constexpr double kWrongPixels = 20.0;
constexpr int kPeerMinInliers = 15;
constexpr const char* kPhotoName = "graf1.png";

const t::PinholeIntrinsics& intrinsics() {
  static const t::PinholeIntrinsics K{double(W), double(W), (W - 1) / 2.0, (H - 1) / 2.0};
  return K;
}

/// The photo at 640 pixels wide (the target's working width).
const cv::Mat& photo() {
  static const cv::Mat p = [] {
    cv::Mat original = t::loadTestImage(kPhotoName), out;
    if (original.empty()) return out;
    cv::resize(original, out, cv::Size(W, int(std::lround(double(W) * original.rows / original.cols))), 0, 0,
               cv::INTER_AREA);
    return out;
  }();
  return p;
}

double photoHeight() { return double(photo().rows) / photo().cols; }  // in photo widths

/// A world-to-camera pose (photo plane z = 0, photo width 1).
struct Pose {
  cv::Matx33d R;
  cv::Vec3d t;
};

/// The camera looking at `look` on the plane from `distance`, tilted
/// `tilt` degrees towards +x, turned `roll` degrees about its axis.
Pose viewAt(const cv::Vec3d& look, double distance, double tilt, double roll) {
  const double deg = M_PI / 180.0;
  const cv::Vec3d eye = look + distance * cv::Vec3d(std::sin(tilt * deg), 0.0, -std::cos(tilt * deg));
  Pose p;
  t::lookAt(eye, look, &p.R, &p.t);
  p.R = t::rotationFromVector(cv::Vec3d(0, 0, roll * deg)) * p.R;
  p.t = -(p.R * eye);
  return p;
}

struct SequenceFrame {
  cv::Mat gray;
  std::array<cv::Point2d, 4> corners;  ///< true image corners of the photo
  bool wholly = false;                 ///< all four corners in the image
};

std::array<cv::Point2d, 4> projectCorners(const cv::Matx33d& R, const cv::Vec3d& tv) {
  const t::PinholeIntrinsics& K = intrinsics();
  const double h = photoHeight();
  const cv::Vec3d world[4] = {{0, 0, 0}, {1, 0, 0}, {1, h, 0}, {0, h, 0}};
  std::array<cv::Point2d, 4> out;
  for (int i = 0; i < 4; ++i) {
    const cv::Vec3d c = R * world[i] + tv;
    out[size_t(i)] = c[2] > 1e-9 ? cv::Point2d(K.fx * c[0] / c[2] + K.cx, K.fy * c[1] / c[2] + K.cy)
                                 : cv::Point2d(1e9, 1e9);
  }
  return out;
}

/// The five sequences, rendered once.
const std::vector<std::vector<SequenceFrame>>& sequences() {
  static const std::vector<std::vector<SequenceFrame>> all = [] {
    std::vector<std::vector<SequenceFrame>> out;
    if (photo().empty()) return out;
    const t::PlaneRenderer renderer(photo(), 1.0);
    const cv::Vec3d centre(0.5, 0.5 * photoHeight(), 0.0);
    auto render = [&](const Pose& p, const t::RenderOptions& options = {}) {
      SequenceFrame f;
      f.gray = renderer.render(intrinsics(), p.R, p.t, W, H, options);
      f.corners = projectCorners(p.R, p.t);
      f.wholly = true;
      for (const cv::Point2d& c : f.corners) f.wholly = f.wholly && c.x >= 0 && c.y >= 0 && c.x < W && c.y < H;
      return f;
    };
    std::vector<SequenceFrame> pan, roll, zoom, occlusion, leave;
    for (int i = 0; i < kFrames; ++i) {
      const double s = double(i) / (kFrames - 1);
      // Slow pan: the look point drifts 0.3 photo widths, the view turns 20 degrees.
      pan.push_back(render(viewAt(centre + cv::Vec3d(0.3 * s - 0.15, 0.05 * std::sin(6.0 * s), 0), 1.8,
                                  10.0 + 20.0 * s, 5.0)));
      // Fast roll: 6 degrees a frame.
      roll.push_back(render(viewAt(centre, 1.8, 15.0, 6.0 * i)));
      // Zoom: from 1.4 to 3.2 photo widths and back.
      zoom.push_back(render(viewAt(centre, 1.4 + 1.8 * std::sin(M_PI * s), 20.0, -10.0)));
      // An occluder sliding across, covering about a third of the target.
      t::RenderOptions covered;
      covered.occluder = cv::Rect(int(-150 + 700 * s), 120, 150, 240);
      occlusion.push_back(render(viewAt(centre, 1.8, 10.0, 0.0), covered));
      // Leaving to the side and coming back: the look point moves 1.6
      // photo widths away and returns.
      leave.push_back(render(viewAt(centre + cv::Vec3d(1.6 * std::sin(M_PI * s), 0, 0), 1.8, 10.0, 0.0)));
    }
    out = {pan, roll, zoom, occlusion, leave};
    return out;
  }();
  return all;
}

/// What a side reports for one frame.
struct Answer {
  bool posed = false;
  cv::Matx33d R;
  cv::Vec3d t;
};

double cornerError(const SequenceFrame& f, const Answer& a) {
  const std::array<cv::Point2d, 4> c = projectCorners(a.R, a.t);
  double sum = 0;
  for (int i = 0; i < 4; ++i) sum += cv::norm(c[size_t(i)] - f.corners[size_t(i)]);
  return sum / 4.0;
}

/// Scores of a replay.
struct Tally {
  int wholly = 0, tracked = 0, wrong = 0;
  std::vector<double> errors;
  int appearances = 0, framesToFirstPose = 0;
  void add(const SequenceFrame& f, const Answer& a, bool& waiting, int& waited) {
    if (!f.wholly) {
      waiting = true;
      waited = 0;
      return;
    }
    ++wholly;
    double e = 1e9;
    if (a.posed) {
      e = cornerError(f, a);
      errors.push_back(e);
      ++tracked;
    }
    if (e > kWrongPixels) ++wrong;
    if (waiting) {
      if (a.posed) {
        ++appearances;
        framesToFirstPose += waited;
        waiting = false;
      } else {
        ++waited;
      }
    }
  }
  void report(benchmark::State& state, double seconds, int frames) const {
    state.counters["tracked"] = wholly > 0 ? double(tracked) / wholly : 0.0;
    state.counters["wrong20"] = wholly > 0 ? double(wrong) / wholly : 0.0;
    std::vector<double> sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    state.counters["medianPx"] = sorted.empty() ? -1.0 : sorted[sorted.size() / 2];
    state.counters["firstPose"] = appearances > 0 ? double(framesToFirstPose) / appearances : -1.0;
    state.counters["msPerFrame"] = frames > 0 ? 1e3 * seconds / frames : 0.0;
  }
};

/// Our mode on the frames, booted with the photo as an "image" entry of
/// width 1 (translations in photo widths).
class OursSide {
 public:
  OursSide() {
    Frame::setStandardSize(400, 300);
    mode_.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr);
    const std::string entry =
        "{\"image\":\"add_image\",\"image_path\":\"" + t::testDataPath(kPhotoName) + "\",\"image_width\":1.0}";
    mode_.addMap(FileInfo(entry, false));
    mode_.boot();
  }
  bool ready() { return mode_.getMapCount() == 1; }
  void restart() {
    mode_.unboot();
    mode_.boot();
  }
  Answer track(const cv::Mat& gray) {
    Answer a;
    const std::vector<Trackable*> published =
        mode_.trackFrame(const_cast<unsigned char*>(gray.data), W, H, COLOR_FORMAT_GRAY8, nullptr);
    if (mode_.getState() != 6 || published.empty() || published[0] == nullptr) return a;
    const float* m = published[0]->getPose();
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) a.R(r, c) = m[c * 4 + r];
    }
    // The target frame sits at the photo's centre; photo coordinates start
    // at its top-left corner.
    const cv::Vec3d centre(0.5, 0.5 * photoHeight(), 0.0);
    a.t = cv::Vec3d(m[12], m[13], m[14]) - a.R * centre;
    a.posed = true;
    return a;
  }

 private:
  SuperImageLogic mode_;
};

/// ORB detection and matching on every frame.
class OpenCvSide {
 public:
  OpenCvSide() : orb_(cv::ORB::create(1000)), matcher_(cv::NORM_HAMMING) {
    orb_->detectAndCompute(photo(), cv::noArray(), photoKeys_, photoDescriptors_);
    const t::PinholeIntrinsics& K = intrinsics();
    K_ = (cv::Mat_<double>(3, 3) << K.fx, 0, K.cx, 0, K.fy, K.cy, 0, 0, 1);
  }
  bool ready() const { return !photoKeys_.empty(); }
  void restart() {}
  Answer track(const cv::Mat& gray) {
    Answer a;
    std::vector<cv::KeyPoint> keys;
    cv::Mat descriptors;
    orb_->detectAndCompute(gray, cv::noArray(), keys, descriptors);
    if (keys.size() < size_t(kPeerMinInliers)) return a;
    std::vector<std::vector<cv::DMatch>> knn;
    matcher_.knnMatch(photoDescriptors_, descriptors, knn, 2);
    std::vector<cv::Point2f> from, to;
    for (const auto& m : knn) {
      if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
        from.push_back(photoKeys_[size_t(m[0].queryIdx)].pt);
        to.push_back(keys[size_t(m[0].trainIdx)].pt);
      }
    }
    if (from.size() < size_t(kPeerMinInliers)) return a;
    std::vector<uint8_t> inliers;
    const cv::Mat Hm = cv::findHomography(from, to, cv::RANSAC, 3.0, inliers);
    if (Hm.empty()) return a;
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (size_t i = 0; i < inliers.size(); ++i) {
      if (inliers[i] == 0) continue;
      object.emplace_back(from[i].x / float(W), from[i].y / float(W), 0.0f);
      image.push_back(to[i]);
    }
    if (object.size() < size_t(kPeerMinInliers)) return a;
    cv::Mat rvec, tvec;
    if (!cv::solvePnP(object, image, K_, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE)) return a;
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) a.R(r, c) = R.at<double>(r, c);
      a.t[r] = tvec.at<double>(r);
    }
    a.posed = true;
    return a;
  }

 private:
  cv::Ptr<cv::ORB> orb_;
  cv::BFMatcher matcher_;
  std::vector<cv::KeyPoint> photoKeys_;
  cv::Mat photoDescriptors_;
  cv::Mat K_;
};

/// Names of the sequences, in order.
const char* const kSequenceNames[] = {"pan", "roll", "zoom", "occluded", "leave"};

/// Replays every sequence once (each from a fresh start) into the overall
/// tally and one per sequence; the frames fed.
template <class Side>
int replay(Side& side, Tally& tally, std::vector<Tally>* perSequence = nullptr) {
  int frames = 0;
  if (perSequence != nullptr) perSequence->assign(sequences().size(), Tally());
  for (size_t k = 0; k < sequences().size(); ++k) {
    side.restart();
    bool waiting = true, waitingOwn = true;
    int waited = 0, waitedOwn = 0;
    for (const SequenceFrame& f : sequences()[k]) {
      const Answer a = side.track(f.gray);
      tally.add(f, a, waiting, waited);
      if (perSequence != nullptr) (*perSequence)[k].add(f, a, waitingOwn, waitedOwn);
      ++frames;
    }
  }
  return frames;
}

/// Whether the sequences and the side are ready; skips the run otherwise.
template <class Side>
bool usable(benchmark::State& state, Side& side) {
  if (sequences().empty()) {
    state.SkipWithError("test photo missing");
    return false;
  }
  if (!side.ready()) {
    state.SkipWithError("target not loaded");
    return false;
  }
  return true;
}

template <class Side>
void imageTargetReplay(benchmark::State& state) {
  bench::SingleThreadedOpenCV single;
  Side side;
  if (!usable(state, side)) return;
  Tally last;
  std::vector<Tally> perSequence;
  double seconds = 0;
  int frames = 0;
  for (auto _ : state) {
    Tally tally;
    const auto start = std::chrono::steady_clock::now();
    frames = replay(side, tally, &perSequence);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    last = tally;
  }
  last.report(state, seconds, frames);
  for (size_t k = 0; k < perSequence.size(); ++k) {
    const Tally& q = perSequence[k];
    state.counters[std::string("tracked_") + kSequenceNames[k]] = q.wholly > 0 ? double(q.tracked) / q.wholly : 0.0;
    state.counters[std::string("wrong20_") + kSequenceNames[k]] = q.wholly > 0 ? double(q.wrong) / q.wholly : 0.0;
  }
}

template <class Side>
void imageTargetLongReplay(benchmark::State& state) {
  bench::SingleThreadedOpenCV single;
  Side side;
  if (!usable(state, side)) return;
  double afterFirst = 0, atEnd = 0;
  Tally tally;
  int frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLongReplays; ++i) {
      frames += replay(side, tally);
      if (i == 0) afterFirst = bench::residentMegabytes();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    atEnd = bench::residentMegabytes();
  }
  tally.report(state, seconds, frames);
  state.counters["rssMB"] = atEnd;
  state.counters["rssGrowthMB"] = atEnd - afterFirst;
}

BENCHMARK_TEMPLATE(imageTargetReplay, OursSide)->Name("ImageTargetReplay/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(imageTargetReplay, OpenCvSide)->Name("ImageTargetReplay/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(imageTargetLongReplay, OursSide)
    ->Name("ImageTargetLongReplay/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_TEMPLATE(imageTargetLongReplay, OpenCvSide)
    ->Name("ImageTargetLongReplay/opencv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
