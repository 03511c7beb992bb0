/*
 * Drives `IOLogic` through a probe subclass and checks what a frame goes through: `trackFrame`
 * turns it into a gray image in a ring of ten frames, calls `_process` and then `_finalize`, and
 * returns the trackables that the resulting state lets through. The probe copies what `_process`
 * sees and sets the state that the same call publishes. Other tests cover jitter filtering, the
 * guide, random seeding and recording to a file that `FrameFileReader` reads back. A mode must be
 * initialised before it takes frames, and a recording is read back only once its file is complete.
 * `TrackedInfo` is a singleton shared between tests.
 */
#include "runtime/IOLogic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Configuration.h"
#include "foundation/image/GrayImage.h"
#include "runtime/TrackedInfo.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

// Small enough for a pixel by pixel check of each format: 160 x 120 is 19200 pixels.
constexpr int W = 160;
constexpr int H = 120;

/// A mode that records what the hooks see and publishes `publishCount`
/// trackables in `nextState`.
class ProbeMode : public IOLogic {
 public:
  // What one `_process` call saw. The pixels are copied because the ring hands the same `Frame`
  // out again ten frames later; `frame` is kept only to compare addresses.
  struct Seen {
    Frame* frame = nullptr;
    int id = 0;
    std::vector<uint8_t> base;  ///< layer 0, width x height
    int baseWidth = 0;
    int baseHeight = 0;
    float sensor0 = 0.0f;
  };

  // The map and keyframe queries answer with empty values; no test here depends on them.
  void* getMap() override { return nullptr; }
  void boot() override {}
  void unboot() override {}
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  bool save(const char*) override { return false; }
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return ""; }
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }

  // Set by a test before the call they influence: `initResult` is what `_initialize` returns, and
  // `nextState` becomes the state during the next `_process`.
  bool initResult = true;
  IOStatus nextState = 0;
  int publishCount = 1;
  std::vector<Seen> processed;
  int finalized = 0;

  // Writes the state directly, so a test can start from a state without tracking a frame first.
  void setState(IOStatus s) { m_state = s; }
  size_t ringSize() const { return m_frames.size(); }
  size_t filterCount() const { return m_jitterFilters.size(); }
  size_t mapCount() const { return m_maps.size(); }
  // Adds a filter under `name` whether or not filtering is on, which lets a test plant filters
  // that `setJitterFiltering` has to keep or discard.
  void makeFilter(const std::string& name) {
    auto filter = std::make_unique<KalmanFilter>();
    filter->initialize(m_filterDimension, m_filterDimension);
    m_jitterFilters[name] = std::move(filter);
  }
  // Takes one raw value and so advances the mode's engine by one step.
  uint32_t draw() { return randomEngine()(); }
  using IOLogic::filterJitter;
  using IOLogic::publishGuide;

 protected:
  bool _initialize() override { return initResult; }
  // Runs once for each accepted frame. A skipped frame leaves no entry in `processed`, which is
  // how the tests detect skipping.
  void _process(Frame* frame) override {
    Seen seen;
    seen.frame = frame;
    seen.id = frame->getFrameId();
    if (const GrayImage* base = frame->getBaseLayer()) {
      seen.baseWidth = base->getWidth();
      seen.baseHeight = base->getHeight();
      for (int y = 0; y < base->getHeight(); ++y) {
        // Rows start `stride` bytes apart, which may exceed the width. Copying only `width` bytes
        // of each row leaves `base` without padding, so pixel (x, y) is at y * width + x.
        const uint8_t* row = base->getData() + y * base->getStride();
        seen.base.insert(seen.base.end(), row, row + base->getWidth());
      }
    }
    seen.sensor0 = frame->getSensorData()[0];
    processed.push_back(std::move(seen));
    // The state changes inside the call, so `_finalize` and the published list of this same frame
    // already follow `nextState`.
    m_state = nextState;
  }
  // Refills the tracked object from scratch for each frame. Without the `clear`, trackables of
  // earlier frames would add to the count that the tests compare with `publishCount`.
  void _finalize() override {
    ++finalized;
    TrackedObject* tracked = getTrackedObject();
    tracked->clear();
    tracked->setStatus(m_state);
    CriticalSectionGuard lock(tracked->getLock());
    const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < publishCount; ++i) {
      // The names differ ("t0", "t1", ...), so each trackable is an entry of its own; the pose is
      // the identity.
      tracked->addTrackable(TRACKED_IMAGE, "t" + std::to_string(i), "id", pose);
    }
  }
};

