/*
 * Supplies replay frames from a video, an image folder, a recorded-frames file or a rendered
 * sequence, and packs a frame's pixels into the engine's formats. openSource and the make
 * functions hand out a FrameSource that the caller drains through next(), which fills the caller's
 * frame and returns false once the input is used up. The sources stamp a frame with its index
 * times a fixed period, so time follows delivered frames and not a file's own clock.
 */
#include "tools/replay/Sources.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "runtime/FrameRecorder.h"
#include "tests/support/MarkerBoardSequence.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/QrCodeSequence.h"

namespace orvexAR::replay {

namespace {

/// Frame period of sources that carry no time (30 frames a second), in
/// microseconds.
constexpr uint64_t FRAME_PERIOD_US = 33333;

class VideoSource final : public FrameSource {
 public:
  explicit VideoSource(std::unique_ptr<cv::VideoCapture> capture, std::string path)
      : m_capture(std::move(capture)), m_path(std::move(path)) {
    const double frames = m_capture->get(cv::CAP_PROP_FRAME_COUNT);
    // The reported count may be missing or absurd: the range test turns zero, negative, NaN and
    // huge values into 0 and keeps the cast within int. next() does not depend on it.
    m_count = frames > 0 && frames < 1e9 ? static_cast<int>(frames) : 0;
  }
  bool next(SourceFrame* frame) override {
    cv::Mat image;
    // A decoder exception ends the sequence as the normal end does, only with a message. m_index
    // counts the frames delivered so far.
    try {
      if (!m_capture->read(image) || image.empty()) return false;
    } catch (const cv::Exception& e) {
      std::cerr << "replay: cannot read video " << m_path << " past frame " << m_index << " ("
                << e.err << ")\n";
      return false;
    }
    frame->image = image;
    frame->timestamp = m_index++ * FRAME_PERIOD_US;
    frame->hasSample = false;
    return true;
  }
  int count() const override { return m_count; }

 private:
  std::unique_ptr<cv::VideoCapture> m_capture;
  std::string m_path;
  int m_count = 0;
  uint64_t m_index = 0;
};

class FolderSource final : public FrameSource {
 public:
  explicit FolderSource(std::vector<std::string> files) : m_files(std::move(files)) {}
  bool next(SourceFrame* frame) override {
    // m_next counts files tried and m_index frames delivered. If the second of three files is
    // unreadable, the third still gets 33333, so skipped files leave no gap in time.
    while (m_next < m_files.size()) {
      const std::string& path = m_files[m_next++];
      cv::Mat image;
      std::string why;
      try {
        image = cv::imread(path, cv::IMREAD_COLOR);
      } catch (const cv::Exception& e) {
        // A header promising more pixels than the decoder allows.
        why = " (" + e.err + ")";
      }
      if (image.empty()) {
        std::cerr << "replay: skipping unreadable image " << path << why << "\n";
        continue;
      }
      frame->image = image;
      frame->timestamp = m_index++ * FRAME_PERIOD_US;
      frame->hasSample = false;
      return true;
    }
    return false;
  }
  // An upper bound: files that next() skips are counted too.
  int count() const override { return static_cast<int>(m_files.size()); }

 private:
  std::vector<std::string> m_files;
  size_t m_next = 0;
  uint64_t m_index = 0;
};

class RecordedSource final : public FrameSource {
 public:
  explicit RecordedSource(std::unique_ptr<FrameFileReader> reader) : m_reader(std::move(reader)) {}
  bool next(SourceFrame* frame) override {
    // The reader has checked the file's size against its count, so a frame
    // buffer is allocated only for a frame the file holds.
    if (m_index >= static_cast<uint64_t>(m_reader->count())) return false;
    // A new Mat for each frame keeps images from earlier calls intact, and its rows are packed, so
    // the reader can fill it through one pointer.
    cv::Mat gray(m_reader->height(), m_reader->width(), CV_8UC1);
    if (!m_reader->next(gray.data, frame->sample.data())) return false;
    frame->image = gray;
    frame->timestamp = m_index++ * FRAME_PERIOD_US;
    frame->hasSample = true;
    return true;
  }
  int count() const override { return m_reader->count(); }

