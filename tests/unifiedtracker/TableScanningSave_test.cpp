// Saving and loading in the table scanning mode: the saved observations of
// keyframes that came from a file, one database entry per keyframe in map
// order whatever was still queued, refused files.

#include "Tracker/UnifiedTracker/TableScanningLogic.h"

#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "runtime/ColorFormat.h"
#include "tests/unifiedtracker/RelocalizerFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

// A file that can't be opened gives an empty string, because the stream iterator then reaches its
// end at once. A comparison with non-empty content therefore also checks that the file still
// exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Any earlier content is replaced. The stream closes on return, so the bytes are in the file
// before the caller hands its path to a load or save.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The process id keeps test processes that run side by side from sharing a file. Within one
// process only the name tells files apart, so two files in use at once need different names.
std::string tempPath(const std::string& name) {
  return testing::TempDir() + "table_save_" + name + "_" + std::to_string(::getpid()) + ".3dmap";
}

/// A mode for the room fixture's image size with the built-in vocabulary and
/// the box off (the room's points lie outside the default box).
std::unique_ptr<TableScanningLogic> roomMode(const test::RoomKeyframes& room) {
  auto mode = std::make_unique<TableScanningLogic>();
  // EXPECT is used since ASSERT returns without a value and would not compile in a function that
  // returns a pointer. A failed initialize is recorded and the mode is still handed back.
  EXPECT_TRUE(mode->initialize(room.options.width, room.options.height, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr,
                               nullptr));
  // GoogleTest allows one stdout capture at a time, so callers must create their mode before they
  // start a capture of their own. The captured text is dropped here.
  testing::internal::CaptureStdout();
  mode->setVocabulary("/nonexistent/vocabulary.voc", false);
  testing::internal::GetCapturedStdout();
  mode->enableBoundingBox(false);
  return mode;
}

// The result is false only when the room itself can't be built. The error text stays in here,
// which is why callers skip with a fixed message.
bool buildRoom(test::RoomKeyframes& room, int keyframes, int corners) {
  std::string error;
  if (!room.build(&error, 1)) return false;
  const auto path = test::CameraPath::named("orbit");
  room.addPathKeyframes(*path, keyframes, 6, corners);
  return true;
}

/// The fixture's frames made keyframes of the mode's map, in order; the
/// frames themselves are released.
std::vector<kvFrame*> handToMap(test::RoomKeyframes& room, TableScanningLogic& mode) {
  std::vector<kvFrame*> keyframes;
  for (auto& frame : room.frames) {
    kvFrame* keyframe = frame->generateKeyframe();
    // The measurements must point at the keyframe before the reset below releases the source
    // frame. One that still named the source frame would be left with a dangling pointer.
    for (kvMea* m : keyframe->getMeasurements()) m->frame = keyframe;
    keyframes.push_back(keyframe);
    mode.getSlamMap()->addFrame(keyframe);
    frame.reset();
  }
  // After the resets the vector holds only null entries. Clearing it keeps later users of the room
  // from dereferencing them.
  room.frames.clear();
  return keyframes;
}

// ---------------------------------------------------------------------------

