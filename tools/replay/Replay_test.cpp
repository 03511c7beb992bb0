#include "tools/replay/Replay.h"

#include <gtest/gtest.h>
#include <orvexAR/CameraDevice.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/VideoFileReader.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/VideoClipWriter.h"
#include "Tracker/UnifiedTracker/BoxCoverage.h"
#include "tools/replay/Overlay.h"
#include "tools/replay/ScanGuideOverlay.h"
#include "tools/replay/Sources.h"

namespace orvexAR::replay {
namespace {

/// The same input gives the same lines on every run (a short built-in
/// sequence, so CI stays fast).
TEST(ReplayThreaded, SameInputSameLines) {
  ReplayOptions options;
  options.maxFrames = 10;
  options.width = 320;
  options.height = 240;
  options.progress = false;
  std::ostringstream first;
  std::ostringstream second;
  ASSERT_EQ(runReplay(options, first), 0) << "is graf1.png fetched (scripts/fetch-testdata.sh)?";
  ASSERT_EQ(runReplay(options, second), 0);
  EXPECT_EQ(first.str(), second.str());

  // One line per frame, in order, each naming its input and frame.
  std::istringstream lines(first.str());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    const std::string number = std::to_string(n);
    EXPECT_EQ(line.rfind("{\"input\":" + number + ",\"frame\":" + number + ",", 0), 0u) << line;
  }
  EXPECT_EQ(n, 10);
}

/// --data-at takes an input number and a text (spaces kept), in order.
TEST(Replay, DataAtKeepsItsInputAndText) {
  const char* argv[] = {"orvex_replay", "--data-at", "40", R"({"zavor":"add_anchor", "name":"cup"})",
                        "--data-at", "2", "a b", "--frames", "3"};
  ReplayOptions options;
  std::string error;
  ASSERT_EQ(parseArguments(9, argv, &options, &error), ParseOutcome::RUN) << error;
  ASSERT_EQ(options.dataAt.size(), 2u);
  EXPECT_EQ(options.dataAt[0].first, 40);
  EXPECT_EQ(options.dataAt[0].second, R"({"zavor":"add_anchor", "name":"cup"})");
  EXPECT_EQ(options.dataAt[1].first, 2);
  EXPECT_EQ(options.dataAt[1].second, "a b");
  EXPECT_EQ(options.maxFrames, 3);
}

/// A rendered scene replays with its truth written and a closing score line
/// (nothing is trained here, so nothing is tracked and nothing is fitted;
/// tools/replay/ReplayTool_test.cpp has the command-line cases).
/// The overlay draws an anchor-mode anchor through the published camera
/// pose, and not the camera or status entries; other trackables keep their
/// pose.
TEST(Replay, OverlayDrawsAnchorsThroughTheCameraPose) {
  const auto entry = [](const char* type, const char* name, float x, float z) {
    OverlayTrackable o;
    o.type = type;
    o.name = name;
    o.pose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, z, 1};
    return o;
  };
  std::vector<OverlayTrackable> drawn = {entry("zavor", "status", 0, 0), entry("zavor", "default", 0, 2),
                                         entry("zavor", "cup", 0.5f, 0.25f), entry("marker", "m", 1, 3)};
  anchorsThroughCamera(&drawn);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].name, "cup");
  EXPECT_EQ(drawn[0].pose[12], 0.5f);
  EXPECT_EQ(drawn[0].pose[14], 2.25f);
  EXPECT_EQ(drawn[1].name, "m");
  EXPECT_EQ(drawn[1].pose[14], 3.0f);

  // Without the camera entry nothing changes.
  std::vector<OverlayTrackable> alone = {entry("zavor", "cup", 0.5f, 0.25f)};
  anchorsThroughCamera(&alone);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].pose[14], 0.25f);
}

