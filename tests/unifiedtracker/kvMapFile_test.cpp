// The ".3dmap" file: the golden hand-made map byte for byte, round trips,
// box selection, the database block, refused files and the rewrite of the
// anchors in place.

#include "Tracker/BoW/DB.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "runtime/SDKVersion.h"
#include "tests/unifiedtracker/SceneMapFixture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <cstring>
#include <map>
#include <random>
#include <set>

namespace orvexAR {
namespace {

using namespace orvexAR::test;

// --- a test-side writer of the file layout ----------------------------------

template <class T>
void put(std::string& out, T v) {
  // Appends the object bytes as they lie in memory, so fields follow each other without padding
  // and in the byte order of the machine running the test. T has to be trivially copyable.
  out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}
void i32(std::string& out, int32_t v) { put(out, v); }
void i64(std::string& out, int64_t v) { put(out, v); }
void f32(std::string& out, float v) { put(out, v); }
void f64(std::string& out, double v) { put(out, v); }
// Fills a descriptor with a pattern that can be recognised in the file: first 7, step 2 gives 7,
// 9, ... 69. The cast to uint8_t wraps a sum above 255.
void descriptor(std::string& out, int first, int step) {
  for (int i = 0; i < 32; ++i) out.push_back(char(uint8_t(first + step * i)));
}
// The 32 bytes shared by measurement and comparable-feature records: two doubles, two int32 and an
// int64 (8 + 8 + 4 + 4 + 8). What follows differs: a measurement adds a flag and maybe a
// descriptor, a comparable feature always a descriptor without a flag.
void measurement(std::string& out, double u, double v, int level, int frame, int64_t point) {
  f64(out, u);
  f64(out, v);
  i32(out, level);
  i32(out, frame);
  i64(out, point);
}
// One anchor takes 296 bytes: 256 for the name, 4 for its length and 36 for nine floats. The
// buffer starts zeroed, so the bytes after the name are zeros and the comparison is exact.
void anchorRecord(std::string& out, const TagAnchor& a) {
  char name[256] = {};
  std::memcpy(name, a.name, std::strlen(a.name));
  out.append(name, 256);
  i32(out, int32_t(std::strlen(a.name)));
  for (float v : a.position) f32(out, v);
  for (float v : a.rotation) f32(out, v);
  for (float v : a.scale) f32(out, v);
}

// Encodes the fixture's pattern image the way the map writer is expected to. The byte comparison
// of the golden file only holds while format and quality match the writer's.
std::vector<uchar> jpegOf(int width, int height, int salt) {
  const std::vector<uint8_t> pixels = patternImage(width, height, salt);
  // cv::Mat wraps the pixels without copying, so they must outlive it. The constructor wants a
  // non-const pointer, though encoding only reads.
  const cv::Mat image(height, width, CV_8UC1, const_cast<uint8_t*>(pixels.data()));
  std::vector<uchar> jpeg;
  EXPECT_TRUE(cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80}));
  return jpeg;
}

// Saves the database alone, to be compared with the tail of a map file, which ends with the same
// block.
std::string blockOf(reloctoolkit::DB& db) {
  std::ostringstream out;
  EXPECT_TRUE(db.save(out));
  return out.str();
}

/// Offsets of the parts of a file written by the map writer.
struct Layout {
  std::vector<std::pair<size_t, size_t>> jpegs;  ///< offset, length
  size_t anchorCount = 0;                        ///< offset of A
  size_t database = 0;                           ///< offset of the block
};

// Finds the variable parts by walking the file from its front, since each section's length depends
// on counts and JPEG sizes read on the way. It does no bounds checks, so it is meant for complete
// files from the writer, not for the damaged ones the tests build.
Layout layoutOf(const std::string& bytes) {
  Layout layout;
  // Copies with memcpy because JPEG images of arbitrary length shift the later counts to unaligned
  // offsets.
  auto at = [&](size_t offset) {
    int32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
  };
  // 36 bytes of version and identifier, then twelve floats (48 bytes) of box and convert pose. The
  // keyframe count comes next.
  size_t o = 36 + 48;
  const int32_t k = at(o);
  o += 4;
  for (int32_t i = 0; i < k; ++i) {
    const int32_t n = at(o + 8);
    layout.jpegs.emplace_back(o + 12, size_t(n));
    // Past width, height and length (12 bytes), the image, and eleven doubles of pose and
    // intrinsics (88 bytes).
    o += 12 + size_t(n) + 88;
  }
  const int32_t p = at(o);
  // A point is five doubles and two int32, 48 bytes. The points have a fixed size, so they are
  // skipped in one step.
  o += 4 + 48 * size_t(p);
  const int32_t m = at(o);
  o += 4;
  // A measurement is 32 bytes plus a flag, and 32 more only when the flag is 1. The flag is read
  // at the record's start offset, before o moves on.
  for (int32_t i = 0; i < m; ++i) o += 32 + 4 + (at(o + 32) == 1 ? 32 : 0);
  // Observation lists have no overall count: there is one list per point, each a length followed
  // by that many int32 indices.
  for (int32_t i = 0; i < p; ++i) o += 4 + 4 * size_t(at(o));
  // Comparable features are 64 bytes each, 32 of fields and 32 of descriptor.
  o += 4 + 64 * size_t(at(o));
  layout.anchorCount = o;
  layout.database = o + 4 + 296 * size_t(at(o));
  return layout;
}

