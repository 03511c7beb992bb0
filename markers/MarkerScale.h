#pragma once
// Process-wide physical scale factor of each square-marker identifier
// (0 to 8191), 1.0 until the "marker" tracker data sets it.
//
// Threading: setScale(text) runs on the application's threads, getScale on
// the tracking thread. m_lock guards the table; a command holds it from its
// first to its last change, so a reader sees a command whole or not at all.

#include <array>
#include <mutex>
#include <string>

namespace orvexAR {

class MarkerScale {
 public:
  /// Number of marker identifiers.
  static constexpr int MARKER_COUNT = 8192;

  /// The table, created on first use (thread-safe) with every scale 1.0.
  static MarkerScale& getInstance();

  /// A table with every scale 1.0. The engine uses only getInstance();
  /// separate tables serve tests.
  MarkerScale();
  MarkerScale(const MarkerScale&) = delete;
  MarkerScale& operator=(const MarkerScale&) = delete;

  /// The scale of `id`; 1.0 outside 0 to 8191.
  float getScale(int id);
  /// Sets one scale; an identifier outside 0 to 8191 is ignored.
  void setScale(int id, float value);
  /// Every scale back to 1.0.
  void clear();
  /// Runs one scale command: a JSON object whose first member holds the
  /// string "scale", then members "id<n>" (one scale) and "all" (every
  /// scale) applied in order; an "id" key with nothing after it ends the
  /// command. Text that is not such a command changes nothing.
  void setScale(const std::string& text);

 private:
  std::mutex m_lock;                           ///< guards m_scales
  std::array<float, MARKER_COUNT> m_scales;    ///< scale per identifier
};

}  // namespace orvexAR
