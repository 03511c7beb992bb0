// The two steps of COLMAP's offline ceiling on a rendered scene:
//   orvex_colmap_ceiling frames NAME:PATH WIDTHxHEIGHT EVERY DIR
//     renders the scene as the replay tool does (--scene NAME:PATH --size
//     WIDTHxHEIGHT), writes every EVERY-th frame to DIR/images/NNNNNN.png
//     (NNNNNN the frame index) and their ground truth to DIR/truth.csv, and
//     prints the render's intrinsics "fx,fy,cx,cy";
//   orvex_colmap_ceiling planes DIR
//     the ceiling's own check: 15 views (640 x 480) of two textured planes,
//     a floor and a wall meeting it, from an arc of cameras looking at the
//     corner; written and printed as by `frames`;
//   orvex_colmap_ceiling score IMAGES_TXT TRUTH_CSV [POINTS_TXT NAME]
//     reads a COLMAP text model's images.txt (world-to-camera poses, image
//     names NNNNNN.png) and prints the replay's closing summary line for it
//     against the truth (times 0: the reconstruction is offline); with the
//     model's points3D.txt and the scene's name the line adds the points'
//     distance to the scene's surfaces after the trajectory's similarity
//     fit, "point_median" and "point_p90" (m), and "points".
// Exit code 0 on success, 1 on a failure (one line on standard error), 2
// for a command line it does not accept.

#include <opencv2/imgcodecs.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Configuration.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/TrajectoryScore.h"
#include "tools/replay/Replay.h"
#include "tools/replay/SceneSource.h"

namespace {

using namespace orvexAR;
namespace fs = std::filesystem;

int usage() {
  std::cerr << "usage: orvex_colmap_ceiling frames NAME:PATH WIDTHxHEIGHT EVERY DIR\n"
               "       orvex_colmap_ceiling planes DIR\n"
               "       orvex_colmap_ceiling score IMAGES_TXT TRUTH_CSV [POINTS_TXT NAME]\n";
  return 2;
}

bool makeImageDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir / "images", ec);
  if (ec) std::cerr << "orvex_colmap_ceiling: cannot create " << (dir / "images").string() << "\n";
  return !ec;
}

/// Writes one view as DIR/images/NNNNNN.png.
bool writeImage(const fs::path& dir, int index, const cv::Mat& image) {
  char name[32];
  std::snprintf(name, sizeof(name), "%06d.png", index);
  if (cv::imwrite((dir / "images" / name).string(), image)) return true;
  std::cerr << "orvex_colmap_ceiling: cannot write " << name << "\n";
  return false;
}

bool writeTruth(const fs::path& dir, const std::vector<test::TruthRow>& truth) {
  if (test::writeTruthCsv(truth, (dir / "truth.csv").string())) return true;
  std::cerr << "orvex_colmap_ceiling: cannot write truth.csv\n";
  return false;
}

int planes(const fs::path& dir) {
  constexpr int WIDTH = 640, HEIGHT = 480, VIEWS = 15;
  const cv::Mat floor = cv::imread(replay::testDataPath("starry_night.jpg"), cv::IMREAD_GRAYSCALE);
  const cv::Mat wall = cv::imread(replay::testDataPath("building.jpg"), cv::IMREAD_GRAYSCALE);
  if (floor.empty() || wall.empty()) {
    std::cerr
        << "orvex_colmap_ceiling: the photos starry_night.jpg and building.jpg are missing from "
        << replay::testDataDir() << "\n";
    return 1;
  }
  // Floor z = 0 over [-1, 1] x [-1, 1], the wall y = 1 up to 1.5 m.
  test::RoomScene scene;
  scene.addSurface("floor", {-1.0, 1.0, 0.0}, {2.0, 0.0, 0.0}, {0.0, -2.0, 0.0}, floor);
  scene.addSurface("wall", {-1.0, 1.0, 1.5}, {2.0, 0.0, 0.0}, {0.0, 0.0, -1.5}, wall);
  test::RoomRenderOptions options;
  options.width = WIDTH;
  options.height = HEIGHT;
  if (!makeImageDir(dir)) return 1;
  std::vector<test::TruthRow> truth;
  const Eigen::Vector3d target(0.0, 0.6, 0.35);
  for (int i = 0; i < VIEWS; ++i) {
    // An arc of 50 degrees, 1.8 m from the target, 1.1 m above the floor.
    const double angle = (-25.0 + 50.0 * i / (VIEWS - 1)) * M_PI / 180.0;
    const Eigen::Vector3d eye(1.8 * std::sin(angle), 0.6 - 1.8 * std::cos(angle), 1.1);
    test::TruthRow row;
    row.frame = i;
    row.timestampUs = test::CameraPath::timestampUs(i);
    row.pose = test::lookAtZUp(eye, target);
    if (!writeImage(dir, i, scene.render(row.pose, options).gray)) return 1;
    truth.push_back(row);
  }
  if (!writeTruth(dir, truth)) return 1;
  const test::PinholeIntrinsics K = options.resolvedIntrinsics();
  std::printf("%.6f,%.6f,%.6f,%.6f\n", K.fx, K.fy, K.cx, K.cy);
  return 0;
}