/// The bytes with the identifier and the JPEG images (and their lengths)
/// left out.
std::string withoutIdentifierAndImages(const std::string& bytes) {
  // Two saves of equal content still differ in the identifier and may differ in the re-encoded
  // images. Dropping these parts leaves the bytes that must be equal.
  const Layout layout = layoutOf(bytes);
  std::string out = bytes.substr(0, 4);
  size_t from = 36;
  for (const auto& [offset, length] : layout.jpegs) {
    // Stops 4 bytes before the image, so the length field goes too, while width and height stay in
    // the comparison.
    out += bytes.substr(from, offset - 4 - from);
    from = offset + length;
  }
  out += bytes.substr(from);
  return out;
}

/// Every link of a loaded map agrees with the lists it came from.
void expectConsistent(kvMap& map) {
  // Sets of the map's own pointers, so that a link to an object of another map, or to one the map
  // does not list, is caught and not only a null link.
  std::set<kvFrame*> frames(map.getFrames().begin(), map.getFrames().end());
  std::set<kvPoint*> points(map.getMappoints().begin(), map.getMappoints().end());
  for (kvFrame* frame : map.getFrames()) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_NE(frame->getStandardLayer(), nullptr);
    const int layers = frame->pyramid->getLayerCount();
    EXPECT_GE(layers, 3);
    for (kvMea* m : frame->getMeasurements()) {
      EXPECT_EQ(m->frame, frame);
      EXPECT_TRUE(points.count(m->point));
      // Levels count from 0, so with three layers the highest one allowed is 2.
      EXPECT_LT(m->level, layers);
      EXPECT_NEAR(m->f().norm(), 1.0, 1e-12);
    }
    for (kvMea* f : frame->comparableFeatures) {
      EXPECT_EQ(f->frame, frame);
      EXPECT_TRUE(points.count(f->point));
      EXPECT_NE(f->descriptor, nullptr);
    }
  }
  for (kvPoint* p : map.getMappoints()) {
    std::set<kvMea*> seen;
    for (kvMea* m : p->observations) {
      EXPECT_EQ(m->point, p);
      EXPECT_TRUE(frames.count(m->frame));
      // insert reports false for an element already present, so a measurement listed twice by one
      // point fails here.
      EXPECT_TRUE(seen.insert(m).second);
    }
  }
}

class SceneMapFile : public ::testing::Test {
 protected:
  // Two database entries match the golden map's two keyframes. A block with more entries than
  // keyframes would be refused when the map is loaded with its database.
  void SetUp() override {
    database = defaultDatabase();
    fillDatabase(*database, 2, 11);
    map.setDatabase(database.get());
    buildGoldenMap(map);
  }

  // Declared before the map, which holds a plain pointer to it. Members are destroyed in reverse
  // order, so the database outlives the map.
  std::unique_ptr<reloctoolkit::DB> database;
  kvMap map;
};

// Pins the file layout: the expected bytes are put together field by field from literal values,
// independently of the map writer. Any change of order, width or rounding in the format shows up
// here.
TEST_F(SceneMapFile, GoldenMapByteForByte) {
  const std::string bytes = saveBytes(map);
  ASSERT_GT(bytes.size(), 36u);

  std::string expected;
  i32(expected, 40100);
  // Each save makes a new identifier, so it is taken over from the output. Its alphabet is checked
  // at the end of the test.
  expected += bytes.substr(4, 32);
  // The box as centre and full size: x runs from 0.25 - 2 = -1.75 to 0.25 + 2 = 2.25.
  for (float v : {0.25f, -0.5f, 1.0f, 4.0f, 3.0f, 2.5f}) f32(expected, v);
  for (float v : {0.0f, 0.0f, 0.25f, 0.5f, 0.0f, 0.0f}) f32(expected, v);
  i32(expected, 2);
  const Eigen::Quaterniond q[2] = {firstRotation(), secondRotation()};
  const Eigen::Vector3d t[2] = {{0.125, -0.25, 0.5}, {-0.5, 0.0, 0.75}};
  for (int k = 0; k < 2; ++k) {
    const std::vector<uchar> jpeg = jpegOf(128, 96, k);
    i32(expected, 128);
    i32(expected, 96);
    i32(expected, int32_t(jpeg.size()));
    expected.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    // The quaternion goes w first, unlike Eigen's coeffs(), which starts with x. Swapping the two
    // orders would still give a readable file with wrong rotations.
    for (double v : {q[k].w(), q[k].x(), q[k].y(), q[k].z(), t[k].x(), t[k].y(), t[k].z()}) f64(expected, v);
    for (double v : {100.0 + k, 101.5, 64.0, 47.25}) f64(expected, v);
  }
  i32(expected, 3);
  const double points[3][5] = {{0.5, 0.25, 1.0, 0.5, 4.0}, {0.75, -0.5, 1.5, 0.25, 3.0}, {1.0, 0.0, 0.5, 0.125, 2.0}};
  const int states[3] = {3, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (double v : points[i]) f64(expected, v);
    i32(expected, states[i]);
    i32(expected, 0);
  }
  // Keyframe 0's measurements first, then keyframe 1's.
  i32(expected, 4);
  measurement(expected, 10.5, 20.25, 0, 0, 0);
  i32(expected, 1);
  descriptor(expected, 1, 1);
  measurement(expected, 30.0, 40.5, 1, 0, 1);
  i32(expected, 0);
  measurement(expected, 50.75, 60.0, 2, 1, 0);
  i32(expected, 1);
  descriptor(expected, 100, 1);
  measurement(expected, 70.0, 80.125, 0, 1, 2);
  i32(expected, 1);
  descriptor(expected, 200, 1);
  // Observations newest first.
  for (int32_t v : {2, 2, 0, 1, 1, 1, 3}) i32(expected, v);
  i32(expected, 1);
  measurement(expected, 90.5, 15.0, 1, 1, 1);
  descriptor(expected, 7, 2);
  i32(expected, 2);
  for (const TagAnchor& a : map.getAnchors()) anchorRecord(expected, a);
  expected += blockOf(*database);

  EXPECT_EQ(bytes.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both binary strings; the size
  // check before it gives a first hint.
  EXPECT_TRUE(bytes == expected);
  for (char c : bytes.substr(4, 32)) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
  }
}