/// The scanners' guide as the overlay reads it: the covered cells from the
/// count the array carries, the current cell only where the array has the
/// coverage layout, the anchors from the list; no object pose, no guide.
TEST(ScanGuideOverlay, ReadsTheBoxArrayAndTheAnchorList) {
  OverlayTrackable medium;
  medium.name = "__medium__";
  medium.pose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1};
  const std::string anchors =
      R"({"Anchors":[{"name":"cup","positionX":0.1,"positionY":0,"positionZ":0.05},{"name":"broken"}]})";
  struct Case {
    const char* what;
    std::array<float, 27> box;
    int current;
    std::vector<int> covered;
  };
  const std::vector<Case> cases = {
      {"two covered cells, looking at cell 5", {0, 0, 0.1f, 1, 1, 0.5f, 3, 5, 1, 32}, 5, {1, 32}},
      {"nothing covered, looking at no cell", {0, 0, 0, 1, 1, 1, 1, -1}, -1, {}},
      // The object mode sets only the centre and size: no current cell 0.
      {"the object mode's array", {0, 0, 0, 1, 1, 1}, -1, {}},
      // 39 listed, 19 fit: cell 7, then the array's zeros (cell 0).
      {"a count past the array stops at its end", {0, 0, 0, 1, 1, 1, 40, 2, 7}, 2,
       {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto guide = scanGuideOverlay(c.box.data(), anchors.c_str(), static_cast<int>(anchors.size()), {medium},
                                        "__medium__");
    ASSERT_TRUE(guide) << c.what;
    EXPECT_EQ(guide->currentCell, c.current) << c.what;
    EXPECT_EQ(guide->coveredCells, c.covered) << c.what;
    EXPECT_EQ(guide->boxSize[2], c.box[5]) << c.what;
    EXPECT_EQ(guide->objectPose[14], 2.0f) << c.what;
    ASSERT_EQ(guide->anchors.size(), 1u) << c.what << ": the anchor without a position is left out";
    EXPECT_EQ(guide->anchors[0].name, "cup");
    EXPECT_FLOAT_EQ(guide->anchors[0].position[2], 0.05f);
  }
  const std::array<float, 27> box{};
  EXPECT_FALSE(scanGuideOverlay(box.data(), nullptr, 0, {medium}, "other"));
  const auto firstEntry = scanGuideOverlay(box.data(), "{not json", 9, {medium}, "");
  ASSERT_TRUE(firstEntry);
  EXPECT_TRUE(firstEntry->anchors.empty());
}

/// Drawn through a known object pose, the face the camera looks at is
/// tinted by its cell's state, and an anchor lands where its position
/// projects.
TEST(ScanGuideOverlay, TintsTheViewedCellAndPlacesTheAnchor) {
  constexpr int W = 320;
  constexpr int H = 240;
  // Camera at (0, -3, 0) in the object frame, looking along +y, image down
  // along -z: object-to-camera rows (1,0,0), (0,0,-1), (0,1,0), t = (0,0,3).
  std::array<float, 16> pose = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 3, 1};
  // Normalised image coordinates straight to clip space (w = z).
  const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  const auto pixelOf = [&](const Eigen::Vector3f& p) {
    const Eigen::Vector3f c(p.x(), -p.z(), p.y() + 3.0f);
    return cv::Point(static_cast<int>(std::lround((c.x() / c.z() + 1.0) * 0.5 * W)),
                     static_cast<int>(std::lround((1.0 - c.y() / c.z()) * 0.5 * H)));
  };
  const Eigen::Vector3f centre(0, 0, 0);
  const Eigen::Vector3f size(1, 1, 1);
  const auto vertices = coverage::placeVertices(centre, size);
  const int viewed = coverage::cellOf(vertices, {0, -3, 0}, {0, -2, 0});
  ASSERT_GE(viewed, 0);
  ASSERT_LT(viewed, coverage::CAP_CELL);
  // Inside the first triangle of the viewed cell, away from its edges.
  const auto& t = coverage::triangles()[static_cast<size_t>(2 * viewed)];
  const cv::Point inside = pixelOf((vertices[t[0]] + vertices[t[1]] + vertices[t[2]]) / 3.0f);
  struct Case {
    const char* what;
    std::vector<int> covered;
    int current;
    bool green;
    bool orange;
  };
  const int other = (viewed + 4) % 16;  // a cell on the far side
  const std::vector<Case> cases = {
      {"covered", {viewed}, -1, true, false},
      {"current", {}, viewed, false, true},
      {"current and covered: current wins", {viewed}, viewed, false, true},
      {"another cell covered and current", {other}, other, false, false},
  };
  for (const Case& c : cases) {
    ScanGuideOverlay guide;
    guide.objectPose = pose;
    guide.boxCentre = {centre.x(), centre.y(), centre.z()};
    guide.boxSize = {size.x(), size.y(), size.z()};
    guide.coveredCells = c.covered;
    guide.currentCell = c.current;
    cv::Mat canvas(H, W, CV_8UC3, cv::Scalar::all(0));
    drawScanGuide(canvas, guide, projection);
    const cv::Vec3b bgr = canvas.at<cv::Vec3b>(inside);
    EXPECT_EQ(bgr[1] > 40 && bgr[2] < 20, c.green) << c.what << ": " << bgr;
    EXPECT_EQ(bgr[2] > 80 && bgr[0] < 20, c.orange) << c.what << ": " << bgr;
    if (!c.green && !c.orange) {
      EXPECT_EQ(bgr, cv::Vec3b(0, 0, 0)) << c.what;
    }
  }

  // An anchor in front of the box, right of the centre; behind the camera
  // nothing is drawn.
  ScanGuideOverlay guide;
  guide.objectPose = pose;
  guide.anchors = {{"cup", {0.3f, -1.5f, 0.0f}}, {"behind", {0.0f, -4.0f, 0.0f}}};
  cv::Mat canvas(H, W, CV_8UC3, cv::Scalar::all(0));
  drawScanGuide(canvas, guide, projection);
  const cv::Point at = pixelOf({0.3f, -1.5f, 0.0f});
  EXPECT_EQ(at, cv::Point(192, 120));
  EXPECT_EQ(canvas.at<cv::Vec3b>(at), cv::Vec3b(255, 0, 255));
  cv::Mat gray;
  cv::cvtColor(canvas, gray, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(cv::countNonZero(gray(cv::Rect(0, 0, W / 2, H))), 0) << "the anchor behind the camera is drawn";
}

TEST(ReplayThreaded, SceneRunWritesTruthAndClosingLine) {
  const std::string truth = ::testing::TempDir() + "replay-scene-truth.csv";
  const char* argv[] = {"orvex_replay", "--scene", "room:orbit", "--frames", "6", "--size", "160x120",
                        "--truth", truth.c_str(), "--find-surface", "2", "--no-progress"};
  ReplayOptions options;
  std::string error;
  ASSERT_EQ(parseArguments(12, argv, &options, &error), ParseOutcome::RUN) << error;
  EXPECT_EQ(options.scene, "room:orbit");
  EXPECT_EQ(options.findSurfaceFrame, 2);
  std::ostringstream out;
  ASSERT_EQ(runReplay(options, out), 0) << "are the photos fetched (scripts/fetch-testdata.sh)?";
  std::istringstream lines(out.str());
  std::string line, last;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    last = line;
  }
  EXPECT_EQ(n, 7);
  EXPECT_EQ(last.rfind("{\"tracked_fraction\":0,\"ate\":null,\"scale_drift\":null,\"median_ms\":", 0), 0u) << last;
  std::ifstream csv(truth);
  int rows = 0;
  while (std::getline(csv, line)) ++rows;
  EXPECT_EQ(rows, 7);  // header and six frames
  std::remove(truth.c_str());
}

