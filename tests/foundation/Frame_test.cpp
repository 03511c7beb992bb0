/*
 * Checks the image pyramid, pose, measurements and copying of Frame, with expected pixels worked
 * out one at a time by separate code. randomPixels makes repeatable input, halfOf, thirdOf and
 * quarterOf predict the base layer from the camera image, and expectHalvingChain checks each
 * coarser layer against the one before it. Tests call allocate before setPyramid, because an image
 * has to fit the layers that already exist. The standard size is shared by all frames, so it is
 * put back to 400 x 300 after each test that uses the fixture, and the threaded test does this
 * itself.
 */
#include "foundation/frame/Frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/ColorImage.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {
namespace {

// The same seed gives the same pixels on every run. The distribution draws int because the
// standard does not allow it to draw uint8_t, hence the cast.
std::vector<uint8_t> randomPixels(size_t n, uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> pixels(n);
  for (auto& p : pixels) p = static_cast<uint8_t>(byte(engine));
  return pixels;
}

// Rows are found through the stride, not the width. There is no range check: callers keep x and y
// inside the image.
uint8_t px(const GrayImage* image, int x, int y) {
  return image->getData()[static_cast<size_t>(y) * static_cast<size_t>(image->getStride()) +
                          static_cast<size_t>(x)];
}

// Closed forms of the downsampling kernels, written from their definitions.
int halfOf(const GrayImage* src, int x, int y) {
  // Each column is averaged and cut off before the two are combined, and this order shows in the
  // result. With a = 1, c = 0, b = 1, d = 2 the columns give 0 and 1 and the result is 0, while
  // the plain mean of the four is 1.
  const int a = px(src, 2 * x, 2 * y), b = px(src, 2 * x + 1, 2 * y);
  const int c = px(src, 2 * x, 2 * y + 1), d = px(src, 2 * x + 1, 2 * y + 1);
  return (((a + c) >> 1) + ((b + d) >> 1)) >> 1;
}

// Weighted mean of the 3 x 3 block centred on (3x + 1, 3y + 1). The weights add up to 16, hence
// the shift by 4. Blocks do not overlap: output column 0 reads source columns 0 to 2, column 1
// reads 3 to 5.
int thirdOf(const GrayImage* src, int x, int y) {
  const int cx = 3 * x + 1, cy = 3 * y + 1;
  const int k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  int sum = 0;
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) sum += k[j + 1][i + 1] * px(src, cx + i, cy + j);
  }
  return sum >> 4;
}

// Pairs of rows are rounded up, then the two pair means and the four column values are combined
// with the fraction cut off. A column of 0, 1, 0, 1 gives 1 and 1 for its pairs and so 1, although
// its mean is 0.5.
int quarterOf(const GrayImage* src, int x, int y) {
  int total = 0;
  for (int m = 0; m < 4; ++m) {
    const int col = 4 * x + m;
    const int r0 = px(src, col, 4 * y), r1 = px(src, col, 4 * y + 1);
    const int r2 = px(src, col, 4 * y + 2), r3 = px(src, col, 4 * y + 3);
    total += (((r0 + r1 + 1) >> 1) + ((r2 + r3 + 1) >> 1)) >> 1;
  }
  return total >> 2;
}

// Every coarser layer is the half-size kernel of the one below it; output
// columns from 8 x (width >> 4) on are never written and stay 0.
void expectHalvingChain(const Frame& frame) {
  for (int i = 0; i + 1 < frame.getLayerCount(); ++i) {
    const GrayImage* src = frame.getLayer(i);
    const GrayImage* dst = frame.getLayer(i + 1);
    // Source columns are used in whole groups of 16, each giving 8 output columns. A source 90
    // wide has 5 such groups, so 40 of the 45 output columns are written and columns 40 to 44 are
    // expected to be 0.
    const int written = 8 * (src->getWidth() >> 4);
    for (int y = 0; y < dst->getHeight(); ++y) {
      for (int x = 0; x < dst->getWidth(); ++x) {
        const int want = x < written ? halfOf(src, x, y) : 0;
        ASSERT_EQ(px(dst, x, y), want) << "layer " << i + 1 << " at " << x << "," << y;
      }
    }
  }
}

