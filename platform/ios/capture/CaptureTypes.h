#pragma once
// Plain records of the capture layer: pixel-format codes, times, frame-rate
// ranges, device formats, focus and torch modes, authorisation states and
// session presets.

#include <cstdint>
#include <vector>

namespace orvexAR::capture {

/// Four-character pixel-format codes (first character in the high byte).
constexpr uint32_t fourCC(char a, char b, char c, char d) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(d));
}
/// Bi-planar 4:2:0 video range: a luma plane and an interleaved Cb Cr plane
/// (NV12), 875704438.
inline constexpr uint32_t PIXEL_FORMAT_420V = fourCC('4', '2', '0', 'v');
/// Packed 4:2:2, Y0 Cb Y1 Cr (YUYV).
inline constexpr uint32_t PIXEL_FORMAT_YUVS = fourCC('y', 'u', 'v', 's');
/// Three-plane 4:2:0, Y then Cb then Cr (YU12, I420).
inline constexpr uint32_t PIXEL_FORMAT_Y420 = fourCC('y', '4', '2', '0');

/// A time as a count of 1 / timescale seconds.
struct CaptureTime {
  int64_t value = 0;
  int32_t timescale = 0;
};

/// Frames per second a format can run at.
struct FrameRateRange {
  double minFrameRate = 0;
  double maxFrameRate = 0;
};

/// One capture mode of a device.
struct CaptureFormat {
  /// Pixel-format code of the format description.
  uint32_t mediaSubtype = 0;
  int width = 0;
  int height = 0;
  /// Supported frame rates, the device's preferred first.
  std::vector<FrameRateRange> frameRateRanges;
  /// Largest zoom factor in this format (1: no zoom).
  float videoMaxZoomFactor = 1.0f;
};

enum class FocusMode { Locked, AutoFocus, ContinuousAutoFocus };
enum class TorchMode { Off, On };

/// The user's answer to the question whether this application may use the
/// camera.
enum class AuthorizationStatus { NotDetermined, Restricted, Denied, Authorized };

/// A capture size the session is asked for. Presets are compared by
/// identity: use the constants below.
struct SessionPresetInfo {
  int width;
  int height;
  const char* name;
};
using SessionPreset = const SessionPresetInfo*;

extern const SessionPreset SESSION_PRESET_352x288;
extern const SessionPreset SESSION_PRESET_640x480;
extern const SessionPreset SESSION_PRESET_1280x720;
extern const SessionPreset SESSION_PRESET_1920x1080;
extern const SessionPreset SESSION_PRESET_3840x2160;

}  // namespace orvexAR::capture