/// A rendered scene is seen through the projection its tracker works in,
/// which is also the camera device's projection matrix (the overlay's):
/// focal length = width for the modes that set their camera from the image
/// size (the SLAM mode, planar images, a stored map's reload), the device's
/// default calibration for the table scanner. The pixel of the camera-frame
/// point (0.3, 0.2, 1) through the projection matrix shows the focal length
/// (within a pixel: the matrix counts rows from the last one, so a principal
/// point at the centre row lands up to one row lower); the first rendered
/// frame shows the same focal length.
TEST(Replay, SceneRendersInTheProjectionOfTheTrackersMode) {
  const std::string missingMap = ::testing::TempDir() + "replay-no-such-map.vxmap";
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    double focalWidths;
  };
  const std::vector<Case> cases = {
      {"SLAM mode", {"--tracker", "16"}, 1.0},
      {"planar images", {"--tracker", "2"}, 1.0},
      {"stored map's reload", {"--reload", missingMap}, 1.0},
      {"table scanner", {"--tracker", "512"}, 0.8125},
  };
  constexpr int WIDTH = 160, HEIGHT = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string video = ::testing::TempDir() + "replay-projection.avi";
    std::vector<std::string> args = {"orvex_replay", "--scene", "room:orbit", "--frames", "1", "--size",
                                     "160x120", "--no-progress", "--overlay", video};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    ReplayOptions options;
    std::string error;
    ASSERT_EQ(parseArguments(static_cast<int>(argv.size()), argv.data(), &options, &error), ParseOutcome::RUN)
        << error;
    std::ostringstream out;
    ASSERT_EQ(runReplay(options, out), 0) << "are the photos fetched (scripts/fetch-testdata.sh)?";
    const float* m = CameraDevice::getInstance()->getProjectionMatrix();
    ASSERT_NE(m, nullptr);
    const double point[3] = {0.3, 0.2, 1.0};
    double clip[4];
    for (int r = 0; r < 4; ++r) clip[r] = m[r] * point[0] + m[4 + r] * point[1] + m[8 + r] * point[2] + m[12 + r];
    ASSERT_GT(std::fabs(clip[3]), 1e-9);
    const double u = (clip[0] / clip[3] + 1.0) * 0.5 * WIDTH;
    const double v = (1.0 - clip[1] / clip[3]) * 0.5 * HEIGHT;
    const double f = c.focalWidths * WIDTH;
    EXPECT_NEAR(u, WIDTH / 2.0 + f * point[0], 1.01);
    EXPECT_NEAR(v, HEIGHT / 2.0 + f * point[1], 1.01);

    // The overlay's first frame (nothing is drawn on it yet) is the render:
    // nearer to a render with this focal length than with the other one.
    cv::Mat drawn;
    {
      cv::VideoCapture capture(video);
      ASSERT_TRUE(capture.read(drawn));
    }
    std::remove(video.c_str());
    cv::cvtColor(drawn, drawn, cv::COLOR_BGR2GRAY);
    const auto renderedWith = [&](double widths) {
      test::RoomScene scene;
      std::string why;
      EXPECT_TRUE(scene.build("room", testDataDir(), {}, &why)) << why;
      test::SequenceOptions o;
      o.render.width = WIDTH;
      o.render.height = HEIGHT;
      o.render.intrinsics = {widths * WIDTH, widths * WIDTH, WIDTH / 2.0, HEIGHT / 2.0};
      const test::SceneSequence sequence(scene, *test::CameraPath::named("orbit"), o);
      return cv::norm(drawn, sequence.frame(0).gray, cv::NORM_L1) / (WIDTH * HEIGHT);
    };
    const double other = c.focalWidths == 1.0 ? 0.8125 : 1.0;
    EXPECT_LT(renderedWith(c.focalWidths), 0.5 * renderedWith(other));
  }
}

