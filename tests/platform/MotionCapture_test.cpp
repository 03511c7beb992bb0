/*
 * Follows a motion sample from its source through the controller's storage into camera frames, on
 * a clock that the test moves by hand. Updates run on the controller's own thread, so a case that
 * counts them waits until that thread waits on the clock, advances, waits again and only then
 * reads. The frame cache and the sensor are single objects for the whole process: cases that fill
 * the cache clear it afterwards, and the case that needs a process without any sample runs in a
 * child. The sources are also tested alone, for the turns and the texts they refuse.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <orvexAR/CameraDevice.h>

#include "platform/ios/iOSSensor.h"
#include "platform/ios/iOSSensorController.h"
#include "runtime/CameraFrameCache.h"
#include "tests/platform/FakeMotionClock.h"

namespace orvexAR {
namespace {

using std::chrono::milliseconds;

/// A source that counts how often it is asked for an update.
class CountingSource final : public MotionSource {
 public:
  bool sample(uint64_t, double, DeviceMotion& out) const override {
    // The controller's thread increments this while the test thread reads it, hence the atomic; it
    // is mutable because sample() is const. The controller takes a sample before waiting for its
    // due time, so during a stream the count runs one ahead of the updates delivered.
    calls.fetch_add(1);
    out = DeviceMotion();
    out.hasAttitude = true;
    // Ones on the diagonal make float 0 of a stored sample 1, which tells a delivered sample from
    // storage reset to zeros.
    out.attitude[0][0] = out.attitude[1][1] = out.attitude[2][2] = 1.0;
    return true;
  }
  mutable std::atomic<int> calls{0};
};

struct ControllerOnFakeClock : ::testing::Test {
  // Members are built in the order they are declared, before this body runs, so the clock already
  // exists when it is handed over. The controller is declared last and therefore destroyed first.
  ControllerOnFakeClock() { controller.setClock(clock); }
  std::shared_ptr<test::FakeMotionClock> clock = std::make_shared<test::FakeMotionClock>();
  iOSSensorController controller;

  std::vector<float> sample() {
    // The -1 filler would show up in a comparison if getDeviceMotion left a float unwritten.
    std::vector<float> out(iOSSensorController::SAMPLE_SIZE, -1.0f);
    controller.getDeviceMotion(out.data());
    return out;
  }
};

TEST_F(ControllerOnFakeClock, DeliversOneUpdatePerTenMillisecondsOfClockTime) {
  auto source = std::make_shared<CountingSource>();
  controller.setMotionSource(source);
  ASSERT_TRUE(controller.start());
  clock->waitForWaiters(1);
  EXPECT_EQ(controller.getUpdateCount(), 0u);
  // Each row: how far the clock moves, the updates delivered in all.
  const struct { int stepMs; uint64_t total; } steps[] = {
      {10, 1}, {9, 1}, {1, 2}, {35, 5}, {5, 6}, {100, 16}};
  // Due times stay on a 10 ms grid however the clock is stepped. The running time is 10, 19, 20,
  // 55, 60 and 160 ms, and the total is that divided by 10, rounded down: 55 ms gives 5, and the 5
  // ms left over make the sixth update due at 60.
  for (const auto& step : steps) {
    clock->advance(milliseconds(step.stepMs));
    // Once the thread waits again it has delivered everything due; reading the count earlier would
    // race with it.
    clock->waitForWaiters(1);
    EXPECT_EQ(controller.getUpdateCount(), step.total) << "after " << step.stepMs << " ms";
  }
  controller.stop();
  clock->advance(milliseconds(100));
  // 16 delivered; the 17th was taken from the source and never delivered.
  EXPECT_EQ(source->calls.load(), 17);
}

TEST_F(ControllerOnFakeClock, StoresTheAttitudeColumnByColumn) {
  auto source = AttitudeFileSource::parse(
      "0.00 1 0 0 0 1 0 0 0 1\n"
      "0.01 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9\n"
      "0.02\n",
      "samples");
  ASSERT_NE(source, nullptr);
  controller.setMotionSource(source);
  ASSERT_TRUE(controller.start());
  clock->waitForWaiters(1);
  EXPECT_EQ(sample(), std::vector<float>(9, 0.0f)) << "zeros before the first update";

  clock->advance(milliseconds(10));
  clock->waitForWaiters(1);
  // The identity reads the same by rows and by columns, so only the nine distinct values of the
  // next sample can prove the order.
  EXPECT_EQ(sample(), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

  clock->advance(milliseconds(10));
  clock->waitForWaiters(1);
  // The first row (0.1, 0.2, 0.3) lands in floats 0, 3 and 6.
  EXPECT_EQ(sample(), (std::vector<float>{0.1f, 0.4f, 0.7f, 0.2f, 0.5f, 0.8f, 0.3f, 0.6f, 0.9f}));
  const float* cached = nullptr;
  std::vector<unsigned char> pixels(16 * 16, 0);
  ASSERT_TRUE(CameraFrameCache::getInstance().setNewFrame(pixels.data(), 256, 16, 16,
                                                          COLOR_FORMAT_GRAY8));
  auto frame = CameraFrameCache::getInstance().getLastFrame();
  cached = frame->getSensorData();
  // Float 3 is column 1, row 0 of the attitude, the second number of the file's first row. The
  // frame took it from the controller's current sample when it entered the cache.
  EXPECT_EQ(cached[3], 0.2f);

  clock->advance(milliseconds(10));  // the time-only line: no attitude
  clock->waitForWaiters(0);          // and then the file has ended
  // No thread waits any more once the last due time is taken, before its
  // update has run: wait for the update itself.
  for (int spins = 0; controller.getUpdateCount() < 3u && spins < 5000; ++spins) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(sample(), std::vector<float>(9, 0.0f));
  EXPECT_EQ(controller.getUpdateCount(), 3u);
  // The cache outlives this test, so the frame is dropped before another case looks there.
  CameraFrameCache::getInstance().clear();
}

TEST_F(ControllerOnFakeClock, StartingTwiceLeavesOneStream) {
  auto source = std::make_shared<CountingSource>();
  controller.setMotionSource(source);
  ASSERT_TRUE(controller.start());
  clock->waitForWaiters(1);
  clock->advance(milliseconds(20));
  clock->waitForWaiters(1);
  ASSERT_EQ(source->calls.load(), 2 + 1);  // two delivered, the third waits
  EXPECT_EQ(sample()[0], 1.0f);

  ASSERT_TRUE(controller.start());
  clock->waitForWaiters(1);  // one waiter: the first stream has ended
  EXPECT_EQ(sample(), std::vector<float>(9, 0.0f)) << "storage reset by the start";
  clock->advance(milliseconds(50));
  clock->waitForWaiters(1);
  // Three calls belong to the first stream, five to updates of the second, and one to the sample
  // it holds while waiting: 9 in all. If the first stream were still running, its calls would add
  // to this.
  EXPECT_EQ(source->calls.load(), 3 + 5 + 1);
  // start() also resets the update count; otherwise it would read 2 + 5 = 7.
  EXPECT_EQ(controller.getUpdateCount(), 5u);
}

TEST_F(ControllerOnFakeClock, StopKeepsTheLastSampleForLaterFrames) {
  auto source = TurnMotionSource::create(0, 0, 1, 1.0);
  ASSERT_NE(source, nullptr);
  controller.setMotionSource(source);
  ASSERT_TRUE(controller.start());
  clock->waitForWaiters(1);
  clock->advance(milliseconds(30));
  clock->waitForWaiters(1);
  controller.stop();
  clock->advance(milliseconds(30));
  EXPECT_EQ(controller.getUpdateCount(), 3u) << "no update after stop";

  const std::vector<float> last = sample();
  std::vector<unsigned char> pixels(8 * 8, 0);
  // Two frames are pushed to show that taking the sample for a frame does not use it up.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(CameraFrameCache::getInstance().setNewFrame(pixels.data(), 64, 8, 8,
                                                            COLOR_FORMAT_GRAY8));
    auto frame = CameraFrameCache::getInstance().getLastFrame();
    EXPECT_EQ(std::vector<float>(frame->getSensorData(), frame->getSensorData() + 9), last);
  }
  // Three updates of 10 ms at 1 radian per second make an angle of 0.03. Float 1 is column 0, row
  // 1, which holds the sine.
  EXPECT_NEAR(last[1], std::sin(0.03), 1e-6);  // m21 of a turn about z
  CameraFrameCache::getInstance().clear();
}

TEST_F(ControllerOnFakeClock, WithoutASourceStartReportsNoMotionAndNothingArrives) {
  EXPECT_FALSE(controller.start());
  clock->advance(milliseconds(100));
  // No thread may be waiting on the clock: without a source, start() leaves no stream behind.
  clock->waitForWaiters(0);
  EXPECT_EQ(controller.getUpdateCount(), 0u);
  EXPECT_EQ(sample(), std::vector<float>(9, 0.0f));
  controller.getDeviceMotion(nullptr);  // ignored
}

TEST_F(ControllerOnFakeClock, GeneratorTurnsSteadilyFromTheIdentity) {
  // The axis is deliberately not of unit length (about 2.29), so the generator has to normalise
  // it; otherwise the matrices would not match.
  const Eigen::Vector3d axis(1.0, -2.0, 0.5);
  const double rate = 0.7;
  controller.setMotionSource(TurnMotionSource::create(axis.x(), axis.y(), axis.z(), rate));
  ASSERT_TRUE(controller.start());
  clock->waitForWaiters(1);
  // These are running totals, not steps: the loop below advances 10 ms at a time until the n-th
  // update. The last one checks an angle of 250 * 0.01 * 0.7 = 1.75 radians.
  for (int n : {1, 2, 7, 250}) {
    while (controller.getUpdateCount() < static_cast<uint64_t>(n)) {
      clock->advance(milliseconds(10));
      clock->waitForWaiters(1);
    }
    const Eigen::Matrix3d expected =
        Eigen::AngleAxisd(n * 0.01 * rate, axis.normalized()).toRotationMatrix();
    const std::vector<float> got = sample();
    // Storage is column by column, so element (r, c) is at 3c + r.
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(got[3 * c + r], expected(r, c), 1e-6) << "update " << n;
  }
}

TEST(MotionSources, GeneratorRefusesADegenerateTurn) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct { double x, y, z, rate; } cases[] = {
      {0, 0, 0, 1}, {1, 0, 0, 0}, {nan, 0, 0, 1}, {inf, 0, 0, 1}, {0, 1, 0, inf}, {0, 1, 0, nan}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(TurnMotionSource::create(c.x, c.y, c.z, c.rate), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Motion generator refused"),
              std::string::npos);
  }
  // An axis of length 2 and a negative rate are both valid; what is refused is a zero or
  // non-finite axis or rate.
  EXPECT_NE(TurnMotionSource::create(0, 0, 2, -0.5), nullptr);
}

TEST(MotionSources, AttitudeFilesAcceptOnlyWholeSamples) {
  const std::string good = "0 1 0 0 0 1 0 0 0 1\n";
  // Each row: the text, the line named in the refusal (0: accepted).
  const struct { std::string text; int badLine; size_t samples; } cases[] = {
      {good, 0, 1},
      {good + "0.5", 0, 2},                                // time only, no final newline
      {"1e-2\t1 0 0  0 1 0\t0 0 1\r\n2.5e-2\n", 0, 2},     // tabs, exponents, CRLF
      {good + good, 0, 2},                                 // equal times are not going back
      {good + "0.1 1 0 0 0 1 0 0 0\n", 2, 0},               // eight elements
      {good + "0.1 1 0 0 0 1 0 0 0 1 0\n", 2, 0},           // ten
      {"0 1 0 0 0 1 0 0 0 nan\n", 1, 0},
      {"0 1 0 0 0 1 0 0 0 inf\n", 1, 0},
      {"time m11 m12\n", 1, 0},
      {"0,5 1 0 0 0 1 0 0 0 1\n", 1, 0},                   // a locale's decimal comma
      {"0 1 0 0 0 1 0 0 0 1x\n", 1, 0},
      {good + "\n", 2, 0},                                 // an empty line
      {"1 1 0 0 0 1 0 0 0 1\n0.5\n", 2, 0},                // back in time
      {"", 0, 0},                                          // no sample at all
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    auto source = AttitudeFileSource::parse(c.text, "att.txt");
    const std::string log = testing::internal::GetCapturedStdout();
    if (c.samples > 0) {
      ASSERT_NE(source, nullptr) << c.text << log;
      EXPECT_EQ(source->size(), c.samples);
      continue;
    }
    EXPECT_EQ(source, nullptr) << c.text;
    // Only the empty text has neither samples nor a bad line, so its refusal must name the file
    // without a line number.
    if (c.badLine > 0)
      EXPECT_NE(log.find("att.txt line " + std::to_string(c.badLine)), std::string::npos) << log;
    else
      EXPECT_NE(log.find("att.txt holds no sample"), std::string::npos) << log;
  }
}

TEST(MotionSources, AttitudeFilesAreReadFromDisk) {
  const std::string path = ::testing::TempDir() + "/orvex_attitude.txt";
  { std::ofstream(path) << "0 0 -1 0 1 0 0 0 0 1\n0.01\n"; }
  // The unnamed stream above is destroyed at the end of its statement, which flushes and closes
  // the file before it is opened here.
  auto source = AttitudeFileSource::load(path);
  ASSERT_NE(source, nullptr);
  DeviceMotion motion;
  // Updates are numbered from 1, so number 1 is the first line of the file; number 0 and numbers
  // past the last line return false.
  ASSERT_TRUE(source->sample(1, 0.01, motion));
  EXPECT_TRUE(motion.hasAttitude);
  EXPECT_EQ(motion.attitude[0][1], -1.0);
  // A line with only a time still counts as a sample: the call returns true but must clear
  // hasAttitude, which the previous call left true in the same object.
  ASSERT_TRUE(source->sample(2, 0.02, motion));
  EXPECT_FALSE(motion.hasAttitude);
  EXPECT_FALSE(source->sample(3, 0.03, motion));
  EXPECT_FALSE(source->sample(0, 0.0, motion));

  { std::ofstream(path, std::ios::trunc); }
  testing::internal::CaptureStdout();
  // The file now exists but is empty, while the next path does not exist at all; each must be
  // refused with its own message.
  EXPECT_EQ(AttitudeFileSource::load(path), nullptr);
  EXPECT_EQ(AttitudeFileSource::load(path + ".missing"), nullptr);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("holds no sample"), std::string::npos);
  EXPECT_NE(log.find("cannot open"), std::string::npos);
  std::remove(path.c_str());
}

// Frames pushed through the camera device while the process's sensor runs
// carry the newest sample; before the first one they carry the cache's mark
// for no sample. Run in a fresh process, where no sample has arrived yet.
void pushFramesWhileTheSensorRuns() {
  auto clock = std::make_shared<test::FakeMotionClock>();
  iOSSensorController* controller = iOSSensorController::getInstance();
  controller->setClock(clock);
  controller->setMotionSource(TurnMotionSource::create(0, 1, 0, 2.0));
  CameraDevice* camera = CameraDevice::getInstance();
  std::vector<unsigned char> pixels(32 * 24, 0);
  auto lastSensorData = [&] {
    auto frame = CameraFrameCache::getInstance().getLastFrame();
    // Without a cached frame the vector is empty, so at(0) below throws and the child fails;
    // operator[] would read out of bounds.
    return frame ? std::vector<float>(frame->getSensorData(), frame->getSensorData() + 9)
                 : std::vector<float>();
  };
  // Each step that can fail has its own exit status, because the parent sees only how the child
  // ended.
  if (!camera->setNewFrame(pixels.data(), 32 * 24, 32, 24, COLOR_FORMAT_GRAY8)) std::exit(2);
  if (lastSensorData().at(0) != CameraFrame::NO_SENSOR_DATA) std::exit(3);

  SensorDevice::getInstance()->start();
  clock->waitForWaiters(1);
  for (int n = 1; n <= 3; ++n) {
    clock->advance(milliseconds(10));
    // The frame must be pushed after the update has been stored, or it could still carry the
    // previous sample.
    clock->waitForWaiters(1);
    camera->setNewFrame(pixels.data(), 32 * 24, 32, 24, COLOR_FORMAT_GRAY8);
    std::vector<float> expected(9);
    controller->getDeviceMotion(expected.data());
    if (lastSensorData() != expected) std::exit(4);
    // At 2 radians per second each update adds 0.02 to the angle. For a turn about y the first
    // element is the cosine, so the third update gives cos(0.06), about 0.9982.
    if (std::fabs(expected[0] - std::cos(n * 0.02)) > 1e-6f) std::exit(5);
  }
  SensorDevice::getInstance()->stop();
  // EXPECT_EXIT needs the process to end inside the statement; returning from this function would
  // count as a failure.
  std::exit(0);
}

TEST(MotionCaptureProcess, FramesCarryTheNewestSample) {
  // The threadsafe style starts the test program anew for the child. A plain fork would copy the
  // parent's singletons, along with samples left by earlier cases.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(pushFramesWhileTheSensorRuns(), ::testing::ExitedWithCode(0), "");
}

TEST(MotionCaptureProcess, TheSensorDeviceIsTheMotionController) {
  EXPECT_NE(dynamic_cast<iOSSensor*>(SensorDevice::getInstance()), nullptr);
  EXPECT_EQ(iOSSensorController::getInstance(), iOSSensorController::getInstance());
}

}  // namespace
}  // namespace orvexAR
