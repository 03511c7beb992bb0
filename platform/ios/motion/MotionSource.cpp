/*
 * Supplies motion updates either by replaying samples parsed from a text file or by computing a
 * steady rotation from the elapsed time. File loading reads the whole file into memory and hands
 * the text to the parser, which refuses the whole file at the first bad line, so a source that
 * exists holds only checked samples. Both factories return null after logging a reason. Sampling
 * changes no member, so streams can share one source without locking.
 */
#include "platform/ios/motion/MotionSource.h"

#include <Eigen/Geometry>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/util/Log.h"

namespace orvexAR {

namespace {

/// Numbers in one attitude-file line: the time and nine elements.
constexpr int FIELDS_PER_SAMPLE = 10;

// Carriage return counts as blank, so lines ending in CR LF parse like lines ending in LF.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

/// Splits one line into finite numbers read without the locale. Returns
/// the count read (at most FIELDS_PER_SAMPLE + 1, so a long line is seen as
/// too long), or -1 for a field that is not a finite number.
int readNumbers(const char* begin, const char* end, double* out) {
  // `out` needs room for FIELDS_PER_SAMPLE + 1 values: the eleventh number of a long line is still
  // stored, and a twelfth field ends the scan unread.
  int count = 0;
  const char* p = begin;
  while (true) {
    while (p < end && isBlank(*p)) ++p;
    if (p == end) return count;
    if (count == FIELDS_PER_SAMPLE + 1) return count;
    const char* fieldEnd = p;
    while (fieldEnd < end && !isBlank(*fieldEnd)) ++fieldEnd;
    double value = 0.0;
    const auto result = std::from_chars(p, fieldEnd, value);
    // The end check refuses a number with trailing characters, such as "1.5x". from_chars accepts
    // "inf" and "nan", so finiteness needs its own test.
    if (result.ec != std::errc() || result.ptr != fieldEnd || !std::isfinite(value)) return -1;
    out[count++] = value;
    p = fieldEnd;
  }
}

}  // namespace

AttitudeFileSource::AttitudeFileSource(std::vector<DeviceMotion> samples)
    : m_samples(std::move(samples)) {}

std::shared_ptr<const AttitudeFileSource> AttitudeFileSource::load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    logLine("Attitude file refused: cannot open %s", path.c_str());
    return nullptr;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0 || size > MAX_FILE_BYTES) {
    logLine("Attitude file refused: %s is larger than %lld bytes", path.c_str(), MAX_FILE_BYTES);
    return nullptr;
  }
  file.seekg(0, std::ios::beg);
  std::string text(static_cast<size_t>(size), '\0');
  // An empty file skips the read and is refused by parse as holding no sample.
  if (size > 0 && !file.read(&text[0], size)) {
    logLine("Attitude file refused: cannot read %s", path.c_str());
    return nullptr;
  }
  return parse(text, path);
}

std::shared_ptr<const AttitudeFileSource> AttitudeFileSource::parse(const std::string& text,
                                                                    const std::string& name) {
  std::vector<DeviceMotion> samples;
  double previousTime = 0.0;
  size_t lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    ++lineNumber;
    size_t lineEnd = text.find('\n', pos);
    // The last line may lack its newline. An empty line between samples yields 0 numbers and is
    // refused below.
    if (lineEnd == std::string::npos) lineEnd = text.size();
    double fields[FIELDS_PER_SAMPLE + 1];
    const int count = readNumbers(text.data() + pos, text.data() + lineEnd, fields);
    pos = lineEnd + 1;
    if (count != 1 && count != FIELDS_PER_SAMPLE) {
      logLine("Attitude file refused: %s line %zu is not a time and nine attitude elements",
              name.c_str(), lineNumber);
      return nullptr;
    }
    // Equal times pass, and the first time may be negative because nothing precedes it.
    if (!samples.empty() && fields[0] < previousTime) {
      logLine("Attitude file refused: %s line %zu goes back in time", name.c_str(), lineNumber);
      return nullptr;
    }
    previousTime = fields[0];
    DeviceMotion motion;
    motion.hasAttitude = count == FIELDS_PER_SAMPLE;
    if (motion.hasAttitude) {
      // fields[0] is the time, so row 1, column 2 comes from fields[1 + 3 + 2] = fields[6].
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) motion.attitude[r][c] = fields[1 + 3 * r + c];
    }
    samples.push_back(motion);
  }
  if (samples.empty()) {
    logLine("Attitude file refused: %s holds no sample", name.c_str());
    return nullptr;
  }
  return std::shared_ptr<const AttitudeFileSource>(new AttitudeFileSource(std::move(samples)));
}

bool AttitudeFileSource::sample(uint64_t n, double /*seconds*/, DeviceMotion& out) const {
  // Testing for 0 first keeps n - 1 from wrapping around.
  if (n < 1 || n > m_samples.size()) return false;
  out = m_samples[n - 1];
  return true;
}

TurnMotionSource::TurnMotionSource(const double unitAxis[3], double radiansPerSecond)
    : m_axis{unitAxis[0], unitAxis[1], unitAxis[2]}, m_rate(radiansPerSecond) {}

std::shared_ptr<const TurnMotionSource> TurnMotionSource::create(double axisX, double axisY,
                                                                 double axisZ,
                                                                 double radiansPerSecond) {
  // Very large components, such as 1e200, overflow when squared; the norm is then infinite and the
  // axis is refused.
  const double norm = std::sqrt(axisX * axisX + axisY * axisY + axisZ * axisZ);
  if (!std::isfinite(norm) || norm == 0.0 || !std::isfinite(radiansPerSecond) ||
      radiansPerSecond == 0.0) {
    logLine("Motion generator refused: the axis and the rate must be finite and not zero");
    return nullptr;
  }
  // AngleAxisd expects a unit vector, so (0, 0, 2) becomes (0, 0, 1) here.
  const double axis[3] = {axisX / norm, axisY / norm, axisZ / norm};
  return std::shared_ptr<const TurnMotionSource>(new TurnMotionSource(axis, radiansPerSecond));
}

bool TurnMotionSource::sample(uint64_t /*n*/, double seconds, DeviceMotion& out) const {
  // The angle comes from the total elapsed time, not from adding steps, so rounding does not build
  // up: at 0.5 radians per second, 4 s gives 2 radians.
  const Eigen::Matrix3d rotation =
      Eigen::AngleAxisd(seconds * m_rate, Eigen::Vector3d(m_axis[0], m_axis[1], m_axis[2]))
          .toRotationMatrix();
  out.hasAttitude = true;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.attitude[r][c] = rotation(r, c);
  return true;
}

}  // namespace orvexAR
