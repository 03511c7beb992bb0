/*
 * Writes short rendered sequences to disk and reads them back, to show that the frame file and the
 * truth CSV lose nothing. A sequence joins a scene, a camera path and render options; the tests
 * compare the files with frames and poses asked from the same sequence again, so rendering a frame
 * twice must give the same noise and gain. The second test covers malformed input and paths that
 * cannot be written.
 */
#include "tests/support/SceneSequence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime/FrameRecorder.h"
#include "tests/support/TestData.h"

namespace orvexAR::test {
namespace {

// Gives each test the built "room" scene and an empty directory of its own; the test name in the
// path keeps the tests of this fixture apart.
class SceneSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(scene.build("room", testDataDir(), {}, &error)) << error;
    dir = std::filesystem::temp_directory_path() /
          ("orvex-sequence-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left, since an old file could make the existence
    // checks below wrong.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  RoomScene scene;
  std::filesystem::path dir;
};

// A written sequence reads back: the recorded-frames reader gives the
// rendered frames and their samples, the CSV the poses and timestamps.
TEST_F(SceneSequenceTest, WrittenSequenceReadsBack) {
  SequenceOptions options;
  options.render.width = 160;
  options.render.height = 120;
  options.render.noiseSigma = 2.0;
  options.gainJitter = 0.05;
  options.maxFrames = 12;
  PathOptions cover;
  // At 30 frames per second, 0.2 s is frame 6 and 0.1 s lasts 3 frames, so frames 6, 7 and 8 are
  // covered, well inside the 12 frames kept.
  cover.coverAt = 0.2;
  cover.coverSeconds = 0.1;
  const SceneSequence sequence(scene, *CameraPath::named("orbit", cover), options);
  ASSERT_EQ(sequence.frameCount(), 12);
  const std::string frames = (dir / "orbit.dat").string();
  const std::string truth = (dir / "orbit.csv").string();
  std::string error;
  ASSERT_TRUE(writeSequence(sequence, frames, truth, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(frames + ".recording"));

  FrameFileReader reader;
  ASSERT_TRUE(reader.open(frames));
  EXPECT_EQ(reader.count(), 12);
  EXPECT_EQ(reader.width(), 160);
  EXPECT_EQ(reader.height(), 120);
  // The reader fills this buffer through a bare pointer, so its size must match the recorded 160 x
  // 120 bytes.
  cv::Mat gray(120, 160, CV_8UC1);
  MotionSample sample{};
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(reader.next(gray.data, sample.data()));
    const SequenceFrame f = sequence.frame(i);
    EXPECT_EQ(cv::norm(gray, f.gray, cv::NORM_INF), 0.0) << i;
    EXPECT_EQ(sample, f.sample) << i;
    EXPECT_EQ(f.covered, i >= 6 && i < 9) << i;
    if (f.covered) {
      // The bound is not 0 because noise may lie on the black image: with sigma 2, clipped at 0,
      // it would average about 0.8.
      EXPECT_LT(cv::mean(f.gray)[0], 2.0);
    }
  }

  std::vector<TruthRow> rows;
  ASSERT_TRUE(readTruthCsv(truth, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const PathFrame f = sequence.path().frame(i);
    EXPECT_EQ(rows[i].frame, i);
    EXPECT_EQ(rows[i].timestampUs, f.timestampUs);
    // No tolerance: the CSV must carry enough digits for each double to come back unchanged.
    EXPECT_EQ((rows[i].pose.R - f.pose.R).cwiseAbs().maxCoeff(), 0.0);
    EXPECT_EQ((rows[i].pose.t - f.pose.t).cwiseAbs().maxCoeff(), 0.0);
  }
}

TEST_F(SceneSequenceTest, BadFilesAreRefused) {
  std::string error;
  const std::string csv = (dir / "bad.csv").string();
  std::ofstream(csv) << "frame,timestamp_us,r00,r01,r02,r10,r11,r12,r20,r21,r22,t0,t1,t2\n0,0,1,0,0,0,1,0,0,0,1,0,0\n";
  std::vector<TruthRow> rows;
  EXPECT_FALSE(readTruthCsv(csv, &rows, &error));
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  EXPECT_FALSE(readTruthCsv((dir / "none.csv").string(), &rows, &error));

  SequenceOptions options;
  options.render.width = 32;
  options.render.height = 24;
  options.maxFrames = 2;
  const SceneSequence sequence(scene, *CameraPath::named("pan"), options);
  // The parent directory does not exist; the writer must fail and not create it.
  const std::string frames = (dir / "no" / "x.dat").string();
  EXPECT_FALSE(writeSequence(sequence, frames, "", &error));
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
  // Here the frame file can be written and only the CSV cannot, so the error has to name the CSV.
  EXPECT_FALSE(writeSequence(sequence, (dir / "x.dat").string(), (dir / "no" / "x.csv").string(), &error));
  EXPECT_NE(error.find("x.csv"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvexAR::test