/// True when the photo lies wholly inside a frame of the built-in sequence:
/// the frame's outer ring shows only the flat background.
bool photoWhollyInView(const cv::Mat& frame) {
  constexpr int BACKGROUND = 40;
  cv::Mat gray;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  cv::Mat ring = gray.clone();
  ring(cv::Rect(2, 2, gray.cols - 4, gray.rows - 4)).setTo(BACKGROUND);
  double lowest = 0;
  double highest = 0;
  cv::minMaxLoc(ring, &lowest, &highest);
  return lowest >= BACKGROUND - 2 && highest <= BACKGROUND + 2;
}

TEST(ReplayCapture, BuiltInSequenceClipIsTrackedThroughTheCaptureLayer) {
  cv::Mat photo = cv::imread(testDataPath("graf1.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty()) << "is graf1.png fetched (scripts/fetch-testdata.sh)?";
  char folder[] = "/tmp/orvex_replay_capture_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string clip = std::string(folder) + "/graf1.mkv";
  constexpr int FRAMES = 60;
  constexpr int FPS = 10;
  std::vector<bool> whole;
  {
    auto sequence = makeDefaultSequence(photo, 640, 480, FRAMES);
    test::VideoClipWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(clip, 640, 480, FPS, &error)) << error;
    SourceFrame frame;
    while (sequence->next(&frame)) {
      whole.push_back(photoWhollyInView(frame.image));
      ASSERT_TRUE(writer.write(frame.image));
    }
    ASSERT_TRUE(writer.close());
  }
  std::map<int64_t, int> frameOfPts;
  {
    media::VideoFileReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(clip, &error)) << error;
    media::Nv12Frame frame;
    while (reader.readFrame(&frame)) frameOfPts[frame.pts] = static_cast<int>(frameOfPts.size());
    ASSERT_EQ(frameOfPts.size(), static_cast<size_t>(FRAMES));
  }

  ReplayOptions options;
  options.capturePath = clip;
  options.progress = false;
  std::ostringstream out;
  testing::internal::CaptureStdout();
  const int exitCode = runReplay(options, out);
  const std::string diagnostics = testing::internal::GetCapturedStdout();
  ASSERT_EQ(exitCode, 0) << diagnostics;
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());

  const std::string stamp = "\"timestamp\":";
  std::istringstream lines(out.str());
  std::string line;
  int64_t previous = -1;
  int inView = 0;
  int tracked = 0;
  int processed = 0;
  while (std::getline(lines, line)) {
    const size_t at = line.find(stamp);
    ASSERT_NE(at, std::string::npos) << line;
    const int64_t pts = std::strtoll(line.c_str() + at + stamp.size(), nullptr, 10);
    ASSERT_EQ(frameOfPts.count(pts), 1u) << "not a pts of the clip: " << line;
    EXPECT_GT(pts, previous);
    previous = pts;
    ++processed;
    if (whole[static_cast<size_t>(frameOfPts[pts])]) {
      ++inView;
      if (line.find("\"trackables\":[{") != std::string::npos) ++tracked;
    }
  }
  ASSERT_GT(processed, FRAMES / 2) << out.str();
  ASSERT_GE(inView, 5) << out.str();
  if (diagnostics.find("OrvexAR-Native: fail to load") != std::string::npos) {
    GTEST_SKIP() << "frames and timestamps checked; the image target does not load in this "
                    "build, so the tracked share is not:\n"
                 << diagnostics;
  }
  EXPECT_GE(tracked, 0.8 * inView) << tracked << " of " << inView << "\n" << out.str();
}

