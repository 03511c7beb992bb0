// The QR-code mode end to end, one thread, beside what a user would
// otherwise pick: per frame zxing-cpp's ReadBarcode (QR only, its default
// hints otherwise) and zbar (QR only), each followed by the same pose step, cv::solvePnP with
// SOLVEPNP_IPPE_SQUARE on the four outer corners it reports.
//
// Every side sees the same rendered QR sequences (tests/support/
// QrCodeSequence.h: a fly-in from 4 to 2.4 code sides, a pan, a tilt with
// a turn of the view, the code leaving the view and coming back, a rest;
// f = frame width) of codes of versions 1, 3 and 7, in seven variants of
// 48 frames, each a fresh session: plain, noise (sigma 8), horizontal
// motion blur (width / 70 px), a lighting gradient (30 % to 100 % across),
// a grey sticker over a fifth of the code's width of data modules, a fast
// roll (12 degrees a frame) and the path tilting to 40 degrees in place of
// 30. The first frame of each run is not scored (our mode takes its
// intrinsics from it). Ours goes through IOLogic::trackFrame (gray frames,
// 400 x 300 standard layer).
//
// Counters, over the frames in which the code is wholly in view:
// - rate: frames with a pose under the code's text; rPlain .. rTilt40 the
//   same per variant;
// - err: mean over posed frames of the largest distance in px between a
//   corner of the code projected with the side's pose and its true outer
//   corner; errTilt40 the same in the 40-degree variant; rot: mean rotation
//   error (degrees); trans: mean translation error relative to the
//   distance;
// - firstMs: mean time from the code's first frame in view to its first
//   pose, that frame included (ours: detection and map training);
//   firstFrames: the frames it takes;
// - frameMs: mean time per frame; ours also trackedMs (frames the mode
//   entered tracking: the planar tracker alone) and recogMs (the others:
//   detecting, verifying and recognising frames).
// Pairs (manual time): qrseq/<side> is the mean time per frame; qrseqtracked
// is ours per tracked frame against the peers' per frame (their read and
// pose step).

#include <benchmark/benchmark.h>

#include <ZXing/ReadBarcode.h>

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/FrameVariants.h"
#include "bench/support/MarkerPeers.h"
#include "foundation/frame/Frame.h"
#include "markers/QrCodeLogic.h"
#include "markers/qr/QrCodeDetector.h"
#include "runtime/Trackable.h"
#include "tests/markers/ZbarReading.h"
#include "tests/support/QrCodeSequence.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

constexpr int kFramesPerVariant = 48;

enum class Variant { Plain, Noise, Blur, Gradient, Sticker, Roll, Tilt40 };
constexpr Variant kVariants[] = {Variant::Plain,   Variant::Noise, Variant::Blur,  Variant::Gradient,
                                 Variant::Sticker, Variant::Roll,  Variant::Tilt40};
constexpr size_t kVariantCount = std::size(kVariants);

/// Texts of 8, 40 and 134 bytes: versions 1, 3 and 7 at the encoder's
/// default correction level.
std::string codeText(int version) {
  const std::string head = "orvex:v" + std::to_string(version);
  const size_t length = version == 1 ? 8 : version == 3 ? 40 : 134;
  return head + std::string(length - head.size(), 'q');
}

struct Rendered {
  cv::Mat gray;
  cv::Matx33d R;
  cv::Vec3d t;
  std::array<cv::Point2f, 4> corners;
  bool inView = false;
};

/// One code: its text and the two rendered paths (top tilt 30 and 40).
struct Code {
  std::string text;
  int modules = 0;
  std::vector<Rendered> path30, path40;
};

struct Sequences {
  cv::Size size;
  test::PinholeIntrinsics K;
  std::vector<Code> codes;
};

std::vector<Rendered> render(const test::QrCodeSequence& s) {
  std::vector<Rendered> out;
  for (int i = 0; i < s.frameCount(); ++i) {
    const test::QrCodeFrame f = s.frame(i);
    Rendered r;
    cv::cvtColor(f.image, r.gray, cv::COLOR_BGR2GRAY);
    r.R = f.R;
    r.t = f.t;
    r.corners = f.corners;
    r.inView = f.inView;
    out.push_back(std::move(r));
  }
  return out;
}

