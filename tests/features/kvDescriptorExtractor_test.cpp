#include "features/descriptor/kvDescriptorExtractor.h"

#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeypoint.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "features/descriptor/DescriptorExtractor.h"
#include "features/detect/Fast10.h"
#include "features/records/Feature.h"
#include "features/records/Keypoint.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace orvexAR {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const uint8_t* d) { return Bytes(d, d + 36); }

template <class T>
std::vector<T*> pointersTo(std::vector<T>& items) {
  std::vector<T*> out;
  for (T& item : items) out.push_back(&item);
  return out;
}

// A pyramid of the photo (halving, four or more levels).
std::unique_ptr<Frame> makePyramid(const cv::Mat& photo) {
  const cv::Mat c = photo.clone();
  auto frame = std::make_unique<Frame>();
  frame->setLayersWithoutClone(new GrayImage(c.cols, c.rows, c.data, false));
  return frame;
}

// A scanning frame owning a copy of the pyramid, optionally with levels 0
// and 1 blurred as the gradient extractor blurs them.
std::unique_ptr<kvFrame> scanningFrame(const Frame& pyramid, bool blurred) {
  auto frame = std::make_unique<kvFrame>();
  frame->pyramid = pyramid.clone();
  frame->ownsPyramid = true;
  if (blurred) {
    for (int level = 0; level < 2; ++level) {
      frame->pyramid->replaceLayer(level, GrayImage::makeGaussianImageN(pyramid.getLayer(level)).release());
    }
  }
  return frame;
}

// FAST-10 corners of levels 0 and 1 (level pixels), at most 150 per level.
std::vector<Keypoint> levelCorners(const Frame& pyramid) {
  std::vector<Keypoint> out;
  for (int level = 0; level < 2; ++level) {
    const GrayImage* layer = pyramid.getLayer(level);
    int n = 0;
    CornerArray<xys> corners(fast10_detect_nonmax_with_score(layer->getData(), layer->getWidth(),
                                                             layer->getHeight(), layer->getStride(), 10, &n));
    for (int i = 0; i < n && i < 150; ++i) {
      Keypoint k(corners[i].x, corners[i].y, i % 2, corners[i].score);
      k.level = level;
      out.push_back(k);
    }
  }
  return out;
}

class KvDescriptorExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const cv::Mat photo = test::loadTestImage("graf1.png");
    ASSERT_FALSE(photo.empty());
    pyramid = makePyramid(photo);
    ASSERT_GE(pyramid->getLayerCount(), 3);
    corners = levelCorners(*pyramid);
    ASSERT_GT(corners.size(), 200u);
    // The reference: the Frame extractor, which blurs a copy itself.
    std::vector<Keypoint*> pointers;
    for (Keypoint& k : corners) pointers.push_back(&k);
    reference.extract(features, pyramid.get(), pointers, true);
    ASSERT_GT(features.size(), 200u);
  }

  // The standard-layer keypoint of a level corner; odd rows on level 1 land
  // on the same level pixel.
  static kvKeypoint standardKeypoint(const Keypoint& k) {
    kvKeypoint out;
    out.x = k.x << k.level;
    out.y = (k.y << k.level) + (k.level == 1 ? 1 : 0);
    out.level = k.level;
    out.polarity = k.polarity;
    return out;
  }

  void expectSameAsReference(const std::vector<kvMea*>& out, const std::vector<kvKeypoint>& inputs) {
    ASSERT_EQ(out.size(), features.size());
    size_t input = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      const Feature* f = features[i];
      // Outputs follow the inputs in order; find the input this one came from.
      while (input < inputs.size() && ((inputs[input].x >> inputs[input].level) != f->x ||
                                       (inputs[input].y >> inputs[input].level) != f->y ||
                                       inputs[input].level != f->level)) {
        ++input;
      }
      ASSERT_LT(input, inputs.size());
      const kvMea* m = out[i];
      EXPECT_EQ(m->u, double(inputs[input].x)) << i;
      EXPECT_EQ(m->v, double(inputs[input].y)) << i;
      EXPECT_EQ(m->level, f->level) << i;
      EXPECT_EQ(m->polarity, f->polarity) << i;
      EXPECT_EQ(m->orientation, float(f->orientation)) << i;
      EXPECT_EQ(m->point, nullptr);
      ASSERT_NE(m->descriptor, nullptr) << i;
      ASSERT_NE(f->descriptor, nullptr) << i;
      EXPECT_EQ(bytesOf(m->descriptor), bytesOf(f->descriptor)) << i;
    }
  }

  std::unique_ptr<Frame> pyramid;
  std::vector<Keypoint> corners;
  DescriptorExtractor reference;
  std::vector<Feature*> features;
};

