// The scanned-object mode: map names, boot over several files sharing one
// database (a corrupt one in the middle shifts nothing), the queries per
// loaded map, the saving rules, the missing calibration, publishing in
// state 6 and the anchor commands.

#include "Tracker/UnifiedTracker/NewObjectTrackingLogic.h"

#include "Tracker/BoW/DB.h"
#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/K2FMatcher.h"
#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/TSTracker.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "runtime/ColorFormat.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/Trackable.h"
#include "runtime/TrackedInfo.h"
#include "tests/unifiedtracker/SceneMapFixture.h"
#include "tests/support/ScanningViews.h"
#include "tests/unifiedtracker/ScanModeFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream closes on return, so the bytes are on file before a
// boot reads them.
void putFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The calibration is held by a singleton and outlives a test. Storing zeros leaves none that fits
// a real frame size.
void resetCalibration() {
  const float zero[5] = {0, 0, 0, 0, 0};
  ProjectionMatrix::getInstance().setCalibrationParameter(0, 0, 0, 0, 0, 0, zero);
}

// The principal point is the image centre: 160 x 120 gives (80, 60).
void calibrateFor(int width, int height) {
  const float zero[5] = {0, 0, 0, 0, 0};
  ProjectionMatrix::getInstance().setCalibrationParameter(width, height, 150, 150, float(width) / 2,
                                                          float(height) / 2, zero);
}

/// A path named `name` in a directory of this test run.
std::string mapPath(const std::string& name) {
  // The process id keeps test processes that run at the same time out of each other's files. The
  // directory exists from the second call on, so the result of mkdir is not looked at.
  const std::string dir = testing::TempDir() + "/object_mode_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  return dir + "/" + name;
}

/// A ".3dmap" file of the golden map (two 128 x 96 keyframes, two anchors)
/// with its two database entries drawn from `seed`; the path.
std::string writeGoldenFile(const std::string& name, uint32_t seed) {
  auto database = test::defaultDatabase();
  // The two entries match the golden map's two keyframes, one entry each.
  test::fillDatabase(*database, 2, seed);
  kvMap map;
  map.setDatabase(database.get());
  test::buildGoldenMap(map);
  const std::string path = mapPath(name);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(map.save(path.c_str()));
  testing::internal::GetCapturedStdout();
  return path;
}

/// A valid file of a map without keyframes.
std::string writeEmptyFile(const std::string& name) {
  // The database stays empty, matching a map without keyframes. It is declared before the map so
  // that it outlives it.
  auto database = test::defaultDatabase();
  kvMap map;
  map.setDatabase(database.get());
  const std::string path = mapPath(name);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(map.save(path.c_str()));
  testing::internal::GetCapturedStdout();
  return path;
}

/// The mode with its frame steps open to the tests.
class TestObjectMode : public NewObjectTrackingLogic {
 public:
  using NewObjectTrackingLogic::_finalize;
  using NewObjectTrackingLogic::relocalising;
};

/// The object mode for kScanWidth x kScanHeight gray images with the
/// built-in vocabulary.
std::unique_ptr<TestObjectMode> objectMode() {
  auto mode = std::make_unique<TestObjectMode>();
  EXPECT_TRUE(mode->initialize(test::kScanWidth, test::kScanHeight, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr,
                               nullptr));
  testing::internal::CaptureStdout();
  mode->setVocabulary("/nonexistent/vocabulary.voc", false);
  testing::internal::GetCapturedStdout();
  return mode;
}

/// Registers the files and boots; the printed lines.
std::string bootWith(NewObjectTrackingLogic& mode, const std::vector<std::string>& paths) {
  // The order of the paths decides the index of each map that loads; files that fail to load take
  // no index.
  for (const std::string& path : paths) mode.addMap(FileInfo(path, false));
  // Capturing starts after the registration, so the returned text is what boot itself printed. An
  // empty result is how the tests see that a boot did nothing.
  testing::internal::CaptureStdout();
  mode.boot();
  return testing::internal::GetCapturedStdout();
}