TEST_F(SceneMapFile, SaveLoadSaveKeepsEveryField) {
  const std::string first = saveBytes(map);
  auto db2 = defaultDatabase();
  kvMap loaded;
  loaded.setDatabase(db2.get());
  ASSERT_TRUE(loadBytes(loaded, first, true));
  expectConsistent(loaded);
  EXPECT_EQ(loaded.getIdentifier(), first.substr(4, 32));
  EXPECT_EQ(loaded.getFileVersion(), 40100);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(loaded.getBoundingBox()[i], map.getBoundingBox()[i]);
  // The file holds the convert pose as six floats and the matrix is built again from them, hence a
  // tolerance, whereas the keyframe poses are raw doubles and must match exactly.
  EXPECT_LT((loaded.getConvertPose().getMatrix() - map.getConvertPose().getMatrix()).norm(), 1e-6f);

  ASSERT_EQ(loaded.getFrames().size(), 2u);
  for (int k = 0; k < 2; ++k) {
    kvFrame* a = map.getFrame(k);
    kvFrame* b = loaded.getFrame(k);
    EXPECT_TRUE(b->isKeyframe());
    EXPECT_EQ(b->quaternion.coeffs(), a->quaternion.coeffs());
    EXPECT_EQ(b->translation, a->translation);
    EXPECT_EQ(b->camera.getFx(), a->camera.getFx());
    EXPECT_EQ(b->camera.getCy(), a->camera.getCy());
    EXPECT_EQ(b->camera.getWidth(), 128);
    // Layer 0 is the decoded JPEG of the saved layer; the pyramid halves it.
    const std::vector<uchar> jpeg = jpegOf(128, 96, k);
    // JPEG loses detail, so the loaded layer is compared with a decoded copy of the same encoding
    // and not with the pattern's original pixels.
    const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_UNCHANGED);
    const GrayImage* layer = b->getStandardLayer();
    ASSERT_EQ(layer->getWidth(), 128);
    ASSERT_EQ(layer->getHeight(), 96);
    EXPECT_EQ(std::memcmp(layer->getData(), decoded.data, 128 * 96), 0);
    EXPECT_EQ(b->pyramid->getLayerCount(), 3);
    // Halving twice takes the width from 128 over 64 to 32.
    EXPECT_EQ(b->getLayer(2)->getWidth(), 32);
    EXPECT_NE(b->getKeyMeasurement(0), nullptr);  // key measurements rebuilt
  }
  ASSERT_EQ(loaded.getMappointCount(), 3);
  for (int i = 0; i < 3; ++i) {
    kvPoint* a = map.getMappoints()[size_t(i)];
    kvPoint* b = loaded.getMappoints()[size_t(i)];
    EXPECT_EQ(b->position, a->position);
    EXPECT_EQ(b->state, a->state);
    EXPECT_EQ(b->minDistance, a->minDistance);
    EXPECT_EQ(b->maxDistance, a->maxDistance);
    EXPECT_EQ(b->observations.size(), a->observations.size());
    // Both observation lists are walked in step, so their order is checked as well as their
    // content.
    auto ai = a->observations.begin();
    for (kvMea* m : b->observations) {
      kvMea* n = *ai++;
      EXPECT_EQ(m->u, n->u);
      EXPECT_EQ(m->v, n->v);
      EXPECT_EQ(m->level, n->level);
      // The two maps hold different frame objects, so the original's frame is turned into an index
      // and looked up in the loaded map.
      EXPECT_EQ(m->frame, loaded.getFrame(n->frame == map.getFrame(0) ? 0 : 1));
      ASSERT_EQ(m->descriptor == nullptr, n->descriptor == nullptr);
      if (m->descriptor != nullptr) {
        EXPECT_EQ(std::memcmp(m->descriptor, n->descriptor, 32), 0);
      }
      // f() has no field of its own in the measurement record, so the loaded value can only be
      // recomputed and may differ by rounding.
      EXPECT_LT((m->f() - n->f()).norm(), 1e-7);
    }
  }
  ASSERT_EQ(loaded.getFrame(1)->comparableFeatures.size(), 1u);
  const kvMea* feature = loaded.getFrame(1)->comparableFeatures[0];
  EXPECT_EQ(feature->point, loaded.getMappoints()[1]);
  EXPECT_EQ(feature->u, 90.5);
  EXPECT_EQ(std::memcmp(feature->descriptor, map.getFrame(1)->comparableFeatures[0]->descriptor, 32), 0);
  const auto anchors = loaded.getAnchors();
  ASSERT_EQ(anchors.size(), 2u);
  // Compares the whole struct, which includes the name bytes after the terminator. They have to
  // come back unchanged too.
  EXPECT_EQ(std::memcmp(&anchors[1], &map.getAnchors()[1], sizeof(TagAnchor)), 0);
  EXPECT_EQ(db2->entryCount(), 2);
  EXPECT_EQ(db2->entryDescriptors(1), database->entryDescriptors(1));

  const std::string second = saveBytes(loaded);
  EXPECT_NE(second.substr(4, 32), first.substr(4, 32));
  // The second save encodes pixels that were already decoded from a JPEG, so image bytes and
  // lengths need not repeat. Everything else must.
  EXPECT_TRUE(withoutIdentifierAndImages(second) == withoutIdentifierAndImages(first));
}

