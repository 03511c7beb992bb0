/*
 * Drives an ARManager built on fake trackers and checks it from three sides: the calls the fakes
 * logged, the event numbers still queued, and the merged tracking result. Requests such as option
 * changes only queue an event, and the tracking loop handles it once a new frame arrives. A test
 * can therefore read the queue between a request and pushAndWait without racing the loop. The
 * first start queues event 0, the initialisation, so a test of later calls first pushes a frame
 * and clears the log. Trackers are named by their type bit, and a FakeManager is built per test or
 * table row, so no state carries over.
 */
#include "runtime/ARManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/runtime/TrackerManagerFakes.h"

namespace orvexAR {
namespace {

using test::FakeManager;
using Calls = std::vector<std::string>;

/// Waits a little and reports whether nothing more was tracked.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The bits have gaps (128, 256, 1024 and 2048 have no wrapper), and construction order differs
// from bit order: 16 is made after 64, and 4096 before 512. Lookups and merging follow bit order,
// so the two lists must not be swapped.
TEST(ARManager, TableHoldsTheTenWrappersInBitOrder) {
  FakeManager f;
  const int expected[] = {1, 2, 4, 8, 16, 32, 64, 512, 4096, 8192};
  for (int type : expected) {
    ASSERT_NE(f.manager->getTracker(type), nullptr) << type;
    EXPECT_EQ(f.fake(type).type(), type);
  }
  // Created in the table's construction order.
  std::vector<int> created;
  for (auto* fake : f.fakes) created.push_back(fake->type());
  EXPECT_EQ(created, (std::vector<int>{1, 2, 4, 8, 32, 64, 16, 4096, 512, 8192}));
  // 3 is 1 | 2. Lookup needs the exact bit and does not fall back to one of the two, unlike
  // isTrackerEnabled, which accepts a mask.
  EXPECT_EQ(f.manager->getTracker(3), nullptr);
}

// One request and its two visible effects: `queued` is the event queue right after the request,
// `handled` the tracker calls in order once one more frame has been processed.
struct EventCase {
  const char* what;
  std::vector<int> started;
  std::function<void(ARManager&)> request;
  std::vector<int> queued;
  Calls handled;
};

TEST(ARManager, EventTable) {
  // Declared before the table because the anchor rows capture it by reference and their lambdas
  // run later, in the loop.
  const std::string anchor = R"({"zavor":{"add":"a"}})";
  // The `queued` numbers are event numbers, neither option values nor tracker bits: jitter off is
  // option 16 but event 9. Queued events and resulting calls need not match in count. With 2 and
  // 16 enabled, jitter on queues two events and each one reaches both trackers, giving four calls.
  const EventCase cases[] = {
      {"load", {2, 8}, [](ARManager& m) { m.loadTrackerData(); }, {1}, {"2:reload", "8:reload"}},
      {"find surface: first of 16, 512, 32, 4096, 8192",
       {32, 512},
       [](ARManager& m) { m.findSurface(); },
       {2},
       {"512:findSurface"}},
      {"find surface without a surface tracker", {2}, [](ARManager& m) { m.findSurface(); }, {}, {}},
      {"quit finding surface",
       {4096, 8192},
       [](ARManager& m) { m.quitFindingSurface(); },
       {3},
       {"4096:quitFindingSurface"}},
      {"normal: one event per enabled of 2, 4, 8; each switches the first",
       {2, 4},
       [](ARManager& m) { m.setTrackingOption(1); },
       {4, 4},
       {"2:normal", "2:normal"}},
      {"normal on 4 and 8", {4, 8}, [](ARManager& m) { m.setTrackingOption(1); }, {4, 4},
       {"4:normal", "4:normal"}},
      {"extended", {8, 16}, [](ARManager& m) { m.setTrackingOption(2); }, {5}, {"8:extended"}},
      {"extended without 2 or 8", {4}, [](ARManager& m) { m.setTrackingOption(2); }, {}, {}},
      {"multi", {2}, [](ARManager& m) { m.setTrackingOption(4); }, {6}, {"2:multi"}},
      {"multi without 2", {8}, [](ARManager& m) { m.setTrackingOption(4); }, {}, {}},
      {"enhanced", {4}, [](ARManager& m) { m.setTrackingOption(128); }, {7}, {"4:enhanced"}},
      {"jitter on: one event per enabled tracker, each for all",
       {2, 16},
       [](ARManager& m) { m.setTrackingOption(8); },
       {8, 8},
       {"2:jitter on", "16:jitter on", "2:jitter on", "16:jitter on"}},
      {"jitter off", {64}, [](ARManager& m) { m.setTrackingOption(16); }, {9}, {"64:jitter off"}},
      {"option 3 acts as 1", {2}, [](ARManager& m) { m.setTrackingOption(3); }, {4}, {"2:normal"}},
      {"option 24 acts as 8", {2}, [](ARManager& m) { m.setTrackingOption(24); }, {8},
       {"2:jitter on"}},
      {"option 32 does nothing", {2}, [](ARManager& m) { m.setTrackingOption(32); }, {}, {}},
      {"anchor command", {4096}, [&](ARManager& m) { m.addTrackerData(anchor.c_str(), true); },
       {10}, {"4096:add " + anchor}},
      {"anchor command while 4096 is disabled is dropped",
       {2},
       [&](ARManager& m) { m.addTrackerData(anchor.c_str()); },
       {10},
       {}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeManager f;
    for (int type : c.started) f.manager->startTracker(type);
    // Without this frame event 0 would still stand in front of the row's own events, and the init
    // lines would appear among its calls.
    ASSERT_TRUE(f.pushAndWait());  // handles the initialisation
    f.log.clear();
    c.request(*f.manager);
    // Read before the next frame is pushed; after that the loop may empty the queue at any moment.
    EXPECT_EQ(f.manager->getPendingEvents(), c.queued);
    ASSERT_TRUE(f.pushAndWait());
    EXPECT_EQ(f.calls(), c.handled);
    // Holds for dropped events too: the anchor command with 4096 disabled leaves the queue
    // although no tracker received it.
    EXPECT_TRUE(f.manager->getPendingEvents().empty());
  }
}

// Requests made before the first start are kept, and the initialisation is put in front of them.
// Otherwise 8 would be told to reload before it knew the frame size.
TEST(ARManager, FirstStartInitialisesBeforeEarlierRequests) {
  FakeManager f;
  f.manager->setVocabulary("voc.bin", true);
  f.manager->loadTrackerData();
  // Only the reload is queued. The vocabulary is remembered instead and handed over as part of the
  // initialisation, which is why it shows up between init and reload below.
  EXPECT_EQ(f.manager->getPendingEvents(), (std::vector<int>{1}));
  f.manager->startTracker(8);
  EXPECT_EQ(f.manager->getPendingEvents(), (std::vector<int>{0, 1}));
  ASSERT_TRUE(f.pushAndWait(40, 30));
  EXPECT_EQ(f.calls(), (Calls{"8:init 40x30 f5", "8:vocabulary asset voc.bin", "8:reload"}));
  EXPECT_EQ(f.log.withPrefix("camera:"), (Calls{"camera:internal"}));
}

// Initialising 8192 sends one call more than initialising 8 does: the box is switched off after
// the vocabulary. The path is logged without "asset" because the second argument was false.
TEST(ARManager, SecondTableScannerGetsVocabularyAndBoxOff) {
  FakeManager f;
  f.manager->setVocabulary("v", false);
  f.manager->startTracker(8192);
  ASSERT_TRUE(f.pushAndWait());
  EXPECT_EQ(f.calls(), (Calls{"8192:init 32x24 f5", "8192:vocabulary v", "8192:box off"}));
}

// A start while the loop runs queues no event 0, so the new tracker gets frames but neither init
// nor vocabulary.
TEST(ARManager, LaterStartJoinsTheRunningLoopWithoutInitialisation) {
  FakeManager f;
  f.fake(8).script({{"object", true}});
  f.fake(2).script({{"image", true}});
  f.manager->startTracker(8);
  ASSERT_TRUE(f.pushAndWait());
  f.manager->startTracker(2);
  EXPECT_TRUE(f.manager->getPendingEvents().empty());
  ASSERT_TRUE(f.pushAndWait());
  // Tracker 2 is never initialised.
  EXPECT_EQ(f.calls(), (Calls{"8:init 32x24 f5", "8:vocabulary "}));
  // Two frames were pushed: 8 tracked the first, and 2 took over from the second on.
  EXPECT_EQ(f.fake(8).framesTracked(), 1);
  EXPECT_EQ(f.fake(2).framesTracked(), 1);  // only the lower bit receives frames
  EXPECT_EQ(f.log.withPrefix("camera:"), (Calls{"camera:internal", "camera:"}));

  ITrackingResult* result = f.manager->updateTrackingState()->getTrackingResult();
  // 8 no longer receives frames but is still enabled, so its last result is merged behind that of
  // 2.
  ASSERT_EQ(result->getCount(), 2);
  EXPECT_STREQ(result->getTrackable(0)->getName(), "image");
  EXPECT_STREQ(result->getTrackable(1)->getName(), "object");
}

// The trackers are started in falling order, 512, 4, 2, so a merge in start order would fail. Of
// the five trackables of the started trackers, "b" and "d" are disabled, which leaves three; 16
// has a trackable too but was never started.
TEST(ARManager, MergeKeepsEnabledTrackablesInBitOrder) {
  FakeManager f;
  f.fake(2).script({{"a", true}, {"b", false}, {"c", true}});
  f.fake(4).script({{"d", false}});
  f.fake(512).script({{"e", true}});
  f.fake(16).script({{"not started", true}});
  for (int type : {512, 4, 2}) f.manager->startTracker(type);
  ASSERT_TRUE(f.pushAndWait());
  TrackingState* state = f.manager->updateTrackingState();
  EXPECT_EQ(state, f.manager->updateTrackingState());  // the same object every time
  ITrackingResult* result = state->getTrackingResult();
  ASSERT_EQ(result->getCount(), 3);
  EXPECT_STREQ(result->getTrackable(0)->getName(), "a");
  EXPECT_STREQ(result->getTrackable(1)->getName(), "c");
  EXPECT_STREQ(result->getTrackable(2)->getName(), "e");
}

TEST(ARManager, UnknownTypeEmptiesCachesButStartsNothing) {
  FakeManager f;
  // Plain push, since no loop is running that could process the frame and end a wait.
  f.push();
  // The caches are emptied and the camera mode is set before the type is looked up in vain, so
  // even a refused start loses the frames pushed so far.
  f.manager->startTracker(3);
  EXPECT_EQ(f.cameraFrames.getFrameCount(), 0);
  EXPECT_EQ(f.log.withPrefix("camera:"), (Calls{"camera:"}));
  EXPECT_FALSE(f.manager->isTrackingThreadRunning());
  EXPECT_FALSE(f.manager->isTrackerEnabled(3));
  EXPECT_TRUE(f.manager->getPendingEvents().empty());
}

// Stop ends the thread and disables the trackers but remembers that they were initialised; only
// destroy makes the next start queue event 0 again.
TEST(ARManager, StopKeepsInitialisationDestroyQueuesItAgain) {
  FakeManager f;
  f.manager->startTracker(2);
  ASSERT_TRUE(f.pushAndWait());
  f.manager->stopTracker();
  EXPECT_FALSE(f.manager->isTrackingThreadRunning());
  EXPECT_FALSE(f.fake(2).isEnabled());
  // The exiting thread emptied the tracked-frame cache.
  EXPECT_EQ(f.manager->updateTrackingState()->getTrackingResult()->getCount(), 0);
  EXPECT_EQ(f.newestTrackedIndex(), 0);

  f.manager->loadTrackerData();  // waits for the next start
  f.manager->startTracker(4);
  // The reload requested while stopped is still there, and no 0 stands before it, so 4 runs
  // without an init call.
  EXPECT_EQ(f.manager->getPendingEvents(), (std::vector<int>{1}));
  // The caches start again at frame 1; it is processed although frame 1 was
  // the one processed last before the stop.
  ASSERT_TRUE(f.pushAndWait());
  EXPECT_EQ(f.fake(4).framesTracked(), 1);

  // Leaves events in the queue with no new frame to handle them, so that the stop and destroy
  // below have something to discard.
  f.manager->setTrackingOption(8);
  f.manager->addTrackerData(R"({"zavor":"dropped"})");
  f.manager->stopTracker();
  f.manager->destroyTracker();
  EXPECT_TRUE(f.manager->getPendingEvents().empty());
  f.log.clear();
  f.manager->startTracker(4096);
  f.manager->addTrackerData(R"({"zavor":"kept"})");
  // Event 0 is back after the destroy, and the "dropped" command is gone.
  EXPECT_EQ(f.manager->getPendingEvents(), (std::vector<int>{0, 10}));
  ASSERT_TRUE(f.pushAndWait());
  EXPECT_EQ(f.calls(), (Calls{"4096:init 32x24 f5", R"(4096:add {"zavor":"kept"})"}));
}

// All ten trackers are deinitialised, not just the started one, and in bit order rather than
// construction order. Destroy is called without a stop before it, so it must end the running
// thread itself.
TEST(ARManager, DestroyDeinitialisesEveryTracker) {
  FakeManager f;
  f.manager->startTracker(2);
  f.log.clear();
  f.manager->destroyTracker();
  Calls expected;
  for (int type : {1, 2, 4, 8, 16, 32, 64, 512, 4096, 8192}) {
    expected.push_back(std::to_string(type) + ":deinit");
  }
  EXPECT_EQ(f.calls(), expected);
  EXPECT_FALSE(f.manager->isTrackingThreadRunning());
  EXPECT_FALSE(f.fake(2).isEnabled());
}

TEST(ARManager, TwoStartsAndRepeatedStopsAreSafe) {
  FakeManager f;
  f.manager->startTracker(2);
  f.manager->startTracker(2);
  EXPECT_TRUE(f.manager->isTrackingThreadRunning());
  // The second start finds the loop running and adds no second initialisation.
  EXPECT_EQ(f.manager->getPendingEvents(), (std::vector<int>{0}));
  f.manager->stopTracker();
  f.manager->stopTracker();
  f.manager->destroyTracker();
  f.manager->destroyTracker();
  EXPECT_FALSE(f.manager->isTrackingThreadRunning());
}

// The loop works only on a frame whose index differs from the last one processed. Without a frame
// it also leaves the events alone, since initialisation needs the frame's size and format.
TEST(ARManager, LoopSkipsMissingAndRepeatedFrames) {
  FakeManager f;
  f.manager->startTracker(2);
  settle();  // no frame yet: nothing tracked, the queue waits
  EXPECT_EQ(f.fake(2).framesTracked(), 0);
  EXPECT_EQ(f.manager->getPendingEvents(), (std::vector<int>{0}));
  EXPECT_EQ(f.newestTrackedIndex(), 0);
  // Taken as a baseline so the check below counts only what the one pushed frame adds.
  const int before = f.trackedFrames.getFrameCount();

  ASSERT_TRUE(f.pushAndWait());
  settle();  // the same frame is not processed again
  EXPECT_EQ(f.fake(2).framesTracked(), 1);
  EXPECT_EQ(f.trackedFrames.getFrameCount(), before + 1);
  EXPECT_EQ(f.manager->getLastProcessedFrameIndex(), 1);
}

// Size and format are both compared with the previous frame: the second frame changes nothing, the
// third changes the size, and the fourth keeps 64x48 but changes the format from 5 to 1. That
// makes three inits for four frames.
TEST(ARManager, NewFrameSizeInitialisesTheTrackersAgain) {
  FakeManager f;
  f.manager->startTracker(2);
  ASSERT_TRUE(f.pushAndWait(32, 24));
  ASSERT_TRUE(f.pushAndWait(32, 24));
  ASSERT_TRUE(f.pushAndWait(64, 48));
  ASSERT_TRUE(f.pushAndWait(64, 48, COLOR_FORMAT_BGR888));
  EXPECT_EQ(f.calls(), (Calls{"2:init 32x24 f5", "2:init 64x48 f5", "2:init 64x48 f1"}));
  // The fake packs the size into one int as width * 100000 + height, here 6400048.
  EXPECT_EQ(f.fake(2).lastTrackedSize(), 64 * 100000 + 48);
  // A frame that triggers an initialisation is tracked as well, not used up by it.
  EXPECT_EQ(f.fake(2).framesTracked(), 4);
}

// Shared by the add and remove tables: the text passed in, the trackers started beforehand, and
// the calls expected at once, with no frame pushed.
struct RouteCase {
  const char* text;
  std::vector<int> enabled;
  Calls calls;
};

TEST(ARManager, TrackerDataGoesToItsTracker) {
  const RouteCase cases[] = {
      {R"({"image":{"image_path":"p.png"}})", {}, {R"(2:add {"image":{"image_path":"p.png"}})"}},
      {R"({"cloud":{"add_image":1}})", {}, {R"(2:add {"cloud":{"add_image":1}})"}},
      {R"({"medium_scanner":{"scale":2}})", {}, {R"(512:add {"medium_scanner":{"scale":2}})"}},
      {R"({"object":1,"marker":2})", {}, {R"(4:add {"object":1,"marker":2})"}},
      {R"({"object":{"a":1}})", {}, {R"(8:add {"object":{"a":1}})"}},
      {R"({"other":1})", {}, {}},
      {"{}", {}, {}},
      {"poster.2dmap", {}, {"2:add poster.2dmap"}},
      {"room.3dmap", {512, 8192}, {"512:add room.3dmap"}},
      {"room.3dmap.bak", {8192, 8}, {"8:add room.3dmap.bak"}},
      {"room.3dmap", {2}, {}},
      {"poster.png", {2}, {}},
      {nullptr, {2}, {}},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    FakeManager f;
    for (int type : c.enabled) f.manager->startTracker(type);
    f.manager->addTrackerData(c.text);
    EXPECT_EQ(f.calls(), c.calls);
    // Rows that start a tracker have event 0 waiting, so an empty queue can be demanded only from
    // the rows that start none.
    EXPECT_TRUE(f.manager->getPendingEvents().empty() || !c.enabled.empty());
  }
  FakeManager f;
  f.manager->addTrackerData("a.2dmap", true);
  EXPECT_EQ(f.calls(), (Calls{"2:add asset a.2dmap"}));
}

// Unlike adding, removing a .3dmap ignores which trackers are enabled: with only 512 started the
// call still goes to 8.
TEST(ARManager, RemovalGoesToTheImageAndObjectTrackers) {
  const RouteCase cases[] = {
      {"", {}, {"2:remove ", "8:remove "}},
      {"poster.2dmap", {}, {"2:remove poster.2dmap"}},
      {"room.3dmap", {512}, {"8:remove room.3dmap"}},
      {"poster.png", {}, {}},
      {nullptr, {}, {}},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    FakeManager f;
    for (int type : c.enabled) f.manager->startTracker(type);
    f.manager->removeTrackerData(c.text);
    EXPECT_EQ(f.calls(), c.calls);
  }
}

TEST(ARManager, QueriesOfTheEnabledTrackers) {
  FakeManager f;
  // With no tracker enabled there is nothing left to load, so the answer is true, while the
  // pointer queries give null.
  EXPECT_TRUE(f.manager->isTrackerDataLoadCompleted());
  EXPECT_EQ(f.manager->saveSurfaceData("m"), nullptr);
  EXPECT_EQ(f.manager->getGuideInfo(), nullptr);
  EXPECT_EQ(f.manager->getSurfaceMesh(), nullptr);
  EXPECT_EQ(f.manager->getTrackingFps(), 0.0f);
  f.manager->saveFrames();
  EXPECT_TRUE(f.calls().empty());

  for (int type : {4, 8, 32, 512}) f.manager->startTracker(type);
  // A single enabled tracker that is still loading makes the whole answer false.
  f.fake(4).setLoadCompleted(false);
  EXPECT_FALSE(f.manager->isTrackerDataLoadCompleted());
  // Save: first of 16, 512, 8192, 8.
  EXPECT_EQ(f.manager->saveSurfaceData("m.3dmap"),
            reinterpret_cast<SurfaceThumbnail*>(&f.fake(512).m_thumbnailTag));
  // Guide info: first of 16, 8, 512, 8192, 4.
  EXPECT_EQ(f.manager->getGuideInfo(), reinterpret_cast<GuideInfo*>(&f.fake(8).m_guideTag));
  // Mesh: first enabled in bit order.
  EXPECT_EQ(f.manager->getSurfaceMesh(), reinterpret_cast<SurfaceMesh*>(&f.fake(4).m_meshTag));
  // Recording: first of 512, 32, 4096, 8192.
  f.manager->saveFrames();
  // Screen to world: every enabled tracker, the last one's answer stays.
  float screen[2] = {1, 2};
  float world[3] = {0, 0, 0};
  f.manager->getWorldPositionFromScreenCoordinate(screen, world);
  // Each fake writes its own bit into world[0], so 512 shows which call came last.
  EXPECT_EQ(world[0], 512.0f);
  EXPECT_EQ(f.calls(), (Calls{"512:save m.3dmap", "512:record ", "4:world", "8:world", "32:world",
                              "512:world"}));
  // The whole part 4 marks the answering tracker: the lowest enabled bit, not a sum or mean over
  // the four.
  EXPECT_EQ(f.manager->getTrackingFps(), 4.5f);
  EXPECT_EQ(f.manager->getTrackingTime(), 4.25f);
  // The mask is 20. Of the wrappers sharing a bit with it, 4 comes first and is enabled, so 16 is
  // not consulted.
  EXPECT_TRUE(f.manager->isTrackerEnabled(4 | 16));
  EXPECT_FALSE(f.manager->isTrackerEnabled(2 | 8));  // 2 is the first that shares a bit
  EXPECT_FALSE(f.manager->isTrackerEnabled(1024));
}

}  // namespace
}  // namespace orvexAR
