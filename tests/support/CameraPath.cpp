#include "tests/support/CameraPath.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

#include "tests/support/RoomScene.h"

namespace orvexAR::test {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double LAP_SECONDS = 15.0;
constexpr int LAP_FRAMES = 450;  // LAP_SECONDS x FPS
constexpr double LONG_SECONDS = 600.0;
constexpr double COVER_PATH_AT = 2.0;

/// Orbit: the eye on a sphere about the table centre whose radius runs
/// between 1.2 and 1.6 m and whose elevation between 30 and 39 degrees,
/// starting on the table's -y side.
Eigen::Vector3d orbitEye(double t) {
  const double phi = 2.0 * PI * t / LAP_SECONDS;
  const double theta = -PI / 2.0 + phi;
  const double distance = 1.4 + 0.2 * std::sin(2.0 * phi);
  const double elevation = 0.6 + 0.08 * std::sin(3.0 * phi);
  return room::tableCentre() + distance * Eigen::Vector3d(std::cos(elevation) * std::cos(theta),
                                                          std::cos(elevation) * std::sin(theta),
                                                          std::sin(elevation));
}

ScenePose orbit(double t) { return lookAtZUp(orbitEye(t), room::tableCentre()); }

/// Looking straight down with the image's up along world +y.
ScenePose lookingDown(const Eigen::Vector3d& eye) {
  ScenePose pose;
  pose.R << 1, 0, 0, 0, -1, 0, 0, 0, -1;
  pose.t = -pose.R * eye;
  return pose;
}

ScenePose top(double t) {
  const Eigen::Vector3d above = room::tableCentre() + Eigen::Vector3d(0, 0, 0.8);
  const Eigen::Vector3d drift(0.04, 0.0, 0.0);
  if (t <= 1.0) return lookingDown(above + smootherstep(t) * drift);
  if (t <= 3.0) return interpolatePose(lookingDown(above + drift), orbit(t - 3.0), smootherstep((t - 1.0) / 2.0));
  return orbit(t - 3.0);
}

ScenePose walk(double t) {
  const Eigen::Vector3d eye(-1.6 * std::cos(2.0 * PI * t / 12.0), -1.35, 1.45 + 0.05 * std::sin(2.0 * PI * t / 6.0));
  return lookAtZUp(eye, {0.5 * eye.x(), 0.6, 0.7});
}

ScenePose pan(double t) {
  const Eigen::Vector3d eye = orbitEye(0.0);
  const Eigen::Vector3d ahead = room::tableCentre() - eye;
  const double yaw = 0.5 * std::sin(2.0 * PI * t / 6.0);
  const Eigen::Vector3d dir = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * ahead +
                              Eigen::Vector3d(0, 0, 0.3 * std::sin(2.0 * PI * t / 4.0));
  return lookAtZUp(eye, eye + dir);
}

/// Shake: after 1.5 s of sideways motion, a rotation about the camera's
/// axes whose rate reaches 0.07 rad per frame.
ScenePose shake(double t) {
  const Eigen::Vector3d eye = orbitEye(0.0) + 0.12 * smootherstep(t / 1.5) * Eigen::Vector3d::UnitX();
  ScenePose pose = lookAtZUp(eye, room::tableCentre());
  const double s = t - 1.5;
  const double envelope = smootherstep(s / 0.5);
  if (envelope <= 0.0) return pose;
  const double w[3] = {2.0 * PI * 2.1, 2.0 * PI * 2.9, 2.0 * PI * 1.7};
  const double rate = 1.22;  // rad/s per axis at the peak
  const Eigen::Vector3d turn = envelope * Eigen::Vector3d(rate / w[0] * std::sin(w[0] * s),
                                                          rate / w[1] * std::sin(w[1] * s + 1.0),
                                                          rate / w[2] * std::sin(w[2] * s + 2.0));
  pose.R = Eigen::AngleAxisd(turn.norm(), turn.normalized()).toRotationMatrix() * pose.R;
  pose.t = -pose.R * eye;
  return pose;
}

/// Away: backs off along the line of sight from 0.57 m to 1.02 m in the
/// first 2 s, then slides sideways (world +x) by 1.4 m over the next 4 s, the
/// orientation fixed throughout; the photo leaves the view during the slide.
ScenePose away(double t) {
  const Eigen::Vector3d start = room::tableCentre() + Eigen::Vector3d(0, -0.35, 0.45);
  ScenePose pose = lookAtZUp(start, room::tableCentre());
  const Eigen::Vector3d back = (start - room::tableCentre()).normalized();
  const Eigen::Vector3d eye = start + 0.45 * smootherstep(t / 2.0) * back +
                              1.4 * smootherstep((t - 2.0) / 4.0) * Eigen::Vector3d::UnitX();
  pose.t = -pose.R * eye;
  return pose;
}

ScenePose revisit(double t) {
  const double theta = PI / 2.0 - PI * smootherstep(t / 10.0);
  const double distance = 1.55 + 0.05 * std::sin(PI * t / 5.0);
  const double elevation = 0.42;
  const Eigen::Vector3d eye = room::tableCentre() + distance * Eigen::Vector3d(std::cos(elevation) * std::cos(theta),
                                                                               std::cos(elevation) * std::sin(theta),
                                                                               std::sin(elevation));
  return lookAtZUp(eye, room::tableCentre() + Eigen::Vector3d(0.05 * std::sin(PI * t / 5.0), 0, 0));
}

}  // namespace