int frames(const std::string& scene, const std::string& size, const std::string& every, const fs::path& dir) {
  int width = 0, height = 0, step = 0;
  char x = 0;
  std::istringstream sizeText(size);
  if (!(sizeText >> width >> x >> height) || x != 'x' || width < 16 || height < 16 || width > 8192 ||
      height > 8192) {
    return usage();
  }
  try {
    step = std::stoi(every);
  } catch (...) {
    return usage();
  }
  if (step < 1) return usage();
  std::string error;
  auto source = replay::SceneSource::open(scene, replay::testDataDir(), width, height, false, &error);
  if (!source) {
    std::cerr << "orvex_colmap_ceiling: " << error << "\n";
    return 1;
  }
  if (!makeImageDir(dir)) return 1;
  std::vector<test::TruthRow> truth;
  replay::SourceFrame frame;
  for (int i = 0; source->next(&frame); ++i) {
    if (i % step != 0) continue;
    if (!writeImage(dir, i, frame.image)) return 1;
    truth.push_back(source->truth(i));
  }
  if (!writeTruth(dir, truth)) return 1;
  // The replay's scenes use the engine's default calibration for their size.
  const double focal = Configuration::Global::DEFAULT_FOCAL_LENGTH_FACTOR * width;
  std::printf("%.6f,%.6f,%.6f,%.6f\n", focal, focal, width / 2.0, height / 2.0);
  return 0;
}

/// World-to-camera poses by frame index from images.txt.
bool readImages(const std::string& path, std::map<int, test::ScenePose>* poses, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  bool poseLine = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    if (!poseLine) {  // the image's 2-D points, empty when it has none
      poseLine = true;
      continue;
    }
    if (line.empty()) continue;
    poseLine = false;
    std::istringstream fields(line);
    long id = 0, camera = 0;
    double qw = 0, qx = 0, qy = 0, qz = 0, tx = 0, ty = 0, tz = 0;
    std::string name;
    if (!(fields >> id >> qw >> qx >> qy >> qz >> tx >> ty >> tz >> camera >> name)) {
      *error = "not an image line: " + line;
      return false;
    }
    int index = -1;
    try {
      index = std::stoi(fs::path(name).stem().string());
    } catch (...) {
      *error = "image name without a frame index: " + name;
      return false;
    }
    test::ScenePose pose;
    pose.R = Eigen::Quaterniond(qw, qx, qy, qz).normalized().toRotationMatrix();
    pose.t = Eigen::Vector3d(tx, ty, tz);
    (*poses)[index] = pose;
  }
  return true;
}

/// The points of a COLMAP text model's points3D.txt (id, X, Y, Z, ...).
bool readPoints(const std::string& path, std::vector<Eigen::Vector3d>* points, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    long id = 0;
    Eigen::Vector3d p;
    if (!(fields >> id >> p.x() >> p.y() >> p.z())) {
      *error = "not a point line: " + line;
      return false;
    }
    points->push_back(p);
  }
  return true;
}

/// The value at fraction q of the sorted values.
double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

int score(const std::string& imagesPath, const std::string& truthPath, const std::string& pointsPath,
          const std::string& sceneName) {
  std::string error;
  std::map<int, test::ScenePose> poses;
  std::vector<test::TruthRow> truth;
  std::vector<Eigen::Vector3d> points;
  test::RoomScene scene;
  if (!readImages(imagesPath, &poses, &error) || !test::readTruthCsv(truthPath, &truth, &error) ||
      (!pointsPath.empty() && (!readPoints(pointsPath, &points, &error) ||
                               !scene.build(sceneName, replay::testDataDir(), {}, &error)))) {
    std::cerr << "orvex_colmap_ceiling: " << error << "\n";
    return 1;
  }
  std::vector<std::optional<test::ScenePose>> estimated;
  std::vector<test::ScenePose> truePoses;
  for (const test::TruthRow& row : truth) {
    auto found = poses.find(row.frame);
    estimated.push_back(found != poses.end() ? std::optional<test::ScenePose>(found->second) : std::nullopt);
    truePoses.push_back(row.pose);
  }
  const test::TrajectoryScores scores = test::scoreTrajectory(estimated, truePoses);
  std::string line = test::summaryLine(scores, {});
  if (!pointsPath.empty() && scores.fitted && !points.empty()) {
    std::vector<double> distances;
    for (const Eigen::Vector3d& p : points) distances.push_back(scene.distanceToSurfaces(scores.fit.apply(p)));
    char extra[160];
    std::snprintf(extra, sizeof(extra), ",\"point_median\":%g,\"point_p90\":%g,\"points\":%zu}",
                  quantile(distances, 0.5), quantile(distances, 0.9), points.size());
    line = line.substr(0, line.size() - 1) + extra;
  }
  std::cout << line << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "frames") return frames(args[1], args[2], args[3], args[4]);
  if (args.size() == 2 && args[0] == "planes") return planes(args[1]);
  if (args.size() == 3 && args[0] == "score") return score(args[1], args[2], "", "");
  if (args.size() == 5 && args[0] == "score") return score(args[1], args[2], args[3], args[4]);
  return usage();
}