/// The sequences at `size`; one size kept at a time (they are large).
const Sequences& sequencesAt(cv::Size size) {
  static std::unique_ptr<Sequences> cached;
  if (cached && cached->size == size) return *cached;
  cached.reset();
  auto s = std::make_unique<Sequences>();
  s->size = size;
  const char* photos[] = {"fruits.jpg", "building.jpg", "baboon.jpg"};
  int n = 0;
  for (int version : {1, 3, 7}) {
    const cv::Mat photo = test::loadTestImage(photos[n++], true);
    Code code;
    code.text = codeText(version);
    const test::QrCodeSequence path30(code.text, photo, size.width, size.height, kFramesPerVariant, 30.0);
    const test::QrCodeSequence path40(code.text, photo, size.width, size.height, kFramesPerVariant, 40.0);
    code.modules = path30.modules();
    s->K = path30.intrinsics();
    code.path30 = render(path30);
    code.path40 = render(path40);
    s->codes.push_back(std::move(code));
  }
  cached = std::move(s);
  return *cached;
}

bool inFrame(const std::array<cv::Point2f, 4>& q, cv::Size size) {
  for (const cv::Point2f& p : q)
    if (p.x < 4 || p.y < 4 || p.x > size.width - 5 || p.y > size.height - 5) return false;
  return true;
}

/// Frame `i` of `variant` of `code`: the degraded gray image and its truth.
Rendered variantFrame(const Code& code, Variant variant, int i, const Sequences& s) {
  const Rendered& base = (variant == Variant::Tilt40 ? code.path40 : code.path30)[static_cast<size_t>(i)];
  Rendered out = base;
  out.gray = base.gray.clone();
  switch (variant) {
    case Variant::Plain:
    case Variant::Tilt40:
      break;
    case Variant::Noise:
      bench::addNoise(out.gray, 8.0, static_cast<uint64_t>(i) + 201);
      break;
    case Variant::Blur:
      bench::motionBlur(out.gray, std::max(3, s.size.width / 70) | 1);
      break;
    case Variant::Gradient:
      bench::lightingGradient(out.gray, 0.3f);
      break;
    case Variant::Sticker: {
      // A flat grey sticker on the code's data modules below its middle,
      // clear of the three finder patterns.
      std::vector<cv::Point> quad;
      const cv::Vec3d corners[4] = {{-0.1, 0.05, 0}, {0.1, 0.05, 0}, {0.1, 0.25, 0}, {-0.1, 0.25, 0}};
      bool front = true;
      for (const cv::Vec3d& c : corners) {
        const cv::Vec3d cam = base.R * c + base.t;
        front = front && cam[2] > 0;
        const cv::Point2f p = test::projectPoint(s.K, base.R, base.t, c);
        quad.emplace_back(cvRound(p.x), cvRound(p.y));
      }
      if (front) cv::fillConvexPoly(out.gray, quad, cv::Scalar(150));
      break;
    }
    case Variant::Roll: {
      const bench::Roll roll(s.size, 12.0 * i);
      roll.apply(out.gray, 40);
      out.R = roll.R * base.R;
      out.t = roll.R * base.t;
      for (cv::Point2f& p : out.corners) p = roll.point(p);
      out.inView = base.t[2] > 0 && inFrame(out.corners, s.size);
      break;
    }
  }
  return out;
}

// --- sides ------------------------------------------------------------------

/// A pose a side reports: the code's text and the code-to-camera pose
/// (x right, y down, z into the code, in code sides).
struct Pose {
  std::string text;
  cv::Matx33d R;
  cv::Vec3d t;
};

