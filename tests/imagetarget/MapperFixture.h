#pragma once
// The keyframe mapper set up on an empty map and the render's camera, with
// graf1 loaded once per suite; shared by the mapper's unit and sequence tests.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "imagetarget/Map.h"
#include "imagetarget/Mapper.h"
#include "tests/support/PlanarTargetBoard.h"

namespace orvexAR::test {

class MapperFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Frame::setStandardSize(kFrameWidth, kFrameHeight);
    photo_ = new cv::Mat(photo640("graf1.png"));
  }
  static void TearDownTestSuite() {
    delete photo_;
    photo_ = nullptr;
  }
  void SetUp() override {
    Frame::setStandardSize(kFrameWidth, kFrameHeight);
    ASSERT_FALSE(photo_->empty());
    setUpCamera(camera_);
    camera_.setPose(SE3());
    ASSERT_TRUE(mapper_.initialize());
    mapper_.setMap(&map_);
    mapper_.setCamera(&camera_);
  }

  static inline cv::Mat* photo_ = nullptr;
  Camera camera_;
  Map map_;
  Mapper mapper_;
  FrameRing ring_;
};

}  // namespace orvexAR::test
