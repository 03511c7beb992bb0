// Pyramid layout over every supported camera size, in both orientations and
// for both standard sizes, and the camera model's agreement with it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {
namespace {

struct Size {
  int w;
  int h;
};

struct PyramidCase {
  Size camera;
  std::vector<Size> layers;
  int standard400;  // standard layer with the standard size 400 x 300
  int standard640;  // standard layer with the standard size 640 x 480
};

// The layer sizes are written out by hand: base by the camera width (1280,
// 1920 -> 640 wide), then halving until a layer is at most 50 pixels wide.
const std::vector<PyramidCase>& cases() {
  static const std::vector<PyramidCase> table = {
      {{352, 288}, {{352, 288}, {176, 144}, {88, 72}, {44, 36}}, 0, 0},
      {{640, 480}, {{640, 480}, {320, 240}, {160, 120}, {80, 60}, {40, 30}}, 1, 0},
      {{1280, 720}, {{640, 360}, {320, 180}, {160, 90}, {80, 45}, {40, 22}}, 1, 0},
      {{1920, 1080}, {{640, 360}, {320, 180}, {160, 90}, {80, 45}, {40, 22}}, 1, 0},
      {{3840, 2160},
       {{3840, 2160}, {1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33},
        {30, 16}},
       3,
       3},
      {{288, 352}, {{288, 352}, {144, 176}, {72, 88}, {36, 44}}, 0, 0},
      {{480, 640}, {{480, 640}, {240, 320}, {120, 160}, {60, 80}, {30, 40}}, 1, 0},
      {{720, 1280}, {{720, 1280}, {360, 640}, {180, 320}, {90, 160}, {45, 80}}, 1, 1},
      {{1080, 1920},
       {{1080, 1920}, {540, 960}, {270, 480}, {135, 240}, {67, 120}, {33, 60}},
       2,
       1},
      {{2160, 3840},
       {{2160, 3840}, {1080, 1920}, {540, 960}, {270, 480}, {135, 240}, {67, 120}, {33, 60}},
       3,
       2},
  };
  return table;
}

class PyramidTable : public ::testing::Test {
 protected:
  void TearDown() override { Frame::setStandardSize(400, 300); }
};

TEST_F(PyramidTable, LayerSizesAndStandardLayer) {
  for (const PyramidCase& c : cases()) {
    SCOPED_TRACE(std::to_string(c.camera.w) + "x" + std::to_string(c.camera.h));
    Frame frame;
    frame.allocate(c.camera.w, c.camera.h);
    ASSERT_EQ(frame.getLayerCount(), static_cast<int>(c.layers.size()));
    for (size_t i = 0; i < c.layers.size(); ++i) {
      const GrayImage* layer = frame.getLayer(static_cast<int>(i));
      ASSERT_NE(layer, nullptr);
      EXPECT_EQ(layer->getWidth(), c.layers[i].w) << "layer " << i;
      EXPECT_EQ(layer->getHeight(), c.layers[i].h) << "layer " << i;
      EXPECT_EQ(layer->getStride(), layer->getWidth());
    }
    EXPECT_EQ(frame.getLayer(frame.getLayerCount()), nullptr);

    Frame::setStandardSize(400, 300);
    EXPECT_EQ(frame.getStandardLayerCount(), c.standard400);
    Frame::setStandardSize(640, 480);
    EXPECT_EQ(frame.getStandardLayerCount(), c.standard640);
    Frame::setStandardSize(400, 300);
  }
}

// What the trackers read: the standard layer and the one above it (texture
// test, localiser level 1), and the frame-to-frame alignment's levels 2 to 4.
TEST_F(PyramidTable, LevelsTheTrackersRead) {
  for (const PyramidCase& c : cases()) {
    SCOPED_TRACE(std::to_string(c.camera.w) + "x" + std::to_string(c.camera.h));
    Frame frame;
    frame.allocate(c.camera.w, c.camera.h);
    for (const Size standard : {Size{400, 300}, Size{640, 480}}) {
      Frame::setStandardSize(standard.w, standard.h);
      const int s = frame.getStandardLayerCount();
      EXPECT_NE(frame.getLayer(s + 1), nullptr) << "no layer above the standard one";
    }
    EXPECT_NE(frame.getLayer(1), nullptr);
    EXPECT_NE(frame.getLayer(2), nullptr);
    // Only the 352 x 288 capture size (either orientation) has no level 4.
    const bool small = c.camera.w == 352 || c.camera.h == 352;
    EXPECT_EQ(frame.getLayer(4) == nullptr, small);
  }
}

// The camera set up for a pyramid's base size takes exactly the standard
// layer's size and intrinsics, for both standard sizes.
TEST_F(PyramidTable, CameraMatchesTheStandardLayer) {
  for (const PyramidCase& c : cases()) {
    SCOPED_TRACE(std::to_string(c.camera.w) + "x" + std::to_string(c.camera.h));
    Frame frame;
    frame.allocate(c.camera.w, c.camera.h);
    const GrayImage* base = frame.getBaseLayer();
    for (const Size standard : {Size{400, 300}, Size{640, 480}}) {
      Frame::setStandardSize(standard.w, standard.h);
      const GrayImage* layer = frame.getStandardLayer();
      Camera camera;
      camera.setParameter(base->getWidth(), base->getHeight());
      EXPECT_EQ(camera.getWidth(), layer->getWidth()) << standard.w;
      EXPECT_EQ(camera.getHeight(), layer->getHeight()) << standard.w;
      float fx, fy, cx, cy;
      camera.getParameter(fx, fy, cx, cy);
      const float w = static_cast<float>(layer->getWidth());
      EXPECT_FLOAT_EQ(fx, w);
      EXPECT_FLOAT_EQ(fy, w);
      EXPECT_FLOAT_EQ(cx, 0.5f * w);
      EXPECT_FLOAT_EQ(cy, 0.5f * static_cast<float>(base->getHeight()) /
                              static_cast<float>(base->getWidth()) * w);
    }
  }
}

}  // namespace
}  // namespace orvexAR
