#pragma once
// Tuning constants of the engine, one table in named groups. Code reads them
// by name, never as bare literals. Each group is a struct of constexpr
// members; add a constant to the group whose code reads it.

#include <cstdint>

namespace orvexAR {

struct Configuration {
  /// Planar image targets.
  struct Image {};
  /// SLAM mapping and tracking.
  struct Slam {};
  /// Object and scene scanning.
  struct Object {};
  /// Visual odometry.
  struct VisualOdometry {};
  /// The anchor mode.
  struct AnchorMode {};
  /// Process-wide settings.
  struct Global {
    /// Default seed of every random engine a component owns.
    static constexpr uint32_t RANDOM_SEED = 20170101u;
  };
};

}  // namespace orvexAR