/// One session: the pose of a gray frame, if any. trackedFrame tells
/// whether the last frame was followed without detection (ours only).
struct Session {
  virtual ~Session() = default;
  virtual bool frame(const cv::Mat& gray, Pose* pose) = 0;
  virtual bool trackedFrame() const { return false; }
};

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class OurSession : public Session {
 public:
  explicit OurSession(cv::Size size) : m_size(size), m_scratch(size, CV_8UC1) {
    Frame::setStandardSize(400, 300);
    m_mode.initialize(size.width, size.height, COLOR_TYPE_GRAY, nullptr, nullptr);
  }
  ~OurSession() override { QrCodeDetector::clear(true); }

  bool frame(const cv::Mat& gray, Pose* pose) override {
    gray.copyTo(m_scratch);
    m_tracked = m_mode.getState() == 6;
    const std::vector<Trackable*> published =
        m_mode.trackFrame(m_scratch.data, m_size.width, m_size.height, COLOR_FORMAT_GRAY8, nullptr);
    if (published.empty()) return false;
    const Eigen::Map<const Eigen::Matrix4f> M(published.front()->getPose());
    pose->text = published.front()->getName();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) pose->R(i, j) = M(i, j);
      pose->t[i] = M(i, 3);
    }
    return true;
  }
  bool trackedFrame() const override { return m_tracked; }

 private:
  cv::Size m_size;
  cv::Mat m_scratch;
  QrCodeLogic m_mode;
  bool m_tracked = false;
};

/// The peers' pose step: the code's outer corners TL, TR, BR, BL (image
/// order of the upright code) as a square of side 1.
bool squarePose(const std::array<cv::Point2f, 4>& corners, const cv::Mat& K, Pose* pose) {
  // IPPE_SQUARE's order and frame: (-h, h), (h, h), (h, -h), (-h, -h), y up.
  const std::vector<cv::Point3f> square = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
  const std::vector<cv::Point2f> image(corners.begin(), corners.end());
  cv::Vec3d rvec, tvec;
  if (!cv::solvePnP(square, image, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE_SQUARE)) return false;
  cv::Matx33d R;
  cv::Rodrigues(rvec, R);
  const cv::Matx33d flip(1, 0, 0, 0, -1, 0, 0, 0, -1);  // y up, z out -> y down, z in
  pose->R = R * flip;
  pose->t = tvec;
  return true;
}

class ZxingSession : public Session {
 public:
  explicit ZxingSession(const test::PinholeIntrinsics& K) : m_K(K.matrix()) {
    m_hints.setFormats(ZXing::BarcodeFormat::QRCode);
  }
  bool frame(const cv::Mat& gray, Pose* pose) override {
    const ZXing::Result result =
        ZXing::ReadBarcode(ZXing::ImageView(gray.data, gray.cols, gray.rows, ZXing::ImageFormat::Lum), m_hints);
    if (!result.isValid()) return false;
    const ZXing::Position& p = result.position();
    const std::array<cv::Point2f, 4> corners = {
        cv::Point2f(static_cast<float>(p[0].x), static_cast<float>(p[0].y)),
        cv::Point2f(static_cast<float>(p[1].x), static_cast<float>(p[1].y)),
        cv::Point2f(static_cast<float>(p[2].x), static_cast<float>(p[2].y)),
        cv::Point2f(static_cast<float>(p[3].x), static_cast<float>(p[3].y))};
    pose->text = result.text();
    return squarePose(corners, m_K, pose);
  }

 private:
  cv::Mat m_K;
  ZXing::DecodeHints m_hints;
};

class ZbarSession : public Session {
 public:
  explicit ZbarSession(const test::PinholeIntrinsics& K) : m_K(K.matrix()) {}
  bool frame(const cv::Mat& gray, Pose* pose) override {
    const std::vector<test::ZbarSymbol> symbols = test::zbarReadSymbols(gray.data, gray.cols, gray.rows);
    if (symbols.empty() || symbols.front().corners.size() != 4) return false;
    // zbar lists a QR code's corners TL, BL, BR, TR of the upright code on
    // most frames; on some it starts from another corner, and its pose
    // then turns by 180 degrees (counted as it comes: what a user gets).
    const auto& c = symbols.front().corners;
    auto at = [&](size_t i) { return cv::Point2f(static_cast<float>(c[i].first), static_cast<float>(c[i].second)); };
    pose->text = symbols.front().text;
    return squarePose({at(0), at(3), at(2), at(1)}, m_K, pose);
  }