// Sends synthetic pattern frames and returns what was printed meanwhile. The pattern shows no view
// of the maps, so relocalisation is not expected to succeed on it.
std::string trackFrames(NewObjectTrackingLogic& mode, int count, int seed = 0) {
  std::vector<unsigned char> image(size_t(test::kScanWidth) * test::kScanHeight);
  testing::internal::CaptureStdout();
  for (int i = 0; i < count; ++i) {
    // The cast wraps at 256: pixel 40 of the first frame with seed 0 is 280, stored as 24. Seed
    // and frame number are added, so frame 1 of seed 0 equals frame 0 of seed 1.
    for (size_t p = 0; p < image.size(); ++p) image[p] = static_cast<unsigned char>((p * 7 + size_t(seed + i) * 13));
    mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
  }
  return testing::internal::GetCapturedStdout();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after the last hit, so overlapping occurrences count too:
  // "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------

TEST(ObjectMapNames, AfterTheLastSeparatorBeforeTheLastDot) {
  // Both kinds of slash separate, whatever the platform, and dots in directory names do not count:
  // in "dir.v2/file" the last separator comes after the dot, so "file" has no extension to cut. A
  // path that ends in a separator gives an empty name.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"maps/cup.3dmap", "cup"},
      {"C:\\maps\\box.old.3dmap", "box.old"},
      {"maps/noextension", "noextension"},
      {"plain.3dmap", "plain"},
      {"whole", "whole"},
      {"a\\b/c.d\\e.3dmap", "e"},
      {"dir.v2/file", "file"},
      {"maps/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NewObjectTrackingLogic::mapNameFromPath(c.path), c.name);
  }
}

// ---------------------------------------------------------------------------
// boot

TEST(ObjectBoot, NothingRegisteredOrNothingLoadableStaysIdle) {
  auto mode = objectMode();
  // With no file registered, boot prints nothing and the state stays 0.
  EXPECT_TRUE(bootWith(*mode, {}).empty());
  EXPECT_EQ(mode->getState(), 0);

  const std::string missing = "/nonexistent/dir/cup.3dmap";
  // A file that cannot be loaded is reported by its path. As no map remains, the mode stays in
  // state 0 instead of entering relocalisation.
  const std::string out = bootWith(*mode, {missing});
  EXPECT_NE(out.find("fail to load " + missing), std::string::npos) << out;
  EXPECT_EQ(mode->getState(), 0);
  EXPECT_EQ(mode->getMapCount(), 0);
  EXPECT_EQ(mode->getCurrentMapIndex(), -1);
}

TEST(ObjectBoot, OneMapIsCurrentAtOnceTwoWaitForRelocalisation) {
  const std::string cup = writeGoldenFile("cup.3dmap", 3);
  const std::string box = writeGoldenFile("box.old.3dmap", 5);
  {
    auto mode = objectMode();
    // With a single map there is nothing to choose between, so it becomes current before any frame
    // has been seen, although the state is 4 as with several maps.
    bootWith(*mode, {cup});
    EXPECT_EQ(mode->getState(), 4);
    EXPECT_EQ(mode->getMapCount(), 1);
    EXPECT_EQ(mode->getCurrentMapIndex(), 0);
    ASSERT_NE(mode->getSlamMap(), nullptr);
    EXPECT_EQ(mode->getSlamMap()->getName(), "cup");
    EXPECT_EQ(mode->getKeyframeCount(), 2);
    // Extended tracking is on after initialisation: no resave.
    EXPECT_TRUE(mode->isExtendedTracking());
    EXPECT_FALSE(mode->save(nullptr));
  }
  {
    auto mode = objectMode();
    // With two maps the current one is unknown until a keyframe is recognised. Queries about the
    // current map therefore report zero although both maps are loaded.
    bootWith(*mode, {cup, box});
    EXPECT_EQ(mode->getState(), 4);
    EXPECT_EQ(mode->getMapCount(), 2);
    EXPECT_EQ(mode->getCurrentMapIndex(), -1);
    EXPECT_EQ(mode->getSlamMap(), nullptr);
    EXPECT_EQ(mode->getKeyframeCount(), 0);
    EXPECT_EQ(mode->getFeatureCount(), 0);
    mode->enableNormalTracking();
    // Extended tracking is off now, so the refusal comes from there being no current map.
    EXPECT_FALSE(mode->save(nullptr));
    EXPECT_EQ(mode->getLoadedMap(1)->getName(), "box.old");
    // Two keyframes from each file: the relocaliser searches the maps together.
    EXPECT_EQ(mode->getRelocalizer()->keyframeCount(), 4u);

    // A second boot without unboot changes nothing.
    const std::string other = writeGoldenFile("other.3dmap", 9);
    // The extra file is registered but not loaded, and the counts stay as they were.
    EXPECT_TRUE(bootWith(*mode, {other}).empty());
    EXPECT_EQ(mode->getMapCount(), 2);
    EXPECT_EQ(mode->getRelocalizer()->keyframeCount(), 4u);
    std::remove(other.c_str());

    // unboot: idle, registered files forgotten, maps kept until the next boot.
    mode->unboot();
    EXPECT_EQ(mode->getState(), 0);
    EXPECT_EQ(mode->getMapCount(), 2);
    // The relocaliser is emptied at once although the maps stay loaded, so the old keyframes can
    // no longer be matched.
    EXPECT_EQ(mode->getRelocalizer()->keyframeCount(), 0u);
    // The earlier registrations were dropped by unboot, so this boot finds nothing to load and
    // leaves the state at 0.
    EXPECT_TRUE(bootWith(*mode, {}).empty());
    EXPECT_EQ(mode->getState(), 0);
    // The kept maps are replaced, not added to: two were loaded and one remains.
    bootWith(*mode, {box});
    EXPECT_EQ(mode->getState(), 4);
    EXPECT_EQ(mode->getMapCount(), 1);
    EXPECT_EQ(mode->getCurrentMapIndex(), 0);
  }
  std::remove(cup.c_str());
  std::remove(box.c_str());
}

TEST(ObjectBoot, CorruptFileInTheMiddleShiftsNoDatabaseEntry) {
  const std::string first = writeGoldenFile("first.3dmap", 3);
  const std::string good = writeGoldenFile("middle_source.3dmap", 4);
  const std::string third = writeGoldenFile("third.3dmap", 5);
  // The damaged variants are cut from a valid file, so loading starts normally and fails only part
  // way through.
  const std::string bytes = fileBytes(good);
  // Cut inside the database block at the end of the file, and well before.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"last entry cut", bytes.substr(0, bytes.size() - 3)},
      {"half the file", bytes.substr(0, bytes.size() / 2)},
  };
  const std::string middle = mapPath("middle.3dmap");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putFile(middle, c.bytes);
    auto mode = objectMode();
    const std::string out = bootWith(*mode, {first, middle, third});
    // Exactly one failure is reported, so the file after the damaged one was still read in full.
    EXPECT_EQ(countOf(out, "fail to load "), 1u) << out;
    EXPECT_NE(out.find("fail to load " + middle), std::string::npos) << out;
    ASSERT_EQ(mode->getMapCount(), 2);
    EXPECT_EQ(mode->getState(), 4);
    kvMap* a = mode->getLoadedMap(0);
    kvMap* b = mode->getLoadedMap(1);
    // The third file takes index 1: loaded maps are numbered without gaps.
    EXPECT_EQ(a->getName(), "first");
    EXPECT_EQ(b->getName(), "third");
    // Keyframe i of the relocaliser is database entry i: the two files'
    // four entries and nothing of the refused one.
    const reloctoolkit::DB* db = mode->getRelocalizer()->getDatabase();
    // The next id is checked as well as the count, because an id used up by the refused file would
    // shift the later ones. With one such id lost, the third file's keyframes would be entries 3
    // and 4 while the relocaliser holds them at 2 and 3.
    EXPECT_EQ(db->entryCount(), 4);
    EXPECT_EQ(db->nextId(), 4);
    // The order matters as well as the content: keyframes of the first map, then those of the
    // second.
    std::vector<kvFrame*> expected = a->getFrames();
    expected.insert(expected.end(), b->getFrames().begin(), b->getFrames().end());
    EXPECT_EQ(mode->getRelocalizer()->getKeyframes(), expected);
  }
  for (const std::string& p : {first, good, third, middle}) std::remove(p.c_str());
}