class FrameTest : public ::testing::Test {
 protected:
  // The standard size is static, so a value set by one test would otherwise carry over into the
  // next.
  void TearDown() override { Frame::setStandardSize(400, 300); }
};

TEST_F(FrameTest, NewFrame) {
  Frame frame;
  EXPECT_EQ(frame.getFrameId(), 0);
  EXPECT_EQ(frame.getLayerCount(), 0);
  // Despite its name this is the index of the standard layer, so -1 means there is none.
  EXPECT_EQ(frame.getStandardLayerCount(), -1);
  EXPECT_EQ(frame.getStandardLayer(), nullptr);
  EXPECT_EQ(frame.getBaseLayer(), nullptr);
  EXPECT_FALSE(frame.isKeyframe());
  EXPECT_FALSE(frame.isSensorAvailable());
  EXPECT_EQ(frame.getMeanDepth(), 1.0f);
  EXPECT_EQ(frame.getMinDepth(), 1.0f);
  EXPECT_EQ(frame.getStdDepth(), 1.0f);
  EXPECT_FALSE(frame.isLocalizingTest());
  EXPECT_TRUE(frame.getMeasurements().empty());

  float sample[9] = {0.5f, 0, 0, 0, 1, 0, 0, 0, 1};
  frame.setSensorData(nullptr);  // leaves the block unchanged
  EXPECT_FALSE(frame.isSensorAvailable());
  frame.setSensorData(sample);
  EXPECT_TRUE(frame.isSensorAvailable());
  EXPECT_EQ(frame.getSensorData()[4], 1.0f);
}

TEST_F(FrameTest, AllocationKeepsOrReplacesLayers) {
  Frame frame;
  frame.allocate(640, 480);
  // Only the addresses are kept: finding them again after the second allocate shows that an equal
  // size does not replace the images.
  const GrayImage* first = frame.getLayer(0);
  const GrayImage* coarse = frame.getLayer(4);
  frame.allocate(640, 480);
  EXPECT_EQ(frame.getLayer(0), first);
  EXPECT_EQ(frame.getLayer(4), coarse);
  frame.allocate(352, 288);
  // 352 x 288 halves to 176 x 144, 88 x 72 and 44 x 36. The next size, 22 x 18, gets no layer, and
  // the fifth layer of the earlier size is gone.
  EXPECT_EQ(frame.getLayerCount(), 4);
  EXPECT_EQ(frame.getLayer(0)->getWidth(), 352);
  EXPECT_EQ(frame.getLayer(3)->getWidth(), 44);

  Frame tiny;
  tiny.allocate(24, 24);
  EXPECT_EQ(tiny.getLayerCount(), 0);
  EXPECT_EQ(tiny.getStandardLayerCount(), -1);
  EXPECT_EQ(tiny.getStandardLayer(), nullptr);

  Frame wide;
  wide.allocate(1440, 1080);
  ASSERT_EQ(wide.getLayerCount(), 5);
  // An image this large is not stored in full: the base layer is already half the camera size.
  EXPECT_EQ(wide.getLayer(0)->getWidth(), 720);
  EXPECT_EQ(wide.getLayer(0)->getHeight(), 540);
  EXPECT_EQ(wide.getLayer(4)->getWidth(), 45);
  // Odd sizes are rounded down on the way: 540, 270, 135, 67, 33.
  EXPECT_EQ(wide.getLayer(4)->getHeight(), 33);
  EXPECT_EQ(wide.getStandardLayerCount(), 1);

  Frame quarter;
  quarter.allocate(2560, 1440);
  // Here the base is a quarter of the camera size in each direction.
  EXPECT_EQ(quarter.getLayer(0)->getWidth(), 640);
  EXPECT_EQ(quarter.getLayer(0)->getHeight(), 360);
}

