// The public Ovx classes: new autoreleased objects per call, no object for
// a null core object, the answers they add, and, end to end, frames of a
// rendered photo pushed through OvxCameraDevice and tracked by the image
// tracker started through OvxTrackerManager, whose poses read through
// OvxTrackable and OvxMatrixUtil equal the C++ interface's.

#include <gtest/gtest.h>

#import <Foundation/NSArray.h>
#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSDictionary.h>
#import <Foundation/NSString.h>
#import <Foundation/NSValue.h>

#include <orvexAR/OrvexAR.h>
#include <orvexAR/TrackerManager.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#import "platform/ios/objc/OvxCameraDevice.h"
#import "platform/ios/objc/OvxGuideInfo.h"
#import "platform/ios/objc/OvxMatrixUtil.h"
#import "platform/ios/objc/OvxOrvexAR.h"
#import "platform/ios/objc/OvxTagAnchor.h"
#import "platform/ios/objc/OvxTrackable.h"
#import "platform/ios/objc/OvxTrackedImage.h"
#import "platform/ios/objc/OvxTrackerManager.h"
#import "platform/ios/objc/OvxTrackingResult.h"
#import "platform/ios/objc/OvxTrackingState.h"
#include "platform/facade/MatrixUtil.h"
#include "runtime/TrackingResult.h"
#include "tests/platform/FacadeFakes.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestData.h"

