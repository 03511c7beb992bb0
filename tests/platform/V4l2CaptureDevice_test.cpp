/*
 * Checks the conversions from YUYV and YU12 to NV12, and the V4L2 capture path from device probing
 * to delivered frames. RecordedCamera answers the system calls from memory; V4l2CaptureDevice,
 * HostCaptureSystem and iOSCameraController run on top of it. A picture placed in frameBytes is
 * copied into a mapped buffer on each dequeue, passes through the controller and ends in a
 * RecordingCamera, where its bytes are compared with the NV12 frame it was made from. The last
 * test runs the same path on a camera of the host and is skipped when there is none.
 */
#include "platform/ios/capture/V4l2CaptureDevice.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/ios/capture/HostCaptureSystem.h"
#include "platform/ios/capture/PixelConversion.h"
#include "platform/ios/iOSCameraController.h"
#include "tests/platform/FakeCapture.h"

namespace orvexAR {
namespace {

using capture::V4l2CaptureDevice;

/// A known NV12 frame with random bytes (width x height, no padding).
std::vector<uint8_t> randomNv12(int w, int h, uint32_t seed) {
  // A fixed seed repeats the same bytes on each run, so a failure can be reproduced.
  std::mt19937 engine(seed);
  // The distribution works on int because the standard does not allow it for uint8_t; the range
  // keeps the later cast lossless.
  std::uniform_int_distribution<int> byte(0, 255);
  // One byte of luma for each pixel and half as many again for the interleaved chroma: 640 x 480
  // gives 460800. Width and height have to be even.
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
  for (auto& b : frame) b = static_cast<uint8_t>(byte(engine));
  return frame;
}

/// YUYV rows of an NV12 frame, each chroma row repeated for both rows it
/// covers, with `stride` bytes per row (padding 0x55).
std::vector<uint8_t> yuyvOf(const std::vector<uint8_t>& nv12, int w, int h, int stride) {
  std::vector<uint8_t> out(static_cast<size_t>(stride) * h, 0x55);
  const uint8_t* uv = nv12.data() + static_cast<size_t>(w) * h;
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; x += 2) {
      // Two pixels share four bytes: Y, U, Y, V. An NV12 chroma row is w bytes long, so the pair
      // sits at the same x as the first pixel. For r = 3 and x = 4 the bytes go to 3 * stride + 8,
      // with chroma bytes 4 and 5 of chroma row 1.
      uint8_t* p = &out[static_cast<size_t>(r) * stride + 2 * x];
      p[0] = nv12[static_cast<size_t>(r) * w + x];
      p[1] = uv[static_cast<size_t>(r / 2) * w + x];
      p[2] = nv12[static_cast<size_t>(r) * w + x + 1];
      p[3] = uv[static_cast<size_t>(r / 2) * w + x + 1];
    }
  }
  return out;
}

/// YU12 planes of an NV12 frame, luma rows of `stride` bytes, chroma rows of
/// stride / 2 (padding 0x55).
std::vector<uint8_t> yu12Of(const std::vector<uint8_t>& nv12, int w, int h, int stride) {
  const size_t luma = static_cast<size_t>(stride) * h;
  std::vector<uint8_t> out(luma * 3 / 2, 0x55);
  const uint8_t* uv = nv12.data() + static_cast<size_t>(w) * h;
  for (int r = 0; r < h; ++r) std::memcpy(&out[static_cast<size_t>(r) * stride], &nv12[static_cast<size_t>(r) * w], w);
  uint8_t* u = out.data() + luma;
  // Each chroma plane takes stride / 2 times h / 2 bytes, a quarter of the luma size. For 6 x 4
  // with a stride of 14, luma is 56 bytes, U starts at 56, V at 70, and the whole is 84. The
  // stride has to be even.
  uint8_t* v = u + luma / 4;
  for (int r = 0; r < h / 2; ++r) {
    for (int x = 0; x < w / 2; ++x) {
      u[static_cast<size_t>(r) * (stride / 2) + x] = uv[static_cast<size_t>(r) * w + 2 * x];
      v[static_cast<size_t>(r) * (stride / 2) + x] = uv[static_cast<size_t>(r) * w + 2 * x + 1];
    }
  }
  return out;
}