TEST(Replay, FormatConversionSizes) {
  cv::Mat image(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
  EXPECT_EQ(convertFrame(image, COLOR_FORMAT_BGR888).size(), 72u);
  EXPECT_EQ(convertFrame(image, COLOR_FORMAT_BGRA8888).size(), 96u);
  EXPECT_EQ(convertFrame(image, COLOR_FORMAT_GRAY8).size(), 24u);
  for (ColorFormat f : {COLOR_FORMAT_YUV420SP_NV12, COLOR_FORMAT_YUV420SP_NV21, COLOR_FORMAT_YUV420P}) {
    EXPECT_EQ(convertFrame(image, f).size(), 36u) << f;
  }
  const auto bgr = convertFrame(image, COLOR_FORMAT_BGR888);
  EXPECT_EQ(bgr[0], 10);  // blue first
  const auto bgra = convertFrame(image, COLOR_FORMAT_BGRA8888);
  EXPECT_EQ(std::vector<unsigned char>(bgra.begin(), bgra.begin() + 4),
            (std::vector<unsigned char>{10, 20, 30, 255}));
  const auto nv12 = convertFrame(image, COLOR_FORMAT_YUV420SP_NV12);
  const auto nv21 = convertFrame(image, COLOR_FORMAT_YUV420SP_NV21);
  EXPECT_EQ(nv12[24], nv21[25]);
  EXPECT_EQ(nv12[25], nv21[24]);
  EXPECT_EQ(parseColorFormat("nv21"), 3);
  EXPECT_EQ(parseColorFormat("6"), 6);
  EXPECT_EQ(parseColorFormat("bgra"), 6);
  EXPECT_EQ(parseColorFormat("rgb"), 1);
  EXPECT_EQ(parseColorFormat("yuv"), 0);
}

}  // namespace
}  // namespace orvexAR::replay