double smootherstep(double s) {
  s = std::min(std::max(s, 0.0), 1.0);
  return s * s * s * (s * (6.0 * s - 15.0) + 10.0);
}

ScenePose interpolatePose(const ScenePose& a, const ScenePose& b, double s) {
  const Eigen::Quaterniond qa(a.R);
  const Eigen::Quaterniond qb(b.R);
  ScenePose out;
  out.R = qa.slerp(s, qb).normalized().toRotationMatrix();
  const Eigen::Vector3d centre = (1.0 - s) * a.centre() + s * b.centre();
  out.t = -out.R * centre;
  return out;
}

const std::vector<std::string>& CameraPath::pathNames() {
  static const std::vector<std::string> names = {"orbit", "top",   "walk",    "pan", "shake",
                                                 "cover", "away", "revisit", "long"};
  return names;
}

std::optional<CameraPath> CameraPath::named(const std::string& name, const PathOptions& options) {
  std::optional<CameraPath> path;
  if (name == "orbit" || name == "cover") {
    path.emplace(name, LAP_SECONDS, orbit, LAP_FRAMES);
  } else if (name == "long") {
    path.emplace(name, LONG_SECONDS, orbit, LAP_FRAMES);
  } else if (name == "top") {
    path.emplace(name, 3.0 + LAP_SECONDS, top);
  } else if (name == "walk") {
    path.emplace(name, 12.0, walk);
  } else if (name == "pan") {
    path.emplace(name, 6.0, pan);
  } else if (name == "shake") {
    path.emplace(name, 6.0, shake);
  } else if (name == "away") {
    path.emplace(name, 8.0, away);
  } else if (name == "revisit") {
    path.emplace(name, 10.0, revisit);
  } else {
    return std::nullopt;
  }
  const double coverAt = options.coverAt >= 0 ? options.coverAt : (name == "cover" ? COVER_PATH_AT : -1.0);
  if (coverAt >= 0) return path->withCover(coverAt, options.coverSeconds);
  return path;
}

CameraPath::CameraPath(std::string name, double seconds, std::function<ScenePose(double)> pose,
                       int lapFrames)
    : m_name(std::move(name)), m_duration(std::max(0.0, seconds)), m_pose(std::move(pose)),
      m_lapFrames(std::max(0, lapFrames)) {}

int CameraPath::frameCount() const {
  return static_cast<int>(std::floor(std::min(m_duration, 1e7) * FPS + 1e-9));
}

ScenePose CameraPath::pose(double seconds) const {
  double t = std::min(std::max(seconds, 0.0), m_duration);
  if (m_lapFrames > 0) t = std::fmod(t, m_lapFrames / static_cast<double>(FPS));
  return m_pose(t);
}

bool CameraPath::covered(double seconds) const {
  // Frame times are sums of decimals: a nanosecond of slack keeps a frame at
  // the end of the cover out of it.
  return m_coverStart >= 0 && seconds >= m_coverStart - 1e-9 && seconds < m_coverEnd - 1e-9;
}

PathFrame CameraPath::frame(int index) const {
  PathFrame f;
  f.index = index;
  f.timestampUs = timestampUs(index);
  const int lapped = m_lapFrames > 0 ? index % m_lapFrames : index;
  f.pose = pose(frameSeconds(lapped));
  f.covered = covered(frameSeconds(index));
  return f;
}

CameraPath CameraPath::withCover(double at, double seconds) const {
  const CameraPath base = *this;
  const double start = std::max(0.0, at);
  const double end = start + std::max(seconds, 1.0 / FPS);
  // While covered the camera blends from going on along the path to the
  // path run again from its start, so it moves smoothly back to the first view.
  auto pose = [base, start, end](double t) {
    if (t < start) return base.pose(t);
    if (t >= end) return base.pose(t - end);
    // The path's own function runs on before its start, so the blend ends
    // with the path's velocity.
    return interpolatePose(base.pose(t), base.m_pose(t - end), smootherstep((t - start) / (end - start)));
  };
  CameraPath covered(m_name, end + m_duration, pose);
  covered.m_coverStart = start;
  covered.m_coverEnd = end;
  return covered;
}

}  // namespace orvexAR::test