TEST(PixelConversion, YuyvAndYu12GiveBackTheirNv12Frame) {
  // 2 x 2 is the smallest frame with whole chroma. 6 and 34 are no multiples of 4, so a conversion
  // that works in blocks also has to handle a rest at the row's end.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{2, 2}, {6, 4}, {34, 18}, {640, 480}}) {
    const std::vector<uint8_t> nv12 = randomNv12(w, h, static_cast<uint32_t>(w * 7 + h));
    std::vector<uint8_t> out(nv12.size(), 0);
    // The stride is larger than the row, so code that takes the width for the stride would pick up
    // the 0x55 padding and fail the comparison.
    const int yuyvStride = 2 * w + 6;
    const std::vector<uint8_t> yuyv = yuyvOf(nv12, w, h, yuyvStride);
    capture::yuyvToNv12(yuyv.data(), yuyvStride, w, h, out.data(), w,
                        out.data() + static_cast<size_t>(w) * h, w);
    EXPECT_EQ(out, nv12) << "YUYV " << w << " x " << h;

    // Cleared so that the YUYV result cannot pass for the YU12 one.
    std::fill(out.begin(), out.end(), 0);
    const int stride = w + 8;
    const std::vector<uint8_t> yu12 = yu12Of(nv12, w, h, stride);
    const size_t luma = static_cast<size_t>(stride) * h;
    capture::yu12ToNv12(yu12.data(), stride, yu12.data() + luma, yu12.data() + luma + luma / 4,
                        stride / 2, w, h, out.data(), w, out.data() + static_cast<size_t>(w) * h, w);
    EXPECT_EQ(out, nv12) << "YU12 " << w << " x " << h;
  }
  // YUYV chroma of two rows is their rounded mean.
  const uint8_t two[8] = {10, 100, 11, 200, 12, 51, 13, 0};
  uint8_t y[4], uv[2];
  capture::yuyvToNv12(two, 4, 2, 2, y, 2, uv, 2);
  // The odd sum 151 is what shows the rounding: cut off, it would give 75.
  EXPECT_EQ(uv[0], 76);   // (100 + 51 + 1) / 2
  EXPECT_EQ(uv[1], 100);  // (200 + 0 + 1) / 2
  EXPECT_EQ(std::vector<uint8_t>(y, y + 4), (std::vector<uint8_t>{10, 11, 12, 13}));
}

/// One recorded camera: the answers of a UVC webcam offering YUYV at
/// 640 x 480 (30 and 60 fps) and 1280 x 720 (10 fps), NV12 at 640 x 480
/// (60 fps) and MJPEG (ignored); focus and zoom controls.
class RecordedCamera final : public capture::V4l2Io {
 public:
  static constexpr int FD = 7;
  int refuseOpen = 0;  // errno for every open, 0 to allow
  std::vector<std::string> nodes{"/dev/video0"};
  uint32_t frameBytesPerLine = 0;  // 0: tight
  std::vector<uint8_t> frameBytes;  // the picture every dequeued buffer holds
  std::map<uint32_t, int32_t> controls;
  v4l2_format lastFormat{};
  v4l2_streamparm lastParm{};
  bool streaming = false;
  int opens = 0;
  int closes = 0;

  int openDevice(const std::string&) override {
    // Errors come back as a negative errno value, as from ioctl below. A refused open is not
    // counted, so opens and closes compare successful opens alone.
    if (refuseOpen != 0) return -refuseOpen;
    ++opens;
    return FD;
  }
  void closeDevice(int) override { ++closes; }
  void* mapBuffer(int, size_t length, int64_t offset) override {
    // The offset is a token made by VIDIOC_QUERYBUF, index * 0x10000, so 0x10000 leads back to
    // buffer 1. A buffer may be longer than that step, since each is a vector of its own. The
    // pointer stays valid until the next VIDIOC_REQBUFS replaces the vectors.
    auto& b = m_buffers.at(static_cast<size_t>(offset / 0x10000));
    b.resize(length);
    return b.data();
  }
  void unmapBuffer(void*, size_t) override {}
  int waitReadable(int, int) override {
    std::lock_guard<std::mutex> hold(m_lock);
    // With no buffer queued, the call waits a millisecond and reports a timeout, so a caller that
    // polls does not spin.
    if (m_queued.empty()) {
      usleep(1000);
      return 0;
    }
    return 1;
  }
  std::vector<std::string> deviceNodes() override { return nodes; }