TEST_F(SceneMapFile, BoxSelectionAndObservationsOutsideKeyframes) {
  // The box in box coordinates is [-1.75, 2.25] x [-2, 1] x [-0.25, 2.25];
  // with the identity convert pose those are map coordinates too.
  map.setConvertPose(SE3());
  kvFrame* k0 = map.getFrame(0);
  struct Case {
    Eigen::Vector3d position;
    int state;
    bool written;
  };
  const Case cases[] = {
      {{-1.75, -2.0, -0.25}, kvPoint::NEW, true},   // the low corner: closed bounds
      {{2.25, 1.0, 2.25}, kvPoint::GOOD, true},     // the high corner
      {{2.2500001, 0.0, 1.0}, kvPoint::GOOD, false},
      {{0.0, -2.0000001, 1.0}, kvPoint::NEW, false},
      {{0.0, 0.0, 1.0}, kvPoint::DELETED, false},
      {{0.0, 0.0, 1.0}, kvPoint::CANDIDATE, false},
  };
  std::vector<kvPoint*> added;
  // Each point also gets a measurement in keyframe 0, so the ones that stay out of the file do so
  // because of their position or state and not for lack of an observer.
  for (const Case& c : cases) {
    kvPoint* p = addPoint(map, c.position, c.state, 0.1, 9.0);
    addMeasurement(k0, p, 5.0, 6.0, 0, false, 0);
    added.push_back(p);
  }
  // An observation of a written point that no keyframe lists.
  kvMea* loose = new kvMea();
  loose->frame = k0;
  loose->point = added[0];
  added[0]->addFrameRef(loose);
  // A comparable feature whose point is not written.
  addComparableFeature(k0, added[2], 8.0, 9.0, 0, 3);

  const std::string bytes = saveBytes(map);
  auto db2 = defaultDatabase();
  kvMap loaded;
  loaded.setDatabase(db2.get());
  ASSERT_TRUE(loadBytes(loaded, bytes, true));
  expectConsistent(loaded);
  ASSERT_EQ(loaded.getMappointCount(), 5);  // the golden three and two corners
  // Keyframe 0 lists the golden two, then the corners; keyframe 1 the third.
  EXPECT_EQ(loaded.getMappoints()[2]->position, cases[0].position);
  EXPECT_EQ(loaded.getMappoints()[3]->position, cases[1].position);
  EXPECT_EQ(loaded.getMappoints()[2]->observations.size(), 1u);  // the loose one is left out
  // The golden two plus one for each written corner. The measurements of the four rejected points
  // must go with them, or they would name points absent from the file.
  EXPECT_EQ(loaded.getFrame(0)->measurementCount(), 4u);
  EXPECT_EQ(loaded.getFrame(0)->comparableFeatures.size(), 0u);
  // Frames free the measurements they list, and no frame lists this one.
  delete loose;
}

TEST_F(SceneMapFile, EmptyMapAndAnchorlessFileKeepsAnchors) {
  kvMap empty;
  empty.setDatabase(database.get());
  const std::string bytes = saveBytes(empty);
  std::string expected;
  i32(expected, 40100);
  expected += bytes.substr(4, 32);
  // The defaults of a new map: a unit box about the origin and an identity convert pose.
  for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) f32(expected, v);
  for (int i = 0; i < 5; ++i) i32(expected, 0);  // K, P, M, F, A
  // The database is written as it stands, here with two entries although there are no keyframes.
  expected += blockOf(*database);
  EXPECT_TRUE(bytes == expected);

  // The file has no anchors: the map keeps its own; its keyframes and
  // points are added, its box replaced; E = 2 > K = 0 is refused, so load
  // without the block.
  const size_t before = map.getFrames().size();
  ASSERT_TRUE(loadBytes(map, bytes, false));
  EXPECT_EQ(map.getAnchors().size(), 2u);
  EXPECT_EQ(map.getFrames().size(), before);
  // Element 3 is the box size in x: 4 in the golden map, 1 in the file just loaded.
  EXPECT_EQ(map.getBoundingBox()[3], 1.0f);

  // An empty database block (E = 0) ends after its header.
  auto none = defaultDatabase();
  kvMap bare;
  bare.setDatabase(none.get());
  const std::string plain = saveBytes(bare);
  // Header 36, box and pose 48, five zero counts 20 and the block's own header 16, which makes 120
  // bytes.
  EXPECT_EQ(plain.size(), 36u + 48u + 20u + 16u);
  auto db2 = defaultDatabase();
  kvMap again;
  again.setDatabase(db2.get());
  EXPECT_TRUE(loadBytes(again, plain, true));
  EXPECT_EQ(db2->nextId(), 0);
}