TEST_F(KvDescriptorExtractorTest, KeypointsOnBlurredLevelsEqualTheFrameExtractor) {
  // The keypoint form does not blur: given levels blurred as the Frame
  // extractor blurs its copy, it gives the same orientations and bytes.
  auto frame = scanningFrame(*pyramid, true);
  std::vector<kvKeypoint> inputs;
  for (const Keypoint& k : corners) inputs.push_back(standardKeypoint(k));
  const std::vector<kvKeypoint*> pointers = pointersTo(inputs);
  kvDescriptorExtractor extractor;
  std::vector<kvMea*> out(5, nullptr);  // emptied first
  EXPECT_TRUE(extractor.extract(out, frame.get(), pointers, true));
  expectSameAsReference(out, inputs);
  EXPECT_EQ(extractor.getMeaCount(), int(out.size()));
  for (const kvMea* m : out) {
    EXPECT_TRUE(extractor.isPoolRecord(m));
    EXPECT_EQ(m->frame, frame.get());
  }

  // Single orientation: one output per corner at most, the strongest bin.
  std::vector<kvMea*> single;
  extractor.extract(single, frame.get(), pointers, false);
  EXPECT_LE(single.size(), inputs.size());
  EXPECT_LT(single.size(), out.size());

  // The keypoint at standard (100, 61) on level 1 is read at level pixel (50, 30).
  kvKeypoint odd;
  odd.x = 100;
  odd.y = 61;
  odd.level = 1;
  kvKeypoint even = odd;
  even.y = 60;
  std::vector<kvMea*> a;
  std::vector<kvMea*> b;
  kvDescriptorExtractor other;
  std::vector<kvKeypoint*> oddList{&odd};
  std::vector<kvKeypoint*> evenList{&even};
  extractor.extract(a, frame.get(), oddList, false);
  other.extract(b, frame.get(), evenList, false);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0]->u, 100.0);
  EXPECT_EQ(a[0]->v, 61.0);
  EXPECT_EQ(a[0]->orientation, b[0]->orientation);
  EXPECT_EQ(bytesOf(a[0]->descriptor), bytesOf(b[0]->descriptor));
}

TEST_F(KvDescriptorExtractorTest, MeasurementsBlurTheirLevelsInPlace) {
  // Measurements a fraction off the pixel: trunc(u + 0.5) >> level.
  std::vector<kvMea> inputs(corners.size());
  std::vector<kvMea*> pointers;
  std::vector<kvKeypoint> asKeypoints;
  kvPoint* const point = reinterpret_cast<kvPoint*>(&inputs);  // only compared
  for (size_t i = 0; i < corners.size(); ++i) {
    const Keypoint& k = corners[i];
    kvMea& m = inputs[i];
    std::memset(&m, 0, sizeof m);
    m.u = double(k.x << k.level) + 0.3;
    m.v = double(k.y << k.level) - 0.4;
    m.level = k.level;
    m.polarity = k.polarity;
    m.point = point;
    pointers.push_back(&m);
    asKeypoints.push_back(standardKeypoint(k));
  }
  auto frame = scanningFrame(*pyramid, false);
  const GrayImage* levelTwo = frame->getLayer(2);
  kvDescriptorExtractor extractor;
  std::vector<kvMea*> out;
  EXPECT_TRUE(extractor.extract(out, frame.get(), pointers, true));
  ASSERT_EQ(out.size(), features.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i]->point, point);
    EXPECT_EQ(out[i]->orientation, float(features[i]->orientation)) << i;
    EXPECT_EQ(bytesOf(out[i]->descriptor), bytesOf(features[i]->descriptor)) << i;
  }
  // The frame keeps the blurred levels 0 and 1; level 2 held no measurement.
  for (int level = 0; level < 2; ++level) {
    const auto expected = GrayImage::makeGaussianImageN(pyramid->getLayer(level));
    const GrayImage* layer = frame->getLayer(level);
    EXPECT_EQ(std::memcmp(layer->getData(), expected->getData(), size_t(expected->getSize())), 0) << level;
  }
  EXPECT_EQ(frame->getLayer(2), levelTwo);

  // A second call blurs again: the descriptors change.
  const Bytes firstBytes = bytesOf(out[0]->descriptor);
  const float firstOrientation = out[0]->orientation;
  std::vector<kvMea*> again;
  extractor.extract(again, frame.get(), pointers, true);
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(bytesOf(again[0]->descriptor) != firstBytes || again[0]->orientation != firstOrientation);

  // (99.5, 40.4) on level 0 is described at (100, 40).
  auto blurred = scanningFrame(*pyramid, true);
  kvMea m;
  std::memset(&m, 0, sizeof m);
  m.u = 99.5;
  m.v = 40.4;
  kvKeypoint k;
  k.x = 100;
  k.y = 40;
  std::vector<kvMea*> fromMea;
  std::vector<kvMea*> fromKeypoint;
  std::vector<kvMea*> meaList{&m};
  std::vector<kvKeypoint*> keyList{&k};
  kvDescriptorExtractor other;
  other.calculateOrientation(fromMea, blurred.get(), meaList, false);
  other.describe(&fromMea, blurred.get());
  extractor.extract(fromKeypoint, blurred.get(), keyList, false);
  ASSERT_EQ(fromMea.size(), 1u);
  ASSERT_EQ(fromKeypoint.size(), 1u);
  EXPECT_EQ(fromMea[0]->u, 99.5);
  EXPECT_EQ(fromMea[0]->orientation, fromKeypoint[0]->orientation);
  EXPECT_EQ(bytesOf(fromMea[0]->descriptor), bytesOf(fromKeypoint[0]->descriptor));
}