  int ioctl(int, unsigned long request, void* arg) override {
    // The same lock guards waitReadable, so buffers can be queued, taken and flushed from
    // different threads without damage to the queue.
    std::lock_guard<std::mutex> hold(m_lock);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(arg);
        // V4L2_CAP_DEVICE_CAPS says that device_caps holds the abilities of this very node, so
        // both fields are filled.
        caps->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        caps->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        // MJPEG stands in the middle: probing has to pass over it and still find NV12 behind it.
        // Index 3 answers -EINVAL, which is how V4L2 ends an enumeration.
        const uint32_t formats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_NV12};
        if (d->index >= 3) return -EINVAL;
        d->pixelformat = formats[d->index];
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        const auto sizes = sizesOf(s->pixel_format);
        if (s->index >= sizes.size()) return -EINVAL;
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = sizes[s->index].first;
        s->discrete.height = sizes[s->index].second;
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* i = static_cast<v4l2_frmivalenum*>(arg);
        std::vector<uint32_t> rates;
        if (i->pixel_format == V4L2_PIX_FMT_YUYV && i->width == 640) rates = {30, 60};
        if (i->pixel_format == V4L2_PIX_FMT_YUYV && i->width == 1280) rates = {10};
        if (i->pixel_format == V4L2_PIX_FMT_NV12) rates = {60};
        if (i->index >= rates.size()) return -EINVAL;
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        // V4L2 gives the time between frames, not the rate: 60 fps is 1/60 s.
        i->discrete.numerator = 1;
        i->discrete.denominator = rates[i->index];
        return 0;
      }
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        if (q->id == V4L2_CID_FOCUS_AUTO) return 0;
        // The zoom range 100 to 400 with default 100 is what the tests expect as factors: 400 /
        // 100 gives a maximum of 4.0, and a factor of 2.5 is written as 250. A control not listed
        // here is reported as absent.
        if (q->id == V4L2_CID_ZOOM_ABSOLUTE) {
          q->minimum = 100;
          q->maximum = 400;
          q->default_value = 100;
          return 0;
        }
        return -EINVAL;
      }
      case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(arg);
        controls[c->id] = c->value;
        return 0;
      }
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        // For NV12 bytesperline covers the luma plane alone, hence one byte per pixel: 640 wide
        // gives 640, while YUYV at 1280 gives 2560. A value set in frameBytesPerLine replaces
        // this, as a driver that pads its rows would.
        const int bpp = f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? 2 : 1;
        f->fmt.pix.bytesperline =
            frameBytesPerLine != 0 ? frameBytesPerLine : f->fmt.pix.width * static_cast<uint32_t>(bpp);
        lastFormat = *f;
        return 0;
      }
      case VIDIOC_S_PARM:
        lastParm = *static_cast<v4l2_streamparm*>(arg);
        return 0;
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // Two buffers are granted whatever number was asked for, as a driver may change the count,
        // so the caller has to use the count it gets back. A count of 0 releases them.
        m_buffers.assign(r->count == 0 ? 0 : 2, {});
        r->count = r->count == 0 ? 0 : 2;
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        // frameBytes is empty in tests that do not stream; the minimum keeps the mapping length
        // above zero.
        b->length = static_cast<uint32_t>(std::max<size_t>(frameBytes.size(), 16));
        b->m.offset = b->index * 0x10000;
        return 0;
      }
      case VIDIOC_QBUF:
        m_queued.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        // A taken buffer has to be queued again before it can be filled once more. Without one, or
        // with the stream off, the answer is that of a non-blocking device with nothing ready.
        if (m_queued.empty() || !streaming) return -EAGAIN;
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->index = m_queued.front();
        m_queued.pop_front();
        // The copy fits because the buffer was mapped with the length from VIDIOC_QUERYBUF, so
        // frameBytes must not grow while buffers are mapped.
        std::memcpy(m_buffers[b->index].data(), frameBytes.data(), frameBytes.size());
        b->bytesused = static_cast<uint32_t>(frameBytes.size());
        ++m_sequence;
        b->timestamp.tv_sec = 5;
        // One millisecond more for each frame: the first is stamped 5.001 s, or 5001000
        // microseconds, and the stamps of a test's frames rise strictly.
        b->timestamp.tv_usec = 1000 * m_sequence;
        return 0;
      }
      case VIDIOC_STREAMON:
        streaming = true;
        return 0;
      case VIDIOC_STREAMOFF:
        streaming = false;
        // Stopping drops the queued buffers, so they have to be queued again before the next
        // stream.
        m_queued.clear();
        return 0;
      default:
        return -ENOTTY;
    }
  }

 private:
  static std::vector<std::pair<uint32_t, uint32_t>> sizesOf(uint32_t format) {
    if (format == V4L2_PIX_FMT_YUYV) return {{640, 480}, {1280, 720}};
    if (format == V4L2_PIX_FMT_NV12) return {{640, 480}};
    return {{1920, 1080}};  // MJPEG: not a layout taken here
  }
  std::mutex m_lock;
  std::vector<std::vector<uint8_t>> m_buffers;
  std::deque<uint32_t> m_queued;
  int m_sequence = 0;
};