TEST_F(SceneMapFile, TwoLoadsIntoOneDatabase) {
  const std::string bytes = saveBytes(map);
  auto shared = defaultDatabase();
  kvMap a, b;
  a.setDatabase(shared.get());
  b.setDatabase(shared.get());
  ASSERT_TRUE(loadBytes(a, bytes, true));
  ASSERT_TRUE(loadBytes(b, bytes, true));
  // The first load takes ids 0 and 1, the second is appended as 2 and 3. Entry 3 is therefore
  // entry 1 of the saved database.
  EXPECT_EQ(shared->entryCount(), 4);
  EXPECT_EQ(shared->nextId(), 4);
  EXPECT_EQ(shared->entryDescriptors(3), database->entryDescriptors(1));
}

TEST_F(SceneMapFile, DatabaseBlockShortIsPaddedOverIsRefused) {
  // The map has two keyframes, so one entry is too few and three are too many.
  for (int entries : {1, 3}) {
    SCOPED_TRACE(entries);
    auto db = defaultDatabase();
    fillDatabase(*db, entries, 5);
    map.setDatabase(db.get());
    const std::string bytes = saveBytes(map);
    auto target = defaultDatabase();
    // An entry already in the target shows that a load appends after it, and that a refused load
    // leaves it alone.
    fillDatabase(*target, 1, 9);
    kvMap loaded;
    loaded.setDatabase(target.get());
    std::string log;
    const bool ok = loadBytes(loaded, bytes, true, &log);
    if (entries == 1) {
      ASSERT_TRUE(ok) << log;
      EXPECT_EQ(target->entryCount(), 3);  // one held, two for the keyframes
      EXPECT_EQ(target->nextId(), 3);
      // Id 0 is the entry held before. Id 1 is the file's only entry, and id 2 is the empty one
      // added for the second keyframe.
      EXPECT_EQ(target->entryDescriptors(1), db->entryDescriptors(0));
      EXPECT_TRUE(target->entryDescriptors(2).empty());
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(log.find("more entries than the map has keyframes"), std::string::npos) << log;
      // The block comes last in the file, yet its refusal must leave neither new entries nor the
      // keyframes read before it.
      EXPECT_EQ(target->entryCount(), 1);
      EXPECT_EQ(target->nextId(), 1);
      EXPECT_TRUE(loaded.getFrames().empty());
    }
  }
}

TEST_F(SceneMapFile, KeyframeWidths) {
  // 102 pixels make three layers, 101 two: such a file is refused, and the
  // writer does not write one.
  auto none = defaultDatabase();
  for (int width : {101, 102}) {
    SCOPED_TRACE(width);
    kvMap small;
    small.setDatabase(none.get());
    small.addFrame(makeKeyframe(width, 8, 0, firstRotation(), Eigen::Vector3d::Zero()));
    if (width == 101) {
      std::ostringstream out;
      testing::internal::CaptureStdout();
      EXPECT_FALSE(small.save(out));
      testing::internal::GetCapturedStdout();
      // The refusal comes before the first byte, unlike the one for another running version, which
      // leaves a header behind.
      EXPECT_TRUE(out.str().empty());
      // The same keyframe as a hand-edited file: the 102-pixel map with its
      // width field set to 101.
      kvMap wide;
      wide.setDatabase(none.get());
      wide.addFrame(makeKeyframe(102, 8, 0, firstRotation(), Eigen::Vector3d::Zero()));
      std::string bytes = saveBytes(wide);
      const int32_t narrow = 101;
      // Offset 88 is the width of keyframe 0: header 36, box and pose 48, keyframe count 4.
      std::memcpy(&bytes[36 + 48 + 4], &narrow, 4);
      kvMap loaded;
      auto db2 = defaultDatabase();
      loaded.setDatabase(db2.get());
      std::string log;
      EXPECT_FALSE(loadBytes(loaded, bytes, true, &log));
      EXPECT_NE(log.find("keyframe 0 has a size out of range"), std::string::npos) << log;
    } else {
      const std::string bytes = saveBytes(small);
      kvMap loaded;
      auto db2 = defaultDatabase();
      loaded.setDatabase(db2.get());
      ASSERT_TRUE(loadBytes(loaded, bytes, true));
      EXPECT_EQ(loaded.getFrame(0)->pyramid->getLayerCount(), 3);
      EXPECT_EQ(db2->nextId(), 1);  // padded to the keyframe
    }
  }
}

