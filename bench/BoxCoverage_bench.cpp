// Scan coverage of the box for one frame and 50 keyframes, one thread:
// <what>/ours and <what>/<peer>.
//   BoxCoverage: TableScanningLogic::calculatingTrackingArea against the
//     same ray casts written with Eigen the way a user would: the
//     edge-vector determinant intersection over all 38 triangles of every
//     view in double precision, no facing shortcut, keeping the nearest
//     front-facing hit per view.
// Goal: a ratio of at most 1.0 and under 50 us per frame.

#include "Tracker/UnifiedTracker/BoxCoverage.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/SO3d.h"
#include "Tracker/UnifiedTracker/TableScanningLogic.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "runtime/ColorFormat.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

using namespace orvexAR;

constexpr int kKeyframes = 50;

/// Cameras around the box at distance 1.5 to 3, looking near its centre.
std::vector<SE3d> viewPoses(uint32_t seed, int count) {
  // A fixed seed makes the poses repeatable, so both benchmarks, which pass the same seeds and
  // counts, see the same views.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI), height(-1.0, 1.2), jitter(-0.2, 0.2),
      distance(1.5, 3.0);
  std::vector<SE3d> poses;
  for (int i = 0; i < count; ++i) {
    const double a = angle(rng), r = distance(rng);
    // The drawn distance is the horizontal radius; the height comes on top of it, so the camera
    // can be farther from the origin than r.
    const Eigen::Vector3d centre(r * std::cos(a), r * std::sin(a), height(rng));
    const Eigen::Vector3d z = (Eigen::Vector3d(jitter(rng), jitter(rng), jitter(rng)) - centre).normalized();
    // The viewing axis cannot be vertical here: the centre is at least 1.5 from the vertical axis
    // and the target at most about 0.28, so this cross product never vanishes.
    const Eigen::Vector3d x = Eigen::Vector3d::UnitZ().cross(z).normalized();
    Eigen::Matrix3d rotation;
    // The rows are the camera's axes in world coordinates, which makes this the world-to-camera
    // rotation. Taking the second row as z cross x keeps it right-handed, as the quaternion
    // conversion needs.
    rotation.row(0) = x.transpose();
    rotation.row(1) = z.cross(x).transpose();
    rotation.row(2) = z.transpose();
    SO3d so3;
    SO3d::fromQuaternion(Eigen::Quaterniond(rotation), so3);
    // The translation is minus the rotated centre, so the pose maps the camera centre to the
    // origin.
    poses.emplace_back(so3, -(rotation * centre));
  }
  return poses;
}

// Map and keyframes are set up before the loop, so only the coverage call and the read of the
// current cell are timed. The covered count is taken once, after timing ends.
void BM_BoxCoverage_ours(benchmark::State& state) {
  TableScanningLogic mode;
  mode.initialize(160, 120, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr, nullptr);
  kvMap* map = mode.getSlamMap();
  for (const SE3d& pose : viewPoses(7u, kKeyframes)) {
    auto* keyframe = new kvFrame();
    keyframe->setPose(pose);
    map->addFrame(keyframe);
  }
  kvFrame current;
  current.setPose(viewPoses(8u, 1)[0]);
  for (auto _ : state) {
    mode.calculatingTrackingArea(current);
    benchmark::DoNotOptimize(mode.getCurrentCell());
  }
  state.counters["covered"] = static_cast<double>(mode.getCoveredCells().size());
}
BENCHMARK(BM_BoxCoverage_ours)->Name("BoxCoverage/ours");

/// The cell of the nearest front-facing triangle hit, or -1.
int eigenCell(const std::vector<Eigen::Vector3d>& vertices, const Eigen::Vector3d& origin,
              const Eigen::Vector3d& dir) {
  const auto& table = coverage::triangles();
  double best = INFINITY;
  int cell = -1;
  for (int k = 0; k < coverage::TRIANGLE_COUNT; ++k) {
    const Eigen::Vector3d& v0 = vertices[table[k][0]];
    const Eigen::Vector3d e1 = vertices[table[k][1]] - v0;
    const Eigen::Vector3d e2 = vertices[table[k][2]] - v0;
    const Eigen::Vector3d p = dir.cross(e2);
    const double det = e1.dot(p);
    // A determinant near zero means the ray runs almost parallel to the triangle's plane, and the
    // divisions below would blow up.
    if (std::fabs(det) < 1e-12) continue;
    const Eigen::Vector3d s = origin - v0;
    const double u = s.dot(p) / det;
    // u and v are the hit's weights along e1 and e2. The hit lies inside when both are
    // non-negative and their sum is at most 1: 0.3 and 0.5 pass, 0.7 and 0.5 do not.
    if (u < 0.0 || u > 1.0) continue;
    const Eigen::Vector3d q = s.cross(e1);
    const double v = dir.dot(q) / det;
    if (v < 0.0 || u + v > 1.0) continue;
    const double t = e2.dot(q) / det;
    // Drops hits behind the origin and those no nearer than the best so far; at equal distance the
    // earlier triangle stays.
    if (t < 0.0 || t >= best) continue;
    // The winding gives e1 cross e2 as the outward normal, so a front-facing hit has it pointing
    // against the ray. This must come before best is updated, or a back face could hide a
    // front-facing hit farther along.
    if (e1.cross(e2).dot(dir) >= 0.0) continue;  // seen from inside
    best = t;
    // Band triangles come in consecutive pairs that share a cell, so 6 and 7 both give cell 3; the
    // remaining triangles all map to the single cap cell.
    cell = k < coverage::BAND_TRIANGLE_COUNT ? k / 2 : coverage::CAP_CELL;
  }
  return cell;
}

void BM_BoxCoverage_eigen(benchmark::State& state) {
  const std::vector<SE3d> keyframes = viewPoses(7u, kKeyframes);
  const SE3d current = viewPoses(8u, 1)[0];
  const Eigen::Isometry3d objectFromWorld = Eigen::Isometry3d::Identity();
  std::set<int> covered;
  int currentCell = -1;
  for (auto _ : state) {
    // Rebuilding the vertices in double precision is inside the timed loop, so its cost counts
    // towards each frame.
    std::vector<Eigen::Vector3d> vertices;
    vertices.reserve(coverage::VERTEX_COUNT);
    for (const Eigen::Vector3f& v : coverage::unitVertices()) vertices.push_back(v.cast<double>());
    auto cellOfPose = [&](const SE3d& pose) {
      const Eigen::Matrix3d rotation = pose.rotationMatrix();
      // Inverts the pose to get the camera centre: with t = -R c, the product -R^T t gives back c.
      const Eigen::Vector3d centre = objectFromWorld * Eigen::Vector3d(-rotation.transpose() * pose.translation());
      // The third rotation row is the viewing axis in world coordinates. Only the linear part is
      // applied, since a direction must not be translated.
      const Eigen::Vector3d dir = objectFromWorld.linear() * rotation.row(2).transpose();
      return eigenCell(vertices, centre, dir);
    };
    currentCell = cellOfPose(current);
    // Emptied for each frame, so every iteration repeats the same insertions and the final count
    // describes one frame's result.
    covered.clear();
    for (const SE3d& pose : keyframes) {
      const int cell = cellOfPose(pose);
      // A view that misses the box returns -1 and must not be counted as a cell.
      if (cell >= 0) covered.insert(cell);
    }
    benchmark::DoNotOptimize(currentCell);
  }
  state.counters["covered"] = static_cast<double>(covered.size());
}
BENCHMARK(BM_BoxCoverage_eigen)->Name("BoxCoverage/eigen");

}  // namespace