TEST(V4l2CaptureDevice, FormatsAndControlsFromTheRecordedAnswers) {
  RecordedCamera io;
  auto device = V4l2CaptureDevice::probe("/dev/video0", io);
  ASSERT_NE(device, nullptr);
  const auto formats = device->formats();
  // YUYV in two sizes, then NV12 in one, in the order the camera lists them; MJPEG adds no entry.
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[0].mediaSubtype, capture::PIXEL_FORMAT_YUVS);
  EXPECT_EQ(formats[0].width, 640);
  ASSERT_EQ(formats[0].frameRateRanges.size(), 2u);
  EXPECT_EQ(formats[0].frameRateRanges[0].maxFrameRate, 30.0);
  EXPECT_EQ(formats[1].width, 1280);
  EXPECT_EQ(formats[2].mediaSubtype, capture::PIXEL_FORMAT_420V);
  EXPECT_EQ(formats[2].frameRateRanges.at(0).maxFrameRate, 60.0);
  EXPECT_EQ(formats[2].videoMaxZoomFactor, 4.0f);
  EXPECT_TRUE(device->supportsPreset(capture::SESSION_PRESET_640x480));
  EXPECT_TRUE(device->supportsPreset(capture::SESSION_PRESET_1280x720));
  EXPECT_FALSE(device->supportsPreset(capture::SESSION_PRESET_352x288));
  EXPECT_FALSE(device->supportsPreset(capture::SESSION_PRESET_1920x1080));  // MJPEG only
  EXPECT_TRUE(device->isFocusModeSupported(capture::FocusMode::ContinuousAutoFocus));
  EXPECT_FALSE(device->isFocusModeSupported(capture::FocusMode::AutoFocus));
  EXPECT_FALSE(device->hasTorch());
  EXPECT_EQ(io.opens, io.closes);  // probing holds no descriptor

  ASSERT_TRUE(device->lockForConfiguration());
  device->setFocusMode(capture::FocusMode::ContinuousAutoFocus);
  device->setVideoZoomFactor(2.5f);
  device->unlockForConfiguration();
  EXPECT_EQ(io.controls[V4L2_CID_FOCUS_AUTO], 1);
  EXPECT_EQ(io.controls[V4L2_CID_ZOOM_ABSOLUTE], 250);
  EXPECT_EQ(device->videoZoomFactor(), 2.5f);
}

