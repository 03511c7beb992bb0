// The anchor mode along the rendered "top" path: an anchor placed at the
// image centre stays on the table point it marks in every tracked frame,
// also after the lens was covered for a while or for a whole second.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/camera/Camera.h"
#include "tests/slam/ZavorMode.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"

namespace orvexAR::test {
namespace {

/// Nominal intrinsics of the renders: f = width, principal point centred.
constexpr double FOCAL = ZAVOR_WIDTH;
constexpr double CX = ZAVOR_WIDTH / 2.0;
constexpr double CY = ZAVOR_HEIGHT / 2.0;

Eigen::Vector2d projectTruth(const ScenePose& pose, const Eigen::Vector3d& X) {
  const Eigen::Vector3d c = pose.R * X + pose.t;
  return Eigen::Vector2d(FOCAL * c.x() / c.z() + CX, FOCAL * c.y() / c.z() + CY);
}

/// Where the image centre's ray of the view meets the table top.
Eigen::Vector3d centreOnTable(const ScenePose& pose) {
  const Eigen::Vector3d C = pose.centre();
  const Eigen::Vector3d ray = pose.R.transpose() * Eigen::Vector3d::UnitZ();
  const double s = (room::TABLE_HEIGHT - C.z()) / ray.z();
  return C + s * ray;
}

struct AnchorRun {
  int tracked = 0;       ///< frames publishing the anchor
  double worst = 0.0;    ///< pixels
  int placedAt = -1;
};

/// Finds the surface on the first frame, places "cup" at the centre on the
/// second and follows `frames` frames of the path.
AnchorRun follow(const CameraPath& path, int frames) {
  AnchorRun run;
  SequenceOptions options;
  options.render.width = ZAVOR_WIDTH;
  options.render.height = ZAVOR_HEIGHT;
  options.attitude = false;
  const SceneSequence sequence(roomScene(), path, options);
  ZavorModeProbe mode;
  initializeZavor(mode);
  mode.boot();
  Eigen::Vector3d marked = Eigen::Vector3d::Zero();
  for (int i = 0; i < frames && i < sequence.frameCount(); ++i) {
    const SequenceFrame f = sequence.frame(i);
    if (run.placedAt < 0 && mode.getState() == 6) {
      mode.processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"cup","x_pos":0,"y_pos":0})");
      run.placedAt = i;
      marked = centreOnTable(f.pose);
    }
    const auto published = pushZavor(mode, f.gray, f.sample.data());
    const auto camera = entryPose(published, "default");
    const auto anchor = entryPose(published, "cup");
    if (!camera || !anchor || f.covered) continue;
    ++run.tracked;
    // The anchor's origin through the published camera pose and the mode's
    // camera model, against the marked point through the true pose.
    const Eigen::Vector4f origin = anchor->col(3);
    const Eigen::Vector3f inCamera = (*camera * origin).head<3>();
    float u = 0.0f, v = 0.0f;
    mode.getCamera()->project(u, v, SE3(), inCamera);
    const Eigen::Vector2d truth = projectTruth(f.pose, marked);
    run.worst = std::max(run.worst, (Eigen::Vector2d(u, v) - truth).norm());
  }
  mode.unboot();
  return run;
}

TEST(ZavorSequence, ACentreAnchorStaysOnTheTablePointItMarks) {
  struct Case {
    const char* name;
    PathOptions options;
    int frames;
    int tracked;  ///< frames publishing the anchor at least
  };
  PathOptions covered;
  covered.coverAt = 1.0;
  covered.coverSeconds = 0.3;
  // A black second, as the "cover" path has, put into "top".
  PathOptions blackSecond;
  blackSecond.coverAt = 1.0;
  blackSecond.coverSeconds = 1.0;
  for (const Case& c : {Case{"top", PathOptions{}, 60, 55}, Case{"top, covered for a while", covered, 60, 20},
                        Case{"top, a black second", blackSecond, 100, 60}}) {
    SCOPED_TRACE(c.name);
    const AnchorRun run = follow(*CameraPath::named("top", c.options), c.frames);
    ASSERT_EQ(run.placedAt, 1);
    EXPECT_GE(run.tracked, c.tracked);
    // Half a degree at this focal length, plus the offset to the map point
    // that gives the anchor its depth.
    EXPECT_LT(run.worst, 4.0);
  }
}

}  // namespace
}  // namespace orvexAR::test
