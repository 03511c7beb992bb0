/*
 * Encodes YUV 4:2:0 frames with an FFmpeg encoder and muxes the packets into a video file. Opening
 * builds a State with the muxer, the encoder and one frame and packet that are reused throughout.
 * Each write copies planes into that frame, stamps it and drains the encoder into the muxer;
 * closing flushes delayed packets and writes the trailer. A null m_state means no open clip:
 * writing then fails, while closing succeeds.
 */
#include "tests/support/VideoClipWriter.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace orvexAR::test {

struct VideoClipWriter::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int64_t next = 0;
  // The trailer may be written only after avformat_write_header has succeeded, so close() checks
  // this.
  bool headerWritten = false;

  // Also runs on a half-built State, as the FFmpeg free functions used here accept null members.
  // The stream belongs to the format context and is freed with it.
  ~State() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // One send may yield no packet or several, since encoders can hold frames back. The loop ends
  // when the encoder wants more input (EAGAIN) or, after a flush, has nothing left (EOF).
  bool drain(bool flush) {
    if (avcodec_send_frame(codec, flush ? nullptr : frame) < 0) return false;
    for (;;) {
      const int rc = avcodec_receive_packet(codec, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      // The muxer may have replaced the stream's time base when writing the header. With
      // Matroska's milliseconds, pts 3 at 30 fps becomes 100.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
  }
};

VideoClipWriter::VideoClipWriter() = default;
VideoClipWriter::~VideoClipWriter() { close(); }

bool VideoClipWriter::open(const std::string& path, int width, int height, int fps,
                           std::string* error, const char* encoderName) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = std::string(why) + ": " + path;
    m_state.reset();
    return false;
  };
  m_state = std::make_unique<State>();
  State& s = *m_state;
  if (avformat_alloc_output_context2(&s.format, nullptr, nullptr, path.c_str()) < 0 ||
      s.format == nullptr) {
    return fail("no container for the file name");
  }
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
  if (encoder == nullptr) return fail("no such encoder");
  s.stream = avformat_new_stream(s.format, nullptr);
  s.codec = avcodec_alloc_context3(encoder);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (s.stream == nullptr || s.codec == nullptr || s.frame == nullptr || s.packet == nullptr) {
    return fail("out of memory");
  }
  s.codec->width = width;
  s.codec->height = height;
  s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  s.codec->time_base = AVRational{1, fps};
  s.codec->framerate = AVRational{fps, 1};
  s.codec->thread_count = 1;
  if (encoder->id != AV_CODEC_ID_FFV1) {
    s.codec->bit_rate = 4'000'000;
    s.codec->gop_size = fps;
  }
  // Such containers keep the codec headers in the file header, so the flag must be set before the
  // encoder is opened.
  if ((s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
    s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (avcodec_open2(s.codec, encoder, nullptr) < 0) return fail("encoder refuses the size");
  if (avcodec_parameters_from_context(s.stream->codecpar, s.codec) < 0) return fail("parameters");
  s.stream->time_base = s.codec->time_base;
  s.stream->avg_frame_rate = AVRational{fps, 1};
  if (avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("cannot create");
  if (avformat_write_header(s.format, nullptr) < 0) return fail("cannot write the header");
  s.headerWritten = true;
  s.frame->format = AV_PIX_FMT_YUV420P;
  s.frame->width = width;
  s.frame->height = height;
  if (av_frame_get_buffer(s.frame, 0) < 0) return fail("frame buffer");
  return true;
}

bool VideoClipWriter::write(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  if (!m_state) return false;
  State& s = *m_state;
  // The encoder may still reference the last frame's buffer; this gives the frame a fresh one in
  // that case, so the copy below cannot alter a picture being encoded.
  if (av_frame_make_writable(s.frame) < 0) return false;
  const int w = s.codec->width;
  const int h = s.codec->height;
  const uint8_t* planes[3] = {y, u, v};
  for (int p = 0; p < 3; ++p) {
    const int pw = p == 0 ? w : w / 2;
    const int ph = p == 0 ? h : h / 2;
    for (int r = 0; r < ph; ++r) {
      // Rows are copied singly because linesize may include alignment padding, while the source
      // rows are tightly packed.
      std::memcpy(s.frame->data[p] + static_cast<size_t>(r) * s.frame->linesize[p],
                  planes[p] + static_cast<size_t>(r) * pw, static_cast<size_t>(pw));
    }
  }
  s.frame->pts = s.next++;
  return s.drain(false);
}

bool VideoClipWriter::write(const cv::Mat& image) {
  if (!m_state) return false;
  cv::Mat bgr;
  if (image.channels() == 1) {
    cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
  } else {
    bgr = image;
  }
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = m_state->codec->width;
  const int h = m_state->codec->height;
  if (bgr.cols != w || bgr.rows != h) return false;
  const uint8_t* y = i420.ptr<uint8_t>();
  // I420 stores the three planes back to back: for 64 x 48, U starts at byte 3072 and V at 3840.
  const uint8_t* u = y + static_cast<size_t>(w) * h;
  const uint8_t* v = u + static_cast<size_t>(w) * h / 4;
  return write(y, u, v);
}

// After frames 0 and 1, a call with 5 makes the next ones 5 and 6. Without an open clip it does
// nothing.
void VideoClipWriter::setNextPts(int64_t pts) {
  if (m_state) m_state->next = pts;
}

bool VideoClipWriter::close() {
  if (!m_state) return true;
  bool ok = true;
  if (m_state->headerWritten) {
    ok = m_state->drain(true);
    // The trailer call stands left of the && so that it runs even when the flush failed.
    ok = av_write_trailer(m_state->format) >= 0 && ok;
  }
  m_state.reset();
  return ok;
}

// Frame 30 gives Y 26, U 130 and V 200. Y alone first repeats after 200 frames.
uint8_t flatY(int i) { return static_cast<uint8_t>(16 + (i * 7) % 200); }
uint8_t flatU(int i) { return static_cast<uint8_t>(40 + (i * 3) % 150); }
uint8_t flatV(int i) { return static_cast<uint8_t>(200 - (i * 5) % 150); }

bool writeFlatClip(const std::string& path, int width, int height, int frames, int fps) {
  VideoClipWriter writer;
  std::string error;
  if (!writer.open(path, width, height, fps, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  std::vector<uint8_t> y(static_cast<size_t>(width) * height);
  std::vector<uint8_t> u(y.size() / 4);
  std::vector<uint8_t> v(y.size() / 4);
  for (int i = 0; i < frames; ++i) {
    std::fill(y.begin(), y.end(), flatY(i));
    std::fill(u.begin(), u.end(), flatU(i));
    std::fill(v.begin(), v.end(), flatV(i));
    if (!writer.write(y.data(), u.data(), v.data())) {
      ADD_FAILURE() << "cannot write frame " << i << " of " << path;
      return false;
    }
  }
  // Closed explicitly because the destructor drops the result, which would hide a failed flush or
  // trailer.
  if (!writer.close()) {
    ADD_FAILURE() << "cannot finish " << path;
    return false;
  }
  return true;
}

}  // namespace orvexAR::test
