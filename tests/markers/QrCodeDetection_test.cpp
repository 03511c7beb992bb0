/*
 * Runs the QR detector on rendered camera views of codes pasted into photos and compares the
 * results with what the renderer knows: text, module grid, corner positions and pose. Other tests
 * call single stages, such as binarising, finder search, grid sampling and the finder check. The
 * detector's store is shared by the whole process, so tests that run a detection start with
 * resetDetector, and several then depend on what one frame leaves behind for the next. Store
 * contents are read through lockStore, in scopes that end before the next detection.
 */
#include <gtest/gtest.h>

#include <ZXing/ReadBarcode.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "markers/Marker.h"
#include "markers/code/ImageReaderSource.h"
#include "markers/qr/QrBinarizer.h"
#include "markers/qr/QrCandidate.h"
#include "markers/qr/QrCodeDetector.h"
#include "markers/qr/QrFinderSearch.h"
#include "tests/markers/QrGrids.h"
#include "tests/markers/QrScenes.h"
#include "tests/markers/ZbarReading.h"
#include "tests/support/MarkerRaster.h"

namespace orvexAR {
namespace {

using test::QrPhoto;
using test::QrView;
using test::WrittenQr;

// The principal point is the middle of a 640 x 480 image.
constexpr float kFocal = 500.0f, kCx = 320.0f, kCy = 240.0f;

/// A fresh store with the render camera.
void resetDetector() {
  // Changed intrinsics clear the store by themselves but equal ones do nothing, so the explicit
  // clear is still needed to drop the codes of an earlier test.
  QrCodeDetector::setIntrinsic(kFocal, kCx, kCy);
  QrCodeDetector::clear(true);
}

// Detection gets a bare pointer with a width and height but no row stride, so the rows must lie
// without gaps. A cloned Mat guarantees that, and the caller's image cannot be changed through the
// pointer.
bool detectGray(const cv::Mat& gray) {
  cv::Mat copy = gray.clone();
  return QrCodeDetector::Detection(copy.data, copy.cols, copy.rows, COLOR_TYPE_GRAY);
}

/// The text the library reads in the frame (empty when it reads none).
std::string zxingRead(const cv::Mat& gray) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  const ZXing::Result r = ZXing::ReadBarcode(ZXing::ImageView(gray.data, gray.cols, gray.rows, ZXing::ImageFormat::Lum), hints);
  return r.isValid() ? r.text() : std::string();
}

/// The first candidate of the frame as detection samples it.
bool firstCandidate(const cv::Mat& gray, QrCandidate* candidate) {
  cv::Mat copy = gray.clone();
  const auto bits = QrCodeDetector::Binarization(copy.data, copy.cols, copy.rows, COLOR_TYPE_GRAY, true);
  if (!bits) return false;
  // Follows the order of detection: hybrid binarising, finder triples, sampling, then the size
  // check. A refused triple may leave its data in the candidate, so the candidate counts only when
  // the result is true.
  for (const QrFinderTriple& t : findFinderTriples(*bits, false)) {
    if (sampleCandidate(*bits, t, candidate) == QrSampleResult::Sampled && QrCodeDetector::acceptsGrid(candidate->bits))
      return true;
  }
  return false;
}

double distance(const Point2f& a, const cv::Point2d& b) { return std::hypot(a.x - b.x, a.y - b.y); }

std::string textOfLength(size_t n, const std::string& head) {
  // The filler letters follow the position in the text: after the three characters of "v4 " the
  // first one is 'a' + 3, a 'd'. A head that already has n characters is returned unchanged.
  std::string s = head;
  while (s.size() < n) s += static_cast<char>('a' + s.size() % 26);
  return s;
}

// One code, where it is pasted in a photo, and the view from which that photo is rendered. The
// text doubles as the expected reading.
struct RenderCase {
  std::string text;
  int ecc;               ///< the writer's setting
  std::string photo;
  int modulePx;          ///< in the photo
  cv::Point origin;      ///< in the photo
  double distance, tilt, roll;
  test::RenderOptions options;
  bool occludeData;      ///< paint over a few data modules
  // Clean cases are held to more: their sampled grid must match exactly, and their pose is checked
  // if the code is large enough.
  bool clean() const {
    return options.blurSigma == 0 && options.noiseSigma == 0 && options.lightingGradient == 0 && !occludeData;
  }
};

// The seed is fixed per case, so a noisy case can be repeated.
test::RenderOptions blurred(double blur, double noise, double gradient, uint32_t seed) {
  test::RenderOptions o;
  o.blurSigma = blur;
  o.noiseSigma = noise;
  o.lightingGradient = gradient;
  o.seed = seed;
  return o;
}

// The texts grow down the table so that the codes run from version 1 to at least 10, and the
// settings vary so that all four error correction levels occur. The end of the rendering test
// checks both, so a changed row can fail there although its own code is read.
std::vector<RenderCase> renderCases() {
  // The literal is split after \x9f because a hex escape takes in all hex digits that follow it,
  // and the next letter, e, is one.
  const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e \"quoted\" \xe2\x82\xac 'q'";
  return {
      {"v1 text", 0, "fruits.jpg", 8, {230, 150}, 0.9, 0, 0, {}, false},
      {"https://example.org/qr/2", 2, "baboon.jpg", 6, {220, 140}, 0.85, 25, 15, {}, false},
      {utf8, 4, "building.jpg", 6, {200, 130}, 0.8, -30, -40, {}, false},
      {textOfLength(60, "v4 "), 1, "starry_night.jpg", 5, {200, 120}, 0.75, 15, 100, {}, false},
      {textOfLength(90, "v5 "), 8, "aloeL.jpg", 5, {180, 100}, 0.8, 25, 200, {}, false},
      {textOfLength(120, "v6 "), 0, "fruits.jpg", 5, {170, 90}, 0.7, 0, 30, {}, false},
      {textOfLength(150, "v7 "), 3, "baboon.jpg", 4, {180, 100}, 0.75, 20, -10, {}, false},
      {textOfLength(180, "v8 "), 2, "building.jpg", 4, {170, 90}, 0.7, -20, 60, {}, false},
      {textOfLength(210, "v9 "), 1, "aloeL.jpg", 4, {160, 80}, 0.7, 10, 5, {}, false},
      {textOfLength(250, "v10 "), 0, "starry_night.jpg", 4, {150, 70}, 0.66, 0, 0, {}, false},
      // Blur, noise, a lighting gradient and covered data modules.
      {"blurred https://example.org/", 5, "fruits.jpg", 7, {210, 140}, 0.85, 20, 10, blurred(1.0, 4, 0, 3), false},
      {utf8, 6, "baboon.jpg", 6, {210, 140}, 0.8, -25, 70, blurred(0.7, 6, 0.5, 4), false},
      {textOfLength(100, "gradient "), 8, "building.jpg", 5, {190, 110}, 0.75, 10, -30, blurred(0.5, 3, 0.6, 5), true},
      {textOfLength(70, "covered "), 7, "starry_night.jpg", 6, {190, 110}, 0.8, 0, 0, blurred(0, 2, 0, 6), true},
  };
}

TEST(QrCodeDetection, RenderedCodesAreReadLocatedAndPosed) {
  std::set<std::string> levels;
  std::set<int> versions;
  for (const RenderCase& c : renderCases()) {
    SCOPED_TRACE(c.text.substr(0, 16));
    resetDetector();
    const WrittenQr code = test::writeQr(c.text, c.ecc);
    versions.insert(code.version());
    {
      // Reads the code without photo or perspective, only to learn which error correction level
      // was really written. It gets a quiet zone of 4 modules and 4 pixels per module, so a
      // 21-module code becomes (21 + 8) x 4 = 116 pixels wide.
      cv::Mat pure;
      cv::copyMakeBorder(code.modules, pure, 4, 4, 4, 4, cv::BORDER_CONSTANT, cv::Scalar(255));
      cv::resize(pure, pure, cv::Size(), 4, 4, cv::INTER_NEAREST);
      ZXing::DecodeHints hints;
      hints.setFormats(ZXing::BarcodeFormat::QRCode);
      levels.insert(ZXing::ReadBarcode(ZXing::ImageView(pure.data, pure.cols, pure.rows, ZXing::ImageFormat::Lum), hints).ecLevel());
    }
    QrPhoto photo = test::pasteQr(code, c.photo, c.modulePx, c.origin);
    test::RenderOptions options = c.options;
    // The first rendering only tells where modules land in the view. The final one reuses its
    // viewpoint, so a patch placed from the probe covers the intended modules.
    const QrView probe = test::renderQr(photo, test::viewOfCode(photo, c.distance, c.tilt, c.roll));
    if (c.occludeData) {
      // A small patch over data modules right of the top-left finder's
      // column, inside the code.
      const cv::Point2d a = probe.project(photo, 9, photo.modules / 2.0), b = probe.project(photo, 11, photo.modules / 2.0 + 2);
      // A rolled view can swap which projected point is left or upper, so the rectangle is built
      // from the smaller and larger coordinates.
      options.occluder = cv::Rect(cv::Point(int(std::min(a.x, b.x)), int(std::min(a.y, b.y))),
                                  cv::Point(int(std::max(a.x, b.x)), int(std::max(a.y, b.y))));
    }
    const QrView view = test::renderQr(photo, probe.view, options);
    // Corner errors are measured in modules as seen in the view, so the tolerance scales with the
    // size of the code.
    const double module = view.modulePixels(photo);

    ASSERT_TRUE(detectGray(view.image));
    // Must stop the test on failure, because the code below reads record 0.
    ASSERT_EQ(QrCodeDetector::getSize(), 1);
    EXPECT_EQ(QrCodeDetector::getText(0), c.text);
    EXPECT_EQ(QrCodeDetector::getWidth(0), code.width());
    // The second reader may find nothing, and then the loop body never runs. Only a reading that
    // differs from the text fails.
    for (const std::string& z : test::zbarRead(view.image.data, view.image.cols, view.image.rows)) EXPECT_EQ(z, c.text);

    // Held to the end of this iteration, which keeps the marker reference usable, and released
    // before the next resetDetector.
    QrCodeDetector::LockedStore store = QrCodeDetector::lockStore();
    const Marker& marker = *store->vecMark[0];
    EXPECT_TRUE(marker.visible);
    if (c.clean()) {
      const cv::Mat sample = store->vecInfo[0].getData(0);
      EXPECT_EQ(cv::countNonZero(sample != code.modules), 0) << "the sampled grid is the written one";
    }
    QrCandidate candidate;
    // Samples the same frame once more to learn whether an alignment pattern was found, since that
    // decides how corner 2 is judged.
    ASSERT_TRUE(firstCandidate(view.image, &candidate));
    const std::array<cv::Point2d, 4> truth = view.corners(photo);
    // Corners 0, 1 and 3 belong to the three finder patterns, so they must be accurate in every
    // case. Corner 2 has no finder and is checked separately.
    for (int j : {0, 1, 3}) EXPECT_LT(distance(marker.vertices[size_t(j)], truth[size_t(j)]), 0.5 * module) << j;
    // Version 1 is the one QR version without an alignment pattern.
    EXPECT_EQ(candidate.alignmentSearched, code.version() >= 2);
    if (candidate.alignmentFound) {
      EXPECT_LT(distance(marker.vertices[2], truth[2]), 0.5 * module);
    } else {
      // Without an alignment pattern corner 2 completes a parallelogram. With corners 0, 1 and 3
      // at (100, 100), (200, 110) and (90, 200) it is (190, 210). Under perspective that is only
      // an estimate, so it is compared with the formula and not with the true corner.
      const Point2f* v = marker.vertices.data();
      EXPECT_NEAR(v[2].x, v[1].x + v[3].x - v[0].x, 1e-3);
      EXPECT_NEAR(v[2].y, v[1].y + v[3].y - v[0].y, 1e-3);
    }
    // The pose is compared only for codes at least 100 pixels wide in the view, for example 25
    // modules of 4 pixels. Smaller ones still go through the text and corner checks.
    if (c.clean() && code.version() >= 2 && module * code.width() >= 100) {
      EXPECT_TRUE(candidate.alignmentFound);
      cv::Matx33d R;
      cv::Vec3d t;
      test::truePose(photo, view.view, &R, &t);
      // The pose is stored column by column: row 2 of column 1 is P[1 * 4 + 2] = P[6], and the
      // translation is in P[12] to P[14].
      const std::array<float, 16>& P = marker.pose;
      cv::Matx33d Rest;
      for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) Rest(r, col) = P[size_t(col * 4 + r)];
      const cv::Vec3d test(P[12], P[13], P[14]);
      cv::Vec3d rvec;
      // The product is the rotation left between estimate and truth. The length of its Rodrigues
      // vector is the angle in radians, whatever the axis, so one number covers all three
      // directions.
      cv::Rodrigues(cv::Mat(Rest * R.t()), rvec);
      EXPECT_LT(cv::norm(rvec) * 180 / M_PI, 3.0);
      // The error is relative: a true translation of length 2 may be missed by less than 0.06.
      EXPECT_LT(cv::norm(test - t) / cv::norm(t), 0.03);
    }
  }
  EXPECT_EQ(levels, (std::set<std::string>{"L", "M", "Q", "H"}));
  // The set is sorted, so its first element is the lowest version and its last the highest.
  EXPECT_EQ(*versions.begin(), 1);
  EXPECT_GE(*versions.rbegin(), 10);
  QrCodeDetector::clear(true);
}