// ---------------------------------------------------------------------------
// queries

TEST(ObjectQueries, KeyframeZeroOfEachLoadedMap) {
  const std::string golden = writeGoldenFile("golden.3dmap", 3);
  const std::string empty = writeEmptyFile("empty.3dmap");
  auto mode = objectMode();
  // The map without keyframes comes second, so index 1 is a loaded map with nothing to report,
  // unlike indices 2 and -1, which name no map.
  bootWith(*mode, {golden, empty});
  ASSERT_EQ(mode->getMapCount(), 2);
  const struct {
    int index;
    int size, width, height;
  } cases[] = {
      {0, 128 * 96, 128, 96},
      {1, 0, 0, 0},   // a map without keyframes
      {2, 0, 0, 0},   // beyond the loaded maps
      {-1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // The size is the product of width and height, 128 x 96 = 12288 for the golden keyframe.
    EXPECT_EQ(mode->getMapKeyframeSize(c.index), c.size);
    EXPECT_EQ(mode->getMapKeyframeWidth(c.index), c.width);
    EXPECT_EQ(mode->getMapKeyframeHeight(c.index), c.height);
    // The keyframe pointer is null even for map 0, whose size is reported, so a caller cannot take
    // a nonzero size as a sign that image data is available.
    EXPECT_EQ(mode->getMapKeyframe(c.index), nullptr);
  }
  EXPECT_TRUE(mode->getMapUuid(0).empty());
  EXPECT_EQ(mode->getMap(), nullptr);
  EXPECT_FALSE(mode->getSaveStatus());
  float screen[2] = {10, 10};
  // The values start nonzero so that the zeros below show that the call wrote them.
  float world[3] = {5, 6, 7};
  mode->getNearestPoint(screen, world);  // no current map
  EXPECT_EQ(world[0], 0.0f);
  EXPECT_EQ(world[1], 0.0f);
  EXPECT_EQ(world[2], 0.0f);
  std::remove(golden.c_str());
  std::remove(empty.c_str());
}

TEST(ObjectSave, OnlyWithExtendedTrackingOffAndAMapWithKeyframes) {
  const std::string golden = writeGoldenFile("save_golden.3dmap", 3);
  const std::string empty = writeEmptyFile("save_empty.3dmap");
  {
    auto mode = objectMode();
    bootWith(*mode, {empty});
    // The empty map is current and extended tracking is switched off next, so the lack of
    // keyframes is the remaining reason for the refusal.
    ASSERT_EQ(mode->getCurrentMapIndex(), 0);
    mode->enableNormalTracking();
    EXPECT_FALSE(mode->save(nullptr));  // no keyframes
  }
  auto mode = objectMode();
  bootWith(*mode, {golden});
  // The contents are read before any save so that the rewritten file can be compared with them.
  const std::string before = fileBytes(golden);
  EXPECT_FALSE(mode->save(nullptr));  // extended tracking on
  mode->enableNormalTracking();
  EXPECT_FALSE(mode->isExtendedTracking());
  testing::internal::CaptureStdout();
  // The save goes to the file the map was loaded from; the argument has no effect, and the call
  // succeeds although that directory does not exist.
  const bool saved = mode->save("/the/path/is/not/used.3dmap");
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(saved);
  EXPECT_EQ(fileBytes(golden), before);  // same anchors: same bytes
  mode->enableExtendedTracking();
  // The permission follows the current setting: after a successful save, switching extended
  // tracking back on blocks the next one.
  EXPECT_FALSE(mode->save(nullptr));
  std::remove(golden.c_str());
  std::remove(empty.c_str());
}

// A save replaces the anchors and carries the parts before and after them over unchanged. Two
// saves in a row show that the mode's idea of where those parts lie still holds once the first
// save has moved the last one.
TEST(ObjectSave, AnchorsResavedTwiceInARowComeBackAndNothingElseMoves) {
  const std::string path = writeGoldenFile("anchors.3dmap", 3);
  const std::string before = fileBytes(path);
  auto mode = objectMode();
  bootWith(*mode, {path});
  kvMap* map = mode->getSlamMap();
  ASSERT_NE(map, nullptr);
  // Copied before the saves, so it describes the layout of the file as it was loaded, and so of
  // the bytes in `before`.
  const kvMap::ResaveRecord loaded = map->getResaveRecord();
  ASSERT_GT(loaded.headLength, 0);
  mode->enableNormalTracking();
  mode->setMode(6);
  // The second save works on the file the first one wrote.
  for (const char* name : {"lid", "handle"}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStdout();
    // The command text is assembled around the name, so each round adds one anchor at the same
    // position.
    mode->analysisJsonCommand(std::string(R"({"object":"add_anchor","anchor_name":")") + name +
                              R"(","position":"1,2,3"})");
    const bool saved = mode->save(nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(saved);
  }
  const std::string after = fileBytes(path);
  const size_t head = size_t(loaded.headLength);
  const size_t block = size_t(loaded.databaseLength);
  // The two anchors of the file plus the two added make four records of 296 bytes, 1184 in total.
  // With the 4 bytes in front of them, 1188 bytes lie between the unchanged head and the database
  // block.
  ASSERT_EQ(after.size(), head + 4 + 4 * 296 + block);
  EXPECT_TRUE(after.compare(0, head, before, 0, head) == 0);
  // The block is taken from the end of the new file but from its recorded offset in the old one,
  // since the longer anchor list has pushed it back.
  EXPECT_TRUE(after.compare(after.size() - block, block, before, size_t(loaded.databaseOffset), block) == 0);

  // A separate map and database read the file, so the check depends on what was written and not on
  // what the mode still holds in memory.
  auto database = test::defaultDatabase();
  kvMap reloaded;
  reloaded.setDatabase(database.get());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(reloaded.load(path.c_str(), false, true));
  testing::internal::GetCapturedStdout();
  const std::vector<TagAnchor> anchors = reloaded.getAnchors();
  ASSERT_EQ(anchors.size(), 4u);
  // The new anchors follow the file's own two in the order in which they were added.
  EXPECT_EQ(anchors[2].getName(), "lid");
  EXPECT_EQ(anchors[3].getName(), "handle");
  // The third number of "1,2,3" comes back as z, so the position survived parsing, saving and
  // loading.
  EXPECT_EQ(anchors[3].position[2], 3.0f);
  EXPECT_EQ(reloaded.getFrames().size(), 2u);
  std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// frames

TEST(ObjectCalibration, WithoutAFittingCalibrationNothingIsRelocalisedAndThatIsSaidOnce) {
  const std::string golden = writeGoldenFile("calib.3dmap", 3);
  resetCalibration();
  calibrateFor(1280, 720);  // another size: not used, no fallback
  auto mode = objectMode();
  bootWith(*mode, {golden});
  // Four frames lack a calibration but the message appears once, so it is not repeated for each
  // frame.
  const std::string out = trackFrames(*mode, 4);
  EXPECT_EQ(countOf(out, "no camera calibration fits the frame size 160x120"), 1u) << out;
  EXPECT_EQ(mode->getState(), 4);
  // The focal length is still zero and the tracker has no previous frame: the frames went by
  // without relocalisation, and the state stays 4 to try again.
  EXPECT_EQ(mode->getScanCamera()->getFx(), 0.0);
  EXPECT_EQ(mode->getTracker()->getPrevFrame(), nullptr);

  // Once the camera device stores one for the frame size it is taken.
  calibrateFor(test::kScanWidth, test::kScanHeight);
  // The calibration is looked up again on later frames, so one stored after the boot is taken
  // without restarting the mode.
  const std::string later = trackFrames(*mode, 2);
  EXPECT_EQ(countOf(later, "no camera calibration"), 0u) << later;
  EXPECT_FLOAT_EQ(float(mode->getScanCamera()->getFx()), 150.0f);
  EXPECT_EQ(mode->getState(), 4);  // the pattern frames are not the object

  // After a new boot without a fitting calibration the camera keeps what it had.
  resetCalibration();
  // Booting anew does not reset the camera. It still has the focal length of 150 from before, so
  // tracking goes on without the message although the singleton now holds nothing usable.
  mode->unboot();
  bootWith(*mode, {golden});
  const std::string again = trackFrames(*mode, 1);
  EXPECT_EQ(countOf(again, "no camera calibration"), 0u) << again;
  EXPECT_FLOAT_EQ(float(mode->getScanCamera()->getFx()), 150.0f);
  std::remove(golden.c_str());
}

TEST(ObjectTracking, LossEntersRelocalisationWhateverTheMapSize) {
  const std::string golden = writeGoldenFile("loss.3dmap", 3);
  const std::string empty = writeEmptyFile("loss_empty.3dmap");
  // The second file has no keyframes at all; a loss has to lead to state 4 for it just the same.
  for (const std::string& path : {golden, empty}) {
    SCOPED_TRACE(path);
    calibrateFor(test::kScanWidth, test::kScanHeight);
    auto mode = objectMode();
    bootWith(*mode, {path});
    // This frame runs in state 4 and gives the camera its calibration, so the next one fails for
    // lack of a previous frame and not for lack of intrinsics.
    trackFrames(*mode, 1);
    mode->setMode(6);
    // The tracker has no previous frame: the step reports a loss.
    trackFrames(*mode, 1);
    EXPECT_EQ(mode->getState(), 4);
    // A loss keeps the map loaded, so relocalisation still has something to search.
    EXPECT_EQ(mode->getMapCount(), 1);
  }
  resetCalibration();
  std::remove(golden.c_str());
  std::remove(empty.c_str());
}

TEST(ObjectTracking, OperationsWithoutCallers) {
  const std::string golden = writeGoldenFile("uncalled.3dmap", 3);
  // No calibration is stored, which the localisation step below relies on.
  resetCalibration();
  auto mode = objectMode();
  bootWith(*mode, {golden});
  std::unique_ptr<kvFrame> frame(test::frameLookingAt(Eigen::Vector3d(0, 0, -2), Eigen::Vector3d(0, 0, 1)));
  // The relocaliser's identify reports success without doing anything.
  mode->identifying(frame.get());
  // The state moves to 3 because the step trusts the reported success; no keyframe was compared.
  EXPECT_EQ(mode->getState(), 3);
  // Without intrinsics localize is not asked either: state 4.
  testing::internal::CaptureStdout();
  // The lack of a calibration is met first: it is printed once and the state falls back to 4.
  mode->localizing(frame.get());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(mode->getState(), 4);
  EXPECT_EQ(countOf(out, "no camera calibration"), 1u) << out;
  // The verifying step without a tracked frame: lost, state 4.
  mode->setMode(8);
  // The frame is valid but the tracker itself has tracked nothing, and this alone makes the step
  // report a loss.
  mode->verifying(frame.get());
  EXPECT_EQ(mode->getState(), 4);
  std::remove(golden.c_str());
}

TEST(ObjectPublishing, StateSixWithExtendedTrackingPublishesOnlyTheHiddenPoint) {
  const std::string golden = writeGoldenFile("publish.3dmap", 3);
  auto mode = objectMode();
  bootWith(*mode, {golden});
  kvMap* map = mode->getSlamMap();
  ASSERT_NE(map, nullptr);
  map->setName("cup");
  // A tracked frame with a pose.
  std::unique_ptr<kvFrame> tracked(test::frameLookingAt(Eigen::Vector3d(0, 0, -2), Eigen::Vector3d(0, 0, 1)));
  // The tracker is handed a plain pointer while `tracked` stays the owner. It is set back to null
  // at the end because `tracked` is destroyed before the mode.
  mode->getTracker()->setPrevFrame(tracked.get());

  // A frame in state 6 would run the tracker: publish directly.
  mode->setMode(6);
  TrackedObject& out = *mode->getTrackedObject();
  mode->_finalize();
  // With extended tracking on, the one published point lies two thousand million units up the y
  // axis, out of any view, so the count is 1 although nothing is visible.
  EXPECT_EQ(out.featureCount, 1);
  EXPECT_EQ(out.featurePoints[0][0], 0.0f);
  EXPECT_EQ(out.featurePoints[0][1], 2000000000.0f);
  EXPECT_EQ(out.featurePoints[0][2], 0.0f);

  // "object" commands in state 6: anchors change, a box command does not.
  const size_t anchors = map->getAnchors().size();
  testing::internal::CaptureStdout();
  // Three commands in a row: a scale for the box, an anchor under another scanner's key, and an
  // anchor under "object". Only the last may take effect.
  mode->analysisJsonCommand(R"({"object":"set_scale","x_scale":2})");
  mode->analysisJsonCommand(R"({"medium_scanner":"add_anchor","anchor_name":"x","position":"1,2,3"})");
  EXPECT_EQ(map->getAnchors().size(), anchors);
  mode->analysisJsonCommand(R"({"object":"add_anchor","anchor_name":"lid","position":"1,2,3"})");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(map->getAnchors().size(), anchors + 1);
  // The box still has size 1 along each axis, so the scale of 2 for x was ignored.
  EXPECT_EQ(mode->getBoxSize(), Eigen::Vector3f::Ones());
  mode->getTracker()->setPrevFrame(nullptr);
  std::remove(golden.c_str());
}

/// A mode whose tracking step only prepares the frame, so that state 6
/// stays while frames are published.
class StateKeepingObjectMode : public NewObjectTrackingLogic {
 protected:
  // In state 6 the real step would run the tracker on a flat image and could leave the state
  // before anything is published. Other states go to the base class, so boot and the choice of the
  // camera work as usual.
  void _process(Frame* frame) override {
    if (getState() == 6) {
      preprocess(frame);
      return;
    }
    NewObjectTrackingLogic::_process(frame);
  }
};

TEST(ObjectPublishing, TheObjectTrackableItsPointsBoxAndAnchors) {
  const std::string path = mapPath("cup.3dmap");
  {
    const std::string written = writeGoldenFile("cup.3dmap", 3);
    // The trackable's name is expected to come from the file name, so the path has to be the one
    // ending in cup.3dmap.
    ASSERT_EQ(written, path);
  }
  // The screen gets the size of the image, so screen coordinates and image pixels coincide in the
  // nearest-point query below.
  ProjectionMatrix::getInstance().setScreenSize(test::kScanWidth, test::kScanHeight);
  const float zero[5] = {0, 0, 0, 0, 0};
  ProjectionMatrix::getInstance().setCalibrationParameter(test::kScanWidth, test::kScanHeight, 100, 100, 80, 60, zero);
  StateKeepingObjectMode mode;
  ASSERT_TRUE(mode.initialize(test::kScanWidth, test::kScanHeight, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr, nullptr));
  testing::internal::CaptureStdout();
  mode.setVocabulary("/nonexistent/vocabulary.voc", false);
  testing::internal::GetCapturedStdout();
  bootWith(mode, {path});
  // The calibration is taken over on a tracked frame, so one is sent before the state is forced to
  // 6.
  trackFrames(mode, 1);  // state 4: the camera is chosen
  kvMap* map = mode.getSlamMap();
  ASSERT_NE(map, nullptr);
  const SE3 convert = map->getConvertPose();

  const cv::Mat gray(test::kScanHeight, test::kScanWidth, CV_8UC1, cv::Scalar(100));
  std::unique_ptr<kvFrame> tracked = test::makeScanningFrame(gray, {100, 100, 80, 60}, test::ScenePose(), 1);
  // The camera sits at z = -1 and looks along +z. A point at (0, 0, 1) is therefore 2 in front of
  // it and projects to the principal point (80, 60), while (0, 0, -5) lies behind it.
  const SE3d camFromWorld = test::poseLookingAt({0, 0, -1}, {0, 0, 1});
  tracked->setPose(camFromWorld);
  mode.getTracker()->setPrevFrame(tracked.get());
  // The matcher's lists are filled by hand, as no matching runs in this test. One point is in view
  // and one is behind the camera, so one of the two should be published.
  mode.getTracker()->keyframeMatcher().overlapPoints = {{0.0, 0.0, 1.0}, {0.0, 0.0, -5.0}};
  mode.getTracker()->keyframeMatcher().visiblePoints.clear();
  // Turns extended tracking off, since the matched points are published only in that setting.
  mode.enableNormalTracking();
  mode.setMode(6);
  TrackedInfo& guide = TrackedInfo::getInstance();
  // The guide data is a singleton, so results of earlier tests are removed before the values are
  // checked.
  guide.clear();

  std::vector<unsigned char> image(size_t(test::kScanWidth) * test::kScanHeight, 90);
  testing::internal::CaptureStdout();
  std::vector<Trackable*> trackables =
      mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(trackables.size(), 1u);
  EXPECT_STREQ(trackables[0]->getName(), "cup");
  EXPECT_STREQ(trackables[0]->getId(), "cup");
  // The published pose takes object coordinates to the camera: convert is applied first, then the
  // camera pose. The sixteen values are compared in Eigen's column-by-column storage order.
  const Eigen::Matrix4f expected = (toFloatPose(camFromWorld) * convert).getMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(trackables[0]->getPose()[i], expected.data()[i], 1e-5) << i;
  EXPECT_EQ(guide.getTrackedStatus(), 6);

  // Extended tracking off: entry 0 hidden far above, then the visible point.
  TrackedObject& out = *mode.getTrackedObject();
  // One hidden entry plus the one point in front of the camera; the point behind it was left out.
  ASSERT_EQ(out.featureCount, 2);
  EXPECT_EQ(out.featurePoints[0][1], 2000000000.0f);
  EXPECT_EQ(out.featurePoints[1][2], 1.0f);
  // The box: centre and size, zeros after them.
  const auto box = guide.getBoundingBox();
  const float boxExpected[6] = {0, 0, 0, 1, 1, 1};
  // The array is longer than the six values in use. The centre (0, 0, 0) and the size (1, 1, 1)
  // come first, and the rest has to be zero.
  for (size_t i = 0; i < box.size(); ++i) EXPECT_EQ(box[i], i < 6 ? boxExpected[i] : 0.0f) << i;
  // The file's two anchors, unformatted.
  const std::string anchors = guide.getTagAnchors();
  EXPECT_EQ(anchors.rfind("{\"Anchors\":[{\"name\":\"first\"", 0), 0u) << anchors;
  // The first blank in the text has to be the one inside the name "second anchor", 6 characters
  // from its start, so the JSON has no spaces or line breaks of its own.
  EXPECT_EQ(anchors.find_first_of(" \t\n"), anchors.find("second anchor") + 6) << anchors;

  float screen[2] = {80, 60};
  float world[3] = {};
  mode.getNearestPoint(screen, world);
  // The answer is given in object coordinates: the matched point (0, 0, 1) goes through the
  // inverse of the conversion that the published pose contains.
  const Eigen::Vector3f object = convert.inverse() * Eigen::Vector3f(0, 0, 1);
  EXPECT_NEAR(world[0], object.x(), 1e-6);
  EXPECT_NEAR(world[1], object.y(), 1e-6);
  EXPECT_NEAR(world[2], object.z(), 1e-6);

  // Extended tracking on: only the hidden point; the nearest point stays.
  mode.enableExtendedTracking();
  testing::internal::CaptureStdout();
  mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
  testing::internal::GetCapturedStdout();
  // `out` refers to the mode's own object, so it shows the new frame's result: the visible point
  // is gone and the hidden one remains.
  EXPECT_EQ(out.featureCount, 1);
  EXPECT_EQ(guide.getFeatureVertexCount(), 1);
  mode.getNearestPoint(screen, world);
  // The query still finds the same point, so it does not depend on which points were published for
  // drawing.
  EXPECT_NEAR(world[2], object.z(), 1e-6);

  // Outside state 6 the guide points are cleared.
  mode.setMode(4);
  // The previous frame is withdrawn before the real step runs again in state 4, and also because
  // `tracked` is destroyed before the mode.
  mode.getTracker()->setPrevFrame(nullptr);
  testing::internal::CaptureStdout();
  mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
  testing::internal::GetCapturedStdout();
  // Not even the hidden point is left, unlike in state 6 with extended tracking, where the count
  // is 1.
  EXPECT_EQ(guide.getFeatureVertexCount(), 0);
  resetCalibration();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace orvexAR