/// Pixels of a w x h image in `format`, from a fixed seed.
std::vector<uint8_t> makePixels(ColorFormat format, int w, int h, uint32_t seed) {
  // The output of `std::mt19937` is fixed by the standard, so a seed gives the same bytes on every
  // platform. The cast keeps the low 8 bits of each value.
  std::mt19937 rng(seed);
  std::vector<uint8_t> pixels(colorFormatByteSize(format, w, h));
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(rng());
  return pixels;
}

/// The gray value the engine gives pixel i of an image in `format`.
uint8_t expectedGray(ColorFormat format, const std::vector<uint8_t>& px, size_t i) {
  // The weights 29, 150 and 77 add up to 256, so the shift by 8 divides by their sum and 255 in
  // all channels stays 255. The bytes 10, 20, 30 give (290 + 3000 + 2310) >> 8 = 5600 >> 8 = 21,
  // rounded down.
  switch (colorTypeOf(format)) {
    case COLOR_TYPE_RGB:
      return static_cast<uint8_t>((29 * px[3 * i] + 150 * px[3 * i + 1] + 77 * px[3 * i + 2]) >> 8);
    case COLOR_TYPE_RGBA:
      return static_cast<uint8_t>((29 * px[4 * i] + 150 * px[4 * i + 1] + 77 * px[4 * i + 2]) >> 8);
    default:
      return px[i];  // gray, and the luma plane of the 4:2:0 layouts
  }
}

// Elements 0 and 3 are the ones checked later. Element 3 is -1 and not 0, so the recording test
// can tell this sample from a missing one.
const float kSample[9] = {0.f, 1.f, 0.f, -1.f, 0.f, 0.f, 0.f, 0.f, 1.f};

