#include "runtime/SurfaceMeshImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "runtime/TrackedInfo.h"
#include "slam/MemoryPool.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

// Map points in one array, so their addresses (the measurement-map order)
// follow their array order.
struct PointSet {
  explicit PointSet(int n) : points(new Mappoint[static_cast<size_t>(n)]), count(n) {}
  Mappoint& operator[](int i) { return points[static_cast<size_t>(i)]; }
  std::unique_ptr<Mappoint[]> points;
  int count;
};

// Point i: found at (x, y), world position (i, 10 i, 100 i), qualifying.
void setPoint(Mappoint& p, int i, float x, float y) {
  p.pointLevel = 3;
  p.validity = 30;
  p.foundPosition = {x, y};
  p.position = {static_cast<float>(i), 10.0f * i, 100.0f * i};
}

void observeAll(Keyframe& kf, PointSet& pts) {
  for (int i = 0; i < pts.count; ++i) kf.addMeasurement(&pts[i], Measurement(0, 0, &pts[i], &kf));
}

std::vector<float> vertices(SurfaceMeshImpl& mesh) {
  return std::vector<float>(mesh.getVertexBuffer(), mesh.getVertexBuffer() + 3 * mesh.getVertexCount());
}

TEST(SurfaceMesh, EverySecondQualifyingPointBecomesAVertex) {
  PointSet pts(6);
  const float found[6][2] = {{0, 0}, {50, 50}, {100, 0}, {60, 60}, {0, 100}, {70, 70}};
  for (int i = 0; i < 6; ++i) setPoint(pts[i], i, found[i][0], found[i][1]);
  Keyframe kf;
  observeAll(kf, pts);

  SurfaceMeshImpl mesh;
  EXPECT_EQ(mesh.getVertexCount(), 0);
  EXPECT_EQ(mesh.getIndexCount(), 0);
  mesh.update({&kf});
  EXPECT_EQ(vertices(mesh), (std::vector<float>{0, 0, 0, 2, 20, 200, 4, 40, 400}));
  ASSERT_EQ(mesh.getIndexCount(), 3);
  const std::set<int> tri(mesh.getIndexBuffer(), mesh.getIndexBuffer() + 3);
  EXPECT_EQ(tri, (std::set<int>{0, 1, 2}));
}

TEST(SurfaceMesh, UnqualifiedPointsAreSkippedAndNotCounted) {
  struct Case {
    const char* name;
    int level;
    int validity;
  };
  const std::vector<Case> cases = {
      {"discarded", 4, -9999}, {"candidate", 2, 30}, {"emergency", 1, 30}, {"just invalid", 3, -1}};
  for (const Case& c : cases) {
    // Qualifying points 0, 2, 4, 6 with a bad one after each.
    PointSet pts(8);
    for (int i = 0; i < 8; ++i) {
      setPoint(pts[i], i, static_cast<float>(i % 4 == 0 ? 0 : 100), static_cast<float>(i < 4 ? 0 : 100));
      if (i % 2 == 1) {
        pts[i].pointLevel = c.level;
        pts[i].validity = c.validity;
      }
    }
    Keyframe kf;
    observeAll(kf, pts);
    SurfaceMeshImpl mesh;
    mesh.update({&kf});
    // Taken: the first and third qualifying points, 0 and 4.
    EXPECT_EQ(vertices(mesh), (std::vector<float>{0, 0, 0, 4, 40, 400})) << c.name;
    EXPECT_EQ(mesh.getIndexCount(), 0) << c.name;
  }
}

TEST(SurfaceMesh, RebuildsOnlyWhenTheKeyframeCountChanges) {
  PointSet pts(12);
  for (int i = 0; i < 12; ++i) setPoint(pts[i], i, static_cast<float>((i * 37) % 101), static_cast<float>((i * 53) % 97));
  Keyframe first, last;
  for (int i = 0; i < 6; ++i) last.addMeasurement(&pts[i], Measurement(0, 0, &pts[i], &last));

  SurfaceMeshImpl mesh;
  mesh.update({});  // nothing to show yet
  EXPECT_EQ(mesh.getVertexCount(), 0);
  mesh.update({&first, &last});  // the last keyframe gives the mesh
  const std::vector<float> before = vertices(mesh);
  const int indicesBefore = mesh.getIndexCount();
  ASSERT_EQ(before.size(), 9u);

  for (int i = 6; i < 12; ++i) last.addMeasurement(&pts[i], Measurement(0, 0, &pts[i], &last));
  mesh.update({&first, &last});  // same count: untouched
  EXPECT_EQ(vertices(mesh), before);
  EXPECT_EQ(mesh.getIndexCount(), indicesBefore);
  mesh.update({});  // empty: untouched
  EXPECT_EQ(vertices(mesh), before);

  mesh.update({&last});  // one keyframe removed: rebuilt from the new measurements
  EXPECT_EQ(mesh.getVertexCount(), 6);

  mesh.clearSurfaceMesh();
  EXPECT_EQ(mesh.getVertexCount(), 0);
  EXPECT_EQ(mesh.getIndexCount(), 0);
  mesh.update({&last});  // the stored count was reset, so the same count rebuilds
  EXPECT_EQ(mesh.getVertexCount(), 6);
}

