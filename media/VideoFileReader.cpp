/*
 * Reads the video stream of a file or other FFmpeg source as a sequence of NV12 or BGRA pictures
 * of one chosen size with strictly rising timestamps. `open` builds a `State` and installs it only
 * when every step has succeeded; the output size and format are set on that state afterwards. Each
 * read takes one decoded frame from `decodeNext`, or repeats the last picture while a gap in the
 * timeline is being filled, then scales and centre-crops it into the caller's buffer. Once `ended`
 * is set, reads return false until `rewind` or a new `open`.
 */
#include "media/VideoFileReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace orvexAR::media {

namespace {

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

void setError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// The steady clock keeps a change of the system time from stretching or cutting short a running
// deadline.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Owns the FFmpeg objects of one open source together with the read position. Its address must not
// change while `format` lives, because the interrupt callback holds a raw pointer to it; moving
// the owning pointer is fine, moving the object is not.
struct VideoFileReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* decoded = nullptr;
  SwsContext* scaler = nullptr;
  int stream = -1;
  int outWidth = 0;
  int outHeight = 0;
  /// The decoder was given its end-of-stream flush.
  bool flushing = false;
  /// Why reading stopped before the end of the file; empty at a clean end.
  std::string readError;
  // Set at the end of the stream and also after a frame that cannot be converted.
  bool ended = false;
  // Timestamp of the last picture handed out, decoded or repeated; AV_NOPTS_VALUE before the first
  // one.
  int64_t lastPts = AV_NOPTS_VALUE;
  /// Ticks of one frame at the stream's nominal rate; 0 when unknown.
  double frameTicks = 0;
  /// A decoded frame waits in `decoded` while the gap before it is filled.
  bool holding = false;
  int64_t heldPts = 0;
  /// The last frame handed out, for filling gaps.
  std::vector<uint8_t> last;
  /// Frames repeated in the current gap.
  int filled = 0;
  /// Scaled but not yet cropped NV12 image, when the output crops.
  std::vector<uint8_t> scratch;
  /// Source format and size the scaler was made for.
  int scalerFormat = -1;
  int scalerSrcW = 0;
  int scalerSrcH = 0;
  int scalerDstW = 0;
  int scalerDstH = 0;
  int scalerDstFormat = -1;
  OutputFormat outFormat = OutputFormat::NV12;
  /// Stall limit of blocking calls in ns (0: none) and the steady-clock
  /// time past which the running call is interrupted.
  int64_t stallNs = 0;
  std::atomic<int64_t> deadlineNs{0};

  /// Starts the stall limit of the next blocking call.
  void armDeadline() {
    // The limit covers one whole blocking call, so it has to be armed again before each of them; a
    // deadline left from an earlier call would interrupt the next one early.
    if (stallNs > 0) deadlineNs.store(nowNs() + stallNs, std::memory_order_relaxed);
  }
  // FFmpeg polls this during blocking I/O, and a result of 1 makes the running call fail. With
  // `stallNs` 0 it never interrupts.
  static int interrupted(void* opaque) {
    const State* self = static_cast<const State*>(opaque);
    return self->stallNs > 0 && nowNs() > self->deadlineNs.load(std::memory_order_relaxed) ? 1 : 0;
  }

