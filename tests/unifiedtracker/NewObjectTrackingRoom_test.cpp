// The scanned-object mode on rendered views of the room: a relocalisation
// that finds a keyframe no loaded map holds is a failed one.

#include "Tracker/UnifiedTracker/NewObjectTrackingLogic.h"

#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/TSTracker.h"
#include "runtime/ColorFormat.h"
#include "runtime/ProjectionMatrix.h"
#include "tests/unifiedtracker/RelocalizerFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

// Makes the relocalisation step callable from the test, which can then pass its own query frame
// instead of going through trackFrame.
class RoomObjectMode : public NewObjectTrackingLogic {
 public:
  using NewObjectTrackingLogic::relocalising;
};

TEST(ObjectRelocalisation, KeyframeWithoutAMapRecordIsAFailedRelocalisation) {
  test::RoomKeyframes room;
  std::string error;
  if (!room.build(&error)) GTEST_SKIP() << error;
  room.addPathKeyframes(*test::CameraPath::named("orbit"), 4, 37);

  const int W = room.options.width;
  const int H = room.options.height;
  const float zero[5] = {0, 0, 0, 0, 0};
  // The calibration is stored for exactly the size of the tracked image, because the mode takes
  // one only when the frame size fits.
  ProjectionMatrix::getInstance().setCalibrationParameter(W, H, float(room.intrinsics.fx), float(room.intrinsics.fy),
                                                          float(room.intrinsics.cx), float(room.intrinsics.cy), zero);
  RoomObjectMode mode;
  ASSERT_TRUE(mode.initialize(W, H, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr, nullptr));
  testing::internal::CaptureStdout();
  mode.setVocabulary("/nonexistent/vocabulary.voc", false);
  std::vector<unsigned char> image(size_t(W) * size_t(H), 128);
  mode.trackFrame(image.data(), W, H, COLOR_FORMAT_GRAY8, nullptr);  // chooses the camera
  testing::internal::GetCapturedStdout();

  // Keyframes registered by the worker carry no map record.
  std::vector<kvFrame*> keyframes;
  // These are borrowed pointers; `room` keeps the frames and has to outlive their use by the
  // relocaliser.
  for (auto& f : room.frames) keyframes.push_back(f.get());
  ASSERT_TRUE(test::registerByWorker(*mode.getRelocalizer(), keyframes));

  mode.setMode(4);
  // The query is derived from the pose of a registered keyframe, so a match can be expected.
  const auto query = room.query(room.poses[2], 3.0, 77u);
  testing::internal::CaptureStdout();
  mode.relocalising(query.get());
  testing::internal::GetCapturedStdout();
  // This has to hold first: a keyframe was matched, so the failure checked below comes from the
  // absent map and not from an unsuccessful search.
  ASSERT_NE(mode.getRelocalizer()->getKeyframe(), nullptr) << "the relocaliser found no keyframe";
  EXPECT_EQ(mode.getRelocalizer()->getMap(), nullptr);
  EXPECT_EQ(mode.getState(), 4);
  // Nothing of the match is taken over: no map becomes current, the state stays 4 and the tracker
  // gets no previous frame to continue from.
  EXPECT_EQ(mode.getCurrentMapIndex(), -1);
  EXPECT_EQ(mode.getSlamMap(), nullptr);
  EXPECT_EQ(mode.getTracker()->getPrevFrame(), nullptr);

  // The calibration lives in a singleton, so it is cleared for the tests that run after this one
  // in the same process.
  ProjectionMatrix::getInstance().setCalibrationParameter(0, 0, 0, 0, 0, 0, zero);
}

}  // namespace
}  // namespace orvexAR