 private:
  cv::Mat m_K;
};

enum class Side { Ours, Zxing, Zbar };

std::unique_ptr<Session> makeSession(Side side, const Sequences& s) {
  switch (side) {
    case Side::Ours:
      return std::make_unique<OurSession>(s.size);
    case Side::Zxing:
      return std::make_unique<ZxingSession>(s.K);
    case Side::Zbar:
      return std::make_unique<ZbarSession>(s.K);
  }
  return nullptr;
}

// --- scoring ------------------------------------------------------------------

struct Score {
  std::array<int, kVariantCount> seen{}, posed{};
  int poses = 0, tiltPoses = 0;
  double err = 0, tiltErr = 0, rot = 0, trans = 0;
  double ms = 0, trackedMs = 0, recogMs = 0;
  int frames = 0, trackedFrames = 0, recogFrames = 0;
  double firstMs = 0;
  int firstRuns = 0, firstFrames = 0;

  void add(const Rendered& f, const test::PinholeIntrinsics& K, const Pose& p, Variant v) {
    const cv::Vec3d offsets[4] = {{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0.5, 0.5, 0}, {-0.5, 0.5, 0}};
    std::array<cv::Point2f, 4> projected;
    for (size_t c = 0; c < 4; ++c) projected[c] = test::projectPoint(K, p.R, p.t, offsets[c]);
    const double e = bench::cornerError(projected, f.corners);
    const double cosAngle = std::clamp((cv::trace(p.R.t() * f.R) - 1) / 2, -1.0, 1.0);
    err += e;
    rot += std::acos(cosAngle) * 180.0 / M_PI;
    trans += cv::norm(p.t - f.t) / cv::norm(f.t);
    ++poses;
    if (v == Variant::Tilt40) {
      tiltErr += e;
      ++tiltPoses;
    }
  }
};

Score scoreSide(Side side, cv::Size size) {
  const Sequences& s = sequencesAt(size);
  bench::SingleThreadedOpenCV oneThread;
  Score score;
  for (const Code& code : s.codes) {
    for (size_t v = 0; v < kVariantCount; ++v) {
      std::unique_ptr<Session> session = makeSession(side, s);
      double untilPose = 0;
      int framesUntilPose = 0;
      bool appeared = false, posedOnce = false;
      for (int i = 0; i < kFramesPerVariant; ++i) {
        const Rendered f = variantFrame(code, kVariants[v], i, s);
        Pose pose;
        const Clock::time_point start = Clock::now();
        const bool got = session->frame(f.gray, &pose);
        const double ms = msSince(start);
        const bool tracked = session->trackedFrame();
        score.ms += ms;
        ++score.frames;
        (tracked ? score.trackedMs : score.recogMs) += ms;
        ++(tracked ? score.trackedFrames : score.recogFrames);
        if (i == 0) continue;  // our intrinsics frame, for every side
        const bool right = got && pose.text == code.text;
        if (f.inView) appeared = true;
        if (appeared && !posedOnce) {
          untilPose += ms;
          ++framesUntilPose;
          if (right) {
            posedOnce = true;
            score.firstMs += untilPose;
            score.firstFrames += framesUntilPose;
            ++score.firstRuns;
          }
        }
        if (!f.inView) continue;
        ++score.seen[v];
        if (!right) continue;
        ++score.posed[v];
        score.add(f, s.K, pose, kVariants[v]);
      }
    }
  }
  return score;
}

/// Each side's score at each size, computed once for both pairs.
const Score& scoreOf(Side side, cv::Size size) {
  static std::map<std::pair<int, int>, Score> scores;
  const auto key = std::make_pair(static_cast<int>(side), size.width);
  auto it = scores.find(key);
  if (it == scores.end()) it = scores.emplace(key, scoreSide(side, size)).first;
  return it->second;
}

