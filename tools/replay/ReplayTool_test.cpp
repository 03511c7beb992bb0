// The built tool run as a user runs it: command lines with their exit code,
// what reaches standard output (JSON lines only) and the line on standard
// error that says what happened.

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SceneSequence.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int exitCode = -1;
  std::vector<std::string> out;  ///< standard output, by line
  std::vector<std::string> err;  ///< standard error, by line
};

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

/// This process's folder below the test temp folder; removed at exit.
const fs::path& processFolder() {
  struct Folder {
    fs::path path = fs::path(testing::TempDir()) / ("replay_tool_" + std::to_string(getpid()));
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

/// A folder of its own below the process's folder.
fs::path freshFolder(const std::string& name) {
  const fs::path dir = processFolder() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

/// Runs the tool with `args` (no shell), in `dir`.
ToolRun runTool(const std::vector<std::string>& args, const fs::path& dir) {
  const std::string outPath = (dir / "stdout.txt").string();
  const std::string errPath = (dir / "stderr.txt").string();
  std::vector<std::string> argv = {ORVEX_REPLAY_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr) ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  run.out = readLines(outPath);
  run.err = readLines(errPath);
  return run;
}

/// Checks what every run must hold: each stdout line is one JSON object
/// (of a frame, with its input number counting from 1), and every stderr
/// line is ours or the engine's, never a back-end's.
void expectCleanStreams(const ToolRun& run) {
  int input = 0;
  for (size_t n = 0; n < run.out.size(); ++n) {
    const std::string& line = run.out[n];
    nlohmann::json frame;
    try {
      frame = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
      ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
      continue;
    }
    ASSERT_TRUE(frame.is_object()) << line;
    if (frame.contains("tracked_fraction")) {
      // A rendered scene's closing score line, after every frame's line.
      EXPECT_EQ(n + 1, run.out.size()) << line;
      for (const char* key : {"ate", "scale_drift", "median_ms", "p95_ms"}) EXPECT_TRUE(frame.contains(key)) << line;
      continue;
    }
    ASSERT_TRUE(frame.contains("input") && frame.contains("frame") && frame.contains("timestamp") &&
                frame["trackables"].is_array())
        << line;
    EXPECT_GT(frame["input"].get<int>(), input) << line;
    input = frame["input"].get<int>();
  }
  for (const std::string& line : run.err) {
    EXPECT_TRUE(line.rfind("replay: ", 0) == 0 || line.rfind("OrvexAR-Native: ", 0) == 0)
        << "a line that is neither ours nor the engine's: " << line;
  }
}

/// The bad files of the table, built once.
struct Fixtures {
  fs::path dir = freshFolder("fixtures");
  Fixtures() {
    // A gray image whose header claims 2,000,000 x 1 pixels (17 bytes).
    fs::create_directories(dir / "huge_pgm");
    std::ofstream(dir / "huge_pgm/a.pgm", std::ios::binary) << "P5\n2000000 1\n255\n";
    // A BMP header giving a width of 2^21.
    fs::create_directories(dir / "huge_bmp");
    writeBmpHeader(dir / "huge_bmp/a.bmp", 1 << 21, 1);
    // A recorded-frames file: count 0, 32768 x 32768, 9 floats.
    writeInts(dir / "empty.dat", {0, 32768, 32768, 9});
    // Text under a video's name.
    std::ofstream(dir / "text.mp4") << "not a video\n";
    // One 1 x 1 image: no 4:2:0 frame can be made of it.
    fs::create_directories(dir / "tiny");
    cv::imwrite((dir / "tiny/a.png").string(), cv::Mat(1, 1, CV_8UC1, cv::Scalar(128)));
    // Attitude files: two good samples; a second line of eight elements.
    std::ofstream(dir / "attitude.txt") << "0 1 0 0 0 1 0 0 0 1\n0.01 1 0 0 0 1 0 0 0 1\n";
    std::ofstream(dir / "attitude_bad.txt") << "0 1 0 0 0 1 0 0 0 1\n0.01 1 0 0 0 1 0 0 0\n";
    // Images of two sizes: 64x48, 64x48, 32x32, 64x48.
    fs::create_directories(dir / "mixed");
    const cv::Size sizes[] = {{64, 48}, {64, 48}, {32, 32}, {64, 48}};
    for (int i = 0; i < 4; ++i) {
      cv::imwrite((dir / "mixed" / (std::to_string(i) + ".png")).string(),
                  cv::Mat(sizes[i], CV_8UC1, cv::Scalar(60 + 40 * i)));
    }
  }
  static void writeInts(const fs::path& path, const std::vector<int32_t>& values) {
    std::ofstream file(path, std::ios::binary);
    for (int32_t v : values) {
      for (int k = 0; k < 4; ++k) file.put(static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF));
    }
  }
  static void writeBmpHeader(const fs::path& path, int32_t width, int32_t height) {
    std::ofstream file(path, std::ios::binary);
    file << "BM";
    auto put32 = [&](uint32_t v) {
      for (int k = 0; k < 4; ++k) file.put(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    auto put16 = [&](uint16_t v) {
      file.put(static_cast<char>(v & 0xFF));
      file.put(static_cast<char>(v >> 8));
    };
    put32(54);  // file size
    put32(0);
    put32(54);  // pixel offset
    put32(40);  // info header size
    put32(static_cast<uint32_t>(width));
    put32(static_cast<uint32_t>(height));
    put16(1);   // planes
    put16(24);  // bits per pixel
    for (int i = 0; i < 6; ++i) put32(0);
  }
};

const Fixtures& fixtures() {
  static const Fixtures f;
  return f;
}

struct Case {
  const char* what;
  std::vector<std::string> args;  ///< "@" at the front of one stands for the fixtures folder
  int exitCode;
  /// The start of a line standard error must hold; empty: none asked for.
  std::string errLine;
  /// JSON lines on standard output (-1: any number).
  int lines;
  /// With a usage error: standard error is that one line.
  bool onlyThatLine = false;
};

void runCases(const std::vector<Case>& cases) {
  const fs::path dir = freshFolder("runs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--no-progress"};
    for (const std::string& a : c.args) {
      args.push_back(a.rfind('@', 0) == 0 ? (fixtures().dir / a.substr(1)).string() : a);
    }
    const ToolRun run = runTool(args, dir);
    EXPECT_EQ(run.exitCode, c.exitCode) << joined(run.err);
    expectCleanStreams(run);
    if (c.lines >= 0) {
      EXPECT_EQ(static_cast<int>(run.out.size()), c.lines) << joined(run.out);
    }
    if (!c.errLine.empty()) {
      bool found = false;
      for (const std::string& line : run.err) found = found || line.rfind(c.errLine, 0) == 0;
      EXPECT_TRUE(found) << "expected a line starting \"" << c.errLine << "\" in\n" << joined(run.err);
    }
    if (c.onlyThatLine) {
      EXPECT_EQ(run.err.size(), 1u) << joined(run.err);
    }
  }
}

TEST(ReplayTool, UsageErrorsExit2WithOneLine) {
  const std::string trackers = "use one of 1 (code reader), 2 (planar images), 4 (square markers)";
  runCases({
      {"tracker bits combined", {"--tracker", "3"}, 2, "replay: --tracker 3: not a tracker type; " + trackers, 0, true},
      {"tracker 0", {"--tracker", "0"}, 2, "replay: --tracker 0: not a tracker type", 0, true},
      {"tracker not a number", {"--tracker", "abc"}, 2, "replay: --tracker abc: not a tracker type", 0, true},
      {"tracker out of range", {"--tracker", "99999"}, 2, "replay: --tracker 99999: not a tracker type", 0, true},
      {"frames not a number", {"--frames", "abc"}, 2, "replay: --frames abc: not a whole number", 0, true},
      {"frames trailing text", {"--frames", "5x"}, 2, "replay: --frames 5x: not a whole number", 0, true},
      {"frames negative", {"--frames", "-3"}, 2, "replay: --frames -3: must be from 1", 0, true},
      {"timeout 0", {"--timeout", "0"}, 2, "replay: --timeout 0: must be from 1 to 3600000 ms", 0, true},
      {"timeout negative", {"--timeout", "-5"}, 2, "replay: --timeout -5: must be from 1", 0, true},
      {"format unknown", {"--format", "yuv"}, 2, "replay: --format yuv: not a format", 0, true},
      {"size too small", {"--size", "10x10"}, 2, "replay: --size 10x10: not a size", 0, true},
      {"value missing", {"--frames"}, 2, "replay: --frames needs a value", 0, true},
      {"unknown option", {"--bogus"}, 2, "replay: unknown option --bogus", 0, true},
      {"two inputs", {"a", "b"}, 2, "replay: more than one input", 0, true},
      {"qr with an input", {"--qr", "x", "@mixed"}, 2, "replay: --qr draws on the built-in sequence", 0, true},
      {"attitude file beside a scene's samples", {"--attitude", "a.txt", "--scene", "room:orbit"}, 2,
       "replay: --attitude with --scene", 0, true},
      {"scene unknown", {"--scene", "attic:orbit"}, 2, "replay: --scene attic:orbit: not NAME:PATH", 0, true},
      {"scene path unknown", {"--scene", "room:spiral"}, 2, "replay: --scene room:spiral: not NAME:PATH", 0, true},
      {"scene without a path", {"--scene", "room"}, 2, "replay: --scene room: not NAME:PATH", 0, true},
      {"scene with an input", {"--scene", "room:orbit", "@mixed"}, 2, "replay: --scene renders its own frames", 0, true},
      {"truth without a scene", {"--truth", "t.csv"}, 2, "replay: --no-attitude, --truth and --score go with --scene", 0, true},
      {"find-surface 0", {"--find-surface", "0"}, 2, "replay: --find-surface 0: must be from 1", 0, true},
      {"fps negative", {"--fps", "-1"}, 2, "replay: --fps -1: must be from 0 to 1000", 0, true},
      {"fps not a number", {"--fps", "fast"}, 2, "replay: --fps fast: not a whole number", 0, true},
      {"data-at 0", {"--data-at", "0", "x"}, 2, "replay: --data-at 0 x: must be from 1", 0, true},
      {"data-at not a number", {"--data-at", "x", "y"}, 2, "replay: --data-at x y: not a whole number", 0, true},
      {"data-at without its text", {"--data-at", "3"}, 2, "replay: --data-at needs a value N TEXT", 0, true},
  });
}

TEST(ReplayTool, BadInputsAreReportedNeverAborted) {
  runCases({
      {"image over the decoder's size limit", {"@huge_pgm"}, 1, "replay: skipping unreadable image", 0},
      {"BMP wider than 2^20", {"@huge_bmp"}, 1, "replay: skipping unreadable image", 0},
      {"no frame replayed", {"@huge_bmp"}, 1, "replay: no frame was replayed", 0},
      {"recorded-frames file without frames", {"@empty.dat"}, 1, "replay: the recorded-frames file", 0},
      {"text named .mp4", {"@text.mp4"}, 1, "replay: cannot open video", 0},
      {"frame the engine cannot take", {"@tiny"}, 1, "replay: input 1 skipped: 1x1 cannot be pushed as nv12", 0},
      {"same 1x1 frame as gray", {"--format", "gray", "@tiny"}, 0, "", 1},
      {"unwritable overlay, before any frame", {"--overlay", "/nonexistent/folder/o.avi", "--frames", "3"}, 1,
       "replay: cannot write overlay video", 0},
      {"no such input", {"@missing"}, 1, "replay: no such file", 0},
      {"attitude file with a bad line", {"--attitude", "@attitude_bad.txt", "--frames", "2"}, 1,
       "OrvexAR-Native: Attitude file refused: ", 0},
      {"missing attitude file", {"--attitude", "@attitude_missing.txt"}, 1,
       "replay: cannot use the attitude file", 0},
  });
}

TEST(ReplayTool, RunsThatReplay) {
  runCases({
      {"sizes change: inputs keep counting", {"@mixed"}, 0, "replay: input 3 is 32x32 after 64x48", 4},
      {"blue-first frames", {"--format", "bgr", "--frames", "3", "--size", "64x48"}, 0, "", 3},
      {"four-byte frames", {"--format", "bgra", "--frames", "3", "--size", "64x48"}, 0, "", 3},
      {"former format name", {"--format", "rgb", "--frames", "2", "--size", "64x48"}, 0, "", 2},
      {"attitude samples through the sensor", {"--attitude", "@attitude.txt", "--frames", "3", "--size", "64x48"},
       0, "", 3},
      {"rendered scene: frames and a closing line", {"--scene", "table:top", "--frames", "3", "--size", "64x48"}, 0, "", 4},
      {"rendered scene, no attitude", {"--scene", "room:orbit", "--no-attitude", "--frames", "2", "--size", "64x48"}, 0, "", 3},
  });
  const fs::path dir = freshFolder("mixed_run");
  const ToolRun run = runTool({"--no-progress", (fixtures().dir / "mixed").string()}, dir);
  ASSERT_EQ(run.out.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(nlohmann::json::parse(run.out[static_cast<size_t>(i)])["input"].get<int>(), i + 1);
  }
  // The engine numbers frames per size: the 32x32 one starts again at 1.
  EXPECT_EQ(nlohmann::json::parse(run.out[2])["frame"].get<int>(), 1);
}

TEST(ReplayTool, HelpListsTrackerTypesOnStandardOutput) {
  const ToolRun run = runTool({"--help"}, freshFolder("help"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.err.empty()) << joined(run.err);
  const std::string text = joined(run.out);
  EXPECT_EQ(text.rfind("usage: orvex_replay", 0), 0u) << text;
  for (const char* type : {"1 (code reader)", "2", "(planar images)", "8192", "with --tracker 64"}) {
    EXPECT_NE(text.find(type), std::string::npos) << type;
  }
}

// The default run, as the README shows it: every line of standard output is
// JSON, one per frame of the built-in sequence; the engine's lines are on
// standard error.
TEST(ReplayTool, DefaultRunPrintsOnlyJson) {
  const ToolRun run = runTool({"--no-progress"}, freshFolder("default"));
  ASSERT_EQ(run.exitCode, 0) << joined(run.err) << "is graf1.png fetched (scripts/fetch-testdata.sh)?";
  expectCleanStreams(run);
  EXPECT_EQ(run.out.size(), 90u);
  bool engineLine = false;
  for (const std::string& line : run.err) engineLine = engineLine || line.rfind("OrvexAR-Native: ", 0) == 0;
  EXPECT_TRUE(engineLine) << "the engine's diagnostics are expected on standard error";

  // The sequence's photo is trained and tracked: after the first frames each
  // line holds it as an "image" trackable in front of the camera, about as
  // far as the sequence's camera path (0.22 to 0.28 photo-width units of 0.2).
  int tracked = 0;
  for (const std::string& line : run.out) {
    const nlohmann::json frame = nlohmann::json::parse(line);
    if (frame["trackables"].size() != 1) continue;
    const auto& trackable = frame["trackables"][0];
    EXPECT_EQ(trackable["type"], "image") << line;
    EXPECT_EQ(trackable["name"], "graf1") << line;
    const double z = trackable["pose"][14].get<double>();
    EXPECT_GT(z, 0.18) << line;
    EXPECT_LT(z, 0.32) << line;
    ++tracked;
  }
  EXPECT_GE(tracked, 80) << "of 90 frames";
}

// The code reader on the built-in sequence with a QR code on its photo, as
// the README shows it.
TEST(ReplayTool, CodeReaderReadsTheQrCodeOfTheSequence) {
  const ToolRun run = runTool({"--no-progress", "--tracker", "1", "--qr", "hello orvex"},
                          freshFolder("qr"));
  ASSERT_EQ(run.exitCode, 0) << joined(run.err);
  expectCleanStreams(run);
  int read = 0;
  for (const std::string& line : run.out) {
    const nlohmann::json frame = nlohmann::json::parse(line);
    for (const auto& trackable : frame["trackables"]) {
      const auto code = nlohmann::json::parse(trackable["id"].get<std::string>());
      EXPECT_EQ(code["Format"], "QR_CODE");
      EXPECT_EQ(code["Value"], "hello orvex");
      ++read;
    }
  }
  EXPECT_GT(read, 0);
}

// The marker tracker's built-in run, as the README shows it: the 12-marker
// board on a card, each visible marker one "marker" trackable named and
// identified by its number, 0.04 wide, in metres in front of the camera.
TEST(ReplayTool, MarkerRunPublishesTheBoardMarkers) {
  const ToolRun run = runTool({"--no-progress", "--tracker", "4"}, freshFolder("markers"));
  ASSERT_EQ(run.exitCode, 0) << joined(run.err);
  expectCleanStreams(run);
  ASSERT_EQ(run.out.size(), 90u);
  int rich = 0;
  for (const std::string& line : run.out) {
    const nlohmann::json frame = nlohmann::json::parse(line);
    for (const auto& trackable : frame["trackables"]) {
      EXPECT_EQ(trackable["type"], "marker") << line;
      EXPECT_EQ(trackable["name"], trackable["id"]) << line;
      const int id = std::stoi(trackable["id"].get<std::string>());
      EXPECT_GE(id, 0) << line;
      EXPECT_LT(id, 12) << line;
      EXPECT_FLOAT_EQ(trackable["width"].get<float>(), 0.04f) << line;
      EXPECT_FLOAT_EQ(trackable["height"].get<float>(), 0.04f) << line;
      const double z = trackable["pose"][14].get<double>();
      EXPECT_GT(z, 0.15) << line;
      EXPECT_LT(z, 0.9) << line;
    }
    if (frame["trackables"].size() >= 6) ++rich;
  }
  EXPECT_GE(rich, 60) << "frames with at least half the board";

  // Enhanced tracking: one marker handed to the planar tracker.
  const ToolRun enhanced = runTool({"--no-progress", "--tracker", "4", "--option", "128", "--frames", "40"},
                                   freshFolder("markers_enhanced"));
  ASSERT_EQ(enhanced.exitCode, 0) << joined(enhanced.err);
  int followed = 0;
  for (const std::string& line : enhanced.out) {
    const nlohmann::json frame = nlohmann::json::parse(line);
    EXPECT_LE(frame["trackables"].size(), 1u) << line;
    followed += static_cast<int>(frame["trackables"].size());
  }
  EXPECT_GT(followed, 0);

  runCases({{"option not a number", {"--option", "abc"}, 2, "replay: --option abc: not a whole number", 0, true}});
}

// The QR tracker's built-in run, as the README shows it: one QR code on the
// photo, published from the first tracked frame on as an "object" named
// after its text, id the store id "0", size 1, its translation in code
// sides (the camera 2.4 to 4 sides away); nothing on the first frames
// (intrinsics, detection, verification).
TEST(ReplayTool, QrRunPublishesTheCodeUnderItsText) {
  const ToolRun run = runTool({"--no-progress", "--tracker", "64"}, freshFolder("qr"));
  ASSERT_EQ(run.exitCode, 0) << joined(run.err);
  expectCleanStreams(run);
  ASSERT_EQ(run.out.size(), 90u);
  int tracked = 0, first = -1;
  for (size_t k = 0; k < run.out.size(); ++k) {
    const nlohmann::json frame = nlohmann::json::parse(run.out[k]);
    ASSERT_LE(frame["trackables"].size(), 1u) << run.out[k];
    if (frame["trackables"].empty()) continue;
    const auto& trackable = frame["trackables"][0];
    EXPECT_EQ(trackable["type"], "object") << run.out[k];
    EXPECT_EQ(trackable["name"], "https://orvex.example/replay") << run.out[k];
    EXPECT_EQ(trackable["id"], "0") << run.out[k];
    EXPECT_FLOAT_EQ(trackable["width"].get<float>(), 1.0f) << run.out[k];
    EXPECT_FLOAT_EQ(trackable["height"].get<float>(), 1.0f) << run.out[k];
    const double z = trackable["pose"][14].get<double>();
    EXPECT_GT(z, 2.0) << run.out[k];
    EXPECT_LT(z, 4.5) << run.out[k];
    if (first < 0) first = static_cast<int>(k);
    ++tracked;
  }
  EXPECT_GE(first, 3) << "the first frames set the intrinsics, detect and verify";
  EXPECT_GE(tracked, 45) << "of 90 frames, the code out of view in some";
}

TEST(ReplayTool, SlamRunShowsProgressThenThePlaneAndSavesTheMap) {
  const fs::path dir = freshFolder("slam");
  const ToolRun run = runTool({"--no-progress", "--tracker", "16", "--scene", "room:orbit", "--find-surface", "1",
                               "--frames", "30", "--size", "320x240", "--save-map", "room.vxmap"},
                              dir);
  ASSERT_EQ(run.exitCode, 0) << joined(run.err);
  expectCleanStreams(run);
  ASSERT_EQ(run.out.size(), 31u);  // the frames and the score line
  int first = -1;
  for (size_t k = 0; k + 1 < run.out.size(); ++k) {
    const nlohmann::json frame = nlohmann::json::parse(run.out[k]);
    ASSERT_TRUE(frame.contains("progress")) << run.out[k];
    const float progress = frame["progress"].get<float>();
    EXPECT_GE(progress, 0.0f) << run.out[k];
    EXPECT_LE(progress, 100.0f) << run.out[k];
    if (frame["trackables"].empty()) {
      EXPECT_LT(first, 0) << "tracking stopped at " << run.out[k];
      continue;
    }
    if (first < 0) {
      first = static_cast<int>(k);
      EXPECT_GE(progress, 99.9f) << run.out[k];
    }
    const auto& trackable = frame["trackables"][0];
    EXPECT_EQ(trackable["type"], "slam") << run.out[k];
    EXPECT_EQ(trackable["name"], "__slam__") << run.out[k];
    EXPECT_EQ(trackable["id"], "plane") << run.out[k];
  }
  EXPECT_GE(first, 1) << "the map starts over some frames";
  EXPECT_LT(first, 20);
  const nlohmann::json score = nlohmann::json::parse(run.out.back());
  EXPECT_GT(score["tracked_fraction"].get<double>(), 0.3);
  EXPECT_GT(fs::file_size(dir / "room.vxmap"), 1000u);
  bool saved = false;
  for (const std::string& line : run.err) saved = saved || line == "OrvexAR-Native: Success to save map.";
  EXPECT_TRUE(saved) << joined(run.err);

  // A map that cannot be written: reported, exit code 1.
  const ToolRun failed = runTool({"--no-progress", "--tracker", "16", "--scene", "room:orbit", "--find-surface", "1",
                                  "--frames", "12", "--size", "320x240", "--save-map", "missing/room.vxmap"},
                                 freshFolder("slam_unwritable"));
  EXPECT_EQ(failed.exitCode, 1);
  bool reported = false;
  for (const std::string& line : failed.err) {
    reported = reported || line == "replay: the map was not saved to missing/room.vxmap";
  }
  EXPECT_TRUE(reported) << joined(failed.err);
}

// A map saved along "orbit", reloaded by the replay's own object tracker
// along the same path: the map, named after its file ("room"), appears
// within a few frames as an "object" trackable identified by the map's
// identifier, and the score line scores it. A map file that does not load
// leaves every frame empty.
TEST(ReplayTool, ReloadTracksTheSavedMapWithTheReplaysOwnTracker) {
  const fs::path dir = freshFolder("reload");
  const ToolRun save = runTool({"--no-progress", "--tracker", "16", "--scene", "room:orbit", "--find-surface", "1",
                                "--frames", "60", "--size", "320x240", "--save-map", "room.vxmap"},
                               dir);
  ASSERT_EQ(save.exitCode, 0) << joined(save.err);
  ASSERT_TRUE(fs::exists(dir / "room.vxmap"));

  const ToolRun run = runTool({"--no-progress", "--scene", "room:orbit", "--frames", "30", "--size", "320x240",
                               "--reload", "room.vxmap", "--score", "room"},
                              dir);
  ASSERT_EQ(run.exitCode, 0) << joined(run.err);
  ASSERT_EQ(run.out.size(), 31u);  // the frames and the score line
  int first = -1, tracked = 0;
  std::string id;
  for (size_t k = 0; k + 1 < run.out.size(); ++k) {
    const nlohmann::json frame = nlohmann::json::parse(run.out[k]);
    ASSERT_LE(frame["trackables"].size(), 1u) << run.out[k];
    if (frame["trackables"].empty()) continue;
    const auto& trackable = frame["trackables"][0];
    EXPECT_EQ(trackable["type"], "object") << run.out[k];
    EXPECT_EQ(trackable["name"], "room") << run.out[k];
    EXPECT_EQ(trackable["id"].get<std::string>().size(), 32u) << run.out[k];
    if (first < 0) first = static_cast<int>(k);
    ++tracked;
  }
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 5) << "the map is found within a few frames";
  EXPECT_GE(tracked, 20);
  const nlohmann::json score = nlohmann::json::parse(run.out.back());
  EXPECT_GT(score["tracked_fraction"].get<double>(), 0.6);
  bool counted = false;
  for (const std::string& line : run.err) counted = counted || line == "OrvexAR-Native: AR3D Map Count : 1";
  EXPECT_TRUE(counted) << joined(run.err);

  std::ofstream(dir / "broken.vxmap", std::ios::binary) << "not a map";
  const ToolRun broken = runTool({"--no-progress", "--scene", "room:orbit", "--frames", "5", "--size", "320x240",
                                  "--reload", "broken.vxmap"},
                                 dir);
  ASSERT_EQ(broken.exitCode, 0) << joined(broken.err);
  ASSERT_EQ(broken.out.size(), 6u);
  for (size_t k = 0; k + 1 < broken.out.size(); ++k) {
    EXPECT_TRUE(nlohmann::json::parse(broken.out[k])["trackables"].empty()) << broken.out[k];
  }
}

// The table scanner's lines carry its guide; an anchor command before the
// scanner tracks an established map is reported as ignored.
TEST(ReplayTool, ScannerLinesCarryTheGuideAndEarlyAnchorsAreReported) {
  const ToolRun run = runTool({"--no-progress", "--tracker", "512", "--scene", "table:top", "--frames", "4", "--size",
                               "64x48", "--fps", "200", "--find-surface", "1", "--data-at", "2",
                               R"({"medium_scanner":"add_anchor","anchor_name":"cup","position":"0,0,0",)"
                               R"("rotation":"0,0,0","scale":"1,1,1"})"},
                              freshFolder("scanner"));
  ASSERT_EQ(run.exitCode, 0) << joined(run.err);
  ASSERT_EQ(run.out.size(), 5u);  // four frames and the closing line
  for (size_t i = 0; i < 4; ++i) {
    const nlohmann::json line = nlohmann::json::parse(run.out[i]);
    EXPECT_EQ(line["status"].get<int>(), 1) << run.out[i];
    EXPECT_GE(line["keyframes"].get<int>(), 0);
    EXPECT_TRUE(line["progress"].is_number());
    EXPECT_TRUE(line["anchors"].is_array());
  }
  EXPECT_NE(joined(run.err).find("replay: input 2: an anchor command in state 1 is ignored"), std::string::npos)
      << joined(run.err);
}

// End to end through the public interface, in two processes: a scan of the
// table with an anchor, saved; the saved map loaded in a fresh process for
// the start of the lap again, which relocalises, tracks "__medium__" in the
// first run's object frame and brings the anchor back. (The "revisit" route
// starts on the table's unscanned side and relocalises anywhere from some 45
// to 290 frames in, with the map the mapper's timing leaves: too long and
// too unsteady a run for this test; the README shows it.)

struct PoseLine {
  bool tracked = false;  ///< the scored trackable is published
  std::vector<std::string> names;  ///< names of every published trackable
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();  ///< object (or world) to camera
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  int status = -1;
  std::vector<std::string> anchors;
};

/// The frame lines of a scanner's or object tracker's run; `scored` names the
/// trackable whose pose is read.
std::vector<PoseLine> scannerLines(const std::vector<std::string>& out, const std::string& scored = "__medium__") {
  std::vector<PoseLine> lines;
  for (const std::string& text : out) {
    const nlohmann::json line = nlohmann::json::parse(text);
    if (!line.contains("input")) continue;
    PoseLine pose;
    pose.status = line["status"].get<int>();
    for (const auto& anchor : line["anchors"]) pose.anchors.push_back(anchor["name"].get<std::string>());
    for (const auto& trackable : line["trackables"]) {
      pose.names.push_back(trackable["name"].get<std::string>());
      if (trackable["name"] != scored) continue;
      pose.tracked = true;
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) pose.R(r, c) = trackable["pose"][c * 4 + r].get<double>();
        pose.t(r) = trackable["pose"][12 + r].get<double>();
      }
    }
    lines.push_back(pose);
  }
  return lines;
}

/// World-to-camera truth of each frame from the --truth CSV.
std::vector<PoseLine> truthLines(const fs::path& csv) {
  std::vector<orvexAR::test::TruthRow> rows;
  std::string error;
  EXPECT_TRUE(orvexAR::test::readTruthCsv(csv.string(), &rows, &error)) << error;
  std::vector<PoseLine> poses;
  for (const orvexAR::test::TruthRow& row : rows) {
    PoseLine pose;
    pose.R = row.pose.R;
    pose.t = row.pose.t;
    poses.push_back(pose);
  }
  return poses;
}

Eigen::Vector3d centreOf(const PoseLine& pose) { return -pose.R.transpose() * pose.t; }

/// The similarity that carries a saving run's object frame onto the world,
/// fitted to the camera centres of its tracked frames against the truth.
struct ObjectToWorld {
  Eigen::Matrix4d fit = Eigen::Matrix4d::Identity();
  Eigen::Matrix3d worldFromObject = Eigen::Matrix3d::Identity();  ///< its rotation
  size_t frames = 0;  ///< tracked frames it was fitted to
};

ObjectToWorld fitToTruth(const std::vector<PoseLine>& run, const std::vector<PoseLine>& truth) {
  std::vector<Eigen::Vector3d> object, world;
  for (size_t i = 0; i < run.size() && i < truth.size(); ++i) {
    if (!run[i].tracked) continue;
    object.push_back(centreOf(run[i]));
    world.push_back(centreOf(truth[i]));
  }
  ObjectToWorld result;
  result.frames = object.size();
  if (object.size() < 3) return result;
  Eigen::Matrix3Xd src(3, object.size()), dst(3, world.size());
  for (size_t i = 0; i < object.size(); ++i) {
    src.col(Eigen::Index(i)) = object[i];
    dst.col(Eigen::Index(i)) = world[i];
  }
  result.fit = Eigen::umeyama(src, dst, true);
  result.worldFromObject = result.fit.block<3, 3>(0, 0) / result.fit.block<3, 1>(0, 0).norm();
  return result;
}

/// A tracked pose, carried onto the world through `fit`, within 2 % of the
/// distance to the table top's centre and 1 degree of the truth.
void expectPoseThroughFit(const PoseLine& line, const PoseLine& truth, const ObjectToWorld& fit, size_t input) {
  const Eigen::Vector3d centre = fit.fit.block<3, 3>(0, 0) * centreOf(line) + fit.fit.block<3, 1>(0, 3);
  const Eigen::Vector3d truthCentre = centreOf(truth);
  const double depth = (truthCentre - Eigen::Vector3d(0, 0, 0.75)).norm();  // to the table top's centre
  EXPECT_LT((centre - truthCentre).norm(), 0.02 * depth) << "input " << input;
  const Eigen::Matrix3d camFromWorld = line.R * fit.worldFromObject.transpose();
  const double angle = Eigen::AngleAxisd(camFromWorld * truth.R.transpose()).angle();
  EXPECT_LT(angle, 1.0 * M_PI / 180.0) << "input " << input;
}

/// The scan of the table's lap with the anchor "cup", saved as table.3dmap in
/// its own folder; made once for the tests that load it.
struct LapScan {
  fs::path dir;
  ToolRun run;
  std::vector<PoseLine> lines;
  std::vector<PoseLine> truth;
  ObjectToWorld fit;
};

const LapScan& lapScan() {
  static const LapScan scan = [] {
    LapScan out;
    out.dir = freshFolder("table_scan");
    out.run = runTool({"--no-progress", "--tracker", "512", "--scene", "table:orbit", "--find-surface", "1",
                       "--frames", "180", "--truth", "orbit.csv", "--data-at", "150",
                       R"({"medium_scanner":"add_anchor","anchor_name":"cup","position":"0.1,0,0.05",)"
                       R"("rotation":"0,0,0","scale":"1,1,1"})",
                       "--save-map", "table.3dmap"},
                      out.dir);
    out.lines = scannerLines(out.run.out);
    out.truth = truthLines(out.dir / "orbit.csv");
    out.fit = fitToTruth(out.lines, out.truth);
    return out;
  }();
  return scan;
}

TEST(ReplayTool, TableScanSavedThenReloadedRelocalisesInTheSameObjectFrame) {
  const LapScan& scan = lapScan();
  const fs::path& dir = scan.dir;
  ASSERT_EQ(scan.run.exitCode, 0) << joined(scan.run.err);
  bool saved = false;
  for (const std::string& line : scan.run.err) saved = saved || line == "OrvexAR-Native: Success to save map.";
  ASSERT_TRUE(saved) << joined(scan.run.err);
  const std::vector<PoseLine>& first = scan.lines;
  ASSERT_EQ(first.size(), scan.truth.size());
  EXPECT_EQ(first.back().status, 6);
  EXPECT_EQ(first.back().anchors, std::vector<std::string>{"cup"});
  const ObjectToWorld& fit = scan.fit;
  ASSERT_GT(fit.frames, 100u);

  const ToolRun revisit = runTool({"--no-progress", "--tracker", "512", "--scene", "table:orbit", "--frames", "60",
                                   "--truth", "revisit.csv", "--data", "table.3dmap"},
                                  dir);
  ASSERT_EQ(revisit.exitCode, 0) << joined(revisit.err);
  const std::vector<PoseLine> second = scannerLines(revisit.out);
  const std::vector<PoseLine> secondTruth = truthLines(dir / "revisit.csv");
  ASSERT_EQ(second.size(), secondTruth.size());
  int relocalised = -1;
  int tracked = 0;
  for (size_t i = 0; i < second.size(); ++i) {
    if (second[i].status == 6 && relocalised < 0) relocalised = int(i);
    if (!second[i].tracked) continue;
    ++tracked;
    EXPECT_EQ(second[i].anchors, std::vector<std::string>{"cup"}) << "input " << i + 1;
    expectPoseThroughFit(second[i], secondTruth[i], fit, i + 1);
  }
  ASSERT_GE(relocalised, 0) << "the reloaded map never relocalised";
  EXPECT_LT(relocalised, 30);
  EXPECT_GT(tracked, 30);
}

// Two scans of different parts of the scene, the table seen from above round
// its lap and the far wall (the table before it) seen from a walk along one
// side of the room, loaded together by the object
// tracker in fresh processes: frames of each part relocalise into their own
// map, publish its name (the file's name) and nothing else, and track in the
// object frame of the run that saved that map.
TEST(ReplayTool, TwoScansLoadedTogetherTrackEachPartInItsOwnMap) {
  struct Part {
    std::string name;  ///< of the map and its file
    std::string path;  ///< camera path of the scan and of the tracking run
    int scanFrames;  ///< 0: the lap scan
    int trackFrames;
  };
  // The table's scan is the lap scan; the wall's is made here.
  const std::vector<Part> parts = {{"table", "orbit", 0, 40}, {"wall", "walk", 200, 60}};
  const LapScan& lap = lapScan();
  ASSERT_EQ(lap.run.exitCode, 0) << joined(lap.run.err);
  const fs::path dir = freshFolder("two_scans");
  fs::copy_file(lap.dir / "table.3dmap", dir / "table.3dmap");
  ASSERT_GT(lap.fit.frames, 20u) << "too few tracked frames to fit the lap scan's object frame";
  std::vector<ObjectToWorld> fits = {lap.fit};
  for (const Part& part : parts) {
    if (part.scanFrames == 0) continue;
    SCOPED_TRACE("scan of the " + part.name);
    const ToolRun scan = runTool({"--no-progress", "--tracker", "512", "--scene", "table:" + part.path,
                                  "--find-surface", "1", "--frames", std::to_string(part.scanFrames), "--truth",
                                  part.name + "-scan.csv", "--save-map", part.name + ".3dmap"},
                                 dir);
    ASSERT_EQ(scan.exitCode, 0) << joined(scan.err);
    ASSERT_TRUE(fs::exists(dir / (part.name + ".3dmap"))) << joined(scan.err);
    fits.push_back(fitToTruth(scannerLines(scan.out), truthLines(dir / (part.name + "-scan.csv"))));
    ASSERT_GT(fits.back().frames, 20u) << "too few tracked frames to fit the scan's object frame";
  }

  for (size_t p = 0; p < parts.size(); ++p) {
    const Part& part = parts[p];
    SCOPED_TRACE("tracking the " + part.name);
    const ToolRun run = runTool({"--no-progress", "--tracker", "8", "--scene", "table:" + part.path, "--frames",
                                 std::to_string(part.trackFrames), "--truth", part.name + "-track.csv", "--data",
                                 "table.3dmap", "--data", "wall.3dmap"},
                                dir);
    ASSERT_EQ(run.exitCode, 0) << joined(run.err);
    bool bothLoaded = false;
    for (const std::string& line : run.err) bothLoaded = bothLoaded || line == "OrvexAR-Native: AR3D Map Count : 2";
    EXPECT_TRUE(bothLoaded) << joined(run.err);
    const std::vector<PoseLine> lines = scannerLines(run.out, part.name);
    const std::vector<PoseLine> truth = truthLines(dir / (part.name + "-track.csv"));
    ASSERT_EQ(lines.size(), truth.size());
    int tracked = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      for (const std::string& name : lines[i].names) EXPECT_EQ(name, part.name) << "input " << i + 1;
      if (!lines[i].tracked) continue;
      ++tracked;
      EXPECT_EQ(lines[i].status, 6) << "input " << i + 1;
      expectPoseThroughFit(lines[i], truth[i], fits[p], i + 1);
    }
    EXPECT_GT(tracked, part.trackFrames / 2);
  }
}

}  // namespace