TEST(V4l2CaptureDevice, ControllerNegotiatesSixtyFpsNv12AndStreamsIt) {
  RecordedCamera io;
  const std::vector<uint8_t> nv12 = randomNv12(640, 480, 3);
  io.frameBytesPerLine = 704;  // rows padded by the driver
  io.frameBytes.assign(704u * 480u * 3 / 2, 0x55);
  for (int r = 0; r < 480; ++r) std::memcpy(&io.frameBytes[704u * r], &nv12[640u * r], 640);
  for (int r = 0; r < 240; ++r) {
    // The chroma starts after 480 padded luma rows, at 704 * 480, and its rows are also 704 bytes
    // apart. With 64 bytes of 0x55 at the end of each row, ignoring bytesperline would shift the
    // picture.
    std::memcpy(&io.frameBytes[704u * 480u + 704u * r], &nv12[640u * 480u + 640u * r], 640);
  }
  capture::HostCaptureSystem system(io);
  test::RecordingCamera camera;
  iOSCameraController controller(system, &camera);
  testing::internal::CaptureStdout();
  ASSERT_EQ(controller.start(0, 640, 480), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OrvexAR-Native: AVCaptureFocusModeContinuousAutoFocus support\n");
  ASSERT_TRUE(camera.waitForFrames(3));
  controller.stop();
  EXPECT_FALSE(io.streaming);
  EXPECT_EQ(io.opens, io.closes);
  // The 60 fps '420v' format was made active, so the stream runs it at 1/60 s.
  EXPECT_EQ(io.lastFormat.fmt.pix.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_NV12));
  EXPECT_EQ(io.lastParm.parm.capture.timeperframe.numerator, 1u);
  EXPECT_EQ(io.lastParm.parm.capture.timeperframe.denominator, 60u);
  const auto frames = camera.frames();
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].bytes, nv12);
    if (i > 0) {
      EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp);
    }
  }
  EXPECT_EQ(frames[0].timestamp / 1000000, 5u);  // microseconds
}

TEST(V4l2CaptureDevice, YuyvStreamAtTheOtherPreset) {
  RecordedCamera io;
  const std::vector<uint8_t> nv12 = randomNv12(1280, 720, 4);
  io.frameBytes = yuyvOf(nv12, 1280, 720, 2560);
  capture::HostCaptureSystem system(io);
  test::RecordingCamera camera;
  iOSCameraController controller(system, &camera);
  testing::internal::CaptureStdout();
  // 1280 x 720 is offered in YUYV alone, so the frames have to be converted. The result is exact
  // because yuyvOf repeats each chroma row: the mean of two equal values, (v + v + 1) / 2, is v.
  ASSERT_EQ(controller.start(0, 1280, 720), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(camera.waitForFrames(1));
  controller.stop();
  EXPECT_EQ(io.lastFormat.fmt.pix.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(io.lastFormat.fmt.pix.width, 1280u);
  EXPECT_EQ(camera.frames().at(0).bytes, nv12);
}

TEST(V4l2CaptureDevice, RefusedNodesDenyCameraAccess) {
  struct Case {
    int refuse;
    capture::AuthorizationStatus status;
    int start;
  };
  // Only a lack of permission counts as denied, and start then returns 102. A missing node leaves
  // the access authorized, and start returns 1000 instead.
  const Case cases[] = {{EACCES, capture::AuthorizationStatus::Denied, 102},
                        {EPERM, capture::AuthorizationStatus::Denied, 102},
                        {ENOENT, capture::AuthorizationStatus::Authorized, 1000}};
  for (const Case& c : cases) {
    RecordedCamera io;
    io.refuseOpen = c.refuse;
    capture::HostCaptureSystem system(io);
    EXPECT_EQ(system.authorizationStatus(), c.status) << c.refuse;
    test::RecordingCamera camera;
    iOSCameraController controller(system, &camera);
    testing::internal::CaptureStdout();
    EXPECT_EQ(controller.start(0, 640, 480), c.start) << c.refuse;
    testing::internal::GetCapturedStdout();
  }
}

TEST(V4l2CaptureDevice, RealDeviceWhenThisHostHasOne) {
  auto nodes = capture::V4l2Io::system().deviceNodes();
  if (nodes.empty()) GTEST_SKIP() << "no /dev/video* node on this host";
  capture::HostCaptureSystem system(capture::V4l2Io::system());
  auto device = system.defaultVideoDevice();
  if (!device) GTEST_SKIP() << "no node is a streaming camera with NV12, YUYV or YU12";
  test::RecordingCamera camera;
  iOSCameraController controller(system, &camera);
  const int rc = controller.start(0, 640, 480);
  if (rc == 0) {
    EXPECT_TRUE(camera.waitForFrames(2, std::chrono::seconds(10)));
    controller.stop();
    for (const auto& f : camera.frames()) EXPECT_EQ(f.length, f.width * f.height * 3 / 2);
  } else {
    // A camera can be present and still not start, for example while another program uses it, so
    // both error codes are accepted here.
    EXPECT_TRUE(rc == 102 || rc == 1000) << rc;
  }
}

}  // namespace
}  // namespace orvexAR