TEST(TableScanningComparableFeatures, KeyframesFromAFileAreDescribedAsRegisteredOnes) {
  test::RoomKeyframes room;
  std::string error;
  if (!room.build(&error, 1)) GTEST_SKIP() << error;
  const auto path = test::CameraPath::named("orbit");
  // Two keyframes of the same image: one registered, one as a file gives it.
  for (int i = 0; i < 2; ++i) {
    // Both passes use the pose of path frame 0 and the same corner limit, so the two frames should
    // carry the same measurements in the same order. The index by index comparison below depends
    // on that.
    kvFrame* frame = room.addKeyframe(path->frame(0).pose, 80);
    // A measurement too far outside the image for the describer.
    test::addPointMeasurement(*frame, -25, 40, Eigen::Vector3d(0, 0, 1), room.points);
  }
  auto mode = roomMode(room);
  const std::vector<kvFrame*> keyframes = handToMap(room, *mode);
  kvFrame* registered = keyframes[0];
  kvFrame* loaded = keyframes[1];
  // A relocaliser apart from the mode's own does the registering, so the mode's database is not
  // touched by the setup.
  Relocalizer relocalizer;
  test::prepare(relocalizer, room.camera);
  relocalizer.addFrameByORB(registered);
  // The filled and the empty pyramid are the one difference the test is about. If both were filled
  // or both empty, the comparison would no longer cover the two ways to a descriptor.
  ASSERT_FALSE(registered->orbImagePyramid.empty());
  ASSERT_TRUE(loaded->orbImagePyramid.empty());

  // The second pass calls prepareComparableFeatures on lists that are already filled. The same
  // size limits and equal descriptors must hold again.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first save" : "second save");
    mode->prepareComparableFeatures();
    const std::vector<kvMea*>& a = registered->comparableFeatures;
    const std::vector<kvMea*>& b = loaded->comparableFeatures;
    // The lower limit keeps the loop below from passing on lists that are empty or almost so.
    ASSERT_GT(a.size(), 40u);
    ASSERT_EQ(a.size(), b.size());
    // The limit allows two entries per measurement. With 81 measurements, for example, the list
    // must stay below 162, so at least one possible entry has to be missing.
    EXPECT_LT(a.size(), 2 * registered->measurementCount());  // the outside one is dropped
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_NE(a[i]->descriptor, nullptr);
      ASSERT_NE(b[i]->descriptor, nullptr);
      EXPECT_EQ(a[i]->u, b[i]->u);
      EXPECT_EQ(a[i]->level, b[i]->level);
      // Checking one list is enough, since the equality of u above carries the result over to the
      // other.
      EXPECT_NE(a[i]->u, -25.0);
      EXPECT_EQ(std::memcmp(a[i]->descriptor, b[i]->descriptor, kvMea::DESCRIPTOR_BYTES), 0) << "copy " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Keyframes registered, queued to the relocaliser (worker stopped) and
// waiting in the mapper: the save registers them all in map order.

TEST(TableScanningSave, KeyframesStillQueuedAreRegisteredInMapOrder) {
  test::RoomKeyframes room;
  if (!buildRoom(room, 6, 150)) GTEST_SKIP() << "no test photos";
  auto mode = roomMode(room);
  const std::vector<kvFrame*> keyframes = handToMap(room, *mode);
  Relocalizer& relocalizer = *mode->getRelocalizer();
  testing::internal::CaptureStdout();
  // The pairs sit at three stages: 0 and 1 registered, 2 and 3 in the relocaliser's queue, 4 and 5
  // in the mapper. Taking the queue before the mapper's entries gives the map order 0 to 5.
  relocalizer.addFrameByORB(keyframes[0]);
  relocalizer.addFrameByORB(keyframes[1]);
  relocalizer.addKeyframe(keyframes[2]);
  relocalizer.addKeyframe(keyframes[3]);
  mode->getMapper()->addKeyframe(keyframes[4]);
  mode->getMapper()->addKeyframe(keyframes[5]);
  mode->setMode(6);
  const std::string path = tempPath("queued");
  const bool saved = mode->save(path.c_str());
  // The capture ends before the first assertion, so a failure can print what the save wrote.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(saved) << out;
  EXPECT_NE(out.find("Success to save map."), std::string::npos) << out;
  // This compares pointers position by position, so a missing, repeated or swapped keyframe fails.
  EXPECT_EQ(relocalizer.getKeyframes(), keyframes);
  // The test makes no call of its own to start the relocaliser, yet it must be running once the
  // save returns.
  EXPECT_TRUE(relocalizer.isRunning());
  EXPECT_TRUE(mode->getMapper()->waitingEntries().empty());

  // The file loads into a fresh mode with every keyframe registered.
  auto reloaded = roomMode(room);
  testing::internal::CaptureStdout();
  const bool reloadedLoaded = reloaded->load(path.c_str(), false);
  const std::string reloadedOut = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reloadedLoaded) << reloadedOut;
  // A successful load moves the mode to state 4, whereas a fresh mode whose load was refused
  // reports 0.
  EXPECT_EQ(reloaded->getState(), 4);
  EXPECT_EQ(reloaded->getKeyframeCount(), 6);
  EXPECT_EQ(reloaded->getRelocalizer()->keyframeCount(), 6u);

  // Extended by one keyframe still waiting in the mapper, it saves again
  // (the loaded keyframes get their saved observations anew) and loads.
  test::RoomKeyframes more;
  // This is an assertion and not a skip, because the same room was already built above.
  ASSERT_TRUE(buildRoom(more, 1, 150));
  // The new keyframe joins the map behind the six loaded ones, so it is the seventh in map order
  // and must also become the last database entry.
  kvFrame* extra = handToMap(more, *reloaded).front();
  reloaded->getMapper()->addKeyframe(extra);
  reloaded->setMode(6);
  const std::string extended = tempPath("extended");
  testing::internal::CaptureStdout();
  const bool savedAgain = reloaded->save(extended.c_str());
  const std::string outAgain = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(savedAgain) << outAgain;
  auto third = roomMode(room);
  testing::internal::CaptureStdout();
  const bool thirdLoaded = third->load(extended.c_str(), false);
  const std::string thirdOut = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(thirdLoaded) << thirdOut;
  EXPECT_EQ(third->getKeyframeCount(), 7);
  size_t described = 0;
  for (kvFrame* keyframe : third->getSlamMap()->getFrames()) described += keyframe->comparableFeatures.size();
  // The limit is 7 * 40 = 280 descriptors over the whole map. It is a check on the total and does
  // not prove 40 for each keyframe.
  EXPECT_GT(described, 7u * 40u);
  std::remove(path.c_str());
  std::remove(extended.c_str());
}

