/*
 * Runs the tracker wrappers through their public calls with scripted modes in place of the default
 * ones, so that boots, pauses and processed frames can be counted. A Rig gives its wrapper a
 * factory; each init calls it, and the mode it makes shares one Script with the test. On a tracked
 * frame the mode publishes as many trackables as the Script says, and the test then reads the
 * wrapper's result slots. Later tests cover data lists, marker scales, surface meshes built from a
 * mode's map, and init running while other threads call the same wrappers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "markers/MarkerScale.h"
#include "markers/code/CodeTracker.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/TrackedObject.h"
#include "runtime/thread/CriticalSection.h"
#include "runtime/trackers/ImageTracker.h"
#include "runtime/trackers/InstantTracker.h"
#include "runtime/trackers/MarkerTracker.h"
#include "runtime/trackers/NewObjectTracker.h"
#include "runtime/trackers/ObjectTracker.h"
#include "runtime/trackers/QrCodeTracker.h"
#include "runtime/trackers/SlamTracker.h"
#include "runtime/trackers/TableScanner.h"
#include "runtime/trackers/TrackerFactory.h"
#include "runtime/trackers/ZavorTracker.h"
#include "slam/MemoryPool.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

// Frame size used by init and by the matching frames: 64 x 48 gives 3072 bytes in gray. A frame of
// another size must be refused.
constexpr int W = 64;
constexpr int H = 48;

/// What a scripted mode does and what it saw; shared by the test and every
/// mode the factory makes.
struct Script {
  // Read by _finalize on each frame, so a test sets it just before trackFrame. The fields are
  // atomic because the threaded test calls the wrappers from three threads at once.
  std::atomic<int> publishCount{0};
  // Raised by the Rig's factory, not by the mode, so it counts factory calls, one per successful
  // init in these tests.
  std::atomic<int> made{0};
  std::atomic<int> boots{0};
  std::atomic<int> unboots{0};
  std::atomic<int> pauses{0};
  std::atomic<int> resumes{0};
  std::atomic<int> commands{0};
  std::atomic<int> processed{0};
};

/// A mode of the wrapper's own class that publishes `publishCount`
/// trackables per image and counts the calls the wrappers make.
template <class Mode>
class Scripted : public Mode {
 public:
  // The mode keeps its own share of the script, so the counters stay valid for as long as the mode
  // lives.
  explicit Scripted(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
  // Counts, then forwards to the real boot, so the wrapper still meets the base mode's own
  // behaviour; unboot does the same.
  void boot() override {
    ++m_script->boots;
    Mode::boot();
  }
  void unboot() override {
    ++m_script->unboots;
    Mode::unboot();
  }
  // Unlike boot and unboot, pause and resume only count and do not call the base mode.
  void pause() override { ++m_script->pauses; }
  void resume() override { ++m_script->resumes; }

 protected:
  // Counts the frame without reading it. A count that stays the same therefore shows that the mode
  // turned a frame away before this step.
  void _process(Frame*) override { ++m_script->processed; }
  // Clears the tracked object first, so each frame's trackables replace those of the frame before;
  // a publishCount of 0 leaves it empty. The additions run under the object's lock.
  void _finalize() override {
    TrackedObject* tracked = this->getTrackedObject();
    tracked->clear();
    tracked->setStatus(0);
    CriticalSectionGuard lock(tracked->getLock());
    // Read four floats at a time as columns, this is an identity rotation with the translation (0,
    // 0, 2).
    const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1};
    for (int i = 0; i < m_script->publishCount; ++i) {
      // Names count up from t0, so a publishCount of 2 gives t0 and t1. The type is the same for
      // each wrapper, whatever that wrapper normally tracks.
      tracked->addTrackable(TRACKED_IMAGE, "t" + std::to_string(i), "id", pose);
    }
  }

  std::shared_ptr<Script> m_script;
};

/// A wrapper over scripted modes and the script they follow.
template <class Wrapper, class Mode>
struct Rig {
  // Declared before the wrapper, so it exists when the constructor body builds the factory and is
  // released after the wrapper.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<Wrapper> wrapper;
  Rig() {
    // The factory captures this copy by value, which gives it its own share of the script and no
    // reference to the Rig itself.
    auto s = script;
    wrapper = std::make_unique<Wrapper>([s]() -> std::shared_ptr<Mode> {
      ++s->made;
      return std::make_shared<Scripted<Mode>>(s);
    });
  }
};

std::vector<unsigned char> grayImage() { return std::vector<unsigned char>(W * H, 128); }

// ---------------------------------------------------------------------------
// Behaviour every wrapper shares, as a table over the wrappers.

template <class Pair>
class WrapperCommon : public ::testing::Test {};

// One row of the type table: the wrapper, the mode its factory must return, the slots in its
// result, and whether it needs data before it tracks.
template <class W_, class M_, int Limit, bool NeedsData>
struct Case {
  using Wrapper = W_;
  using Mode = M_;
  // Number of slots the result holds. It is compared with getCount before init, so the slots must
  // exist from construction on.
  static constexpr int limit = Limit;
  static constexpr bool needsData = NeedsData;  ///< tracks only with data and enabled
};

using AllWrappers = ::testing::Types<
    Case<ImageTracker, SuperImageLogic, 100, true>, Case<MarkerTracker, MarkerLogic, 100, false>,
    Case<NewObjectTracker, NewObjectTrackingLogic, 10, false>,
    Case<TableScanner, TableScanningLogic, 10, false>, Case<SlamTracker, SlamLogic, 10, false>,
    Case<InstantTracker, InstantLogic, 1, false>, Case<QrCodeTracker, QrCodeLogic, 100, false>,
    Case<ZavorTracker, ZavorLogic, 100, false>, Case<ObjectTracker, ObjectTrackingLogic, 1, false>>;
// Each of the nine cases runs both typed tests below; a wrapper added to the list gets the same
// checks.
TYPED_TEST_SUITE(WrapperCommon, AllWrappers);

// Walks one wrapper through its whole life: tracking before init, two inits, filled and empty
// frames, a frame of the wrong size, then deinit.
TYPED_TEST(WrapperCommon, InitTrackDeinit) {
  using C = TypeParam;
  Rig<typename C::Wrapper, typename C::Mode> rig;
  auto& w = *rig.wrapper;
  // Fetched once and read through both inits and the deinit, so the wrapper has to keep the same
  // result object throughout.
  auto* result = w.getTrackingResult();
  // The count is the capacity, not the number of things tracked; whether a slot is in use is told
  // by isEnabled.
  ASSERT_EQ(result->getCount(), C::limit);
  auto image = grayImage();

  // Before init there is no mode: nothing is tracked.
  EXPECT_FALSE(w.trackFrame(image.data(), nullptr, W, H, COLOR_FORMAT_GRAY8));
  EXPECT_EQ(w.getKeyframeCount(), 0);

  ASSERT_TRUE(w.init(W, H, COLOR_FORMAT_GRAY8));
  EXPECT_EQ(rig.script->made, 1);
  auto first = w.getMode();
  ASSERT_TRUE(first);
  // A second init without a deinit in between must succeed and must call the factory again.
  ASSERT_TRUE(w.init(W, H, COLOR_FORMAT_GRAY8));
  EXPECT_EQ(rig.script->made, 2);
  EXPECT_NE(w.getMode(), first) << "init makes a fresh mode";

  // True for the ImageTracker case only. The other wrappers must track here although nobody has
  // enabled them or given them data.
  if (C::needsData) {
    w.addTrackerData("a.2dmap", false);
    w.setEnable(true);
  }
  // Publishing more than the wrapper holds fills every slot; 2 fills two.
  rig.script->publishCount = 2;
  EXPECT_TRUE(w.trackFrame(image.data(), nullptr, W, H, COLOR_FORMAT_GRAY8));
  // With a limit of 100, slots 0 and 1 are enabled and 2 to 99 are not. With a limit of 1 only
  // slot 0 exists, so the second trackable has no place and the loop checks i = 0 alone.
  for (int i = 0; i < C::limit; ++i) {
    EXPECT_EQ(result->getTrackableInternal(i)->isEnabled(), i < 2) << i;
  }
  if (C::limit > 1) {
    EXPECT_STREQ(result->getTrackableInternal(1)->getName(), "t1");
  }

  // A frame of another size is skipped by the mode, never read past.
  const int before = rig.script->processed;
  // 256 bytes against the 3072 that a 64 x 48 frame takes, so reading this buffer at the
  // initialised size would run far past its end.
  std::vector<unsigned char> small(16 * 16, 0);
  EXPECT_FALSE(w.trackFrame(small.data(), nullptr, 16, 16, COLOR_FORMAT_GRAY8));
  EXPECT_EQ(rig.script->processed, before);

  // A frame that publishes nothing must return false and also switch off the slot that the earlier
  // frame filled.
  rig.script->publishCount = 0;
  EXPECT_FALSE(w.trackFrame(image.data(), nullptr, W, H, COLOR_FORMAT_GRAY8));
  EXPECT_FALSE(result->getTrackableInternal(0)->isEnabled());

  // Fills a slot again, so that the checks after deinit show an enabled slot being switched off
  // rather than one that was already off.
  rig.script->publishCount = 1;
  w.trackFrame(image.data(), nullptr, W, H, COLOR_FORMAT_GRAY8);
  w.deinit();
  EXPECT_FALSE(w.getMode());
  for (int i = 0; i < C::limit; ++i) EXPECT_FALSE(result->getTrackableInternal(i)->isEnabled());
  EXPECT_FALSE(w.trackFrame(image.data(), nullptr, W, H, COLOR_FORMAT_GRAY8));
}

TYPED_TEST(WrapperCommon, FailedModeInitialisationFailsInit) {
  using C = TypeParam;
  Rig<typename C::Wrapper, typename C::Mode> rig;
  // The cast makes a format value that init has to refuse; the next call keeps a good format and
  // fails on the zero width instead.
  EXPECT_FALSE(rig.wrapper->init(W, H, static_cast<ColorFormat>(9)));
  EXPECT_FALSE(rig.wrapper->init(0, H, COLOR_FORMAT_GRAY8));
}

// ---------------------------------------------------------------------------
// Enabling: pause form, unboot form, standard size.

TEST(WrapperEnable, PauseAndUnbootFormsActOnTransitionsOnly) {
  // The image and QR wrappers pause and resume their mode on a change of state; the SLAM and zavor
  // wrappers unboot it when disabled.
  Rig<ImageTracker, SuperImageLogic> image;
  Rig<QrCodeTracker, QrCodeLogic> qr;
  Rig<SlamTracker, SlamLogic> slam;
  Rig<ZavorTracker, ZavorLogic> zavor;
  for (AbstractTracker* w : std::vector<AbstractTracker*>{image.wrapper.get(), qr.wrapper.get(),
                                                         slam.wrapper.get(), zavor.wrapper.get()})
    ASSERT_TRUE(w->init(W, H, COLOR_FORMAT_GRAY8));

  struct Row {
    AbstractTracker* w;
    Script* s;
    // Picks the counter that has to move on disabling: pauses when true, unboots when false.
    bool pauseForm;
  } rows[] = {{image.wrapper.get(), image.script.get(), true},
              {qr.wrapper.get(), qr.script.get(), true},
              {slam.wrapper.get(), slam.script.get(), false},
              {zavor.wrapper.get(), zavor.script.get(), false}};
  for (const Row& r : rows) {
    r.w->setEnable(false);  // disabled -> disabled: nothing
    // Neither counter can go below zero, so a sum of 0 shows that both are still untouched, for
    // either form.
    EXPECT_EQ(r.s->pauses + r.s->unboots, 0);
    r.w->setEnable(true);
    r.w->setEnable(true);  // enabled -> enabled: nothing more
    // The unboot form must not call resume at all, hence the 0. For the pause form two enables in
    // a row still give one resume.
    EXPECT_EQ(r.s->resumes, r.pauseForm ? 1 : 0);
    EXPECT_TRUE(r.w->isEnabled());
    r.w->setEnable(false);
    EXPECT_EQ(r.pauseForm ? r.s->pauses.load() : r.s->unboots.load(), 1);
    EXPECT_FALSE(r.w->isEnabled());
  }
}

// ---------------------------------------------------------------------------
// Data lists.

TEST(ImageTrackerData, ListAndReload) {
  Rig<ImageTracker, SuperImageLogic> rig;
  auto& w = *rig.wrapper;
  w.addTrackerData("a.2dmap", false);
  // The same name with a different flag does not make a second entry, so the size stays 1.
  w.addTrackerData("a.2dmap", true);
  EXPECT_EQ(w.getDataList().size(), 1u);
  EXPECT_FALSE(w.isTrackerDataLoadCompleted());
  // Before init: removal changes nothing and a reload stays pending.
  w.removeTrackerData("a.2dmap");
  EXPECT_EQ(w.getDataList().size(), 1u);
  w.reloadTrackerData();
  EXPECT_FALSE(w.isTrackerDataLoadCompleted());

  ASSERT_TRUE(w.init(W, H, COLOR_FORMAT_GRAY8));
  w.reloadTrackerData();
  EXPECT_TRUE(w.isTrackerDataLoadCompleted());
  // Totals since the Rig was built. The reload before init had no mode to act on, so this single
  // pair belongs to the steps from init on.
  EXPECT_EQ(rig.script->unboots, 1);
  EXPECT_EQ(rig.script->boots, 1);
  EXPECT_EQ(w.getDataList().size(), 1u) << "entries stay listed";

  w.addTrackerData("b.2dmap", false);
  // A name that is not listed removes nothing, so both entries remain.
  w.removeTrackerData("zzz");
  EXPECT_EQ(w.getDataList().size(), 2u);
  w.removeTrackerData("");
  EXPECT_TRUE(w.getDataList().empty());
  EXPECT_FALSE(w.isTrackerDataLoadCompleted());
  // Reloading with an empty list still boots the mode here, unlike the NewObjectTracker in the
  // next test, which does nothing in that case.
  w.reloadTrackerData();
  EXPECT_EQ(rig.script->boots, 2);

  // Without data the wrapper tracks nothing and leaves the result alone.
  w.setEnable(true);
  // The wrapper is enabled and the frame has the right size, so the missing data alone must make
  // trackFrame return false.
  auto image = grayImage();
  EXPECT_FALSE(w.trackFrame(image.data(), nullptr, W, H, COLOR_FORMAT_GRAY8));
  w.deinit();
  EXPECT_TRUE(w.getDataList().empty());
}

TEST(ScanningTrackerData, MapsAndCommands) {
  Rig<TableScanner, TableScanningLogic> table;
  table.wrapper->addTrackerData("one.3dmap", false);
  // TableScanner keeps a single map: adding a second one replaces the first, even under another
  // name.
  table.wrapper->addTrackerData("two.3dmap", true);
  ASSERT_EQ(table.wrapper->getDataList().size(), 1u);
  EXPECT_EQ(table.wrapper->getDataList()[0].getFileName(), "two.3dmap");
  ASSERT_TRUE(table.wrapper->init(W, H, COLOR_FORMAT_GRAY8));
  table.wrapper->reloadTrackerData();  // load fails: unbooted again
  // The reload unboots once before loading and once more after the load has failed. The entry
  // stays in the list all the same.
  EXPECT_EQ(table.script->unboots, 2);
  EXPECT_EQ(table.wrapper->getDataList().size(), 1u);

  Rig<NewObjectTracker, NewObjectTrackingLogic> object;
  ASSERT_TRUE(object.wrapper->init(W, H, COLOR_FORMAT_GRAY8));
  object.wrapper->addTrackerData("x.3dmap", false);
  // Adding the same map a second time leaves one entry.
  object.wrapper->addTrackerData("x.3dmap", false);
  EXPECT_EQ(object.wrapper->getDataList().size(), 1u);
  object.wrapper->removeTrackerData("");
  EXPECT_TRUE(object.wrapper->isDataChanged());
  object.wrapper->reloadTrackerData();  // empty list: nothing happens
  EXPECT_EQ(object.script->unboots, 0);
  EXPECT_EQ(object.script->boots, 0);
}

TEST(MarkerTrackerData, ScalesSetAndReset) {
  // No init is needed: marker commands go straight into the shared MarkerScale instance, which is
  // why the test reads the scale there.
  MarkerTracker w;
  w.addTrackerData(R"({"marker":"scale","id12":1.5})", false);
  EXPECT_FLOAT_EQ(MarkerScale::getInstance().getScale(12), 1.5f);
  // The text does not matter to this wrapper: any removal puts the whole table back to 1. It also
  // leaves the shared instance at its defaults for tests that run later.
  w.removeTrackerData("anything");
  // The first id, the one just changed, and the last id of the table.
  for (int id : {0, 12, 8191}) EXPECT_FLOAT_EQ(MarkerScale::getInstance().getScale(id), 1.0f);
  // Starts with recognisable values, because the call has to leave its output as it was.
  float world[3] = {5, 6, 7};
  float screen[2] = {1, 1};
  w.getWorldPositionFromScreenCoordinate(screen, world);
  EXPECT_EQ(world[0], 5.0f);
}

// Keys apply in text order: id7 then all ends at 1 for marker 7, all then id7 ends at 2. A key
// such as idx, with no number after id, counts as marker 0. Ids outside the table are skipped, and
// a value that is not a number gives a scale of 0.
TEST(MarkerScale, Commands) {
  const struct {
    const char* text;
    int id;
    float expected;
  } cases[] = {
      {R"({"marker":"scale","id12":1.5})", 12, 1.5f},
      {R"({"marker":"scale","id12":1.5})", 11, 1.0f},
      {R"({"marker":"scale","all":2})", 8191, 2.0f},
      {R"({"marker":"scale","id":3,"id5":2})", 5, 1.0f},
      {R"({"marker":"scale","valid":3,"id5":2})", 5, 1.0f},
      {R"({"marker":"scale","id9000":2,"id-1":2})", 0, 1.0f},
      {R"({"marker":"other","id5":2})", 5, 1.0f},
      {"not json", 5, 1.0f},
      {R"({"marker":"scale","idx":4})", 0, 4.0f},
      {R"({"marker":"scale","id7":2,"all":1})", 7, 1.0f},
      {R"({"marker":"scale","all":1,"id7":2})", 7, 2.0f},
      {R"({"marker":"scale","id7":"big"})", 7, 0.0f},
  };
  for (const auto& c : cases) {
    // A new table for each row, so a scale set by one text cannot show up in the next.
    MarkerScale table;
    table.setScale(std::string(c.text));
    EXPECT_FLOAT_EQ(table.getScale(c.id), c.expected) << c.text;
  }
  MarkerScale table;
  // -1 and 8192 lie just outside the ids 0 to 8191; they must give the default scale, not index
  // the table.
  EXPECT_FLOAT_EQ(table.getScale(-1), 1.0f);
  EXPECT_FLOAT_EQ(table.getScale(8192), 1.0f);
}

TEST(TrackerFactory, MakesEveryWrapper) {
  for (int bit : ALL_TRACKER_TYPES) {
    auto tracker = makeDefaultTracker(bit);
    ASSERT_TRUE(tracker) << bit;
    EXPECT_FALSE(tracker->isEnabled());
  }
  // The cast checks the concrete class. The tracker that the call returns lives until the end of
  // the full expression, so the raw pointer is still valid inside the cast.
  EXPECT_TRUE(dynamic_cast<TableScanner*>(makeDefaultTracker(TRACKER_TYPE_TABLE_SCANNER_2).get()));
  EXPECT_TRUE(dynamic_cast<CodeTracker*>(makeDefaultTracker(TRACKER_TYPE_CODE_SCANNER).get()));
}

// ---------------------------------------------------------------------------
// Surface meshes: null, empty, or built from the mode's map.

TEST(WrapperSurfaceMesh, NullOrEmptyWithoutAMap) {
  for (int bit : ALL_TRACKER_TYPES) {
    auto tracker = makeDefaultTracker(bit);
    ASSERT_TRUE(tracker) << bit;
    // The first round asks for the mesh before init, when there is no mode; the second asks after
    // it, when there is a mode but nothing has been mapped.
    for (int round = 0; round < 2; ++round) {
      SurfaceMesh* mesh = tracker->getSurfaceMesh();
      // These two give no mesh object at all, so callers of getSurfaceMesh must be ready for null.
      if (bit == TRACKER_TYPE_QR_TRACKER || bit == TRACKER_TYPE_CODE_SCANNER) {
        EXPECT_EQ(mesh, nullptr) << bit;
      } else {
        ASSERT_NE(mesh, nullptr) << bit;
        EXPECT_EQ(mesh, tracker->getSurfaceMesh()) << "made once, then kept: " << bit;
        EXPECT_EQ(mesh->getVertexCount(), 0) << bit;
        EXPECT_EQ(mesh->getIndexCount(), 0) << bit;
      }
      // Comes last in the round, so that round 0 sees the tracker without a mode.
      ASSERT_TRUE(tracker->init(W, H, COLOR_FORMAT_GRAY8)) << bit;
    }
  }
}

/// A SLAM mode whose map holds one keyframe that measures six points.
class MappedSlam : public SlamLogic {
 public:
  explicit MappedSlam(bool withKeyframe) {
    if (!withKeyframe) return;
    // Rows 0, 2 and 4 are the corners of a triangle; the odd rows are the points left out when
    // every second one is taken.
    const float found[6][2] = {{0, 0}, {50, 50}, {100, 0}, {60, 60}, {0, 100}, {70, 70}};
    for (int i = 0; i < 6; ++i) {
      Mappoint& p = m_points[i];
      // Set alike on all six points, so that each of them qualifies for the mesh.
      p.pointLevel = 3;
      p.validity = 30;
      p.foundPosition = {found[i][0], found[i][1]};
      // Encodes the index, so a vertex tells which point it came from: point 2 becomes (2, 20,
      // 200).
      p.position = {static_cast<float>(i), 10.0f * i, 100.0f * i};
    }
    // Taken from the shared pool, which must have been sized beforehand. On null the map stays
    // empty, and the vertex count in the test below then fails.
    Keyframe* kf = MemoryPool::getInstance()->allocateKeyframe();
    if (kf == nullptr) return;
    // The map's measurements name points that must outlive the keyframe.
    std::lock_guard<std::mutex> guard(m_map.getMapLock());
    m_map.addFrame(kf);
    // The measurements hold addresses of array members, so the points must stay where they are;
    // the mode is built in place by make_shared and not moved.
    for (auto& p : m_points) kf->addMeasurement(&p, Measurement(0, 0, &p, kf));
  }
  // Hands out an untyped pointer into this object, valid only while the mode lives.
  void* getMap() override { return &m_map; }

 private:
  Mappoint m_points[6];
  vxMap m_map;  // destroyed first: its keyframe goes back to the pool
};

TEST(WrapperSurfaceMesh, SlamMeshFollowsTheModesMap) {
  // Must come before the first init, because the MappedSlam constructor takes its keyframe from
  // this pool.
  MemoryPool::getInstance()->setSize(0, 8, 0);
  ASSERT_TRUE(MemoryPool::getInstance()->getRemainKeyframeCount() > 0);
  bool withKeyframe = true;
  // The flag is captured by reference, so changing it later decides what the next init builds.
  SlamTracker slam([&withKeyframe] { return std::make_shared<MappedSlam>(withKeyframe); });
  ASSERT_TRUE(slam.init(W, H, COLOR_FORMAT_GRAY8));
  SurfaceMesh* mesh = slam.getSurfaceMesh();
  ASSERT_NE(mesh, nullptr);
  // Every second qualifying point of the last keyframe is a vertex.
  ASSERT_EQ(mesh->getVertexCount(), 3);
  // Three floats per vertex, from points 0, 2 and 4 in that order.
  EXPECT_EQ(std::vector<float>(mesh->getVertexBuffer(), mesh->getVertexBuffer() + 9),
            (std::vector<float>{0, 0, 0, 2, 20, 200, 4, 40, 400}));
  // Three indices make the one triangle that three vertices allow.
  EXPECT_EQ(mesh->getIndexCount(), 3);

  // deinit releases the mesh; a fresh mode with an empty map gives an empty one.
  slam.deinit();
  withKeyframe = false;
  ASSERT_TRUE(slam.init(W, H, COLOR_FORMAT_GRAY8));
  // Fetched again, since the pointer from before deinit must no longer be used.
  mesh = slam.getSurfaceMesh();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->getVertexCount(), 0);
  EXPECT_EQ(mesh->getIndexCount(), 0);

  // The default SLAM mode hands out its (still empty) map.
  SlamTracker plain;
  ASSERT_TRUE(plain.init(W, H, COLOR_FORMAT_GRAY8));
  EXPECT_NE(plain.getMode()->getMap(), nullptr);
  EXPECT_EQ(plain.getSurfaceMesh()->getVertexCount(), 0);
}

// ---------------------------------------------------------------------------
// init replaces the mode on the tracking thread while application threads
// call into it.

TEST(TrackerWrappersThreaded, InitWhileApplicationThreadsCall) {
  // Set before the threads start; the screen point (100, 100) used below lies inside it.
  ProjectionMatrix::getInstance().setScreenSize(640, 480);
  Rig<NewObjectTracker, NewObjectTrackingLogic> object;
  Rig<TableScanner, TableScanningLogic> table;
  Rig<SlamTracker, SlamLogic> slam;
  std::atomic<bool> stop{false};

  std::thread tracking([&] {
    auto image = grayImage();
    for (int i = 0; i < 40; ++i) {
      // Cycles through 0, 1 and 2, so the object wrapper's result keeps changing between empty and
      // filled while the other threads run.
      object.script->publishCount = i % 3;
      for (AbstractTracker* w : std::vector<AbstractTracker*>{object.wrapper.get(), table.wrapper.get(),
                                                             slam.wrapper.get()}) {
        w->init(W, H, COLOR_FORMAT_GRAY8);
        w->trackFrame(image.data(), nullptr, W, H, COLOR_FORMAT_GRAY8);
        // On in even rounds and off in odd ones, so enabling and disabling also run against the
        // application calls.
        w->setEnable(i % 2 == 0);
        w->reloadTrackerData();
      }
    }
    // Ends the application loops, which otherwise go on calling for as long as init is being
    // repeated.
    stop = true;
  });
  std::vector<std::thread> application;
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value because the loop variable changes and then goes away;
    // everything else is captured by reference and outlives the joins below.
    application.emplace_back([&, t] {
      float screen[2] = {100, 100};
      // Never read: the calls in this loop are made for their overlap with init, and their answers
      // are not checked.
      float world[3];
      while (!stop) {
        object.wrapper->addTrackerData(R"({"object":"add_anchor"})", false);
        object.wrapper->addTrackerData(t ? "a.3dmap" : "b.3dmap", false);
        object.wrapper->removeTrackerData(t ? "a.3dmap" : "");
        table.wrapper->addTrackerData(R"({"medium_scanner":"x"})", false);
        object.wrapper->saveSurfaceData("/nonexistent/x");
        slam.wrapper->saveSurfaceData("/nonexistent/y");
        slam.wrapper->getWorldPositionFromScreenCoordinate(screen, world);
        table.wrapper->getGuideInfo();
        slam.wrapper->getSurfaceMesh();
        object.wrapper->getKeyframeCount();
        (void)slam.wrapper->isEnabled();
      }
    });
  }
  tracking.join();
  for (auto& a : application) a.join();
  // 40 rounds with one init each: no application call may make a mode of its own.
  EXPECT_EQ(object.script->made, 40);
}

}  // namespace
}  // namespace orvexAR