TEST(IOLogic, EveryColourFormatReachesProcessAsItsGrayPyramid) {
  const ColorFormat formats[] = {COLOR_FORMAT_BGR888,  COLOR_FORMAT_YUV420SP_NV12,
                                 COLOR_FORMAT_YUV420SP_NV21, COLOR_FORMAT_YUV420P,
                                 COLOR_FORMAT_GRAY8,   COLOR_FORMAT_BGRA8888};
  for (ColorFormat format : formats) {
    SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format));
    ProbeMode mode;
    ASSERT_TRUE(mode.initialize(W, H, colorTypeOf(format), nullptr, nullptr));
    EXPECT_EQ(mode.ringSize(), 10u);
    // Each format gets its own seed, so pixels left from another format would not match.
    auto pixels = makePixels(format, W, H, 7u + static_cast<uint32_t>(format));
    const auto list = mode.trackFrame(pixels.data(), W, H, format, kSample);
    // Must stop the test on failure, because `processed[0]` is read below.
    ASSERT_EQ(mode.processed.size(), 1u);
    EXPECT_EQ(mode.finalized, 1);
    EXPECT_EQ(list.size(), 1u);
    const ProbeMode::Seen& seen = mode.processed[0];
    EXPECT_EQ(seen.id, 1);
    EXPECT_FLOAT_EQ(seen.sensor0, kSample[0]);
    ASSERT_EQ(seen.baseWidth, W);
    ASSERT_EQ(seen.baseHeight, H);
    // Mismatches are counted and checked once, so a wrong conversion gives one failure instead of
    // up to 19200.
    size_t wrong = 0;
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i)
      wrong += seen.base[i] != expectedGray(format, pixels, i);
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(IOLogic, FramesOfAnotherSizeOrLayoutAreSkipped) {
  ProbeMode mode;
  ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_YUV420, nullptr, nullptr));
  // Buffers exactly as large as the mismatching frames: a mode that read them
  // as 160 x 120 would read past their end (ASan catches it).
  auto small = makePixels(COLOR_FORMAT_YUV420SP_NV12, 80, 60, 1);
  // Right size but wrong layout: 160 x 120 gray is 19200 bytes, while a 4:2:0 image of that size
  // takes 28800.
  auto gray = makePixels(COLOR_FORMAT_GRAY8, W, H, 2);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mode.trackFrame(small.data(), 80, 60, COLOR_FORMAT_YUV420SP_NV12, kSample).empty());
  // The same mismatch a second time, which must add no line to the log. The gray frame after it is
  // a new kind of mismatch and adds the second line.
  EXPECT_TRUE(mode.trackFrame(small.data(), 80, 60, COLOR_FORMAT_YUV420SP_NV12, kSample).empty());
  EXPECT_TRUE(mode.trackFrame(gray.data(), W, H, COLOR_FORMAT_GRAY8, kSample).empty());
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(mode.processed.empty());
  EXPECT_EQ(mode.finalized, 0);
  // One diagnostic per new mismatch, not one per frame.
  size_t lines = 0;
  // Counts the log prefix; searching on from `at + 1` finds the next occurrence instead of the
  // same one again.
  for (size_t at = log.find("OrvexAR-Native: "); at != std::string::npos;
       at = log.find("OrvexAR-Native: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);
  // The other 4:2:0 orders share the layout and are accepted.
  auto nv21 = makePixels(COLOR_FORMAT_YUV420SP_NV21, W, H, 3);
  mode.trackFrame(nv21.data(), W, H, COLOR_FORMAT_YUV420SP_NV21, kSample);
  ASSERT_EQ(mode.processed.size(), 1u);
  // The id is 1 although three frames came before: skipped frames use up no id.
  EXPECT_EQ(mode.processed[0].id, 1);
  // After a matching image the same mismatch is reported again.
  testing::internal::CaptureStdout();
  mode.trackFrame(small.data(), 80, 60, COLOR_FORMAT_YUV420SP_NV12, kSample);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("frame of 80x60"), std::string::npos);
}

TEST(IOLogic, UninitialisedModeSkipsFrames) {
  ProbeMode mode;
  auto pixels = makePixels(COLOR_FORMAT_GRAY8, W, H, 4);
  // The output is captured and dropped to keep the diagnostic out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mode.trackFrame(pixels.data(), W, H, COLOR_FORMAT_GRAY8, kSample).empty());
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(mode.processed.empty());
}

TEST(IOLogic, RingReusesTheFrameThatWaitedLongest) {
  ProbeMode mode;
  ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  auto pixels = makePixels(COLOR_FORMAT_GRAY8, W, H, 5);
  // 25 frames take the ring of ten round twice and half way again, so reuse is seen more than
  // once.
  for (int i = 0; i < 25; ++i) mode.trackFrame(pixels.data(), W, H, COLOR_FORMAT_GRAY8, kSample);
  ASSERT_EQ(mode.processed.size(), 25u);
  for (size_t i = 0; i < mode.processed.size(); ++i) {
    EXPECT_EQ(mode.processed[i].id, static_cast<int>(i) + 1);
    std::set<Frame*> window;
    // Ten frames in a row must be ten different objects. Near the end fewer are left: at i = 20
    // the window holds only frames 20 to 24, so 5 are expected.
    for (size_t k = i; k < i + 10 && k < mode.processed.size(); ++k) window.insert(mode.processed[k].frame);
    EXPECT_EQ(window.size(), std::min<size_t>(10, mode.processed.size() - i)) << "at " << i;
    if (i >= 10) {
      // Reuse follows strict turns: frame 10 gets the object of frame 0, frame 11 that of frame 1,
      // and so on.
      EXPECT_EQ(mode.processed[i].frame, mode.processed[i - 10].frame);
    }
  }
  EXPECT_EQ(mode.getCurrentFrame(), mode.processed.back().frame);
}