void counters(benchmark::State& state, const Score& s, Side side) {
  auto ratio = [](double a, double b) { return b > 0 ? a / b : -1.0; };
  int seen = 0, posed = 0;
  for (size_t v = 0; v < kVariantCount; ++v) {
    seen += s.seen[v];
    posed += s.posed[v];
  }
  state.counters["rate"] = ratio(posed, seen);
  const char* const names[] = {"rPlain", "rNoise", "rBlur", "rGrad", "rSticker", "rRoll", "rTilt40"};
  for (size_t v = 0; v < kVariantCount; ++v) state.counters[names[v]] = ratio(s.posed[v], s.seen[v]);
  state.counters["err"] = ratio(s.err, s.poses);
  state.counters["errTilt40"] = ratio(s.tiltErr, s.tiltPoses);
  state.counters["rot"] = ratio(s.rot, s.poses);
  state.counters["trans"] = ratio(s.trans, s.poses);
  state.counters["firstMs"] = ratio(s.firstMs, s.firstRuns);
  state.counters["firstFrames"] = ratio(s.firstFrames, s.firstRuns);
  state.counters["frameMs"] = ratio(s.ms, s.frames);
  if (side == Side::Ours) {
    state.counters["trackedMs"] = ratio(s.trackedMs, s.trackedFrames);
    state.counters["recogMs"] = ratio(s.recogMs, s.recogFrames);
  }
}

/// `perTracked`: ours is timed per tracked frame (the peers per frame).
void runSide(benchmark::State& state, Side side, bool perTracked) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const Score& s = scoreOf(side, size);
  const double ms = side == Side::Ours && perTracked ? (s.trackedFrames ? s.trackedMs / s.trackedFrames : 0)
                                                     : (s.frames ? s.ms / s.frames : 0);
  for (auto _ : state) state.SetIterationTime(ms / 1e3);
  counters(state, s, side);
  if (side == Side::Ours) {
    const Sequences& seq = sequencesAt(size);
    for (size_t c = 0; c < seq.codes.size(); ++c)
      state.counters["modules" + std::to_string(c)] = seq.codes[c].modules;
  }
}

void BM_QrSeq_Ours(benchmark::State& state) { runSide(state, Side::Ours, false); }
void BM_QrSeq_Zxing(benchmark::State& state) { runSide(state, Side::Zxing, false); }
void BM_QrSeq_Zbar(benchmark::State& state) { runSide(state, Side::Zbar, false); }
void BM_QrSeqTracked_Ours(benchmark::State& state) { runSide(state, Side::Ours, true); }

// One iteration reports a mean per frame of the replayed sequences.
// Registered size by size (one size of sequences is kept at a time).
#define ORVEX_QR_SEQ(fn, name, w, h) \
  BENCHMARK(fn)->Name(name)->Args({w, h})->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond)
#define ORVEX_QR_SEQ_SIZE(w, h)                                       \
  ORVEX_QR_SEQ(BM_QrSeq_Ours, "qrseq/ours", w, h);                     \
  ORVEX_QR_SEQ(BM_QrSeq_Zxing, "qrseq/zxing", w, h);                   \
  ORVEX_QR_SEQ(BM_QrSeq_Zbar, "qrseq/zbar", w, h);                     \
  ORVEX_QR_SEQ(BM_QrSeqTracked_Ours, "qrseqtracked/ours", w, h);       \
  ORVEX_QR_SEQ(BM_QrSeq_Zxing, "qrseqtracked/zxing", w, h);            \
  ORVEX_QR_SEQ(BM_QrSeq_Zbar, "qrseqtracked/zbar", w, h)
ORVEX_QR_SEQ_SIZE(640, 480);
ORVEX_QR_SEQ_SIZE(1280, 720);
#undef ORVEX_QR_SEQ_SIZE
#undef ORVEX_QR_SEQ

}  // namespace
}  // namespace orvexAR