TEST_F(FrameTest, StandardSizeAndScale) {
  Frame frame;
  frame.allocate(640, 480);
  // Set after allocate on purpose: the frame has to follow the new standard size without being
  // allocated again.
  Frame::setStandardSize(640, 480);
  EXPECT_EQ(frame.getStandardLayerCount(), 0);
  // The scale is the layer size relative to the standard layer. With layer 0 as standard, layer 1
  // gives 320 / 640 = 0.5; with layer 1 as standard, layer 0 gives 640 / 320 = 2.
  EXPECT_FLOAT_EQ(frame.getScale(1), 0.5f);
  Frame::setStandardSize(400, 300);
  EXPECT_EQ(frame.getStandardLayerCount(), 1);
  EXPECT_EQ(frame.getStandardLayer(), frame.getLayer(1));
  EXPECT_FLOAT_EQ(frame.getScale(0), 2.0f);
}

// One camera size with the function that predicts its base layer pixels.
struct FillCase {
  int width;
  int height;
  int (*kernel)(const GrayImage*, int, int);  // null: plain copy
};

// The base layer is the camera image's gray copy or its half, third or
// quarter, and every layer above follows the half-size kernel exactly.
TEST_F(FrameTest, LayerPixelsFollowTheKernels) {
  const FillCase fills[] = {
      {640, 480, nullptr}, {352, 288, nullptr}, {1280, 720, halfOf},
      {1440, 1080, halfOf}, {1920, 1080, thirdOf}, {2560, 1440, quarterOf},
  };
  for (const FillCase& c : fills) {
    // Adds the camera size to every failure message, including those from expectHalvingChain.
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> pixels =
        randomPixels(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 7u);
    GrayImage camera(c.width, c.height, pixels.data(), false);
    Frame frame;
    frame.allocate(c.width, c.height);
    frame.setPyramid(&camera);
    const GrayImage* base = frame.getLayer(0);
    for (int y = 0; y < base->getHeight(); ++y) {
      for (int x = 0; x < base->getWidth(); ++x) {
        // Unlike the coarser layers, the base is checked in every column: the halved camera
        // widths, 1280 and 1440, are multiples of 16, so no column is left over.
        const int want = c.kernel ? c.kernel(&camera, x, y) : px(&camera, x, y);
        ASSERT_EQ(px(base, x, y), want) << x << "," << y;
      }
    }
    expectHalvingChain(frame);
  }
}

TEST_F(FrameTest, ColourImagesGoThroughTheirGray) {
  const int w = 640, h = 480;
  std::vector<uint8_t> rgb = randomPixels(static_cast<size_t>(w * h * 3), 11u);
  ColorImage colour(w, h, COLOR_TYPE_RGB, rgb.data(), false);
  Frame frame;
  frame.allocate(w, h);
  frame.setPyramid(&colour);
  const GrayImage* base = frame.getLayer(0);
  // 997 shares no factor with the width of 640, so the samples wander over all columns instead of
  // staying in a few.
  for (int i = 0; i < w * h; i += 997) {
    // The weights 29, 150 and 77 go to bytes 0, 1 and 2 and add up to 256, so the shift by 8 keeps
    // white at 255.
    const int want = (29 * rgb[3 * i] + 150 * rgb[3 * i + 1] + 77 * rgb[3 * i + 2]) >> 8;
    ASSERT_EQ(base->getData()[i], want) << i;
  }
  expectHalvingChain(frame);

  std::vector<uint8_t> gray = randomPixels(static_cast<size_t>(w * h), 12u);
  ColorImage grayColour(w, h, COLOR_TYPE_GRAY, gray.data(), false);
  frame.setPyramid(&grayColour);
  // Gray input is copied without any weighting, so the whole base layer has to equal the source
  // bytes.
  EXPECT_EQ(0, std::memcmp(frame.getLayer(0)->getData(), gray.data(), gray.size()));
}