/// A clean, frontal view of one code.
struct Frontal {
  // The photo is made from the code and the view from the photo. Members are initialised in the
  // order declared here, so this order must stay.
  WrittenQr code;
  QrPhoto photo;
  QrView view;
  explicit Frontal(const std::string& text, int ecc = 0, const std::string& background = "fruits.jpg",
                   double tilt = 10)
      : code(test::writeQr(text, ecc)),
        photo(test::pasteQr(code, background, 6, {220, 140})),
        view(test::renderQr(photo, test::viewOfCode(photo, 0.85, tilt, 5))) {}
};

TEST(QrCodeDetection, TwoFinderPatternsAreNoCode) {
  resetDetector();
  Frontal f("two finders only");
  // Paper over the bottom-left finder pattern.
  cv::Mat image = f.photo.image.clone();
  // The pattern starts width - 7 modules below the code's origin, at 6 pixels per module. For a
  // 25-module code that is 18 x 6 = 108 pixels down, and the square is 42 pixels wide.
  const cv::Rect finder(int(f.photo.origin.x), int(f.photo.origin.y + (f.code.width() - 7) * 6), 7 * 6, 7 * 6);
  image(finder).setTo(cv::Scalar(230));
  QrPhoto covered = f.photo;
  covered.image = image;
  EXPECT_FALSE(detectGray(test::renderQr(covered, f.view.view).image));
  EXPECT_EQ(QrCodeDetector::getSize(), 0);
  // The same view without the cover is detected, which ties the refusal above to the missing
  // finder and not to the viewpoint.
  EXPECT_TRUE(detectGray(f.view.image));
}

TEST(QrCodeDetection, VersionOneSearchesNoAlignmentPattern) {
  const WrittenQr one = test::writeQr("v1");
  // The checks below hold only while the text fits version 1, which has 21 modules a side.
  ASSERT_EQ(one.version(), 1);
  Frontal f("v1");
  QrCandidate candidate;
  ASSERT_TRUE(firstCandidate(f.view.image, &candidate));
  EXPECT_EQ(candidate.dimension, 21);
  EXPECT_FALSE(candidate.alignmentSearched);
  EXPECT_FALSE(candidate.alignmentFound);
}

TEST(QrCodeDetection, FinderCheckCountsAndRepairs) {
  QrCodeDetector construct(std::make_shared<BitMatrix>(1, 1));  // builds the template
  ASSERT_EQ(QrCodeDetector::tmplete.rows, 7);
  // Light modules are nonzero. Of the 49 modules in a finder pattern, the outer ring has 24 dark,
  // the inner ring 16 light and the centre 9 dark.
  EXPECT_EQ(cv::countNonZero(QrCodeDetector::tmplete), 16);
  const cv::Mat grid = test::moduleGrid(25, 77);
  const int far = 25 - 7;
  const cv::Point blocks[3] = {{0, 0}, {far, 0}, {0, far}};
  struct Case {
    std::array<int, 3> errors;
    bool passes;
  };
  // The total of errors does not decide: 4 + 4 + 4 = 12 is refused while 5 + 5 + 3 = 13 passes. A
  // single block with 6 errors is refused even though the other two are perfect.
  for (const Case& c : {Case{{4, 4, 4}, false}, Case{{5, 5, 3}, true}, Case{{0, 0, 0}, true}, Case{{6, 0, 0}, false},
                        Case{{0, 5, 5}, true}}) {
    cv::Mat sampled = grid.clone();
    for (int b = 0; b < 3; ++b) {
      for (int e = 0; e < c.errors[size_t(b)]; ++e) {
        // Each error lies in a row of its own while a block has at most 7, so no module is flipped
        // twice and the count stays exact. For e = 0, 1, 2 the row and column are (0, 0), (1, 3)
        // and (2, 6).
        uint8_t& m = sampled.at<uint8_t>(blocks[b].y + e % 7, blocks[b].x + (e * 3) % 7);
        m = uint8_t(255 - m);
      }
    }
    std::array<int, 3> counted{};
    EXPECT_EQ(QrCodeDetector::checkFinders(sampled, &counted), c.passes);
    // The counts must be right for refused grids as well.
    EXPECT_EQ(counted, c.errors);
    if (c.passes) {
      EXPECT_EQ(cv::countNonZero(sampled != grid), 0) << "every block replaced by the template";
    }
  }
  // A QR code is square and has at least 21 modules a side, so 20 x 20 and 21 x 25 are refused by
  // their size.
  EXPECT_FALSE(QrCodeDetector::acceptsGrid(BitMatrix(20, 20)));
  EXPECT_TRUE(QrCodeDetector::acceptsGrid(BitMatrix(21, 21)));
  EXPECT_FALSE(QrCodeDetector::acceptsGrid(BitMatrix(21, 25)));
}

/// The frame shifted right by dx pixels.
cv::Mat shifted(const cv::Mat& image, double dx) {
  cv::Mat out;
  const cv::Matx23d move(1, 0, dx, 0, 1, 0);
  // The matrix maps source to destination, so a positive dx moves the content right. The strip
  // opened at the left repeats the edge pixels, which avoids an artificial dark border.
  cv::warpAffine(image, out, move, image.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

// The frames form one sequence. Each step is judged against the vertices and pose that the step
// before left in the store, so the steps cannot be reordered.
TEST(QrCodeDetection, SmallMovesKeepTheVerticesAndLostCodesRestart) {
  resetDetector();
  Frontal f("https://example.org/moves", 2);
  ASSERT_TRUE(detectGray(f.view.image));
  ASSERT_EQ(QrCodeDetector::getSize(), 1);
  std::array<Point2f, 4> first;
  {
    auto store = QrCodeDetector::lockStore();
    first = store->vecMark[0]->vertices;
    EXPECT_FALSE(store->vecMark[0]->needsInitialPose);
    store->vecMark[0]->pose[12] = 1234.0f;  // a pass would overwrite it
  }
  // Moved by under half a pixel: the vertices stay and no pose is estimated.
  ASSERT_TRUE(detectGray(shifted(f.view.image, 0.3)));
  {
    auto store = QrCodeDetector::lockStore();
    EXPECT_EQ(store->vecMark[0]->vertices, first);
    EXPECT_EQ(store->vecMark[0]->pose[12], 1234.0f);
  }
  // Moved by two pixels: new vertices, scored by the move, and posed.
  ASSERT_TRUE(detectGray(shifted(f.view.image, 2.0)));
  {
    auto store = QrCodeDetector::lockStore();
    const Marker& m = *store->vecMark[0];
    EXPECT_NEAR(m.vertices[0].x, first[0].x + 2.0f, 0.5f);
    EXPECT_NEAR(m.trackingScore, 2.0f, 0.5f);
    EXPECT_NE(m.pose[12], 1234.0f);
  }
  EXPECT_EQ(QrCodeDetector::getSize(), 1) << "found again by image";
  // Lost and found again: new vertices and score 0.5, even without a move.
  QrCodeDetector::setVisible(0, false);
  ASSERT_TRUE(detectGray(f.view.image));
  {
    auto store = QrCodeDetector::lockStore();
    const Marker& m = *store->vecMark[0];
    EXPECT_TRUE(m.visible);
    // This frame is the very first one again, so its corner returns to the first position. The
    // tight tolerance rules out that the vertices stayed 2 pixels away from the second move.
    EXPECT_NEAR(m.vertices[0].x, first[0].x, 0.05f);
    EXPECT_FLOAT_EQ(m.trackingScore, QrCodeDetector::REFOUND_SCORE);
  }
  EXPECT_EQ(QrCodeDetector::getSize(), 1);
}

TEST(QrCodeDetection, DamagedCodeIsStillRecognisedByImage) {
  resetDetector();
  Frontal f("https://example.org/damaged-beyond-repair", 0);
  ASSERT_TRUE(detectGray(f.view.image));
  ASSERT_EQ(QrCodeDetector::getSize(), 1);
  // Flip 8 % of the modules outside the finders: beyond level L's repair,
  // within the image test's 10 %.
  WrittenQr damaged = f.code;
  // Copying the struct would share the Mat's pixels. The clone keeps the original intact, and the
  // loop below needs it to recognise modules it has already flipped.
  damaged.modules = f.code.modules.clone();
  const int W = damaged.width();
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> pick(9, W - 10);  // clear of finders and separators
  // The range must offer more modules than are to be flipped, or the loop never ends. A 29-module
  // code offers 11 x 11 = 121 for 67 flips, but a 25-module code has only 49 for 50, so the text
  // must not be shortened to that size.
  for (int flipped = 0; flipped < W * W * 8 / 100;) {
    const int y = pick(rng), x = pick(rng);
    uint8_t& m = damaged.modules.at<uint8_t>(y, x);
    if (m != f.code.modules.at<uint8_t>(y, x)) continue;  // flipped already
    m = uint8_t(255 - m);
    ++flipped;
  }
  const QrPhoto photo = test::pasteQr(damaged, "fruits.jpg", 6, {220, 140});
  const QrView view = test::renderQr(photo, f.view.view);
  // Shows the premise: with no readable text, the detection below can succeed only through the
  // stored sample.
  EXPECT_EQ(zxingRead(view.image), "") << "the library cannot read the damaged frame";
  // Marks the code as lost, so that getVisible below proves this detection found it.
  QrCodeDetector::setVisible(0, false);
  EXPECT_TRUE(detectGray(view.image));
  EXPECT_EQ(QrCodeDetector::getSize(), 1);
  EXPECT_TRUE(QrCodeDetector::getVisible(0));
  // A damaged code never seen before cannot be admitted.
  resetDetector();
  EXPECT_FALSE(detectGray(view.image));
  EXPECT_EQ(QrCodeDetector::getSize(), 0);
}

TEST(QrCodeDetection, ColourTypesAndBadBuffers) {
  Frontal f("colour types");
  const cv::Mat& gray = f.view.image;
  const int w = gray.cols, h = gray.rows;
  std::vector<unsigned char> luma(gray.datastart, gray.dataend);
  std::vector<unsigned char> yuv = luma;
  // Half as many bytes again follow the luma plane: 640 x 480 needs 307200 + 153600 = 460800.
  yuv.resize(luma.size() * 3 / 2, 0);  // chroma is not read
  cv::Mat rgb, rgba;
  cv::cvtColor(gray, rgb, cv::COLOR_GRAY2RGB);
  cv::cvtColor(gray, rgba, cv::COLOR_GRAY2RGBA);
  struct Case {
    ColorType type;
    unsigned char* pixels;
  };
  for (const Case& c : {Case{COLOR_TYPE_GRAY, luma.data()}, Case{COLOR_TYPE_YUV420, yuv.data()},
                        Case{COLOR_TYPE_RGB, rgb.data}, Case{COLOR_TYPE_RGBA, rgba.data}}) {
    // Without a reset the code stored for one layout could be recognised by its image in the next,
    // and reading the text there would go untested.
    resetDetector();
    EXPECT_TRUE(QrCodeDetector::Detection(c.pixels, w, h, c.type)) << c.type;
    ASSERT_EQ(QrCodeDetector::getSize(), 1) << c.type;
    EXPECT_EQ(QrCodeDetector::getText(0), "colour types");
  }
  resetDetector();
  EXPECT_FALSE(QrCodeDetector::Detection(luma.data(), w, h, static_cast<ColorType>(16)));
  EXPECT_FALSE(QrCodeDetector::Detection(luma.data(), w, h, COLOR_TYPE_NONE));
  EXPECT_FALSE(QrCodeDetector::Detection(nullptr, w, h, COLOR_TYPE_GRAY));
  EXPECT_FALSE(QrCodeDetector::Detection(luma.data(), 0, h, COLOR_TYPE_GRAY));
  EXPECT_FALSE(QrCodeDetector::Detection(luma.data(), w, -1, COLOR_TYPE_GRAY));
  cv::Mat empty, floats(10, 10, CV_32FC1, cv::Scalar(0));
  EXPECT_FALSE(QrCodeDetector::Detection(empty, COLOR_TYPE_GRAY));
  EXPECT_FALSE(QrCodeDetector::Detection(floats, COLOR_TYPE_GRAY));
  // Under 40 pixels a side nothing is binarised.
  EXPECT_EQ(QrCodeDetector::Binarization(luma.data(), 39, 60, COLOR_TYPE_GRAY, true), nullptr);
  EXPECT_NE(QrCodeDetector::Binarization(luma.data(), 40, 40, COLOR_TYPE_GRAY, true), nullptr);
  // The size limit applies to the hybrid binariser only. The same 39 x 60 pixels are accepted when
  // the last argument is false.
  EXPECT_NE(QrCodeDetector::Binarization(luma.data(), 39, 60, COLOR_TYPE_GRAY, false), nullptr);
  EXPECT_EQ(QrCodeDetector::getSize(), 0);
}

TEST(QrCodeDetection, GlobalAndHybridBinarisersAgreeOnAnEvenCode) {
  Frontal f("even light", 0, "", 0);
  cv::Mat gray = f.view.image.clone();
  const auto hybrid = QrCodeDetector::Binarization(gray.data, gray.cols, gray.rows, COLOR_TYPE_GRAY, true);
  const auto global = QrCodeDetector::Binarization(gray.data, gray.cols, gray.rows, COLOR_TYPE_GRAY, false);
  ASSERT_TRUE(hybrid && global);
  QrCandidate a, b;
  // Taking the triple with at(0) throws when none was found, so the test fails cleanly and reads
  // nothing out of range.
  ASSERT_EQ(sampleCandidate(*hybrid, findFinderTriples(*hybrid, false).at(0), &a), QrSampleResult::Sampled);
  ASSERT_EQ(sampleCandidate(*global, findFinderTriples(*global, false).at(0), &b), QrSampleResult::Sampled);
  EXPECT_TRUE(a.bits == b.bits);
}

TEST(QrCodeDetection, IntrinsicsRules) {
  resetDetector();
  Frontal f("intrinsics");
  ASSERT_TRUE(detectGray(f.view.image));
  ASSERT_EQ(QrCodeDetector::getSize(), 1);
  // The map is held from outside the store, so it can still be examined after its record is gone.
  const std::shared_ptr<Map> map = QrCodeDetector::getCurMap(0);
  QrCodeDetector::setIntrinsic(0.0f, 1.0f, 2.0f);   // ignored
  QrCodeDetector::setIntrinsic(-5.0f, 1.0f, 2.0f);  // ignored
  QrCodeDetector::setIntrinsic(kFocal, kCx, kCy);   // the same: nothing
  EXPECT_EQ(QrCodeDetector::getSize(), 1);
  QrCodeDetector::setIntrinsic(kFocal, kCx + 1.0f, kCy);
  EXPECT_EQ(QrCodeDetector::getSize(), 0) << "new intrinsics clear the store";
  // A record may have no map when its sample could not be trained. This way of clearing empties
  // the maps, unlike clear(true), which leaves a held map localizable.
  if (map) {
    EXPECT_FALSE(map->isLocalizable()) << "cleared records empty their maps";
  }
  // The poser now works with the new camera: a detection poses again.
  QrCodeDetector::setIntrinsic(kFocal, kCx, kCy);
  ASSERT_TRUE(detectGray(f.view.image));
  // A positive z translation puts the code in front of the camera.
  EXPECT_GT(QrCodeDetector::getPose(0)[14], 0.0f);
  QrCodeDetector::clear(true);
}

TEST(QrCodeDetection, NoCodeOnPhotosOrSquareMarkers) {
  resetDetector();
  for (const char* name : {"fruits.jpg", "baboon.jpg", "building.jpg", "starry_night.jpg", "aloeL.jpg", "left01.jpg",
                           "box_in_scene.png", "graf1.png", "singlemarkersoriginal.jpg"}) {
    const cv::Mat photo = test::loadTestImage(name);
    ASSERT_FALSE(photo.empty()) << name;
    EXPECT_FALSE(detectGray(photo)) << name;
  }
  for (int id : {0, 17, 4095, 4096, 8191}) {
    cv::Mat canvas(480, 640, CV_8UC1, cv::Scalar(200));
    // Centres the marker: (640 - 300) / 2 = 170 and (480 - 300) / 2 = 90.
    test::rasterMarker(id, 300).copyTo(canvas(cv::Rect(170, 90, 300, 300)));
    EXPECT_FALSE(detectGray(canvas)) << id;
  }
  EXPECT_EQ(QrCodeDetector::getSize(), 0);
}

TEST(QrCodeDetection, PreprocessingFindsTheCodeRegion) {
  Frontal f("regions", 0, "", 0);
  cv::Mat gray = f.view.image.clone();
  std::vector<std::pair<cv::Mat, cv::Point_<int>>> regions = {{cv::Mat(), {}}};
  QrCodeDetector::Preprocessing(gray, regions);
  ASSERT_FALSE(regions.empty());
  ASSERT_LE(int(regions.size()), QrCodeDetector::DETECTED_MAX + 3);
  const cv::Point2d centre = f.view.project(f.photo, f.code.width() / 2.0, f.code.width() / 2.0);
  bool covered = false;
  for (const auto& r : regions) {
    const cv::Rect box(r.second, r.first.size());
    // The intersection with the frame equals the box only if no part of the region lies outside.
    EXPECT_TRUE((box & cv::Rect(0, 0, gray.cols, gray.rows)) == box);
    covered = covered || box.contains(cv::Point(int(centre.x), int(centre.y)));
  }
  EXPECT_TRUE(covered);
}

TEST(QrCodeDetection, ArbitraryImagesAreReadOnlyInside) {
  // Exactly sized buffers of every layout (an overrun is an ASan report):
  // noise, stripes and a code cut by the image's edge, 1 x 1 to 256 x 256.
  resetDetector();
  std::mt19937 rng(61);
  const WrittenQr code = test::writeQr("edge");
  const ColorType types[] = {COLOR_TYPE_GRAY, COLOR_TYPE_YUV420, COLOR_TYPE_RGB, COLOR_TYPE_RGBA};
  for (int i = 0; i < 40; ++i) {
    // The first four frames have fixed tiny sizes, 1 x 1, 2 x 4, 3 x 7 and 4 x 10. Later ones are
    // random but repeatable through the fixed seed.
    const int w = i < 4 ? 1 + i : std::uniform_int_distribution<int>(1, 256)(rng);
    const int h = i < 4 ? 1 + 3 * i : std::uniform_int_distribution<int>(1, 256)(rng);
    const ColorType type = types[i % 4];
    std::vector<unsigned char> pixels(size_t(colorTypeByteSize(type, w, h)));
    const int depth = ImageReaderSource::depthOf(type);
    for (size_t p = 0; p < pixels.size(); ++p) {
      const int pixel = int(p) / depth, x = pixel % w, y = pixel / w;
      unsigned char v = (rng() & 1) ? 0 : 255;
      if (i % 3 == 1) v = ((x / 3) % 2) ? 0 : 255;
      // Bytes behind the last image row have y >= h and keep their noise. The code starts at (w /
      // 2, h / 3) with 4 pixels per module, so a 21-module code needs 84 pixels to the right and
      // is cut when w is 100.
      if (i % 3 == 2 && y < h) {
        const int mx = (x - w / 2) / 4, my = (y - h / 3) / 4;
        v = (mx >= 0 && my >= 0 && mx < code.width() && my < code.width()) ? code.modules.at<uint8_t>(my, mx) : 255;
      }
      pixels[p] = v;
    }
    // The result is ignored because either answer is acceptable here. What counts is that the call
    // stays inside the buffer and that stored vertices are finite.
    QrCodeDetector::Detection(pixels.data(), w, h, type);
    QrCodeDetector::LockedStore store = QrCodeDetector::lockStore();
    for (const auto& m : store->vecMark)
      for (const Point2f& v : m->vertices) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
  }
  QrCodeDetector::clear(true);
}

}  // namespace
}  // namespace orvexAR