TEST_F(KvDescriptorExtractorTest, RedescribingPoolRecordsReusesTheirBuffers) {
  auto frame = scanningFrame(*pyramid, true);
  std::vector<kvKeypoint> inputs;
  for (const Keypoint& k : corners) inputs.push_back(standardKeypoint(k));
  const std::vector<kvKeypoint*> pointers = pointersTo(inputs);
  kvDescriptorExtractor extractor;
  std::vector<kvMea*> first;
  extractor.extract(first, frame.get(), pointers, true);
  ASSERT_GT(first.size(), 10u);
  std::vector<const uint8_t*> buffers;
  std::vector<kvMea> copies;
  for (const kvMea* m : first) {
    buffers.push_back(m->descriptor);
    copies.push_back(*m);
  }

  // Describing the pool records again keeps each slot's buffer.
  extractor.describe(&first, frame.get());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i]->descriptor, buffers[i]);

  // The pool records themselves as input (on the frame blurred once more): outputs reuse the same slots while the inputs are
  // read, so every input must be read before its slot is rewritten.
  std::vector<kvMea*> inputsAsMea(first.begin(), first.end());
  std::vector<kvMea*> second;
  extractor.extract(second, frame.get(), inputsAsMea, true);
  kvDescriptorExtractor fresh;
  std::vector<kvMea> snapshot = copies;
  std::vector<kvMea*> snapshotPointers;
  for (kvMea& m : snapshot) {
    m.descriptor = nullptr;
    snapshotPointers.push_back(&m);
  }
  auto sameBlur = scanningFrame(*pyramid, true);
  std::vector<kvMea*> expected;
  fresh.extract(expected, sameBlur.get(), snapshotPointers, true);
  ASSERT_EQ(second.size(), expected.size());
  for (size_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(second[i]->u, expected[i]->u) << i;
    EXPECT_EQ(second[i]->orientation, expected[i]->orientation) << i;
    EXPECT_EQ(bytesOf(second[i]->descriptor), bytesOf(expected[i]->descriptor)) << i;
    if (i < buffers.size()) {
      EXPECT_EQ(second[i]->descriptor, buffers[i]) << i;  // slot i's buffer again
    }
  }

  // A measurement outside the pool gets a buffer of its own, freed by its owner.
  kvMea own = copies[0];
  own.descriptor = nullptr;
  std::vector<kvMea*> ownList{&own};
  extractor.describe(&ownList, frame.get());
  ASSERT_NE(own.descriptor, nullptr);
  EXPECT_FALSE(extractor.isPoolRecord(&own));
  delete[] own.descriptor;

  // The thread entry describes a list like describe.
  kvMea viaJob = copies[0];
  viaJob.descriptor = nullptr;
  std::vector<kvMea*> jobList{&viaJob};
  kvDescriptorExtractor::DescribeJob job{&jobList, frame.get(), &extractor};
  EXPECT_EQ(kvDescriptorExtractor::describe(&job), nullptr);
  ASSERT_NE(viaJob.descriptor, nullptr);
  delete[] viaJob.descriptor;
}