 private:
  std::unique_ptr<FrameFileReader> m_reader;
  uint64_t m_index = 0;
};

/// The photo seen from a camera that sweeps an arc in front of it while
/// looking at its centre.
class GeneratedSource final : public FrameSource {
 public:
  // For a 640 x 480 view this gives fx = fy = 640 and a centre of (320, 240), about 53 degrees
  // across.
  GeneratedSource(const cv::Mat& photo, int width, int height, int frames)
      : m_renderer(photo, DEFAULT_PHOTO_WIDTH), m_width(width), m_height(height), m_frames(frames) {
    // Focal length = width: the projection the engine and the application
    // assume without a calibration, so the published poses and the overlay
    // match the rendered photo.
    m_intrinsics.fx = m_intrinsics.fy = width;
    m_intrinsics.cx = width / 2.0;
    m_intrinsics.cy = height / 2.0;
  }
  bool next(SourceFrame* frame) override {
    if (m_index >= m_frames) return false;
    // s runs from 0 on the first frame to exactly 1 on the last; a single frame gets 0 instead of
    // a division by zero. The angle below thus goes from -0.4 to 0.4.
    const double s = m_frames > 1 ? static_cast<double>(m_index) / (m_frames - 1) : 0.0;
    const double angle = (s - 0.5) * 0.8;  // radians, left to right
    const cv::Vec3d centre(m_renderer.widthWorld() / 2, m_renderer.heightWorld() / 2, 0);
    // 0.28 at both ends of the arc and 0.22 halfway, so the photo also changes size in view.
    const double distance = 0.28 - 0.06 * std::sin(s * 3.14159265358979);
    // The camera stays on the negative z side of the photo's plane, z = 0. Halfway the angle is 0,
    // and the eye is 0.03 off the centre in y and 0.22 away in z.
    const cv::Vec3d eye = centre + cv::Vec3d(distance * std::sin(angle), 0.03 * std::cos(2 * angle),
                                             -distance * std::cos(angle));
    cv::Matx33d camFromWorldR;
    cv::Vec3d camFromWorldT;
    test::lookAt(eye, centre, &camFromWorldR, &camFromWorldT);
    test::RenderOptions render;
    render.background = 40;
    frame->image = m_renderer.render(m_intrinsics, camFromWorldR, camFromWorldT, m_width, m_height,
                                     render);
    frame->timestamp = static_cast<uint64_t>(m_index) * FRAME_PERIOD_US;
    // The device attitude: the camera's rotation, column by column.
    frame->hasSample = true;
    // Element (r, c) goes to sample[c * 3 + r]: row 0 of column 1 lands at 3. Swapping the two
    // would hand over the transpose, which for a rotation is its inverse.
    for (int c = 0; c < 3; ++c) {
      for (int r = 0; r < 3; ++r) frame->sample[static_cast<size_t>(c * 3 + r)] = static_cast<float>(camFromWorldR(r, c));
    }
    ++m_index;
    return true;
  }
  int count() const override { return m_frames; }