// `_finalize` adds two trackables in every state, so an empty list for states 1, 2 and 4 comes
// from the filtering in `trackFrame`, not from the probe.
TEST(IOLogic, PublishingFollowsTheStateTable) {
  const struct {
    IOStatus state;
    size_t published;
  } table[] = {{0, 2}, {1, 0}, {2, 0}, {3, 2}, {4, 0}, {5, 2}, {6, 2}, {7, 2}, {8, 2}};
  ProbeMode mode;
  mode.publishCount = 2;
  ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  auto pixels = makePixels(COLOR_FORMAT_GRAY8, W, H, 6);
  // One mode runs through all rows, so each row also starts from the state the row before it left.
  for (const auto& row : table) {
    mode.nextState = row.state;
    const auto list = mode.trackFrame(pixels.data(), W, H, COLOR_FORMAT_GRAY8, kSample);
    EXPECT_EQ(list.size(), row.published) << "state " << row.state;
  }
}

/// Whether two poses differ by more than rounding.
bool posesDiffer(const SE3& a, const SE3& b) { return !a.getMatrix().isApprox(b.getMatrix(), 1e-6f); }

TEST(IOLogic, JitterFilterRestartsOrSmoothsAsTheCallerChooses) {
  const SE3 first(SO3::exp(Eigen::Vector3f(0.0f, 0.0f, 0.0f)), Eigen::Vector3f(0.0f, 0.0f, 1.0f));
  const SE3 second(SO3::exp(Eigen::Vector3f(0.2f, -0.1f, 0.3f)), Eigen::Vector3f(0.3f, 0.1f, 1.5f));
  // `primed` decides whether a filter already exists under the name when the second pose arrives;
  // `restart` and `update` are the flags passed with that second pose.
  struct Case {
    const char* what;
    bool filtering;
    bool primed;  ///< a first pose given to the filter before
    bool restart;
    bool update;
    bool smoothed;  ///< the second pose comes back changed
  };
  const Case cases[] = {
      {"filtering off", false, true, false, true, false},
      {"no filter yet: the pose starts it", true, false, false, true, false},
      {"restart wins over update", true, true, true, true, false},
      {"update smooths", true, true, false, true, true},
      {"neither leaves the pose", true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new mode for each case, since filter history from the case before would change the result.
    ProbeMode mode;
    ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
    mode.setJitterFiltering(c.filtering);
    if (c.primed) {
      SE3 pose = first;
      // Restarting on the first pose gives the filter its history. The pose itself comes back
      // unchanged, with filtering on or off.
      mode.filterJitter("t", true, false, pose);
      EXPECT_FALSE(posesDiffer(pose, first));
    }
    SE3 pose = second;
    mode.filterJitter("t", c.restart, c.update, pose);
    EXPECT_EQ(posesDiffer(pose, second), c.smoothed);
    // `filterJitter` creates the filter on first use of a name, even in the case without priming.
    // With filtering off it creates none.
    EXPECT_EQ(mode.filterCount(), c.filtering ? 1u : 0u);
  }
}

// Uses the overload that takes a count of successive frames instead of the two flags: 0 and 1
// return the pose as given, 2 and above return it smoothed.
TEST(IOLogic, JitterFilterBySuccessiveFramesRestartsAtOneAndSmoothsFromTwo) {
  const SE3 first(SO3::exp(Eigen::Vector3f(0.0f, 0.0f, 0.0f)), Eigen::Vector3f(0.0f, 0.0f, 1.0f));
  const SE3 second(SO3::exp(Eigen::Vector3f(0.2f, -0.1f, 0.3f)), Eigen::Vector3f(0.3f, 0.1f, 1.5f));
  const struct {
    int successive;
    bool smoothed;
  } cases[] = {{0, false}, {1, false}, {2, true}, {5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "successive " << c.successive);
    ProbeMode mode;
    ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
    mode.setJitterFiltering(true);
    SE3 pose = first;
    // The count 1 starts the filter on `first`, so a later smoothed result is pulled away from
    // `second`.
    mode.filterJitter("t", 1, pose);
    pose = second;
    mode.filterJitter("t", c.successive, pose);
    EXPECT_EQ(posesDiffer(pose, second), c.smoothed);
  }
}

TEST(IOLogic, GuideCarriesTheCameraPoseThePublishedPointsAndTheState) {
  ProbeMode mode;
  ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  const SE3 pose(SO3::exp(Eigen::Vector3f(0.1f, 0.2f, -0.3f)), Eigen::Vector3f(1.0f, -2.0f, 3.0f));
  mode.getCamera()->setPose(pose);
  TrackedObject& out = *mode.getTrackedObject();
  out.clear();
  for (int i = 0; i < 3; ++i) {
    // Each coordinate encodes its place: point 2 is (20, 21, 22), so swapped points or axes would
    // show.
    for (int c = 0; c < 3; ++c) out.featurePoints[i][c] = float(10 * i + c);
  }
  out.featurePoints[3][0] = 99.0f;  // beyond the count: not published
  out.featureCount = 3;
  mode.setState(6);
  TrackedInfo& guide = TrackedInfo::getInstance();
  // The guide is process-wide, so it is cleared before use and again at the end, to keep values
  // from passing between tests.
  guide.clear();
  mode.publishGuide();
  EXPECT_EQ(guide.getTrackedStatus(), 6u);
  ASSERT_EQ(guide.getFeatureVertexCount(), 3);
  const std::vector<float> vertices = guide.getFeatureVertices();
  ASSERT_GE(vertices.size(), 9u);
  // The flat index splits into point i / 3 and axis i % 3: index 7 is point 2, axis 1, and must
  // hold 21.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(vertices[size_t(i)], float(10 * (i / 3) + i % 3)) << i;
  const std::array<float, 16> published = guide.getTrackingPose();
  const Eigen::Matrix4f expected = pose.getMatrix();
  // Eigen stores this matrix column by column, so the published pose has its translation at 12 to
  // 14, here 1, -2, 3. The comparison is exact: the pose must arrive without rounding.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(published[size_t(i)], expected.data()[i]) << i;

  // No points: the guide's points are cleared.
  out.featureCount = 0;
  mode.setState(2);
  mode.publishGuide();
  EXPECT_EQ(guide.getTrackedStatus(), 2u);
  EXPECT_EQ(guide.getFeatureVertexCount(), 0);
  guide.clear();
}

TEST(IOLogic, JitterFilteringOnAndOff) {
  ProbeMode mode;
  ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  EXPECT_FALSE(mode.isJitterFiltering());
  mode.setJitterFiltering(true);
  mode.makeFilter("a");
  mode.makeFilter("b");
  mode.setJitterFiltering(true);  // on again keeps the filters
  EXPECT_TRUE(mode.isJitterFiltering());
  EXPECT_EQ(mode.filterCount(), 2u);
  mode.setJitterFiltering(false);  // off discards them
  EXPECT_FALSE(mode.isJitterFiltering());
  EXPECT_EQ(mode.filterCount(), 0u);
  // Planted while filtering is off, so that the switch from off to on has something to discard.
  mode.makeFilter("c");
  mode.setJitterFiltering(true);  // switching on starts with none
  EXPECT_EQ(mode.filterCount(), 0u);
}

TEST(IOLogic, FailedInitialiseLeavesTheStateAndReportsFalse) {
  ProbeMode mode;
  mode.initResult = false;
  // State 4 and filtering on both differ from what a successful `initialize` leaves, so a reset
  // done before the failure would be noticed.
  mode.setState(4);
  mode.setJitterFiltering(true);
  EXPECT_FALSE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  EXPECT_EQ(mode.getState(), 4u);
  EXPECT_TRUE(mode.isJitterFiltering());
  mode.initResult = true;
  EXPECT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  // The same mode can be initialised after a failure, and only the success resets the state and
  // the filtering.
  EXPECT_EQ(mode.getState(), 0u);
  EXPECT_FALSE(mode.isJitterFiltering());
  EXPECT_EQ(mode.ringSize(), 10u);
}

TEST(IOLogic, OneModeServesOneFrameSize) {
  ProbeMode mode;
  ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  testing::internal::CaptureStdout();
  // A second size is refused once the mode has one, and so is a zero width. Both calls must leave
  // the first setup intact, which the 160 x 120 frame below confirms.
  EXPECT_FALSE(mode.initialize(2 * W, 2 * H, COLOR_TYPE_GRAY, nullptr, nullptr));
  EXPECT_FALSE(mode.initialize(0, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  testing::internal::GetCapturedStdout();
  auto pixels = makePixels(COLOR_FORMAT_GRAY8, W, H, 8);
  mode.trackFrame(pixels.data(), W, H, COLOR_FORMAT_GRAY8, kSample);
  EXPECT_EQ(mode.processed.size(), 1u);
}

TEST(IOLogic, AddMapKeepsCopiesInOrder) {
  ProbeMode mode;
  FileInfo first("a.2dmap", false);
  // One entry comes from a named object and one from a temporary that is gone after the statement;
  // the mode still counts both.
  mode.addMap(first);
  mode.addMap(FileInfo("{\"image\":1}", false));
  EXPECT_EQ(mode.mapCount(), 2u);
}

TEST(IOLogic, RandomEngineStartsFromTheFixedSeed) {
  ProbeMode a, b;
  std::mt19937 reference(Configuration::Global::RANDOM_SEED);
  const uint32_t first = reference();
  EXPECT_EQ(a.draw(), first);
  // Moves the engine on by one value. Without this draw, the check below would pass even if
  // `initialize` did not restart the sequence.
  b.draw();
  ASSERT_TRUE(b.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  EXPECT_EQ(b.draw(), first);  // initialise restarts the sequence
}

/// A fresh directory per test.
class IOLogicRecording : public testing::Test {
 protected:
  void SetUp() override {
    // The test name is part of the path, so tests of this fixture never share a directory.
    // Removing it first clears files left by a run that was cut short.
    dir_ = fs::path(testing::TempDir()) /
           ("orvex_iologic_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Directory iteration has no defined order, so callers check that there is exactly one file
  // before they use the first.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path());
    return out;
  }
  fs::path dir_;
};

TEST_F(IOLogicRecording, KeepsStateZeroFramesAndClosesWhenTheModeGoes) {
  std::vector<std::vector<uint8_t>> kept;
  {
    // The inner scope destroys the mode, which closes the recording, before the file is opened for
    // reading.
    ProbeMode mode;
    ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
    mode.setState(2);
    mode.startRecording(dir_.string());  // not in state 0: ignored
    EXPECT_FALSE(mode.isRecording());
    mode.setState(0);
    mode.startRecording(dir_.string());
    EXPECT_TRUE(mode.isRecording());
    for (int i = 0; i < 6; ++i) {
      auto pixels = makePixels(COLOR_FORMAT_GRAY8, W, H, 100u + i);
      // Frames 0 to 3 in state 0; then the mode leaves state 0.
      if (i == 3) mode.nextState = 5;
      // Read before `trackFrame`, because the frame itself may change the state. Frame 3 starts in
      // state 0 and ends in 5, so it is still recorded; frames 4 and 5 are not.
      const bool inStateZero = mode.getState() == 0;
      mode.trackFrame(pixels.data(), W, H, COLOR_FORMAT_GRAY8, i == 1 ? nullptr : kSample);
      if (inStateZero) kept.push_back(pixels);
    }
    mode.startRecording(dir_.string());  // while recording: ignored
    // Leaving state 0 only stops frames from being stored; the recording itself stays open.
    EXPECT_TRUE(mode.isRecording());
  }
  ASSERT_EQ(kept.size(), 4u);
  const auto found = files();
  // A single file shows that neither of the ignored `startRecording` calls created one.
  ASSERT_EQ(found.size(), 1u);
  FrameFileReader reader;
  ASSERT_TRUE(reader.open(found[0].string()));
  ASSERT_EQ(reader.count(), 4);
  EXPECT_EQ(reader.width(), W);
  EXPECT_EQ(reader.height(), H);
  std::vector<uint8_t> gray(W * H);
  float sample[9];
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(reader.next(gray.data(), sample));
    EXPECT_EQ(gray, kept[i]) << "frame " << i;
    // Frame 1 was tracked with a null sample. It reads back with the marker value in element 0 and
    // 0 in element 3, where the other frames have -1.
    EXPECT_FLOAT_EQ(sample[0], i == 1 ? Frame::NO_SENSOR_DATA : kSample[0]);
    EXPECT_FLOAT_EQ(sample[3], i == 1 ? 0.0f : kSample[3]);
  }
}

// Small frames keep the file small, as the number of frames is set by the configured limit.
TEST_F(IOLogicRecording, StopsAtTheFrameLimit) {
  constexpr int w = 32, h = 24;
  const int limit = Configuration::Global::MAX_RECORDED_FRAMES;
  ProbeMode mode;
  ASSERT_TRUE(mode.initialize(w, h, COLOR_TYPE_GRAY, nullptr, nullptr));
  mode.startRecording(dir_.string());
  auto pixels = makePixels(COLOR_FORMAT_GRAY8, w, h, 9);
  // The five extra frames must not be stored. The recording ends by itself at the limit, so the
  // file is complete while the mode still exists.
  for (int i = 0; i < limit + 5; ++i) mode.trackFrame(pixels.data(), w, h, COLOR_FORMAT_GRAY8, kSample);
  EXPECT_FALSE(mode.isRecording());
  const auto found = files();
  ASSERT_EQ(found.size(), 1u);
  // Each frame takes 32 * 24 = 768 gray bytes plus 36 for the nine floats of its sample, 804 in
  // all, after 16 bytes at the start of the file.
  EXPECT_EQ(fs::file_size(found[0]), 16u + static_cast<uintmax_t>(limit) * (w * h + 36));
  FrameFileReader reader;
  ASSERT_TRUE(reader.open(found[0].string()));
  EXPECT_EQ(reader.count(), limit);
}

TEST_F(IOLogicRecording, MissingDirectoryEndsRecordingWithoutAFile) {
  ProbeMode mode;
  ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  mode.startRecording((dir_ / "missing").string());
  auto pixels = makePixels(COLOR_FORMAT_GRAY8, W, H, 10);
  testing::internal::CaptureStdout();
  // The failed recording ends with this frame at the latest, and the frame is still processed.
  mode.trackFrame(pixels.data(), W, H, COLOR_FORMAT_GRAY8, kSample);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(mode.isRecording());
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(mode.processed.size(), 1u);
}

// Checks that a start requested by another thread takes effect between frames and yields one
// readable file.
TEST(IOLogicThreaded, RecordingStartsFromAnotherThreadWhileFramesRun) {
  const fs::path dir = fs::path(testing::TempDir()) / "orvex_iologic_threaded";
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    ProbeMode mode;
    ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
    auto pixels = makePixels(COLOR_FORMAT_GRAY8, W, H, 11);
    // The lambda uses `mode` by reference, so the thread has to be joined before the scope ends.
    std::thread app([&] {
      mode.startRecording(dir.string());
      while (!mode.isRecording()) std::this_thread::yield();
    });
    for (int i = 0; i < 40; ++i) mode.trackFrame(pixels.data(), W, H, COLOR_FORMAT_GRAY8, kSample);
    app.join();
    // All 40 frames may have passed before the recording started. After the join it is known to be
    // on, so this frame guarantees at least one in the file.
    mode.trackFrame(pixels.data(), W, H, COLOR_FORMAT_GRAY8, kSample);
  }
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    FrameFileReader reader;
    EXPECT_TRUE(reader.open(e.path().string()));
    // How many frames were caught depends on timing, so only the minimum is fixed.
    EXPECT_GE(reader.count(), 1);
    ++count;
  }
  EXPECT_EQ(count, 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvexAR
