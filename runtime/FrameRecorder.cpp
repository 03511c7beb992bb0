/*
 * Writes gray frames with their motion samples to a binary file and reads such files back. start
 * merely arms the recorder; the first record opens the file with a count of 0, later ones append,
 * and stop patches in the real count, whether called by the owner, at the frame limit or on a
 * change of size. Between calls a file is open only while recording is on, since stop and fail end
 * both together. The reader checks the file size against the header before next walks the frames
 * front to back.
 */
#include "runtime/FrameRecorder.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/Configuration.h"
#include "foundation/util/Log.h"

namespace orvexAR {
namespace {

/// Largest width or height the reader accepts.
constexpr int MAX_SIDE = 1 << 15;
constexpr int SAMPLE_BYTES = RECORDED_FRAMES_SAMPLE_FLOATS * 4;
/// Attempts at a free file name within one second.
constexpr int MAX_NAME_SUFFIX = 100;

// Shifts instead of copying memory, so the bytes are little-endian on any host: 720 is 0x2D0 and
// becomes D0 02 00 00.
void putInt32(uint8_t* out, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t getInt32(const uint8_t* in) {
  uint32_t v = 0;
  // Widened to unsigned before the shift, because a byte of 0x80 or more shifted by 24 does not
  // fit a signed int.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

// Stores the bit pattern without a numeric conversion, so getFloat gives back the same value.
void putFloat(uint8_t* out, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  putInt32(out, static_cast<int32_t>(bits));
}

float getFloat(const uint8_t* in) {
  const uint32_t bits = static_cast<uint32_t>(getInt32(in));
  float value = 0.0f;
  std::memcpy(&value, &bits, 4);
  return value;
}

/// "framesHHMMSS" of the current UTC time.
std::string timeStem() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char name[32];
  std::snprintf(name, sizeof(name), "frames%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
  return name;
}

}  // namespace

FrameRecorder::FrameRecorder() = default;

FrameRecorder::~FrameRecorder() { stop(); }

bool FrameRecorder::start(const std::string& directory, int maxFrames) {
  if (m_recording) return false;
  m_recording = true;
  m_directory = directory;
  // A limit of 0 or less becomes 1.
  m_maxFrames = maxFrames > 0 ? maxFrames : 1;
  m_count = 0;
  m_path.clear();
  return true;
}

bool FrameRecorder::openFile(int width, int height) {
  namespace fs = std::filesystem;
  fs::path dir;
  if (m_directory.empty()) {
    std::error_code ec;
    dir = fs::temp_directory_path(ec);
    if (ec) {
      fail("no temporary directory");
      return false;
    }
    dir /= Configuration::Global::RECORDED_FRAMES_DIRECTORY;
    // The error code is not tested here: if the directory is missing, fopen below fails with an
    // error other than EEXIST and fail reports it.
    fs::create_directories(dir, ec);
  } else {
    dir = m_directory;
  }
  const std::string stem = timeStem();
  // At 09:05:07 UTC the names tried are frames090507.dat, frames090507-1.dat and so on up to -99.
  // The stem holds no date, so a file from another day can occupy a name too.
  for (int suffix = 0; suffix < MAX_NAME_SUFFIX && m_file == nullptr; ++suffix) {
    const std::string name = suffix == 0 ? stem + ".dat" : stem + "-" + std::to_string(suffix) + ".dat";
    m_path = (dir / name).string();
    // "x": never truncate an earlier recording of the same second.
    m_file = std::fopen(m_path.c_str(), "wbx");
    if (m_file == nullptr && errno != EEXIST) break;
  }
  if (m_file == nullptr) {
    fail("cannot create the recorded-frames file");
    return false;
  }
  uint8_t header[RECORDED_FRAMES_HEADER_SIZE];
  // Until stop patches it, a count of 0 disagrees with a file that holds frames, so
  // FrameFileReader refuses a recording that was cut off.
  putInt32(header, 0);  // patched at close
  putInt32(header + 4, width);
  putInt32(header + 8, height);
  putInt32(header + 12, RECORDED_FRAMES_SAMPLE_FLOATS);
  if (std::fwrite(header, 1, sizeof(header), m_file) != sizeof(header)) {
    fail("cannot write the recorded-frames file");
    return false;
  }
  m_width = width;
  m_height = height;
  m_count = 0;
  return true;
}

void FrameRecorder::fail(const char* what) {
  logLine("%s : %s", what, m_path.c_str());
  // An open file is one this recorder created, so it may be deleted. With m_file null, m_path can
  // name an earlier recording, as after 100 taken names, and that file must stay.
  if (m_file != nullptr) {
    std::fclose(m_file);
    m_file = nullptr;
    std::remove(m_path.c_str());
  }
  m_path.clear();
  m_count = 0;
  m_recording = false;
}

bool FrameRecorder::record(const uint8_t* gray, int width, int height, int stride,
                           const float* sample) {
  if (!m_recording) return false;
  // Refused arguments leave recording on and an open file untouched, so the next valid frame is
  // simply appended.
  if (gray == nullptr || sample == nullptr || width <= 0 || height <= 0 || stride < width) {
    logLine("recorded frame refused: %dx%d, stride %d", width, height, stride);
    return false;
  }
  if (m_file != nullptr && (width != m_width || height != m_height)) {
    stop();
    return false;
  }
  if (m_file == nullptr && !openFile(width, height)) return false;
  // Written row by row, so the padding between width and stride stays out of the file.
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = gray + static_cast<size_t>(y) * static_cast<size_t>(stride);
    if (std::fwrite(row, 1, static_cast<size_t>(width), m_file) != static_cast<size_t>(width)) {
      fail("cannot write the recorded-frames file");
      return false;
    }
  }
  uint8_t bytes[SAMPLE_BYTES];
  for (int i = 0; i < RECORDED_FRAMES_SAMPLE_FLOATS; ++i) putFloat(bytes + 4 * i, sample[i]);
  if (std::fwrite(bytes, 1, sizeof(bytes), m_file) != sizeof(bytes)) {
    fail("cannot write the recorded-frames file");
    return false;
  }
  ++m_count;
  if (m_count >= m_maxFrames) stop();
  return true;
}

void FrameRecorder::stop() {
  m_recording = false;
  if (m_file == nullptr) return;
  uint8_t count[4];
  putInt32(count, m_count);
  // The count is the first header field, hence offset 0. The file is closed even when the patch
  // fails, and the result of fclose counts too, since buffered bytes may first fail to be written
  // there.
  const bool ok = std::fseek(m_file, 0, SEEK_SET) == 0 && std::fwrite(count, 1, 4, m_file) == 4;
  const bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  if (!ok || !closed) {
    logLine("cannot write the recorded-frames file : %s", m_path.c_str());
    std::remove(m_path.c_str());
    m_path.clear();
    m_count = 0;
  }
}

FrameFileReader::~FrameFileReader() { close(); }

void FrameFileReader::close() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
  m_count = m_width = m_height = m_read = 0;
}

bool FrameFileReader::open(const std::string& path) {
  close();
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    logLine("cannot open the recorded-frames file : %s", path.c_str());
    return false;
  }
  m_file = std::fopen(path.c_str(), "rb");
  if (m_file == nullptr) {
    logLine("cannot open the recorded-frames file : %s", path.c_str());
    return false;
  }
  uint8_t header[RECORDED_FRAMES_HEADER_SIZE];
  if (size < sizeof(header) || std::fread(header, 1, sizeof(header), m_file) != sizeof(header)) {
    logLine("recorded-frames file too short : %s", path.c_str());
    close();
    return false;
  }
  const int32_t n = getInt32(header);
  const int32_t w = getInt32(header + 4);
  const int32_t h = getInt32(header + 8);
  const int32_t floats = getInt32(header + 12);
  if (n < 0 || w <= 0 || h <= 0 || w > MAX_SIDE || h > MAX_SIDE ||
      floats != RECORDED_FRAMES_SAMPLE_FLOATS) {
    logLine("bad recorded-frames header (count %d, %dx%d, %d floats) : %s", n, w, h, floats,
            path.c_str());
    close();
    return false;
  }
  // The side limit keeps w * h at 2^30 or below, so these products fit 64 bits for any count. Two
  // frames of 640x480 take 307200 + 36 = 307236 bytes each, and the file must hold 16 + 2 * 307236
  // = 614488.
  const uintmax_t frameBytes = static_cast<uintmax_t>(w) * static_cast<uintmax_t>(h) + SAMPLE_BYTES;
  const uintmax_t expected = sizeof(header) + static_cast<uintmax_t>(n) * frameBytes;
  if (size != expected) {
    logLine("recorded-frames file holds %ju bytes, its header says %ju : %s", size, expected,
            path.c_str());
    close();
    return false;
  }
  m_count = n;
  m_width = w;
  m_height = h;
  m_read = 0;
  return true;
}

// `gray` needs room for width() * height() bytes. On a short read it may be partly overwritten
// while `sample` is untouched, and the reader is closed, so its count and size are 0 until the
// next open.
bool FrameFileReader::next(uint8_t* gray, float* sample) {
  if (m_file == nullptr || m_read >= m_count || gray == nullptr || sample == nullptr) return false;
  const size_t pixels = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
  uint8_t bytes[SAMPLE_BYTES];
  if (std::fread(gray, 1, pixels, m_file) != pixels ||
      std::fread(bytes, 1, sizeof(bytes), m_file) != sizeof(bytes)) {
    logLine("recorded-frames file ends early");
    close();
    return false;
  }
  for (int i = 0; i < RECORDED_FRAMES_SAMPLE_FLOATS; ++i) sample[i] = getFloat(bytes + 4 * i);
  ++m_read;
  return true;
}

}  // namespace orvexAR