 private:
  test::PlaneRenderer m_renderer;
  test::PinholeIntrinsics m_intrinsics;
  int m_width;
  int m_height;
  int m_frames;
  int m_index = 0;
};

bool isImageFile(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".tif" ||
         ext == ".tiff" || ext == ".pgm" || ext == ".ppm" || ext == ".webp";
}

}  // namespace

std::unique_ptr<FrameSource> openSource(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
      if (entry.is_regular_file() && isImageFile(entry.path())) files.push_back(entry.path().string());
    }
    // Directory order is unspecified, so sorting fixes the playing order. It compares characters:
    // img10.png comes before img2.png, so numbered frames need leading zeros.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      std::cerr << "replay: no images in folder " << path << "\n";
      return nullptr;
    }
    return std::make_unique<FolderSource>(std::move(files));
  }
  // Only files on disk pass, so a URL is refused here before the video back end sees it.
  if (!std::filesystem::is_regular_file(path, error)) {
    std::cerr << "replay: no such file " << path << "\n";
    return nullptr;
  }
  const std::string ext = std::filesystem::path(path).extension().string();
  // The extension, case included, is the only test: a file that the recorded-frames reader rejects
  // is not tried as a video.
  if (ext == ".dat" || ext == ".frames") {
    auto reader = std::make_unique<FrameFileReader>();
    if (!reader->open(path)) {
      std::cerr << "replay: not a readable recorded-frames file " << path << "\n";
      return nullptr;
    }
    if (reader->count() == 0) {
      std::cerr << "replay: the recorded-frames file " << path << " holds no frame\n";
      return nullptr;
    }
    return std::make_unique<RecordedSource>(std::move(reader));
  }
  auto capture = std::make_unique<cv::VideoCapture>();
  std::string why;
  try {
    capture->open(path, cv::CAP_FFMPEG);
  } catch (const cv::Exception& e) {
    why = " (" + e.err + ")";
  }
  if (!capture->isOpened()) {
    std::cerr << "replay: cannot open video " << path << why << "\n";
    return nullptr;
  }
  return std::make_unique<VideoSource>(std::move(capture), path);
}

std::unique_ptr<FrameSource> makeDefaultSequence(const cv::Mat& photo, int width, int height,
                                                 int frames) {
  return std::make_unique<GeneratedSource>(photo, width, height, frames);
}

namespace {

/// A rendered sequence's frames (a fixture with frameCount() and frame(i)
/// giving an image), rendered one by one.
template <class Sequence>
class RenderedSource final : public FrameSource {
 public:
  template <class... Args>
  explicit RenderedSource(Args&&... args) : m_sequence(std::forward<Args>(args)...) {}
  bool next(SourceFrame* frame) override {
    if (m_index >= m_sequence.frameCount()) return false;
    frame->image = m_sequence.frame(m_index).image;
    frame->timestamp = static_cast<uint64_t>(m_index) * FRAME_PERIOD_US;
    frame->hasSample = false;
    ++m_index;
    return true;
  }
  int count() const override { return m_sequence.frameCount(); }

 private:
  Sequence m_sequence;
  int m_index = 0;
};

}  // namespace

std::unique_ptr<FrameSource> makeMarkerBoardSequence(const cv::Mat& photo, int width, int height,
                                                     int frames) {
  return std::make_unique<RenderedSource<test::MarkerBoardSequence>>(photo, width, height, frames);
}

std::unique_ptr<FrameSource> makeQrCodeSequence(const std::string& text, const cv::Mat& photo, int width,
                                                int height, int frames) {
  return std::make_unique<RenderedSource<test::QrCodeSequence>>(text, photo, width, height, frames);
}

