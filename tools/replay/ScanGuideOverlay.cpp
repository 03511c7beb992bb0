/*
 * Turns the raw box array and the anchor list text of a scan into a ScanGuideOverlay and paints
 * that onto an image. scanGuideOverlay picks the trackable whose pose carries the object frame and
 * checks the array values, so drawScanGuide can use the cell numbers as they are. Each drawn point
 * takes the same path: from the object frame to the camera frame through objectPose, then to a
 * pixel through the projection. A point that fails the second step takes the edges, faces or axes
 * that depend on it out of the drawing.
 */
#include "tools/replay/ScanGuideOverlay.h"

#include <cjson/cJSON.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "Tracker/UnifiedTracker/BoxCoverage.h"

namespace orvexAR::replay {

namespace {

/// Entries of the box array.
constexpr int BOX_CENTRE = 0;
constexpr int BOX_SIZE = 3;
// The extra one tells "no coverage part" (0) from "nothing covered yet" (1); a stored 3 means two
// cells, in entries 8 and 9.
constexpr int BOX_COVERED_COUNT = 6;  // covered cells + 1
constexpr int BOX_CURRENT = 7;
constexpr int BOX_CELLS = 8;
/// Opacity of a cell's tint.
constexpr double TINT = 0.45;

const cv::Scalar EDGE_COLOUR{200, 200, 200};
const cv::Scalar COVERED_COLOUR{0, 200, 0};
// Channels are blue, green, red, so this is orange.
const cv::Scalar CURRENT_COLOUR{0, 140, 255};
const cv::Scalar ANCHOR_COLOUR{255, 0, 255};

/// A point of the object frame in the camera frame.
cv::Vec3d toCamera(const std::array<float, 16>& pose, const cv::Vec3d& p) {
  cv::Vec3d out;
  // Column-major: row r of column c is pose[4 * c + r], which puts the translation at 12 to 14.
  for (int r = 0; r < 3; ++r) out[r] = pose[r] * p[0] + pose[4 + r] * p[1] + pose[8 + r] * p[2] + pose[12 + r];
  return out;
}

/// Pixel of a camera-frame point ahead of the camera; false behind it or off
/// any sensible image.
bool toPixel(const float* projection, const cv::Vec3d& c, cv::Size size, cv::Point2f* pixel) {
  // The tests here are written as negated comparisons so that NaN fails them too.
  if (!(c[2] > 1e-6)) return false;
  double clip[4];
  for (int r = 0; r < 4; ++r) clip[r] = projection[r] * c[0] + projection[4 + r] * c[1] + projection[8 + r] * c[2] + projection[12 + r];
  if (!(std::fabs(clip[3]) > 1e-9)) return false;
  // Clip range -1 to 1 becomes 0 to width, and y is flipped because rows grow downwards. At
  // 320x240, ratios 0.2 and 0 give pixel (192, 120).
  const double x = (clip[0] / clip[3] + 1.0) * 0.5 * size.width;
  const double y = (1.0 - clip[1] / clip[3]) * 0.5 * size.height;
  // The bound keeps later rounding to integer pixels within range.
  if (!(std::fabs(x) < 1e6 && std::fabs(y) < 1e6)) return false;
  *pixel = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
  return true;
}

// The band's triangles come first, two to a cell: 0 and 1 give cell 0, 2 and 3 give cell 1. The
// rest all belong to the cap.
int cellOfTriangle(int k) { return k < coverage::BAND_TRIANGLE_COUNT ? k / 2 : coverage::CAP_CELL; }

// An anchor needs all three coordinates as numbers; one without a name is kept with an empty name.
std::vector<ScanGuideOverlay::Anchor> readAnchors(const char* text, int length) {
  std::vector<ScanGuideOverlay::Anchor> out;
  if (text == nullptr || length <= 0) return out;
  cJSON* root = cJSON_ParseWithLength(text, static_cast<size_t>(length));
  const cJSON* found = root != nullptr ? cJSON_GetObjectItemCaseSensitive(root, "Anchors") : nullptr;
  // A null list makes the loop below run zero times, which covers both unparsable text and a
  // missing array.
  const cJSON* list = cJSON_IsArray(found) ? found : nullptr;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(item, "name");
    ScanGuideOverlay::Anchor anchor;
    anchor.name = cJSON_IsString(name) ? name->valuestring : "";
    bool complete = true;
    const char* keys[3] = {"positionX", "positionY", "positionZ"};
    for (int i = 0; i < 3; ++i) {
      const cJSON* value = cJSON_GetObjectItemCaseSensitive(item, keys[i]);
      // Once false, this stays false, so value is read only when it is a number.
      complete = complete && cJSON_IsNumber(value);
      if (complete) anchor.position[i] = static_cast<float>(value->valuedouble);
    }
    if (complete) out.push_back(anchor);
  }
  // The names and positions in out are copies, so the tree can go; cJSON_Delete accepts null.
  cJSON_Delete(root);
  return out;
}

}  // namespace