namespace {

using orvexAR::test::Calls;
using orvexAR::test::RecordingCloud;
using orvexAR::test::RecordingManager;

struct Pool {
  Pool() : pool([[NSAutoreleasePool alloc] init]) {}
  ~Pool() { [pool release]; }
  NSAutoreleasePool* pool;
};

NSString* text(const char* utf8) { return [NSString stringWithUTF8String:utf8]; }

/// A tracking state over one result and no image.
class FixedState final : public orvexAR::TrackingState {
 public:
  orvexAR::ITrackingResult* getTrackingResult() override { return result; }
  const char* getCodeScanResult() override { return code; }
  orvexAR::TrackedImage* getImage() override { return nullptr; }
  orvexAR::ITrackingResult* result = nullptr;
  const char* code = "";
};

/// A guide with an anchor text of exactly its length.
class TextGuide final : public orvexAR::GuideInfo {
 public:
  explicit TextGuide(const std::string& t) : m_text(t.begin(), t.end()) {}
  float getInitializingProgress() override { return 0.5f; }
  int getKeyframeCount() override { return 3; }
  int getFeatureCount() override { return 0; }
  float* getFeatureBuffer() override { return nullptr; }
  float* getBoundingBox() override { return nullptr; }
  const char* getTagAnchors() override { return m_text.empty() ? nullptr : m_text.data(); }
  int getTagAnchorsLength() override { return static_cast<int>(m_text.size()); }
  std::vector<char> m_text;
};

TEST(ObjCWrappers, TrackerManagerRoutesCloudRecognition) {
  Pool pool;
  Calls log;
  RecordingManager manager(log);
  RecordingCloud cloud(log);
  OvxTrackerManager* facade = [[OvxTrackerManager alloc] initWithTrackerManager:&manager
                                                               cloudRecognition:&cloud];
  [facade setCloudRecognitionSecretId:text("id-0123456789") secretKey:text("key-0123456789")];
  [facade startTracker:48];
  [facade startTracker:2];
  [facade setTrackingOption:32];
  [facade setTrackingOption:34];
  [facade addTrackerData:text("{\"marker\":1}")];
  [facade removeTrackerData:nil];
  [facade removeTrackerData:text("")];
  [facade setVocabulary:text("voc.bin")];
  [facade stopTracker];
  [facade destroyTracker];
  EXPECT_EQ(log, (Calls{"cloud.credentials id-0123456789 key-0123456789", "cloud.start",
                        "manager.start 2", "cloud.auto yes", "manager.option 34",
                        "manager.add {\"marker\":1}", "manager.remove (null)", "manager.remove ",
                        "manager.vocabulary voc.bin", "cloud.stop", "manager.stop",
                        "manager.destroy"}));
  EXPECT_TRUE([facade updateTrackingState] == nil) << "no state, no object";
  EXPECT_TRUE([facade getGuideInformation] == nil);
  EXPECT_TRUE([facade saveSurfaceData:text("/tmp/x.3dmap")] == nil);
  [facade release];
}

TEST(ObjCWrappers, StateResultTrackableAndImage) {
  Pool pool;
  Calls log;
  RecordingManager manager(log);
  RecordingCloud cloud(log);
  orvexAR::Trackable first, second;
  first.setName("caf\xc3\xa9");
  first.setId("7");
  float pose[16];
  for (int i = 0; i < 16; ++i) pose[i] = 0.5f * static_cast<float>(i);
  first.setPose(pose);
  second.setName("bad\xff");
  orvexAR::TrackingResult result;
  result.addTrackable(&first);
  result.addTrackable(&second);
  FixedState state;
  manager.state = &state;
  OvxTrackerManager* facade = [[OvxTrackerManager alloc] initWithTrackerManager:&manager
                                                               cloudRecognition:&cloud];

  OvxTrackingState* ovxState = [facade updateTrackingState];
  ASSERT_TRUE(ovxState != nil);
  EXPECT_TRUE(ovxState != [facade updateTrackingState]) << "a new object per call";
  EXPECT_EQ([ovxState getTrackingStatus], 2) << "stopped before any start";
  cloud.status = 51;
  EXPECT_EQ([ovxState getTrackingStatus], 5);
  EXPECT_TRUE([[ovxState getCodeScanResult] isEqualToString:@""]);
  EXPECT_TRUE([ovxState getTrackingResult] == nil) << "nothing tracked yet";

  OvxTrackedImage* image = [ovxState getImage];
  ASSERT_TRUE(image != nil) << "made also without an image";
  EXPECT_EQ([image getForamt], 6);
  EXPECT_EQ([image getWidth], 0);
  EXPECT_TRUE([image getData] == NULL);

  state.result = &result;
  OvxTrackingResult* ovxResult = [ovxState getTrackingResult];
  ASSERT_TRUE(ovxResult != nil);
  EXPECT_EQ([ovxResult getCount], 2);
  EXPECT_TRUE([ovxResult getTrackable:-1] == nil);
  EXPECT_TRUE([ovxResult getTrackable:2] == nil);
  OvxTrackable* t = [ovxResult getTrackable:0];
  ASSERT_TRUE(t != nil);
  EXPECT_STREQ([[t getName] UTF8String], "caf\xc3\xa9");
  EXPECT_STREQ([[t getId] UTF8String], "7");
  EXPECT_TRUE([[ovxResult getTrackable:1] getName] == nil) << "not UTF-8: no text";
  const float* floats = [OvxMatrixUtil floatArrayForMatrix:[t getPose]];
  EXPECT_EQ(std::memcmp(floats, pose, sizeof(pose)), 0);
  [facade release];
}

TEST(ObjCWrappers, LibraryCallsForward) {
  orvexAR::init();
  EXPECT_TRUE([OvxOrvexAR isInitialized]);
  [OvxOrvexAR deinit];
  EXPECT_FALSE([OvxOrvexAR isInitialized]);
  EXPECT_FALSE(orvexAR::isInitialized());
}

TEST(ObjCWrappers, TextsAgreeWithTheCppCheck) {
  Pool pool;
  const char* const valid[] = {"plain", "caf\xc3\xa9", "\xe6\x9d\xb1\xe4\xba\xac",
                               "\xf0\x9f\x97\xba map", "\xef\xbf\xbe\xef\xbf\xbf",  // U+FFFE, U+FFFF
                               "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf", ""};          // U+10FFFF, U+D7FF
  const char* const invalid[] = {"\xff", "a\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                 "\xe0\x80\xaf"};
  orvexAR::Trackable t;
  OvxTrackable* facade = [[(OvxTrackable*)[OvxTrackable alloc] init:&t] autorelease];
  for (const char* name : valid) {
    t.setName(name);
    NSString* text = [facade getName];
    ASSERT_TRUE(text != nil) << name;
    EXPECT_STREQ([text UTF8String], name) << "round trip";
  }
  for (const char* name : invalid) {
    t.setName(name);
    EXPECT_TRUE([facade getName] == nil) << name;
  }
}

TEST(ObjCWrappers, GuideAnchorsAndTagAnchorDictionaries) {
  Pool pool;
  Calls log;
  RecordingManager manager(log);
  RecordingCloud cloud(log);
  const std::string anchors =
      "{\"Anchors\":[{\"name\":\"cup\",\"positionX\":1,\"ScaleZ\":\"2.5\"},{\"NAME\":5}]}";
  TextGuide guide(anchors);
  manager.guide = &guide;
  OvxTrackerManager* facade = [[OvxTrackerManager alloc] initWithTrackerManager:&manager
                                                               cloudRecognition:&cloud];
  OvxGuideInfo* info = [facade getGuideInformation];
  ASSERT_TRUE(info != nil);
  EXPECT_EQ([info getTagAnchorCount], static_cast<int>(anchors.size()));
  EXPECT_EQ([info getKeyframeCount], 3);
  NSArray* list = [info getTagAnchors];
  ASSERT_EQ([list count], 2u);
  OvxTagAnchor* cup = [list objectAtIndex:0];
  EXPECT_STREQ([[cup getName] UTF8String], "cup");
  EXPECT_EQ([cup getPosition].x, 1.0f);
  EXPECT_EQ([cup getScale].z, 2.5f);
  EXPECT_STREQ([[cup keyOfField:9] UTF8String], "ScaleZ");
  EXPECT_STREQ([[[list objectAtIndex:1] getName] UTF8String], "") << "a number is no name";
  guide.m_text.clear();
  EXPECT_TRUE([info getTagAnchors] == list) << "no text keeps the previous list";

  NSDictionary* data = [NSDictionary
      dictionaryWithObjectsAndKeys:text("lamp"), text("NaMe"), [NSNumber numberWithFloat:0.25f],
                                   text("rotationy"), text("-3"), text("positionZ"), nil];
  OvxTagAnchor* lamp = [[(OvxTagAnchor*)[OvxTagAnchor alloc] initWithData:data] autorelease];
  EXPECT_STREQ([[lamp getName] UTF8String], "lamp");
  EXPECT_EQ([lamp getRotation].y, 0.25f);
  EXPECT_EQ([lamp getPosition].z, -3.0f);
  EXPECT_EQ([lamp getScale].x, 0.0f) << "missing keys give 0";
  NSDictionary* numberName =
      [NSDictionary dictionaryWithObjectsAndKeys:[NSNumber numberWithInt:3], text("name"), nil];
  OvxTagAnchor* unnamed = [[(OvxTagAnchor*)[OvxTagAnchor alloc] initWithData:numberName] autorelease];
  EXPECT_STREQ([[unnamed getName] UTF8String], "");
  OvxTagAnchor* cleared = [[(OvxTagAnchor*)[OvxTagAnchor alloc] initWithData:nil] autorelease];
  EXPECT_STREQ([[cleared getName] UTF8String], "");
  [lamp setPosition:OvxFloat3{1, 2, 3}];
  [lamp clear];
  EXPECT_EQ([lamp getPosition].y, 0.0f);
  [facade release];
}

TEST(ObjCWrappers, MatrixUtilMatchesTheCppForm) {
  Pool pool;
  float floats[16];
  for (int i = 0; i < 16; ++i) floats[i] = static_cast<float>(i);
  const OvxFloat4x4 m = [OvxMatrixUtil makeMatrix:floats];
  EXPECT_EQ(m.columns[3][0], 12.0f);
  EXPECT_EQ(m.columns[3][3], 15.0f);
  const float* back = [OvxMatrixUtil floatArrayForMatrix:m];
  EXPECT_EQ(std::memcmp(back, floats, sizeof(floats)), 0) << "readable after the call";
  const auto same = [](const OvxFloat4x4& a, const OvxFloat4x4& b) {
    return orvexAR::MatrixUtil::floatArray(a) == orvexAR::MatrixUtil::floatArray(b);
  };
  EXPECT_TRUE(same([OvxMatrixUtil rotation:0.3f y:-0.2f z:1.0f],
                   orvexAR::MatrixUtil::rotation(0.3f, -0.2f, 1.0f)));
  EXPECT_TRUE(same([OvxMatrixUtil translate:1 positionY:2 positionZ:3 matrix:m],
                   orvexAR::MatrixUtil::translate(1, 2, 3, m)));
  EXPECT_TRUE(same([OvxMatrixUtil rotate:0.1f y:0.2f z:0.3f matrix:m],
                   orvexAR::MatrixUtil::rotate(0.1f, 0.2f, 0.3f, m)));
  EXPECT_TRUE(same([OvxMatrixUtil scale:2 y:3 z:4], orvexAR::MatrixUtil::scale(2, 3, 4)));
}

// End to end on the process-wide manager and camera device.
TEST(ObjCWrappers, RenderedPhotoTrackedThroughTheFacades) {
  Pool pool;
  const int W = 640, H = 480;
  const cv::Mat photo = orvexAR::test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  orvexAR::test::PlaneRenderer renderer(photo, 0.8);
  const orvexAR::test::PinholeIntrinsics K{W, W, W / 2.0, H / 2.0};
  const cv::Matx33d R = orvexAR::test::rotationFromVector({0.05, -0.1, 0.02});
  const cv::Vec3d centre(0.4, 0.32, -1.0);
  const cv::Mat frame = renderer.render(K, R, -(R * centre), W, H);
  ASSERT_EQ(frame.type(), CV_8UC1);

  OvxCameraDevice* camera = [[OvxCameraDevice alloc] init];
  OvxTrackerManager* manager = [[OvxTrackerManager alloc] init];
  [OvxOrvexAR onSurfaceChanged:W height:H];
  const std::string command = "{\"image\":\"add_image\",\"image_path\":\"" +
                              orvexAR::test::testDataPath("graf1.png") + "\",\"image_width\":0.8}";
  [manager startTracker:2];
  [manager addTrackerData:text(command.c_str())];
  [manager loadTrackerData];

  bool tracked = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!tracked && std::chrono::steady_clock::now() < end) {
    Pool frame_pool;
    [camera setNewFrame:frame.data length:W * H width:W height:H format:5];
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    OvxTrackingResult* result = [[manager updateTrackingState] getTrackingResult];
    tracked = result != nil && [result getCount] > 0;
  }
  ASSERT_TRUE(tracked) << "the image tracker never found the photo";
  // No new frame: the newest tracked frame stays the one both reads bind.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  orvexAR::TrackingState* core = orvexAR::TrackerManager::getInstance()->updateTrackingState();
  OvxTrackingState* state = [manager updateTrackingState];
  ASSERT_TRUE(state != nil);
  orvexAR::ITrackingResult* coreResult = core->getTrackingResult();
  ASSERT_TRUE(coreResult != nullptr && coreResult->getCount() > 0);
  OvxTrackingResult* result = [state getTrackingResult];
  ASSERT_EQ([result getCount], coreResult->getCount());
  for (int i = 0; i < coreResult->getCount(); ++i) {
    orvexAR::ITrackable* coreTrackable = coreResult->getTrackable(i);
    OvxTrackable* trackable = [result getTrackable:i];
    EXPECT_STREQ([[trackable getName] UTF8String], coreTrackable->getName());
    EXPECT_STREQ([[trackable getId] UTF8String], coreTrackable->getId());
    EXPECT_EQ([trackable getWidth], coreTrackable->getWidth());
    const float* pose = [OvxMatrixUtil floatArrayForMatrix:[trackable getPose]];
    EXPECT_EQ(std::memcmp(pose, coreTrackable->getPose(), 16 * sizeof(float)), 0) << i;
    EXPECT_GT(pose[14], 0.5f) << "the photo lies in front of the camera";
  }
  EXPECT_STREQ([[[result getTrackable:0] getName] UTF8String], "graf1");
  OvxTrackedImage* image = [state getImage];
  EXPECT_EQ([image getWidth], W);
  EXPECT_EQ([image getForamt], 5);
  ASSERT_EQ([image getLength], W * H);
  EXPECT_EQ(std::memcmp([image getData], frame.data, size_t(W) * H), 0);
  EXPECT_EQ([state getTrackingStatus], 2);

  [manager stopTracker];
  [manager release];
  [camera release];
}

}  // namespace