// out is written only after the code has been encoded and found to fit, so on false it keeps its
// old value.
bool drawQrCode(const cv::Mat& photo, const std::string& text, cv::Mat* out, std::string* why) {
  constexpr double SIDE_FRACTION = 0.45;
  constexpr int QUIET_ZONE_MODULES = 4;
  // A 640 x 480 photo gives a side of 216 pixels, from 0.45 x 480.
  const int side = static_cast<int>(SIDE_FRACTION * std::min(photo.cols, photo.rows));
  ZXing::BitMatrix bits;
  try {
    bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
               .setMargin(QUIET_ZONE_MODULES)
               .encode(text, side, side);
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
  // The writer returns a larger matrix when the text needs more modules than side has pixels, so
  // the real size is tested; the pixel writes below rely on it to stay inside the photo.
  if (bits.width() <= 0 || bits.width() > photo.cols || bits.height() > photo.rows) {
    *why = "the code does not fit the photo";
    return false;
  }
  *out = photo.clone();
  const int x0 = (photo.cols - bits.width()) / 2;
  const int y0 = (photo.rows - bits.height()) / 2;
  for (int r = 0; r < bits.height(); ++r) {
    for (int c = 0; c < bits.width(); ++c) {
      // The matrix is addressed column first, the Mat row first; a set bit is a dark module.
      const uint8_t v = bits.get(c, r) ? 0 : 255;
      // photo has to be 8-bit with one or three channels for these element types to match.
      if (out->channels() == 1) {
        out->at<uint8_t>(y0 + r, x0 + c) = v;
      } else {
        out->at<cv::Vec3b>(y0 + r, x0 + c) = cv::Vec3b(v, v, v);
      }
    }
  }
  return true;
}

std::vector<unsigned char> convertFrame(const cv::Mat& image, ColorFormat format) {
  cv::Mat bgr;
  if (image.channels() == 1) {
    cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
  } else if (image.channels() == 4) {
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
  } else {
    bgr = image;
  }
  cv::Mat out;
  switch (format) {
    case COLOR_FORMAT_BGR888: out = bgr; break;
    case COLOR_FORMAT_BGRA8888: cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA); break;
    case COLOR_FORMAT_GRAY8:
      if (image.channels() == 1) {
        out = image;
      } else {
        cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
      }
      break;
    case COLOR_FORMAT_YUV420P: cv::cvtColor(bgr, out, cv::COLOR_BGR2YUV_I420); break;
    case COLOR_FORMAT_YUV420SP_NV12:
    case COLOR_FORMAT_YUV420SP_NV21: {
      cv::Mat planar;
      // I420 holds the Y plane, then U, then V, each chroma plane a quarter of its size. At 640 x
      // 480 that is 307200 + 76800 + 76800 = 460800 bytes.
      cv::cvtColor(bgr, planar, cv::COLOR_BGR2YUV_I420);
      const size_t luma = static_cast<size_t>(bgr.cols) * bgr.rows;
      const size_t quarter = luma / 4;
      std::vector<unsigned char> bytes(luma + 2 * quarter);
      const unsigned char* src = planar.ptr<unsigned char>();
      std::memcpy(bytes.data(), src, luma);
      const unsigned char* u = src + luma;
      const unsigned char* v = u + quarter;
      // The two chroma planes are woven into pairs: U V for NV12, V U for NV21.
      const bool uFirst = format == COLOR_FORMAT_YUV420SP_NV12;
      for (size_t i = 0; i < quarter; ++i) {
        bytes[luma + 2 * i] = uFirst ? u[i] : v[i];
        bytes[luma + 2 * i + 1] = uFirst ? v[i] : u[i];
      }
      return bytes;
    }
    default: return {};
  }
  // A Mat with gaps between its rows is cloned into packed rows first, since the range copy below
  // would take the gaps along.
  if (!out.isContinuous()) out = out.clone();
  return std::vector<unsigned char>(out.datastart, out.dataend);
}

namespace {

/// Names of formats 1 to 6.
constexpr const char* FORMAT_NAMES[] = {"bgr", "nv12", "nv21", "i420", "gray", "bgra"};

}  // namespace

// FORMAT_NAMES is indexed by the format's number less one, so its order must follow the enum; 2
// gives "nv12", and 7 falls back to "format 7".
std::string colorFormatName(ColorFormat format) {
  return format >= 1 && format <= 6 ? FORMAT_NAMES[format - 1] : "format " + std::to_string(format);
}

// "nv12" and "2" both give 2. Matching is exact, case included, and 0 is free to mean unknown
// because numbers start at 1.
int parseColorFormat(const std::string& text) {
  for (int i = 0; i < 6; ++i) {
    if (text == FORMAT_NAMES[i] || text == std::to_string(i + 1)) return i + 1;
  }
  // The names the 3- and 4-byte formats had before their byte order was stated.
  if (text == "rgb") return COLOR_FORMAT_BGR888;
  if (text == "rgba") return COLOR_FORMAT_BGRA8888;
  return 0;
}

}  // namespace orvexAR::replay
