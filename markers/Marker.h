#pragma once
// Record of one found square marker or QR code: identifier, name, image
// corners in upright order, visibility and pose-handling flags, the located
// mouth apexes of its cells and, once estimated, its pose.
//
// Held by shared ownership (std::shared_ptr<Marker>). Threading: markers
// are created, changed and read on the tracking thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/mesh/Delaunay.h"  // Point2f

namespace orvexAR {

class Map;

class Marker {
 public:
  /// Tracking score of a marker without a tracked pose.
  static constexpr float NO_TRACKING_SCORE = 999.0f;
  /// Shape-only frames left for a new marker, and after an identification.
  static constexpr int32_t NEW_LOST_COUNTDOWN = 10;
  static constexpr int32_t IDENTIFIED_LOST_COUNTDOWN = 30;

  /// A record for `id`, named by its decimal digits, invisible, needing an
  /// initial pose, vertices at (0, 0), no cell found, no map.
  explicit Marker(int32_t id);
  ~Marker();
  Marker(const Marker&) = delete;
  Marker& operator=(const Marker&) = delete;

  /// Vertex i (0 .. 3) in pixels.
  Point2f getVertexAt(int32_t i) const { return vertices[static_cast<size_t>(i & 3)]; }
  /// Sets vertex i (0 .. 3).
  void setVertex(const Point2f& point, int32_t i) { vertices[static_cast<size_t>(i & 3)] = point; }
  /// Sets `visible`; making the marker invisible also resets trackingScore.
  void setVisible(bool v);
  /// area = sum over the edges of x(i) y(i+1) - x(i+1) y(i): twice the signed
  /// area, positive for the upright order on the screen.
  void calcArea();
  /// Model width (right minus left corner x) and height (top minus bottom y): 40.
  float getDefaultWidth() const { return defaultVertices[1].x - defaultVertices[0].x; }
  float getDefaultHeight() const { return defaultVertices[0].y - defaultVertices[3].y; }

  int32_t id;                                ///< 0 .. 8191 for square markers
  std::string name;                          ///< id in decimal digits
  bool visible = false;                      ///< found in the latest frame
  bool needsInitialPose = true;              ///< the poser must compute a fresh pose
  bool poseRenewed = false;                  ///< the poser computed a fresh pose
  int32_t lostCountdown = NEW_LOST_COUNTDOWN;  ///< shape-only frames left; -1: a shape-only copy
  float area = 0.0f;                         ///< result of calcArea
  float trackingScore = NO_TRACKING_SCORE;   ///< compared with the poser's limit
  std::array<Point2f, 4> vertices{};         ///< image corners: TL, TR, BR, BL of the upright marker
  std::array<Point2f, 4> defaultVertices;    ///< model corners, 40 units wide, y up
  std::array<int32_t, 9> cellTemplates{};    ///< mouth direction per upright cell, -1 the orientation cell
  std::array<bool, 9> cellFound{};           ///< mouth apex located (row-flipped order)
  std::array<Point2f, 9> cellPoints{};       ///< located apexes in pixels (row-flipped order)
  std::unique_ptr<Map> map;                  ///< planar map for enhanced tracking, released with the marker
  std::array<float, 16> pose{};              ///< [R t; 0 0 0 1] column by column, model units
};

}  // namespace orvexAR