std::optional<ScanGuideOverlay> scanGuideOverlay(const float* box, const char* anchors, int anchorsLength,
                                                 const std::vector<OverlayTrackable>& drawn,
                                                 const std::string& objectName) {
  const auto object = std::find_if(drawn.begin(), drawn.end(),
                                   [&](const OverlayTrackable& o) { return objectName.empty() || o.name == objectName; });
  if (object == drawn.end()) return std::nullopt;
  ScanGuideOverlay guide;
  guide.objectPose = object->pose;
  if (box != nullptr) {
    for (int i = 0; i < 3; ++i) {
      guide.boxCentre[i] = box[BOX_CENTRE + i];
      guide.boxSize[i] = box[BOX_SIZE + i];
    }
    // The object mode's array ends after the size (zeros): no coverage.
    const bool hasCoverage = box[BOX_COVERED_COUNT] >= 1.0f;
    const float current = box[BOX_CURRENT];
    // Cell 0 is a real cell, so the zeros of an array without coverage would read as "looking at
    // cell 0" without the hasCoverage test.
    guide.currentCell =
        hasCoverage && current >= 0.0f && current <= coverage::CAP_CELL ? static_cast<int>(current) : -1;
    const float listed = box[BOX_COVERED_COUNT] - 1.0f;
    // Clamped as a float before the cast: a stored 40 lists 39 cells, but only 27 - 8 = 19 entries
    // follow, so 19 are read.
    const int count = listed > 0.0f ? static_cast<int>(std::min<float>(listed, coverage::BOX_ARRAY_FLOATS - BOX_CELLS)) : 0;
    for (int i = 0; i < count; ++i) {
      const float cell = box[BOX_CELLS + i];
      // Values outside the cell range are dropped, while duplicates stay; they do no harm, as the
      // list is only searched.
      if (cell >= 0.0f && cell <= coverage::CAP_CELL) guide.coveredCells.push_back(static_cast<int>(cell));
    }
  }
  guide.anchors = readAnchors(anchors, anchorsLength);
  return guide;
}