TEST_F(FrameTest, MismatchedImagesLeaveThePyramid) {
  const int w = 640, h = 480;
  std::vector<uint8_t> pixels = randomPixels(static_cast<size_t>(w * h), 3u);
  GrayImage camera(w, h, pixels.data(), false);
  Frame frame;
  frame.allocate(w, h);
  frame.setPyramid(&camera);
  // Deep copies of all layers, since the frame may write into its own buffers again.
  std::vector<std::vector<uint8_t>> before;
  for (int i = 0; i < frame.getLayerCount(); ++i) {
    const GrayImage* l = frame.getLayer(i);
    before.emplace_back(l->getData(), l->getData() + l->getSize());
  }
  auto unchanged = [&] {
    for (int i = 0; i < frame.getLayerCount(); ++i) {
      const GrayImage* l = frame.getLayer(i);
      if (std::vector<uint8_t>(l->getData(), l->getData() + l->getSize()) != before[i]) {
        return false;
      }
    }
    return true;
  };

  // Large enough for both colour images below: 1440 x 1080 x 3 bytes, of which the 1280 x 720
  // image uses the first part.
  std::vector<uint8_t> other = randomPixels(1440u * 1080u * 3u, 4u);
  // This would halve to 720 x 540, which does not match the 640 x 480 base.
  ColorImage wide(1440, 1080, COLOR_TYPE_RGB, other.data(), false);
  frame.setPyramid(&wide);
  EXPECT_TRUE(unchanged());

  // 1280 x 720 halves to 640 x 360, which does not fit the 640 x 480 base:
  // layer 0 stays and the coarser layers are recomputed from it.
  ColorImage hd(1280, 720, COLOR_TYPE_RGB, other.data(), false);
  frame.setPyramid(&hd);
  // The recomputed layers come out the same because they are derived from the same base by the
  // same kernel.
  EXPECT_TRUE(unchanged());

  // Same width, more rows than the base: nothing is copied past the layer.
  std::vector<uint8_t> tall = randomPixels(640u * 720u, 5u);
  GrayImage tallImage(640, 720, tall.data(), false);
  frame.setPyramid(&tallImage);
  EXPECT_TRUE(unchanged());
}

TEST_F(FrameTest, LayersWithoutClone) {
  std::vector<uint8_t> pixels = randomPixels(352u * 288u, 9u);
  Frame frame;
  frame.setLayersWithoutClone(nullptr);
  EXPECT_EQ(frame.getLayerCount(), 0);
  // Created with new and not deleted here, because the frame takes it over as its layer 0.
  GrayImage* image = new GrayImage(352, 288, pixels.data(), false);
  frame.setLayersWithoutClone(image);
  ASSERT_EQ(frame.getLayerCount(), 4);
  EXPECT_EQ(frame.getLayer(0), image);  // taken, not copied
  expectHalvingChain(frame);

  GrayImage* replacement = new GrayImage(176, 144, nullptr, false);
  frame.replaceLayer(1, replacement);
  EXPECT_EQ(frame.getLayer(1), replacement);
  // The old layer 2 must be picked up before setLayer, which drops the pointer without freeing the
  // image. While it is held here, the new image cannot get the same address.
  std::unique_ptr<GrayImage> kept(frame.getLayer(2));
  frame.setLayer(2, new GrayImage(88, 72, nullptr, false));  // old image stays ours
  EXPECT_NE(frame.getLayer(2), kept.get());
  // Stays in a unique_ptr because an index out of range means the frame does not take the image.
  std::unique_ptr<GrayImage> unused(new GrayImage(1, 1, nullptr, false));
  frame.replaceLayer(7, unused.get());  // out of range: nothing
  EXPECT_EQ(frame.getLayer(7), nullptr);
}