TEST(SurfaceMesh, NullLastKeyframeGivesAnEmptyMesh) {
  SurfaceMeshImpl mesh;
  mesh.update({nullptr});
  EXPECT_EQ(mesh.getVertexCount(), 0);
  EXPECT_EQ(mesh.getIndexCount(), 0);
}

// 2500 taken points: only the first 1000 are triangulated, every index fits
// the vertex count and the index buffer holds whole triangles only.
TEST(SurfaceMesh, LargeKeyframeStaysInsideTheBuffers) {
  const int n = 5000;
  PointSet pts(n);
  for (int i = 0; i < n; ++i) setPoint(pts[i], i, static_cast<float>((i * 7919) % 640) + 0.25f * (i % 4), static_cast<float>((i * 104729) % 480) + 0.125f * (i % 8));
  Keyframe kf;
  observeAll(kf, pts);
  SurfaceMeshImpl mesh;
  mesh.update({&kf});
  EXPECT_EQ(mesh.getVertexCount(), SurfaceMeshImpl::MAX_VERTICES);
  EXPECT_GT(mesh.getIndexCount(), 0);
  EXPECT_LE(mesh.getIndexCount(), SurfaceMeshImpl::MAX_INDICES);
  EXPECT_EQ(mesh.getIndexCount() % 3, 0);
  for (int i = 0; i < mesh.getIndexCount(); ++i) ASSERT_LT(mesh.getIndexBuffer()[i], mesh.getVertexCount());
  // The last vertex is the 1000th taken point, point 1998.
  EXPECT_EQ(mesh.getVertexBuffer()[3 * 999], 1998.0f);
}

TEST(SurfaceMesh, ProgressComesFromTheGuideData) {
  TrackedInfo& info = TrackedInfo::getInstance();
  info.setTrackingStatus(1);
  info.setInitializingProgress(0.25f);
  SurfaceMeshImpl mesh;
  EXPECT_EQ(mesh.getInitializingProgress(), 0.25f);
  info.setTrackingStatus(0);
  EXPECT_EQ(mesh.getInitializingProgress(), -1.0f);
}

// A mapping thread adds keyframes and measurements under the map lock while
// the application's thread rebuilds the mesh from the same map.
TEST(SurfaceMeshThreaded, UpdateFromAMapBeingMapped) {
  MemoryPool::getInstance()->setSize(0, 64, 0);
  PointSet pts(200);
  for (int i = 0; i < 200; ++i) setPoint(pts[i], i, static_cast<float>((i * 37) % 101), static_cast<float>((i * 53) % 97));
  {
    vxMap map;
    std::atomic<bool> done{false};
    std::thread mapper([&] {
      for (int k = 0; k < 40; ++k) {
        Keyframe* kf = MemoryPool::getInstance()->allocateKeyframe();
        if (kf == nullptr) break;
        std::lock_guard<std::mutex> guard(map.getMapLock());
        map.addFrame(kf);
        for (int i = 0; i < 200; i += 1 + k % 3) kf->addMeasurement(&pts[i], Measurement(0, 0, &pts[i], kf));
      }
      done = true;
    });
    SurfaceMeshImpl mesh;
    while (!done) {
      mesh.update(map);
      ASSERT_LE(mesh.getVertexCount(), SurfaceMeshImpl::MAX_VERTICES);
    }
    mapper.join();
    mesh.update(map);
    EXPECT_EQ(map.getFrames().size(), 40u);
    EXPECT_EQ(mesh.getVertexCount(), 100);  // the last keyframe sees all 200 points
  }
  EXPECT_EQ(MemoryPool::getInstance()->getRemainKeyframeCount(), 64);
}

}  // namespace
}  // namespace orvexAR
