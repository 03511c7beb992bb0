/*
 * Checks how Bundle turns keyframes and map points, linked by pointers, into the indexed arrays of
 * an adjustment problem. setData numbers the cameras and the usable points, then records a
 * measurement for each observation whose point and keyframe both belong to the problem. No
 * optimisation runs here, so the result flags are set by hand where a test needs them.
 */
#include "slam/records/Bundle.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"

namespace orvexAR {
namespace {

// Bundle keeps the addresses of these points, so a Scene is declared before the Bundle that uses
// it and outlives it. Each measurement has its own coordinates, which lets a test tell which one
// was picked up.
struct Scene {
  Keyframe k0, k1, k2;
  Mappoint p0, p1, p2;  // p1 has no triangulated position

  Scene() {
    k0.setFixed(true);
    k1.setPose(SE3(SO3(), Eigen::Vector3f(1, 0, 0)));
    p0.initialised = true;
    p0.position = {0, 0, 2};
    p1.initialised = false;
    p2.initialised = true;
    p2.position = {1, 1, 3};
    k0.addMeasurement(&p0, Measurement(10, 11, &p0, &k0));
    k1.addMeasurement(&p0, Measurement(20, 21, &p0, &k1));
    k1.addMeasurement(&p1, Measurement(30, 31, &p1, &k1));
    k2.addMeasurement(&p2, Measurement(40, 41, &p2, &k2));
    // Sits in k1's map but names a keyframe that is not in the problem.
    k1.addMeasurement(&p2, Measurement(50, 51, &p2, &k2));
  }
};

TEST(Bundle, Defaults) {
  Bundle bundle;
  EXPECT_EQ(bundle.fx, 0.0f);
  EXPECT_FLOAT_EQ(bundle.minUpdate, 1e-6f);
  EXPECT_EQ(bundle.maxSigmaSq, 4.0f);
  EXPECT_EQ(bundle.maxIteration, 10);
  EXPECT_FALSE(bundle.accepted);
  EXPECT_FALSE(bundle.resultPending);
  bundle.setParameter(320, 321, 160, 120);
  EXPECT_EQ(bundle.fy, 321.0f);
  EXPECT_EQ(bundle.cy, 120.0f);
  EXPECT_TRUE(bundle.setData({}, {}));
  EXPECT_TRUE(bundle.cameras.empty());
  EXPECT_TRUE(bundle.points.empty());
  EXPECT_TRUE(bundle.measurements.empty());
}

TEST(Bundle, BuildsCamerasPointsAndObservations) {
  Scene s;
  Bundle bundle;
  ASSERT_TRUE(bundle.setData({&s.k0, &s.k1}, {&s.p0, &s.p1, &s.p2}));
  ASSERT_EQ(bundle.cameras.size(), 2u);
  EXPECT_TRUE(bundle.cameras[0].fixed);
  // systemIndex counts free cameras only, with -1 for a fixed one: k1 is camera 1 yet has system
  // index 0, because k0 is fixed.
  EXPECT_EQ(bundle.cameras[0].systemIndex, -1);
  EXPECT_EQ(bundle.cameras[1].systemIndex, 0);
  EXPECT_EQ(bundle.freeCameraCount, 1);
  EXPECT_EQ(bundle.cameras[1].pose.getTranslation(), Eigen::Vector3f(1, 0, 0));
  EXPECT_TRUE(bundle.cameras[1].trialPose.getTranslation().isZero());

  // p1 is not reconstructed: absent from points and index, no observation.
  ASSERT_EQ(bundle.points.size(), 2u);
  EXPECT_EQ(bundle.mappoints, (std::vector<Mappoint*>{&s.p0, &s.p2}));
  EXPECT_EQ(bundle.pointIndex.count(&s.p1), 0u);
  // Indices are assigned after skipping p1, so p2 moves from place 2 in the input to index 1.
  EXPECT_EQ(bundle.pointIndex.at(&s.p2), 1);
  EXPECT_EQ(bundle.points[1].position, Eigen::Vector3f(1, 1, 3));

  // p0 in both keyframes; p2's entry in k1 names k2, which is not included.
  EXPECT_EQ(bundle.points[0].observationCount, 2);
  // A point without observations still keeps its place in points and its row in the table.
  EXPECT_EQ(bundle.points[1].observationCount, 0);
  ASSERT_EQ(bundle.measurements.size(), 2u);
  ASSERT_EQ(bundle.measurementTable.size(), 2u);
  ASSERT_EQ(bundle.measurementTable[0].size(), 2u);
  // The table is indexed by point first and camera second, with null where that camera has no
  // measurement of the point.
  const BundleMea* first = bundle.measurementTable[0][0];
  const BundleMea* second = bundle.measurementTable[0][1];
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->observation, Eigen::Vector2f(10, 11));
  EXPECT_EQ(second->observation, Eigen::Vector2f(20, 21));
  EXPECT_EQ(second->cameraIndex, 1);
  EXPECT_EQ(second->squaredError, 0.0f);
  EXPECT_FALSE(second->outlier);
  EXPECT_EQ(bundle.measurementTable[1][0], nullptr);
  EXPECT_EQ(bundle.measurementTable[1][1], nullptr);
}

TEST(Bundle, AllFixedNullsAndClear) {
  Scene s;
  s.k1.setFixed(true);
  Bundle bundle;
  ASSERT_TRUE(bundle.setData({&s.k0, &s.k1, &s.k2}, {&s.p0, &s.p2}));
  EXPECT_EQ(bundle.freeCameraCount, 1);  // k2 is free
  s.k2.setFixed(true);
  // Calling setData again without clear rebuilds the problem: the counts below would grow if the
  // earlier data stayed.
  ASSERT_TRUE(bundle.setData({&s.k0, &s.k1, &s.k2}, {&s.p0, &s.p2}));
  EXPECT_EQ(bundle.freeCameraCount, 0);
  for (const BundleCamera& c : bundle.cameras) EXPECT_EQ(c.systemIndex, -1);
  // An entry belongs to the keyframe it names, not the one whose map holds it, so k1's entry for
  // p2 counts now that k2 is included.
  EXPECT_EQ(bundle.points[1].observationCount, 2);  // k2 now in: both of p2's entries count

  EXPECT_FALSE(bundle.setData({&s.k0, nullptr}, {&s.p0}));
  EXPECT_FALSE(bundle.setData({&s.k0}, {&s.p0, nullptr}));

  bundle.setParameter(1, 2, 3, 4);
  bundle.accepted = true;
  bundle.resultPending = true;
  // clear drops the problem data and both flags but keeps the intrinsics and the iteration limit,
  // as the last two checks show.
  bundle.clear();
  EXPECT_TRUE(bundle.cameras.empty() && bundle.points.empty() && bundle.measurements.empty());
  EXPECT_TRUE(bundle.keyframes.empty() && bundle.mappoints.empty());
  EXPECT_TRUE(bundle.measurementTable.empty() && bundle.pointIndex.empty());
  EXPECT_EQ(bundle.freeCameraCount, 0);
  EXPECT_FALSE(bundle.accepted || bundle.resultPending);
  EXPECT_EQ(bundle.fx, 1.0f);
  EXPECT_EQ(bundle.maxIteration, 10);
}

}  // namespace
}  // namespace orvexAR