TEST_F(FrameTest, ResetAndPose) {
  Frame frame;
  frame.allocate(640, 480);
  Mappoint point;
  frame.addMeasurement(&point, Measurement(1, 2, &point, &frame));
  frame.setFrameId(12);
  frame.setMeanDepth(3.0f);
  frame.setLocalizingTest(true);
  SE3 pose(SO3::exp(Eigen::Vector3f(0.1f, -0.2f, 0.3f)), Eigen::Vector3f(1, 2, 3));
  frame.setPose(pose);
  // The pose maps X to R X + t, so the point that maps to 0, the camera centre, is minus R
  // transposed times t.
  const Eigen::Vector3f centre =
      -(pose.getRotation().getMatrix().transpose() * pose.getTranslation());
  EXPECT_TRUE(frame.getCenter().isApprox(centre, 1e-6f));
  EXPECT_TRUE((frame.getPose() * centre).norm() < 1e-5f);  // the centre maps to 0

  const GrayImage* layer = frame.getLayer(0);
  frame.reset();
  EXPECT_EQ(frame.getFrameId(), 0);
  EXPECT_EQ(frame.getMeanDepth(), 1.0f);
  EXPECT_FALSE(frame.isLocalizingTest());
  EXPECT_TRUE(frame.getMeasurements().empty());
  EXPECT_TRUE(frame.getCenter().isZero());
  EXPECT_TRUE(frame.getPose().getTranslation().isZero());
  // reset clears the state but keeps the images, so a frame can be used again without new buffers.
  EXPECT_EQ(frame.getLayer(0), layer);
}

TEST_F(FrameTest, Measurements) {
  Frame frame;
  Keyframe source;
  Keyframe other;
  Mappoint a, b;
  // Removal by keyframe goes by the source frame of each point, so both points need one set.
  a.sourceFrame = &source;
  b.sourceFrame = &other;
  frame.addMeasurement(&a, Measurement(1, 1, &a, &frame));
  frame.addMeasurement(&a, Measurement(5, 6, &a, &frame));
  frame.addMeasurement(&b, Measurement(7, 8, &b, &frame));
  // Measurements are keyed by point, so three additions for two points leave two entries.
  ASSERT_EQ(frame.getMeasurements().size(), 2u);
  EXPECT_EQ(frame.getMeasurements().at(&a).u, 5.0f);  // the second one stays
  frame.removeMeasurementsFromKeyframe(&source);
  ASSERT_EQ(frame.getMeasurements().size(), 1u);
  EXPECT_EQ(frame.getMeasurements().count(&b), 1u);
}

