// The tracker manager's facade: which calls reach the tracker manager and
// which the cloud recognition controller, and in which order.

#include "platform/facade/TrackerManagerRoute.h"

#include <gtest/gtest.h>

#include "cloud/CameraMonitor.h"
#include "cloud/CloudRecognizerCache.h"
#include "cloud/OvxCloudRecognitionController.h"
#include "platform/facade/FacadeAnswers.h"
#include "tests/platform/FacadeFakes.h"

namespace orvexAR::test {
namespace {

// Both fakes write into one log, so the order of calls across the manager and the controller can
// be checked as a single list. Members are initialised in the order they are declared: log has to
// come first, and route, built on the two fakes, last.
struct Routed {
  Calls log;
  RecordingManager manager{log};
  RecordingCloud cloud{log};
  TrackerManagerRoute route{manager, cloud};
};

TEST(TrackerManagerRoute, CloudTrackerTypeAndPassTakeTheCredentialsFirst) {
  Routed r;
  r.route.setCloudRecognitionSecretId("id-0123456789", "key-0123456789");
  EXPECT_TRUE(r.log.empty()) << "credentials are only stored";
  r.route.startTracker(TRACKER_TYPE_CLOUD_RECOGNIZER);
  r.route.findImageOfCloudRecognition();
  // The credentials are handed over again before each call, not just once, which makes four
  // entries for two calls.
  EXPECT_EQ(r.log, (Calls{"cloud.credentials id-0123456789 key-0123456789", "cloud.start",
                          "cloud.credentials id-0123456789 key-0123456789", "cloud.find"}));
}

TEST(TrackerManagerRoute, OtherTrackerTypesGoToTheManager) {
  // 49 and 0 have no named constant here and still reach the manager unchanged. Each type gets a
  // fresh log, so exactly one call is allowed.
  for (int type : {TRACKER_TYPE_IMAGE, TRACKER_TYPE_INSTANT, TRACKER_TYPE_QR_TRACKER, 49, 0}) {
    Routed r;
    r.route.startTracker(type);
    EXPECT_EQ(r.log, (Calls{"manager.start " + std::to_string(type)})) << type;
  }
}

TEST(TrackerManagerRoute, TrackingOptionsThirtyTwoAndSixtyFourAreWholeValues) {
  struct Case {
    int option;
    const char* call;
  };
  // 34 is 32 + 2, 96 is 32 + 64 and 66 is 64 + 2. A bit test would send these to the controller;
  // they have to reach the manager with their full value.
  const Case cases[] = {{32, "cloud.auto yes"}, {64, "cloud.auto no"}, {34, "manager.option 34"},
                        {96, "manager.option 96"}, {1, "manager.option 1"},
                        {66, "manager.option 66"}};
  for (const Case& c : cases) {
    Routed r;
    r.route.setTrackingOption(c.option);
    EXPECT_EQ(r.log, (Calls{c.call})) << c.option;
  }
}

TEST(TrackerManagerRoute, StopReachesTheControllerFirstDestroyNever) {
  Routed r;
  r.route.stopTracker();
  r.route.destroyTracker();
  // The stop goes to both, the destroy to the manager alone.
  EXPECT_EQ(r.log, (Calls{"cloud.stop", "manager.stop", "manager.destroy"}));
}

/// The process's real controller on a port that records: a stop of a
/// controller that never started, through the route, leaves it stopped.
class IdlePort final : public CloudTrackerPort {
 public:
  View look(bool) override { return {}; }
  bool isTrackerDataLoadCompleted() override { return true; }
  void startImageTracker() override { ++starts; }
  void removeAllTrackerData() override { ++removals; }
  void addTrackerData(const std::string&) override {}
  void loadTrackerData() override {}
  int starts = 0;
  int removals = 0;
};

TEST(TrackerManagerRoute, StopBeforeAnyStartKeepsTheControllerStopped) {
  IdlePort port;
  CloudRecognizerCache cache(port);
  CameraMonitor monitor;
  OvxCloudRecognitionController controller(port, cache, monitor, {});
  // Forwards each route call to the real controller, so its own state answers here. Nothing is
  // logged on this side, which is why the log below holds the manager's stop alone.
  struct Route final : CloudRecognitionRoute {
    explicit Route(OvxCloudRecognitionController& c) : c(c) {}
    void setCloudRecognitionSecretId(const std::string& i, const std::string& k) override {
      c.setCloudRecognitionSecretId(i, k);
    }
    void startTracker() override { c.startTracker(); }
    void stopTracker() override { c.stopTracker(); }
    void findImageOfCloudRecognition() override { c.findImageOfCloudRecognition(); }
    void setAutoEnable(bool a) override { c.setAutoEnable(a); }
    int getCloudStatus() const override { return c.getCloudStatus(); }
    OvxCloudRecognitionController& c;
  } route(controller);
  Calls log;
  RecordingManager manager(log);
  TrackerManagerRoute facade(manager, route);
  EXPECT_EQ(trackingStatusForCloudState(route.getCloudStatus()), 2) << "stopped before any start";
  // The controller has no loop to end at this point. The call must neither change its status nor
  // start the image tracker, and the manager still gets its stop.
  facade.stopTracker();
  EXPECT_EQ(trackingStatusForCloudState(route.getCloudStatus()), 2);
  EXPECT_FALSE(controller.isLoopRunning());
  EXPECT_EQ(log, (Calls{"manager.stop"}));
  EXPECT_EQ(port.starts, 0);
}

}  // namespace
}  // namespace orvexAR::test