TEST_F(SceneMapFile, OtherRunningVersion) {
  const std::string good = saveBytes(map);
  // The version is global to the process. It is restored before the first check below, so a
  // failing check cannot leave the changed value to later tests.
  SDKVersion::getInstance()->setSDKVersion(40000);
  std::ostringstream out;
  testing::internal::CaptureStdout();
  const bool saved = map.save(out);
  testing::internal::GetCapturedStdout();
  kvMap loaded;
  auto db2 = defaultDatabase();
  loaded.setDatabase(db2.get());
  const bool read = loadBytes(loaded, good, true);
  SDKVersion::getInstance()->setSDKVersion(SDKVersion::CURRENT_VERSION);
  EXPECT_FALSE(saved);
  ASSERT_EQ(out.str().size(), 36u);  // version and identifier only
  // 40000 is 0x9C40, stored low byte first. The explicit length is needed because the literal
  // contains zero bytes.
  EXPECT_EQ(out.str().substr(0, 4), std::string("\x40\x9c\0\0", 4));
  EXPECT_FALSE(read);
  EXPECT_TRUE(loaded.getFrames().empty());
}

TEST_F(SceneMapFile, RefusedValuesNameTheirItem) {
  const std::string good = saveBytes(map);
  const Layout layout = layoutOf(good);
  const size_t firstKeyframe = 36 + 48 + 4;
  // The offsets follow from the golden map. This is the end of the first image, where the
  // quaternion starts; translation is 32 bytes further and fx 56.
  const size_t pose = layout.jpegs[0].first + layout.jpegs[0].second;
  const size_t points = layout.jpegs[1].first + layout.jpegs[1].second + 88;
  const size_t measurements = points + 4 + 3 * 48;
  // Offset of point 0's list length: four measurements of 36 bytes with their flag, three of them
  // followed by a 32-byte descriptor.
  const size_t observations = measurements + 4 + 4 * 36 + 3 * 32;
  struct Case {
    const char* name;
    size_t offset;
    std::string bytes;
    const char* message;
  };
  auto int32Bytes = [](int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
  auto doubleBytes = [](double v) { return std::string(reinterpret_cast<char*>(&v), 8); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Most cases go just past a limit: keyframe 2 of 0..1, point 3 of 0..2, level 3 of three layers.
  // Writing 1 or 0 as the first index of point 0's list {2, 0} names point 1's measurement or
  // gives {0, 0}. For the 64-bit point index only the low half is replaced; the high half is
  // already zero. 1e300 is finite as a double but not as a float.
  const Case cases[] = {
      {"negative keyframe count", firstKeyframe - 4, int32Bytes(-1), "keyframe count is negative"},
      {"huge keyframe count", firstKeyframe - 4, int32Bytes(1 << 30), "keyframe count exceeds the file"},
      {"tall keyframe", firstKeyframe + 4, int32Bytes(8193), "size out of range"},
      {"image length", firstKeyframe + 8, int32Bytes(1 << 30), "image length exceeds the file"},
      {"wrong height for its JPEG", firstKeyframe + 4, int32Bytes(95), "not a gray JPEG of its size"},
      {"zero quaternion", pose, std::string(32, '\0'), "rotation is no rotation"},
      {"NaN translation", pose + 32, doubleBytes(nan), "not finite"},
      {"zero fx", pose + 56, doubleBytes(0.0), "intrinsics out of range"},
      {"fx beyond float", pose + 56, doubleBytes(1e300), "intrinsics out of range"},
      {"point state 1", points + 4 + 40, int32Bytes(1), "point 0 has a state other than 2 or 3"},
      {"point NaN", points + 4, doubleBytes(nan), "point 0 is not finite"},
      {"measurement level", measurements + 4 + 16, int32Bytes(3), "measurement 0 has a level its keyframe lacks"},
      {"measurement keyframe", measurements + 4 + 20, int32Bytes(2), "measurement 0 names no keyframe"},
      {"measurement point", measurements + 4 + 24, int32Bytes(3), "measurement 0 names no point"},
      {"descriptor flag", measurements + 4 + 32, int32Bytes(2), "descriptor flag other than 0 or 1"},
      {"observation of another point", observations + 4, int32Bytes(1), "observation list of point 0"},
      {"observation twice", observations + 4, int32Bytes(0), "observation list of point 0"},
      {"anchor name length", layout.anchorCount + 4 + 256, int32Bytes(6), "anchor 0 name length"},
      {"anchor NaN", layout.anchorCount + 4 + 260, std::string("\0\0\xc0\x7f", 4), "anchor 0 holds a number"},
      {"block words", layout.database, int32Bytes(7), "database block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    // The replacement has the length of what it replaces, so the rest of the file stays where it
    // was and only the named item is wrong.
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    auto db2 = defaultDatabase();
    fillDatabase(*db2, 1, 3);
    kvMap loaded;
    loaded.setDatabase(db2.get());
    // Something for the failed load to disturb: this anchor, the default box and the one database
    // entry must all be there afterwards.
    loaded.addTagAnchor(anchor("kept", 0.0f, 0.0f, 0.0f));
    std::string log;
    EXPECT_FALSE(loadBytes(loaded, bytes, true, &log));
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // One refusal gives exactly one line, so later checks do not add messages of their own.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_TRUE(loaded.getFrames().empty());
    EXPECT_TRUE(loaded.getMappoints().empty());
    EXPECT_EQ(loaded.getAnchors().size(), 1u);
    EXPECT_EQ(loaded.getBoundingBox()[3], 1.0f);
    EXPECT_EQ(db2->entryCount(), 1);
  }
  // A name whose byte 255 is not zero: the record is read with it zeroed.
  std::string bytes = good;
  const size_t name = layout.anchorCount + 4;
  bytes.replace(name, 256, std::string(256, 'a'));
  bytes.replace(name + 256, 4, int32Bytes(255));
  // Only the last name byte is lost: 256 letters are read as 255 and a terminator, which agrees
  // with the stored length of 255.
  auto db2 = defaultDatabase();
  kvMap loaded;
  loaded.setDatabase(db2.get());
  ASSERT_TRUE(loadBytes(loaded, bytes, true));
  EXPECT_EQ(loaded.getAnchors()[0].getName(), std::string(255, 'a'));
  EXPECT_EQ(loaded.getAnchors()[0].name[255], 0);
}

TEST_F(SceneMapFile, EveryProperPrefixIsRefused) {
  const std::string bytes = saveBytes(map);
  auto db2 = defaultDatabase();
  kvMap loaded;
  loaded.setDatabase(db2.get());
  // Cuts the file at each length from 0 to one byte short. The same map and database serve all
  // attempts, so anything a failed load left behind would add up and show after the loop.
  for (size_t n = 0; n < bytes.size(); ++n) {
    ASSERT_FALSE(loadBytes(loaded, bytes.substr(0, n), true)) << n;
  }
  EXPECT_TRUE(loaded.getFrames().empty());
  EXPECT_EQ(db2->entryCount(), 0);
}

TEST_F(SceneMapFile, BitFlipsAreRefusedOrLoadConsistently) {
  const std::string bytes = saveBytes(map);
  const Layout layout = layoutOf(bytes);
  // A fixed seed makes the run repeatable, so an offset reported by SCOPED_TRACE fails again on
  // the next run.
  std::mt19937 rng(46);
  auto db2 = defaultDatabase();
  int loads = 0;
  // Starts after the version and the identifier. Each later byte outside the images gets one
  // random bit flipped.
  for (size_t i = 36; i < bytes.size(); ++i) {
    bool inImage = false;
    // The first 16 bytes of each image count as outside and are flipped every time; the rest is
    // sampled at about one in sixteen to save time.
    for (const auto& [offset, length] : layout.jpegs) inImage = inImage || (i >= offset + 16 && i < offset + length);
    if (inImage && rng() % 16 != 0) continue;  // a sample of the image bytes
    std::string flipped = bytes;
    flipped[i] = char(flipped[i] ^ (1 << (rng() % 8)));
    // Without this the ids would go on counting over the iterations, and the comparison with the
    // number of keyframes below would not hold.
    db2->clear();
    kvMap loaded;
    loaded.setDatabase(db2.get());
    if (!loadBytes(loaded, flipped, true)) continue;
    ++loads;
    SCOPED_TRACE(i);
    expectConsistent(loaded);
    EXPECT_EQ(db2->nextId(), int(loaded.getFrames().size()));
  }
  // Some flips, such as a low bit of a coordinate, leave a valid file. If none loaded, the
  // consistency checks above would never have run.
  EXPECT_GT(loads, 0);
}

// --- files: save, load, resave -----------------------------------------------

class SceneMapFiles : public SceneMapFile {
 protected:
  void SetUp() override {
    SceneMapFile::SetUp();
    path = temporaryPath("map.3dmap");
  }
  // remove simply fails for a file that does not exist, so this also suits tests that never
  // created one of the two.
  void TearDown() override {
    std::remove(path.c_str());
    std::remove((path + ".part").c_str());
  }

  bool save(kvMap& m) {
    testing::internal::CaptureStdout();
    const bool ok = m.save(path.c_str());
    log = testing::internal::GetCapturedStdout();
    return ok;
  }
  bool load(kvMap& m, reloctoolkit::DB& db) {
    // The database has to be set before loading, because load puts the file's entries into it.
    m.setDatabase(&db);
    testing::internal::CaptureStdout();
    const bool ok = m.load(path.c_str(), true, true);
    log = testing::internal::GetCapturedStdout();
    return ok;
  }
  // Takes no path: resave relies on what the preceding load remembered about the file.
  bool resave(kvMap& m) {
    testing::internal::CaptureStdout();
    const bool ok = m.resave();
    log = testing::internal::GetCapturedStdout();
    return ok;
  }

  std::string path;
  std::string log;
};

TEST_F(SceneMapFiles, SaveAndLoadByPath) {
  ASSERT_TRUE(save(map));
  EXPECT_NE(log.find("OrvexAR-Native: SDK Version : 40100\n"), std::string::npos) << log;
  auto db2 = defaultDatabase();
  kvMap loaded;
  ASSERT_TRUE(load(loaded, *db2));
  EXPECT_EQ(log, "OrvexAR-Native: file exist\n");
  EXPECT_EQ(loaded.getFilePath(), path);
  EXPECT_TRUE(loaded.getKeepFlag());
  const std::string bytes = readFile(path);
  const Layout layout = layoutOf(bytes);
  // resave depends on these three numbers: the head up to the anchor count is kept, and the
  // database block is found again by its offset and length.
  EXPECT_EQ(loaded.getResaveRecord().headLength, int64_t(layout.anchorCount));
  EXPECT_EQ(loaded.getResaveRecord().databaseOffset, int64_t(layout.database));
  EXPECT_EQ(loaded.getResaveRecord().databaseLength, int64_t(bytes.size() - layout.database));

  kvMap missing;
  missing.setDatabase(db2.get());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(missing.load((path + ".none").c_str(), false, true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OrvexAR-Native: file does not exist\n");
}

TEST_F(SceneMapFiles, ResaveMovesTheBlockPerAnchor) {
  ASSERT_TRUE(save(map));
  const std::string original = readFile(path);
  const Layout before = layoutOf(original);
  auto db2 = defaultDatabase();
  kvMap loaded;
  ASSERT_TRUE(load(loaded, *db2));

  // Three anchors in 4 + 3 x 296 bytes; everything before the count kept.
  loaded.addTagAnchor(anchor("third", 7.0f, 8.0f, 9.0f));
  ASSERT_TRUE(resave(loaded)) << log;
  const std::string once = readFile(path);
  EXPECT_EQ(once.substr(0, before.anchorCount), original.substr(0, before.anchorCount));
  const Layout after = layoutOf(once);
  EXPECT_EQ(after.database - after.anchorCount, 892u);
  // One more anchor record, 296 bytes, moves the block back by just that much.
  EXPECT_EQ(after.database, before.database + 296);
  EXPECT_EQ(once.substr(after.database), original.substr(before.database));

  // A second resave after another anchor copies the block from its new place.
  loaded.addTagAnchor(anchor("fourth", 1.0f, 1.0f, 1.0f));
  ASSERT_TRUE(resave(loaded)) << log;
  const std::string twice = readFile(path);
  // Still measured from the original file. This only works out if the first resave updated the
  // remembered block offset.
  EXPECT_EQ(layoutOf(twice).database, before.database + 2 * 296);
  EXPECT_EQ(twice.substr(layoutOf(twice).database), original.substr(before.database));

  auto db3 = defaultDatabase();
  kvMap again;
  ASSERT_TRUE(load(again, *db3));
  const auto anchors = again.getAnchors();
  ASSERT_EQ(anchors.size(), 4u);
  EXPECT_EQ(anchors[3].getName(), "fourth");
  EXPECT_EQ(db3->entryCount(), 2);
  EXPECT_EQ(db3->entryDescriptors(1), database->entryDescriptors(1));
}

TEST_F(SceneMapFiles, FailuresLeaveTheOldFile) {
  ASSERT_TRUE(save(map));
  const std::string original = readFile(path);

  // No database: refused before the file is touched.
  kvMap noDatabase;
  EXPECT_FALSE(save(noDatabase));
  EXPECT_TRUE(readFile(path) == original);

  // Not loaded with its database: nothing to rewrite.
  auto db2 = defaultDatabase();
  kvMap withoutBlock;
  withoutBlock.setDatabase(db2.get());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(withoutBlock.load(path.c_str(), false, false));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(resave(withoutBlock));

  // The file changed since it was loaded: a new save wrote another identifier.
  kvMap loaded;
  ASSERT_TRUE(load(loaded, *db2));
  // Replaces the file under the loaded map. The content is the same and only the identifier
  // differs, so the identifier is what must give the change away.
  ASSERT_TRUE(save(map));
  const std::string replaced = readFile(path);
  loaded.addTagAnchor(anchor("late", 0.0f, 0.0f, 0.0f));
  EXPECT_FALSE(resave(loaded));
  EXPECT_NE(log.find("changed since it was loaded"), std::string::npos) << log;
  EXPECT_TRUE(readFile(path) == replaced);
  // Or it grew.
  kvMap grown;
  auto db3 = defaultDatabase();
  ASSERT_TRUE(load(grown, *db3));
  // The identifier still matches here, so the extra byte has to be noticed by the length.
  writeFile(path, replaced + "x");
  EXPECT_FALSE(resave(grown));
  EXPECT_TRUE(readFile(path) == replaced + "x");
}

/// Runs body in a child process whose files may not grow past limit bytes;
/// the child's exit status is body's result.
bool inChildWithFileLimit(rlim_t limit, const std::function<bool()>& body) {
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    // _exit ends the child without running exit handlers or flushing the buffers copied from the
    // parent.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal counts as false, just like a body that returned false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SceneMapFiles, WriteFailingMidwayLeavesTheOldFile) {
  ASSERT_TRUE(save(map));
  const std::string original = readFile(path);
  auto db2 = defaultDatabase();
  kvMap loaded;
  ASSERT_TRUE(load(loaded, *db2));
  loaded.addTagAnchor(anchor("third", 7.0f, 8.0f, 9.0f));
  // Half the file's size lets the write begin and fail partway, as on a full disk.
  const rlim_t limit = original.size() / 2;
  EXPECT_FALSE(inChildWithFileLimit(limit, [&] { return loaded.resave(); }));
  EXPECT_TRUE(readFile(path) == original);
  EXPECT_FALSE(inChildWithFileLimit(limit, [&] { return map.save(path.c_str()); }));
  EXPECT_TRUE(readFile(path) == original);
  EXPECT_TRUE(readFile(path + ".part").empty());
  // Without the limit both succeed.
  EXPECT_TRUE(inChildWithFileLimit(RLIM_INFINITY, [&] { return loaded.resave(); }));
  EXPECT_EQ(readFile(path).size(), original.size() + 296);
}

}  // namespace
}  // namespace orvexAR