// Paints in layers: tints first, then edges, then anchors, so that lines and labels keep their
// full colour.
void drawScanGuide(cv::Mat& canvas, const ScanGuideOverlay& guide, const float* projection) {
  if (projection == nullptr) return;
  const cv::Size size = canvas.size();
  const bool hasBox = guide.boxSize[0] > 0.0f && guide.boxSize[1] > 0.0f && guide.boxSize[2] > 0.0f;
  if (hasBox) {
    const auto vertices = coverage::placeVertices({guide.boxCentre[0], guide.boxCentre[1], guide.boxCentre[2]},
                                                  {guide.boxSize[0], guide.boxSize[1], guide.boxSize[2]});
    std::array<cv::Vec3d, coverage::VERTEX_COUNT> camera;
    std::array<cv::Point2f, coverage::VERTEX_COUNT> pixel;
    // pixel[v] holds a usable value only where seen[v] is true.
    std::array<bool, coverage::VERTEX_COUNT> seen{};
    for (int v = 0; v < coverage::VERTEX_COUNT; ++v) {
      camera[v] = toCamera(guide.objectPose, {vertices[v].x(), vertices[v].y(), vertices[v].z()});
      seen[v] = toPixel(projection, camera[v], size, &pixel[v]);
    }
    // Faces are filled opaquely on a copy and blended once, so overlapping fills do not add up. On
    // black, a covered face gets green 200 * 0.45 = 90.
    cv::Mat tinted = canvas.clone();
    bool anyTint = false;
    const auto& triangles = coverage::triangles();
    for (int k = 0; k < coverage::TRIANGLE_COUNT; ++k) {
      const auto& t = triangles[k];
      // Nothing is clipped: one corner without a pixel drops the whole face.
      if (!seen[t[0]] || !seen[t[1]] || !seen[t[2]]) continue;
      const int cell = cellOfTriangle(k);
      const bool current = cell == guide.currentCell;
      const bool covered = std::find(guide.coveredCells.begin(), guide.coveredCells.end(), cell) !=
                           guide.coveredCells.end();
      // Outward normals: a face looks at the camera when its normal points
      // towards the camera centre (the origin of the camera frame).
      const cv::Vec3d normal = (camera[t[1]] - camera[t[0]]).cross(camera[t[2]] - camera[t[0]]);
      // Without the facing test, cells on the far side would tint the near faces they lie behind.
      if ((current || covered) && normal.dot(-camera[t[0]]) > 0.0) {
        const cv::Point corners[3] = {pixel[t[0]], pixel[t[1]], pixel[t[2]]};
        cv::fillConvexPoly(tinted, corners, 3, current ? CURRENT_COLOUR : COVERED_COLOUR, cv::LINE_AA);
        anyTint = true;
      }
    }
    if (anyTint) cv::addWeighted(tinted, TINT, canvas, 1.0 - TINT, 0.0, canvas);
    // Edges have no facing test, so the far side shows through as wireframe.
    for (const auto& t : triangles) {
      for (int e = 0; e < 3; ++e) {
        const int a = t[e];
        const int b = t[(e + 1) % 3];
        if (seen[a] && seen[b]) cv::line(canvas, pixel[a], pixel[b], EDGE_COLOUR, 1, cv::LINE_AA);
      }
    }
  }
  // Axes scale with the box: a unit box gives 0.15, no box gives 0.03.
  const float extent = hasBox ? std::max({guide.boxSize[0], guide.boxSize[1], guide.boxSize[2]}) : 0.2f;
  const double axis = 0.15 * extent;
  const cv::Scalar axisColours[3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  for (const ScanGuideOverlay::Anchor& anchor : guide.anchors) {
    const cv::Vec3d at(anchor.position[0], anchor.position[1], anchor.position[2]);
    cv::Point2f origin;
    // Without its origin an anchor loses its label too, whereas a failed tip below costs just that
    // axis.
    if (!toPixel(projection, toCamera(guide.objectPose, at), size, &origin)) continue;
    for (int a = 0; a < 3; ++a) {
      cv::Vec3d end = at;
      end[a] += axis;
      cv::Point2f tip;
      if (toPixel(projection, toCamera(guide.objectPose, end), size, &tip)) {
        cv::line(canvas, origin, tip, axisColours[a], 2, cv::LINE_AA);
      }
    }
    // Drawn after the axes so that the dot covers the point where they meet.
    cv::circle(canvas, origin, 5, ANCHOR_COLOUR, -1, cv::LINE_AA);
    cv::putText(canvas, anchor.name, origin + cv::Point2f(8, -8), cv::FONT_HERSHEY_SIMPLEX, 0.5, ANCHOR_COLOUR, 1,
                cv::LINE_AA);
  }
}

}  // namespace orvexAR::replay