TEST_F(KvDescriptorExtractorTest, UndescribablePointsGiveNoOutput) {
  auto frame = scanningFrame(*pyramid, true);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  kvDescriptorExtractor extractor;

  // Keypoints on a level the frame lacks, or at its border.
  std::vector<kvKeypoint> keypoints(4);
  keypoints[0].level = pyramid->getLayerCount();
  keypoints[1].level = -1;
  keypoints[2].x = 3;
  keypoints[2].y = 300;
  keypoints[3].x = 200;
  keypoints[3].y = pyramid->getLayer(0)->getHeight() - 2;
  for (kvKeypoint& k : keypoints) {
    if (k.level != 0) k.x = k.y = 200;
  }
  std::vector<kvKeypoint*> kp;
  for (kvKeypoint& k : keypoints) kp.push_back(&k);
  std::vector<kvMea*> out;
  EXPECT_TRUE(extractor.extract(out, frame.get(), kp, true));
  EXPECT_TRUE(out.empty());

  // Measurements with a missing level or a position that is not a number.
  std::vector<kvMea> measurements(6);
  for (kvMea& m : measurements) {
    std::memset(&m, 0, sizeof m);
    m.u = 300;
    m.v = 200;
  }
  measurements[0].level = 40;
  measurements[1].level = -3;
  measurements[2].u = nan;
  measurements[3].v = inf;
  measurements[4].u = -1e300;
  measurements[5].v = 1e12;
  std::vector<kvMea*> mp;
  for (kvMea& m : measurements) mp.push_back(&m);
  EXPECT_TRUE(extractor.extract(out, frame.get(), mp, true));
  EXPECT_TRUE(out.empty());

  // describe leaves alone what it cannot describe: orientations outside
  // [0, 36) or not a number, missing levels, positions outside.
  const float orientations[] = {-1.0f, 36.0f, 36.5f, 1e30f, std::numeric_limits<float>::quiet_NaN()};
  std::vector<kvMea> bad;
  for (const float o : orientations) {
    kvMea m;
    std::memset(&m, 0, sizeof m);
    m.u = 300;
    m.v = 200;
    m.orientation = o;
    bad.push_back(m);
  }
  for (kvMea& m : measurements) bad.push_back(m);
  std::vector<kvMea*> bp;
  for (kvMea& m : bad) bp.push_back(&m);
  extractor.describe(&bp, frame.get());
  for (const kvMea& m : bad) EXPECT_EQ(m.descriptor, nullptr);
  // A null frame or list does nothing.
  extractor.describe(&bp, nullptr);
  extractor.describe(nullptr, frame.get());
  EXPECT_TRUE(extractor.extract(out, nullptr, mp, true));
  EXPECT_TRUE(out.empty());
  // An empty list empties out.
  out.assign(3, nullptr);
  EXPECT_TRUE(extractor.extract(out, frame.get(), std::vector<kvKeypoint*>(), true));
  EXPECT_TRUE(out.empty());
}

TEST_F(KvDescriptorExtractorTest, PoolHoldsThreeThousandOutputs) {
  auto frame = scanningFrame(*pyramid, true);
  std::vector<kvKeypoint> many;
  const GrayImage* base = frame->getLayer(0);
  for (int y = 20; y < base->getHeight() - 20 && many.size() < 4000; y += 4) {
    for (int x = 20; x < base->getWidth() - 20 && many.size() < 4000; x += 4) {
      kvKeypoint k;
      k.x = x;
      k.y = y;
      many.push_back(k);
    }
  }
  std::vector<kvKeypoint*> pointers;
  for (kvKeypoint& k : many) pointers.push_back(&k);
  kvDescriptorExtractor extractor;
  std::vector<kvMea*> out;
  extractor.extract(out, frame.get(), pointers, true);
  EXPECT_EQ(out.size(), size_t(kvDescriptorExtractor::m_maxFeatureCount));
  EXPECT_EQ(extractor.getMeaCount(), kvDescriptorExtractor::m_maxFeatureCount);
  for (const kvMea* m : out) ASSERT_NE(m->descriptor, nullptr);
}

}  // namespace
}  // namespace orvexAR