TEST_F(FrameTest, CloneAndCopy) {
  std::vector<uint8_t> pixels = randomPixels(640u * 480u, 21u);
  GrayImage camera(640, 480, pixels.data(), false);
  Frame frame;
  frame.allocate(640, 480);
  frame.setPyramid(&camera);
  frame.setFrameId(5);
  frame.setMinDepth(0.25f);
  const float sample[9] = {0.5f, 0, 0, 0, 1, 0, 0, 0, 1};
  frame.setSensorData(sample);
  frame.setLocalizingTest(true);
  Mappoint point;
  frame.addMeasurement(&point, Measurement(3, 4, &point, &frame));
  frame.setPose(SE3(SO3::exp(Eigen::Vector3f(0, 0.2f, 0)), Eigen::Vector3f(0, 0, 1)));

  std::unique_ptr<Frame> copy(frame.clone());
  EXPECT_EQ(copy->getFrameId(), 5);
  EXPECT_EQ(copy->getMinDepth(), 0.25f);
  // A clone takes the id, depths, layers, measurements and pose, but starts without sensor data
  // and with the localizing flag off.
  EXPECT_FALSE(copy->isSensorAvailable());
  EXPECT_FALSE(copy->isLocalizingTest());
  ASSERT_EQ(copy->getLayerCount(), frame.getLayerCount());
  for (int i = 0; i < frame.getLayerCount(); ++i) {
    EXPECT_NE(copy->getLayer(i), frame.getLayer(i));
    EXPECT_EQ(0, std::memcmp(copy->getLayer(i)->getData(), frame.getLayer(i)->getData(),
                             static_cast<size_t>(frame.getLayer(i)->getSize())));
  }
  EXPECT_EQ(copy->getMeasurements().at(&point).frame, &frame);  // still names the source
  EXPECT_TRUE(copy->getCenter().isApprox(frame.getCenter()));

  // Copies layer 2 alone. The layer count stays the same and the other places are null, so users
  // of such a clone have to check a layer before reading it.
  std::unique_ptr<Frame> single(frame.clone(2));
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->getLayerCount(), frame.getLayerCount());
  EXPECT_NE(single->getLayer(2), nullptr);
  EXPECT_EQ(single->getLayer(0), nullptr);
  std::unique_ptr<Frame> baseOnly(frame.clone(0));
  EXPECT_EQ(baseOnly->getStandardLayerCount(), frame.getLayerCount() - 1);  // no layer below 300 rows
  EXPECT_EQ(baseOnly->getStandardLayer(), nullptr);
  EXPECT_EQ(frame.clone(9), nullptr);

  // copyTo into a keyframe of the same layout copies pixels, pose and
  // measurements (re-pointed at the keyframe), but not sensor or flags.
  Keyframe keyframe;
  // copyTo does not create layers, so the target needs the same allocation beforehand.
  keyframe.allocate(640, 480);
  frame.copyTo(&keyframe, true);
  EXPECT_EQ(keyframe.getFrameId(), 5);
  EXPECT_TRUE(keyframe.isKeyframe());
  EXPECT_FALSE(keyframe.isSensorAvailable());
  EXPECT_EQ(keyframe.getMeasurements().at(&point).frame, &keyframe);
  EXPECT_EQ(0, std::memcmp(keyframe.getLayer(0)->getData(), pixels.data(), pixels.size()));
  EXPECT_TRUE(keyframe.getCenter().isApprox(frame.getCenter()));

  // A different layer count: nothing at all, not even the pose.
  Frame small;
  // Four layers against the five of the source.
  small.allocate(352, 288);
  frame.copyTo(&small, true);
  EXPECT_EQ(small.getFrameId(), 0);
  EXPECT_TRUE(small.getPose().getTranslation().isZero());

  // The same layer count with other sizes: no pixels cross, the rest does.
  Frame other;
  other.allocate(1440, 1080);  // 720 x 540, five layers as well
  frame.copyTo(&other, false);
  EXPECT_EQ(other.getFrameId(), 5);
  EXPECT_EQ(other.getLayer(0)->getData()[0], 0);

  // The caller owns the returned keyframe. Unlike in a clone, its measurements name the new
  // keyframe and not the source frame.
  std::unique_ptr<Keyframe> generated(frame.generateKeyframeN());
  EXPECT_EQ(generated->getLayerCount(), frame.getLayerCount());
  EXPECT_EQ(generated->getMeasurements().at(&point).frame, generated.get());
}

// Runs without the fixture, so it has to restore the standard size on its own.
TEST(FrameThreaded, StandardSizeChangesWhileFramesAreRead) {
  Frame frame;
  frame.allocate(640, 480);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      if (i % 2) {
        Frame::setStandardSize(640, 480);
      } else {
        Frame::setStandardSize(400, 300);
      }
    }
    stop = true;
  });
  int seen = 0;
  while (!stop) {
    const int index = frame.getStandardLayerCount();
    // Both sizes are valid for this frame, 640 x 480 giving index 0 and 400 x 300 giving index 1.
    // Which one a read sees depends on timing.
    EXPECT_TRUE(index == 0 || index == 1) << index;
    seen += index;
  }
  // A thread that is still joinable when destroyed ends the program, so the join comes before
  // anything that could leave the test.
  writer.join();
  // The last pass of the writer, i = 1999, leaves 640 x 480 behind, which would change the
  // standard layer for later tests.
  Frame::setStandardSize(400, 300);
  EXPECT_EQ(frame.getStandardLayerCount(), 1);
  // The sum may be 0, for example if the writer finishes before the first read, so no larger value
  // can be asked for.
  EXPECT_GE(seen, 0);
}

}  // namespace
}  // namespace orvexAR