TEST(TableScanningSave, KeyframesOutOfMapOrderAreNotSaved) {
  test::RoomKeyframes room;
  if (!buildRoom(room, 5, 100)) GTEST_SKIP() << "no test photos";
  auto mode = roomMode(room);
  const std::vector<kvFrame*> keyframes = handToMap(room, *mode);
  Relocalizer& relocalizer = *mode->getRelocalizer();
  testing::internal::CaptureStdout();
  // The database now begins 1, 0 while the map begins 0, 1. Queueing 2 to 4 in the right order
  // afterwards can't mend that.
  relocalizer.addFrameByORB(keyframes[1]);  // before keyframe 0
  relocalizer.addFrameByORB(keyframes[0]);
  for (int i = 2; i < 5; ++i) relocalizer.addKeyframe(keyframes[size_t(i)]);
  testing::internal::GetCapturedStdout();
  mode->setMode(6);
  const std::string path = tempPath("order");
  // The known content shows whether a refused save touches its target. It must be written before
  // the save.
  writeFile(path, "old file");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mode->save(path.c_str()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Fail to save map."), std::string::npos) << out;
  // The word ties the refusal to the registration of the keyframes, so that a failure for some
  // other reason, such as an unwritable path, does not pass as this one.
  EXPECT_NE(out.find("registered"), std::string::npos) << out;
  // A removed or emptied file would read as an empty string and fail here too.
  EXPECT_EQ(readFile(path), "old file");
  EXPECT_TRUE(relocalizer.isRunning());
  std::remove(path.c_str());
}

TEST(TableScanningLoad, MissingOrCorruptFilesLeaveTheStateAsItWas) {
  test::RoomKeyframes room;
  if (!buildRoom(room, 5, 100)) GTEST_SKIP() << "no test photos";
  auto mode = roomMode(room);
  // The keyframes are only queued, so this save also has to register them before it can write the
  // good file.
  for (kvFrame* keyframe : handToMap(room, *mode)) mode->getRelocalizer()->addKeyframe(keyframe);
  mode->setMode(6);
  const std::string path = tempPath("good");
  testing::internal::CaptureStdout();
  const bool saved = mode->save(path.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(saved) << out;
  const std::string bytes = readFile(path);
  const std::string corrupt = tempPath("corrupt");
  // The first half of a good file keeps a valid beginning: of 1000 bytes, 500 remain. The load
  // can't refuse it for being empty or for a wrong start.
  writeFile(corrupt, bytes.substr(0, bytes.size() / 2));

  for (const std::string& bad : {std::string("/nonexistent/dir/x.3dmap"), corrupt}) {
    SCOPED_TRACE(bad);
    // Each bad file gets its own mode, so the zero counts below can't be influenced by the load
    // before it.
    auto fresh = roomMode(room);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fresh->load(bad.c_str(), false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(fresh->getState(), 0);
    EXPECT_EQ(fresh->getKeyframeCount(), 0);
    EXPECT_EQ(fresh->getRelocalizer()->keyframeCount(), 0u);
  }
  // The same for a mode holding a map.
  testing::internal::CaptureStdout();
  // The mode holds five keyframes in state 6 at this point. A load that cleared the map before
  // finding the file bad would fail the two checks below.
  EXPECT_FALSE(mode->load(corrupt.c_str(), false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mode->getState(), 6);
  EXPECT_EQ(mode->getKeyframeCount(), 5);
  std::remove(path.c_str());
  std::remove(corrupt.c_str());
}

}  // namespace
}  // namespace orvexAR
