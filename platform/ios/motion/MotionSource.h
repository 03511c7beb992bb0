#pragma once
// Where the host's device-motion updates come from (this host has no motion
// sensor): the n-th update of a stream, counted from 1 at the start of the
// updates. Sources are immutable once made, so one source may serve several
// streams, one after the other or at once, from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ios/motion/DeviceMotion.h"

namespace orvexAR {

class MotionSource {
 public:
  virtual ~MotionSource() = default;

  /// The update with 1-based number `n`, due `seconds` after the start of
  /// the updates. False when the source has no such update (the stream ends).
  virtual bool sample(uint64_t n, double seconds, DeviceMotion& out) const = 0;
};

/// Samples replayed from an attitude file, in file order, one per update.
///
/// File format: one sample a line, a time in seconds followed by the nine
/// elements of the attitude matrix row by row (m11 m12 m13 m21 ... m33),
/// separated by blanks or tabs; a line holding only the time is an update
/// without attitude. Numbers are read without the locale ('.' as decimal
/// point) and must be finite; times may not go back. The times are checked,
/// not used for pacing: updates come at the stream's rate.
class AttitudeFileSource final : public MotionSource {
 public:
  /// Largest file read (bytes): about 40 hours of samples.
  static constexpr long long MAX_FILE_BYTES = 256LL * 1024 * 1024;

  /// Reads the file at `path`. Null, with one diagnostic line naming the
  /// file (and the line for a bad one), when it cannot be read, is empty or
  /// larger than MAX_FILE_BYTES, or holds any line that is not a sample.
  static std::shared_ptr<const AttitudeFileSource> load(const std::string& path);

  /// The same for text already in memory; `name` appears in the diagnostic.
  static std::shared_ptr<const AttitudeFileSource> parse(const std::string& text,
                                                         const std::string& name);

  bool sample(uint64_t n, double seconds, DeviceMotion& out) const override;

  /// Number of samples (at least 1).
  size_t size() const { return m_samples.size(); }

 private:
  explicit AttitudeFileSource(std::vector<DeviceMotion> samples);

  /// The samples in file order; never changed after construction.
  const std::vector<DeviceMotion> m_samples;
};

/// A steady turn about a fixed axis at a fixed rate, starting from the
/// identity: the update due t seconds after the start holds the rotation by
/// t x rate about the axis. Endless.
class TurnMotionSource final : public MotionSource {
 public:
  /// `axis` need not be unit length. Null, with a diagnostic line, for a
  /// zero or non-finite axis or a zero or non-finite rate (radians/second).
  static std::shared_ptr<const TurnMotionSource> create(double axisX, double axisY,
                                                        double axisZ, double radiansPerSecond);

  bool sample(uint64_t n, double seconds, DeviceMotion& out) const override;

 private:
  TurnMotionSource(const double unitAxis[3], double radiansPerSecond);

  /// Unit rotation axis.
  double m_axis[3];
  /// Turn rate in radians per second.
  double m_rate;
};

}  // namespace orvexAR