  // Each of these calls accepts a null pointer, so a `State` abandoned halfway through `open` is
  // cleaned up the same way as a complete one.
  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

// Constructor and destructor are defined here because destroying the owned `State` needs its full
// definition.
VideoFileReader::VideoFileReader() = default;
VideoFileReader::~VideoFileReader() = default;

bool VideoFileReader::isOpen() const { return m_state != nullptr; }
void VideoFileReader::close() { m_state.reset(); }

bool VideoFileReader::open(const std::string& path, std::string* error) {
  return open(path, OpenOptions{}, error);
}

bool VideoFileReader::open(const std::string& path, const OpenOptions& openOptions,
                           std::string* error) {
  // The previous source is closed first, so the reader is left closed when any step below fails.
  close();
  m_failure = OpenFailure::Source;
  auto state = std::make_unique<State>();
  state->format = avformat_alloc_context();
  if (state->format == nullptr) {
    setError(error, "out of memory opening " + path);
    return false;
  }
  // Milliseconds to nanoseconds: 5000 becomes 5,000,000,000. A negative timeout becomes 0, which
  // means no limit.
  state->stallNs = static_cast<int64_t>(std::max(0, openOptions.stallTimeoutMs)) * 1000000;
  // The context is allocated by hand so that the callback is already in place while
  // `avformat_open_input` runs and may block.
  state->format->interrupt_callback.callback = &State::interrupted;
  state->format->interrupt_callback.opaque = state.get();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", openOptions.protocolWhitelist.c_str(), 0);
  // Nested opens of the source (playlists, the TLS layer under HTTPS) get
  // the same whitelist; TLS peers are verified by certificate and name.
  if (openOptions.protocolWhitelist.find("tls") != std::string::npos) {
    av_dict_set(&options, "tls_verify", "1", 0);
  }
  if (state->stallNs > 0) {
    // This option takes microseconds, so 5000 ms, held as 5,000,000,000 ns, is passed as
    // 5,000,000.
    av_dict_set_int(&options, "rw_timeout", state->stallNs / 1000, 0);
  }
  state->armDeadline();
  // On failure this call frees the context and sets `state->format` to null, so the destructor
  // does not free it again.
  int rc = avformat_open_input(&state->format, path.c_str(), nullptr, &options);
  // The call leaves the options it did not use in the dictionary, which still has to be freed
  // whether it succeeded or not.
  av_dict_free(&options);
  if (rc < 0) {
    setError(error, "cannot open " + path + ": " + averror(rc));
    return false;
  }
  state->armDeadline();
  rc = avformat_find_stream_info(state->format, nullptr);
  if (rc < 0) {
    setError(error, "cannot read the streams of " + path + ": " + averror(rc));
    return false;
  }
  const AVCodec* decoder = nullptr;
  state->stream = av_find_best_stream(state->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (state->stream < 0 || decoder == nullptr) {
    // A source without any video stream is told apart from one whose video has no decoder here;
    // both come back as a negative index.
    m_failure = state->stream == AVERROR_STREAM_NOT_FOUND ? OpenFailure::NoVideo : OpenFailure::NotPlayable;
    setError(error, path + " has no video stream that can be decoded");
    return false;
  }
  // The source itself was readable, so failures from here on are put down to its content or the
  // decoder.
  m_failure = OpenFailure::NotPlayable;
  const AVCodecParameters* parameters = state->format->streams[state->stream]->codecpar;
  if (parameters->width <= 0 || parameters->height <= 0 || parameters->width > MAX_SIDE ||
      parameters->height > MAX_SIDE) {
    setError(error, path + ": video size " + std::to_string(parameters->width) + " x " +
                        std::to_string(parameters->height) + " is not usable");
    return false;
  }
  state->codec = avcodec_alloc_context3(decoder);
  state->packet = av_packet_alloc();
  state->decoded = av_frame_alloc();
  if (state->codec == nullptr || state->packet == nullptr || state->decoded == nullptr) {
    setError(error, "out of memory opening " + path);
    return false;
  }
  rc = avcodec_parameters_to_context(state->codec, parameters);
  if (rc >= 0) rc = avcodec_open2(state->codec, decoder, nullptr);
  if (rc < 0) {
    setError(error, "cannot open the decoder of " + path + ": " + averror(rc));
    return false;
  }
  // Rounded down to even because NV12 stores one chroma pair per 2 x 2 pixels: 1921 becomes 1920.
  // A side of 1 is raised to 2.
  state->outWidth = std::max(2, parameters->width & ~1);
  state->outHeight = std::max(2, parameters->height & ~1);
  m_state = std::move(state);
  m_failure = OpenFailure::None;
  // `frameRate` reads `m_state`, so this has to come after the move above.
  const double rate = frameRate();
  const AVRational base = m_state->format->streams[m_state->stream]->time_base;
  // At 25 frames a second and a time base of 1/12800 a frame lasts 1 / (25 / 12800) = 512 ticks.
  // Without a usable rate or time base it stays 0, which turns gap filling off.
  if (rate > 0 && base.num > 0 && base.den > 0) m_state->frameTicks = 1.0 / (rate * av_q2d(base));
  return true;
}

int VideoFileReader::videoWidth() const {
  return m_state ? m_state->format->streams[m_state->stream]->codecpar->width : 0;
}
int VideoFileReader::videoHeight() const {
  return m_state ? m_state->format->streams[m_state->stream]->codecpar->height : 0;
}
int VideoFileReader::timeBaseNum() const {
  return m_state ? m_state->format->streams[m_state->stream]->time_base.num : 0;
}
int VideoFileReader::timeBaseDen() const {
  // The denominator is 1 rather than 0 when nothing is open, so the time base can still be divided
  // by.
  return m_state ? m_state->format->streams[m_state->stream]->time_base.den : 1;
}
double VideoFileReader::frameRate() const {
  if (!m_state) return 0.0;
  const AVStream* stream = m_state->format->streams[m_state->stream];
  // The average rate is preferred, then the stream's base rate; 0 means neither is known.
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return 0.0;
  return av_q2d(rate);
}

bool VideoFileReader::setOutputSize(int width, int height) {
  // Odd sides are refused for BGRA too, so the format can be switched later without checking the
  // size again.
  if (!m_state || width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE ||
      (width & 1) != 0 || (height & 1) != 0) {
    return false;
  }
  m_state->outWidth = width;
  m_state->outHeight = height;
  return true;
}
int VideoFileReader::outputWidth() const { return m_state ? m_state->outWidth : 0; }
int VideoFileReader::outputHeight() const { return m_state ? m_state->outHeight : 0; }

bool VideoFileReader::setOutputFormat(OutputFormat format) {
  if (!m_state) return false;
  m_state->outFormat = format;
  // The kept picture has the old pixel layout. With it gone, no gap is filled until another
  // decoded frame has been handed out.
  m_state->last.clear();
  return true;
}
OutputFormat VideoFileReader::outputFormat() const {
  return m_state ? m_state->outFormat : OutputFormat::NV12;
}
size_t VideoFileReader::outputBytes() const {
  if (!m_state) return 0;
  const size_t pixels = static_cast<size_t>(m_state->outWidth) * static_cast<size_t>(m_state->outHeight);
  // For 1920 x 1080 this is 8,294,400 bytes in BGRA and 3,110,400 in NV12, whose chroma plane adds
  // half the size of the luma plane.
  return m_state->outFormat == OutputFormat::BGRA ? pixels * 4 : pixels * 3 / 2;
}

// Seconds, from the stream's own duration or else the container's, which is counted in
// AV_TIME_BASE units; 0 when neither is known.
double VideoFileReader::duration() const {
  if (!m_state) return 0.0;
  const AVStream* stream = m_state->format->streams[m_state->stream];
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  if (m_state->format->duration != AV_NOPTS_VALUE && m_state->format->duration > 0) {
    return static_cast<double>(m_state->format->duration) / AV_TIME_BASE;
  }
  return 0.0;
}

namespace {

/// Size of the source scaled uniformly to cover out W x H: both sides at
/// least the output's, even.
void coverSize(int srcW, int srcH, int outW, int outH, int* scaledW, int* scaledH) {
  // The larger ratio wins so that neither side falls short. For 1280 x 720 into 640 x 480 the
  // ratios are 0.5 and 0.667, giving 854 x 480, of which 214 columns are cropped.
  const double scale = std::max(static_cast<double>(outW) / srcW, static_cast<double>(outH) / srcH);
  // The small subtraction keeps rounding noise just above a whole number from adding a pixel.
  const double w = std::ceil(srcW * scale - 1e-9);
  const double h = std::ceil(srcH * scale - 1e-9);
  *scaledW = std::max(outW, (static_cast<int>(std::min(w, 2.0 * VideoFileReader::MAX_SIDE)) + 1) & ~1);
  *scaledH = std::max(outH, (static_cast<int>(std::min(h, 2.0 * VideoFileReader::MAX_SIDE)) + 1) & ~1);
}

}  // namespace

bool VideoFileReader::rewind() {
  if (!m_state) return false;
  State& s = *m_state;
  s.armDeadline();
  // Stream -1 puts the times in AV_TIME_BASE units, and the range allows any position at or before
  // 0. If the seek fails, the fields below keep their values.
  const int rc = avformat_seek_file(s.format, -1, INT64_MIN, 0, 0, 0);
  if (rc < 0) return false;
  // Drops frames buffered from the old position and takes the decoder out of its drained state, in
  // which it would keep reporting the end.
  avcodec_flush_buffers(s.codec);
  av_frame_unref(s.decoded);
  s.flushing = false;
  s.readError.clear();
  s.ended = false;
  s.lastPts = AV_NOPTS_VALUE;
  s.holding = false;
  s.heldPts = 0;
  // Without a kept picture or a last timestamp, the first frame after the rewind cannot be
  // mistaken for the end of a gap.
  s.last.clear();
  s.filled = 0;
  return true;
}

// Leaves the next decoded frame in `decoded`, or sets `ended` and returns false. The decoder is
// asked for a frame before it is fed, since one packet may yield no frame or several. `m_state`
// must be set.
bool VideoFileReader::decodeNext(std::string* error) {
  State& s = *m_state;
  for (;;) {
    int rc = avcodec_receive_frame(s.codec, s.decoded);
    if (rc == 0) break;
    // Anything but a frame after the final flush is the end. Before it, a
    // frame that does not decode is skipped and the stream goes on.
    if (rc == AVERROR_EOF || s.flushing) {
      s.ended = true;
      // The text is empty at a clean end, which is how a caller tells it from a failed read.
      setError(error, s.readError);
      return false;
    }
    s.armDeadline();
    rc = av_read_frame(s.format, s.packet);
    if (rc < 0) {
      if (rc != AVERROR_EOF) s.readError = "read failed: " + averror(rc);
      // A read error also goes through the flush, so frames still inside the decoder are handed
      // out before the error is reported. The null packet starts that flush.
      s.flushing = true;
      avcodec_send_packet(s.codec, nullptr);
      continue;
    }
    // Packets of other streams, such as audio, are read and thrown away.
    if (s.packet->stream_index == s.stream) {
      rc = avcodec_send_packet(s.codec, s.packet);
      (void)rc;  // a corrupt packet is dropped; the next may decode
    }
    av_packet_unref(s.packet);
  }
  return true;
}

bool VideoFileReader::readFrame(Nv12Frame* frame, std::string* error) {
  if (!m_state) {
    if (error != nullptr) error->clear();
    return false;
  }
  // The buffer is resized before anything is read, so only the return value tells whether it holds
  // a picture.
  frame->data.resize(outputBytes());
  frame->width = m_state->outWidth;
  frame->height = m_state->outHeight;
  return readFrameInto(frame->data.data(), frame->data.size(), &frame->pts, error);
}

bool VideoFileReader::readFrameInto(uint8_t* output, size_t capacity, int64_t* ptsOut,
                                    std::string* error) {
  if (error != nullptr) error->clear();
  // After the end this returns false with an empty error; a read error is reported just once, by
  // the call that ran into it.
  if (!m_state || m_state->ended) return false;
  // Checked before decoding, so a call with too small a buffer loses no frame.
  if (capacity < outputBytes()) {
    setError(error, "output buffer too small");
    return false;
  }
  State& s = *m_state;
  // While a gap is being filled the decoded frame stays held over several calls, and no new one is
  // decoded.
  if (!s.holding) {
    if (!decodeNext(error)) return false;
    s.holding = true;
    int64_t pts = s.decoded->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = s.decoded->pts;
    if (pts == AV_NOPTS_VALUE || (s.lastPts != AV_NOPTS_VALUE && pts <= s.lastPts)) {
      // A missing, repeated or backward timestamp becomes one tick after the last: a second 1024
      // turns into 1025. A first frame without one starts at 0.
      pts = s.lastPts == AV_NOPTS_VALUE ? 0 : s.lastPts + 1;
    }
    s.heldPts = pts;
  }
  const size_t outBytes = outputBytes();
  // A gap of more than one frame in the timeline (a file that stores an
  // unchanged picture as an empty frame) repeats the last picture at the
  // nominal rate, as the video plays.
  // A gap longer than MAX_FILLED_FRAMES (broken timestamps) is left open.
  if (s.frameTicks >= 1.0 && s.lastPts != AV_NOPTS_VALUE && s.last.size() == outBytes &&
      static_cast<double>(s.heldPts - s.lastPts) > 1.5 * s.frameTicks &&
      s.filled < MAX_FILLED_FRAMES) {
    // With 512 ticks a frame, a last timestamp of 1024 and a held one of 3072, three calls repeat
    // the picture at 1536, 2048 and 2560. The remaining 512 is not above 1.5 * 512 = 768, so the
    // next call delivers the held frame.
    std::memcpy(output, s.last.data(), outBytes);
    // The step cannot reach `heldPts`: the gap exceeds 1.5 frames, and rounding adds at most half
    // a tick to a frame of at least one tick.
    s.lastPts += static_cast<int64_t>(std::llround(s.frameTicks));
    *ptsOut = s.lastPts;
    ++s.filled;
    return true;
  }
  // From here on the held frame is used up, so each way out has to unreference it.
  s.holding = false;
  s.filled = 0;

  AVFrame* src = s.decoded;
  const int srcW = src->width;
  const int srcH = src->height;
  // The check in `open` covered the size the stream declares; a decoded frame brings its own,
  // which may change midway.
  if (srcW <= 0 || srcH <= 0 || srcW > MAX_SIDE || srcH > MAX_SIDE) {
    av_frame_unref(src);
    setError(error, "decoded frame of unusable size");
    s.ended = true;
    return false;
  }
  const int outW = s.outWidth;
  const int outH = s.outHeight;
  int scaledW = outW;
  int scaledH = outH;
  if (srcW != outW || srcH != outH) coverSize(srcW, srcH, outW, outH, &scaledW, &scaledH);
  const bool bgra = s.outFormat == OutputFormat::BGRA;
  const AVPixelFormat dstFormat = bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
  // The scaler is kept from frame to frame and rebuilt only when the source or target changes. A
  // null one is tried again whatever the stored keys say.
  if (s.scaler == nullptr || s.scalerFormat != src->format || s.scalerSrcW != srcW ||
      s.scalerSrcH != srcH || s.scalerDstW != scaledW || s.scalerDstH != scaledH ||
      s.scalerDstFormat != dstFormat) {
    sws_freeContext(s.scaler);
    s.scaler = sws_getContext(srcW, srcH, static_cast<AVPixelFormat>(src->format), scaledW, scaledH,
                              dstFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
    s.scalerDstFormat = dstFormat;
    s.scalerFormat = src->format;
    s.scalerSrcW = srcW;
    s.scalerSrcH = srcH;
    s.scalerDstW = scaledW;
    s.scalerDstH = scaledH;
  }
  if (s.scaler == nullptr) {
    av_frame_unref(src);
    setError(error, bgra ? "no conversion of the decoded pixel format to BGRA"
                         : "no conversion of the decoded pixel format to NV12");
    s.ended = true;
    return false;
  }

  const bool crops = scaledW != outW || scaledH != outH;
  uint8_t* target = output;
  const size_t scaledPixels = static_cast<size_t>(scaledW) * static_cast<size_t>(scaledH);
  // The scaled picture is larger than the output here, so it goes to a buffer of its own first.
  if (crops) {
    s.scratch.resize(bgra ? scaledPixels * 4 : scaledPixels * 3 / 2);
    target = s.scratch.data();
  }
  // BGRA is a single plane; NV12 has its interleaved chroma plane directly after the luma, with
  // the same stride.
  uint8_t* planes[4] = {target, bgra ? nullptr : target + scaledPixels, nullptr, nullptr};
  int strides[4] = {bgra ? scaledW * 4 : scaledW, bgra ? 0 : scaledW, 0, 0};
  sws_scale(s.scaler, src->data, src->linesize, 0, srcH, planes, strides);
  if (crops && bgra) {
    // Each BGRA pixel stands alone, so an odd offset is fine: 854 to 640 columns starts at 107,
    // where the NV12 branch uses 106.
    const int x0 = (scaledW - outW) / 2;
    const int y0 = (scaledH - outH) / 2;
    for (int r = 0; r < outH; ++r) {
      std::memcpy(output + static_cast<size_t>(r) * outW * 4,
                  planes[0] + (static_cast<size_t>(r + y0) * scaledW + x0) * 4,
                  static_cast<size_t>(outW) * 4);
    }
  } else if (crops) {
    // Even offsets keep the chroma pairs whole.
    const int x0 = ((scaledW - outW) / 2) & ~1;
    const int y0 = ((scaledH - outH) / 2) & ~1;
    uint8_t* y = output;
    for (int r = 0; r < outH; ++r) {
      std::memcpy(y + static_cast<size_t>(r) * outW,
                  planes[0] + static_cast<size_t>(r + y0) * scaledW + x0, outW);
    }
    uint8_t* uv = y + static_cast<size_t>(outW) * outH;
    // Chroma has half the rows, hence `y0 / 2`, but the same bytes per row, since each pair serves
    // two columns; `x0` therefore applies unchanged.
    for (int r = 0; r < outH / 2; ++r) {
      std::memcpy(uv + static_cast<size_t>(r) * outW,
                  planes[1] + static_cast<size_t>(r + y0 / 2) * scaledW + x0, outW);
    }
  }

  // Moved on only once the picture is complete, so the next gap is measured from what the caller
  // really received.
  s.lastPts = s.heldPts;
  *ptsOut = s.heldPts;
  av_frame_unref(src);
  // The copy is skipped when the frame duration is unknown or under one tick, as no gap is filled
  // then.
  if (s.frameTicks >= 1.0) s.last.assign(output, output + outBytes);
  return true;
}

}  // namespace orvexAR::media
