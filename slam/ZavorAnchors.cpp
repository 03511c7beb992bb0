// The anchor mode's commands, the placement of waiting anchors and the
// geometry they use.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <cjson/cJSON.h>
#include <orvexAR/CameraDevice.h>

#include "features/extract/KeypointExtractor.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "runtime/ProjectionMatrix.h"
#include "slam/ZavorLogic.h"

namespace orvexAR {
namespace {

using Config = Configuration::AnchorMode;

// Lets a unique_ptr own the parsed tree, so every early return in processAnchor releases it.
struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};

/// A JSON number that is finite and fits a float; false for anything else.
bool readNumber(const cJSON* command, const char* key, double& out) {
  const cJSON* item = cJSON_GetObjectItem(command, key);
  if (!cJSON_IsNumber(item)) return false;
  const double value = item->valuedouble;
  // The check is made on the double, because a value such as 1e39 is finite there but does not fit
  // a float. The output is written only on success.
  if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(FLT_MAX)) return false;
  out = value;
  return true;
}

/// The "name" string; false when missing or not a string.
bool readName(const cJSON* command, std::string& out) {
  const cJSON* item = cJSON_GetObjectItem(command, "name");
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return false;
  out = item->valuestring;
  return true;
}

/// "x_pos" and "y_pos" as floats.
bool readPosition(const cJSON* command, float& x, float& y) {
  double dx = 0.0;
  double dy = 0.0;
  if (!readNumber(command, "x_pos", dx) || !readNumber(command, "y_pos", dy)) return false;
  x = static_cast<float>(dx);
  y = static_cast<float>(dy);
  return true;
}

/// "x_pos" and "y_pos" as the integer part of the number (clamped to int).
bool readIntegerPosition(const cJSON* command, int& x, int& y) {
  double dx = 0.0;
  double dy = 0.0;
  if (!readNumber(command, "x_pos", dx) || !readNumber(command, "y_pos", dy)) return false;
  const double lo = static_cast<double>(std::numeric_limits<int>::min());
  const double hi = static_cast<double>(std::numeric_limits<int>::max());
  // Truncation goes toward zero (12.9 gives 12, -3.7 gives -3). The clamp must come before the
  // cast, since converting a double outside the int range is undefined.
  x = static_cast<int>(std::clamp(std::trunc(dx), lo, hi));
  y = static_cast<int>(std::clamp(std::trunc(dy), lo, hi));
  return true;
}

/// "search_pose" as a world-to-camera pose; false when missing, not a
/// string, holding a number that is not a finite float, or with a rotation
/// block whose determinant is below the bound (no rotation comes of it).
bool readSearchPose(const cJSON* command, SE3& out) {
  const cJSON* item = cJSON_GetObjectItem(command, "search_pose");
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return false;
  float m[16];
  // Fills all 16 elements, with NaN for a number that does not fit a float, so the loop below
  // refuses the whole pose for one such element.
  ZavorLogic::parseStringPose(m, item->valuestring);
  for (float v : m) {
    if (!std::isfinite(v)) return false;
  }
  Eigen::Matrix3f rotation;
  for (int c = 0; c < 3; ++c) {
    // The text is column by column: m[4] lands in row 0, column 1, and the translation is m[12] to
    // m[14]. Elements 3, 7, 11 and 15 are checked for being finite but not otherwise used.
    for (int r = 0; r < 3; ++r) rotation(r, c) = m[c * 4 + r];
  }
  const float det = rotation.determinant();
  // Written as a negated comparison so that a NaN determinant, possible when huge finite elements
  // overflow, is refused too.
  if (!(det >= Config::zavor_min_pose_determinant)) return false;
  out = SE3(SO3(rotation), Eigen::Vector3f(m[12], m[13], m[14]));
  return true;
}

/// Fresh local pose: identity, (0, 0, -1).
SE3 freshLocal() { return SE3(SO3(), Eigen::Vector3f(0.0f, 0.0f, -1.0f)); }

/// Anchor made by a command at (x, y).
Anchor makeAnchor(const std::string& name, const SE3& search, int type, float x, float y) {
  Anchor anchor(name, search, freshLocal());
  anchor.addType = type;
  anchor.xPos = x;
  anchor.yPos = y;
  return anchor;
}

/// Local x, y := -|z| (xPos, yPos) at the current local depth z.
void keepDepthAtPosition(Anchor& anchor) {
  // A reference into the local pose, so the writes below change the anchor itself. The depth z
  // stays: with z = -1 and xPos = 0.25, x becomes -0.25.
  Eigen::Vector3f& t = anchor.localPose.getTranslation();
  const float z = std::fabs(t.z());
  t.x() = -z * anchor.xPos;
  t.y() = -z * anchor.yPos;
}

/// Best depth of the points in `T` closer than `bestError` to (x, y).
template <typename Points>
void searchDepth(const Points& points, int level, bool anyLevel, const SE3& T, float x, float y,
                 float& bestDepth, float& bestError) {
  for (const Mappoint* point : points) {
    if (point == nullptr || (!anyLevel && point->pointLevel != level)) continue;
    const Eigen::Vector3f q = T * point->position;
    // Refuses points behind the camera or too near it, as well as NaN depths, before the divisions
    // below.
    if (!(q.z() >= Config::zavor_min_depth)) continue;
    const float ex = x - q.x() / q.z();
    const float ey = y - q.y() / q.z();
    const float error = ex * ex + ey * ey;
    // bestError is both the bound on entry and the result, so a later call with the same variables
    // can only improve on an earlier one. On a tie the first point stays.
    if (error < bestError) {
      bestError = error;
      bestDepth = q.z();
    }
  }
}

}  // namespace

// Identity while there is no camera, so callers need no null test.
SE3 ZavorLogic::cameraPose() const { return m_camera ? m_camera->getPose() : SE3(); }

// The camera size is 0 when there is no device, which screenToLocal takes as a reason to refuse.
void ZavorLogic::screenAndCameraSize(float& screenWidth, float& screenHeight, float& cameraWidth,
                                     float& cameraHeight) {
  ProjectionMatrix& projection = ProjectionMatrix::getInstance();
  screenWidth = static_cast<float>(projection.getScreenWidth());
  screenHeight = static_cast<float>(projection.getScreenHeight());
  CameraDevice* device = CameraDevice::getInstance();
  cameraWidth = device != nullptr ? static_cast<float>(device->getWidth()) : 0.0f;
  cameraHeight = device != nullptr ? static_cast<float>(device->getHeight()) : 0.0f;
}

// Carries out one JSON command. Text that does not parse, a missing field or an unknown verb
// returns without touching the anchors. Commands that create an anchor only queue it in
// m_readyAnchors; placeReadyAnchors or placeEarlierViewAnchors gives it its place later. A set
// command for a name already placed moves that anchor at once.
void ZavorLogic::processAnchor(const std::string& text) {
  std::unique_ptr<cJSON, JsonDeleter> root(cJSON_Parse(text.c_str()));
  if (!root || !cJSON_IsObject(root.get())) return;
  const cJSON* command = root.get();
  const cJSON* zavor = cJSON_GetObjectItem(command, "zavor");
  if (!cJSON_IsString(zavor) || zavor->valuestring == nullptr) return;
  const std::string verb = zavor->valuestring;
  const bool earlierView = verb == "add_prev_anchor_normalized";
  IOStatus state = 0;
  {
    // unboot may change the state from another thread.
    std::lock_guard<std::mutex> guard(m_lock);
    state = m_state;
  }
  // A command for an earlier view brings its own pose, so it is accepted in any state; the other
  // verbs need state 6.
  if (!earlierView && state != 6) return;

  std::string name;
  if (!readName(command, name)) return;
  // Provisional for a queued anchor: placeReadyAnchors replaces it with the pose at placement
  // time.
  const SE3 livePose = cameraPose() * compensationPrePose();

  if (verb == "add_anchor") {
    // The restart empties the placed anchors before the new one is queued. Its position (0, 0)
    // stands for the image centre.
    restart();
    m_readyAnchors.push_back(makeAnchor(name, livePose, AddAnchor, 0.0f, 0.0f));
  } else if (verb == "set_anchor") {
    int x = 0;
    int y = 0;
    if (!readIntegerPosition(command, x, y)) return;
    if (Anchor* placed = findPlaced(name)) {
      // Works on a copy, so the placed anchor stays untouched when the screen position cannot be
      // converted.
      Anchor moved = *placed;
      if (!screenToLocal(moved, static_cast<float>(x), static_cast<float>(y))) return;
      compensateLocal(moved);
      moved.positioned = true;
      *placed = moved;
      return;
    }
    restart();
    m_readyAnchors.push_back(
        makeAnchor(name, livePose, SetAnchor, static_cast<float>(x), static_cast<float>(y)));
  } else if (verb == "set_anchor_normalized") {
    float x = 0.0f;
    float y = 0.0f;
    if (!readPosition(command, x, y)) return;
    if (Anchor* placed = findPlaced(name)) {
      placed->xPos = x;
      placed->yPos = y;
      // Must run before compensateLocal, which scales the whole translation and so keeps the
      // direction set here.
      keepDepthAtPosition(*placed);
      compensateLocal(*placed);
      placed->positioned = true;
      return;
    }
    restart();
    m_readyAnchors.push_back(makeAnchor(name, livePose, SetNormalizedAnchor, x, y));
  } else if (verb == "add_live_anchor" || verb == "add_live_anchor_normalized") {
    float x = 0.0f;
    float y = 0.0f;
    if (!readPosition(command, x, y)) return;
    const int type = verb == "add_live_anchor" ? AddLiveAnchor : AddLiveNormalizedAnchor;
    // No restart here: a live anchor joins those already placed.
    m_readyAnchors.push_back(makeAnchor(name, livePose, type, x, y));
  } else if (earlierView) {
    float x = 0.0f;
    float y = 0.0f;
    SE3 search;
    // Both fields are read before anything is queued, so a command with a bad pose leaves no
    // half-filled anchor behind.
    if (!readPosition(command, x, y) || !readSearchPose(command, search)) return;
    m_readyAnchors.push_back(makeAnchor(name, search, AddPrevNormalizedAnchor, x, y));
  } else if (verb == "remove_anchor") {
    auto sameName = [&name](const Anchor& a) { return a.name == name; };
    auto placed = std::find_if(m_anchors.begin(), m_anchors.end(), sameName);
    // Takes out at most one anchor from each list, the first with that name. A name may be both
    // placed and waiting, so both lists are searched.
    if (placed != m_anchors.end()) m_anchors.erase(placed);
    auto waiting = std::find_if(m_readyAnchors.begin(), m_readyAnchors.end(), sameName);
    if (waiting != m_readyAnchors.end()) m_readyAnchors.erase(waiting);
  }
}

void ZavorLogic::restart() {
  m_anchors.clear();
  unboot();
  boot();
}

Anchor* ZavorLogic::findPlaced(const std::string& name) {
  // Searches from the back, so the anchor added last wins when names repeat. The pointer returned
  // holds only until m_anchors changes.
  for (auto it = m_anchors.rbegin(); it != m_anchors.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

// Turns a screen pixel into the anchor's normalised position and sets the local x and y to match
// at the current depth. False, with the anchor unchanged, while a screen or camera size is not
// positive.
bool ZavorLogic::screenToLocal(Anchor& anchor, float sx, float sy) {
  float sw = 0.0f;
  float sh = 0.0f;
  float cw = 0.0f;
  float ch = 0.0f;
  screenAndCameraSize(sw, sh, cw, ch);
  if (!(sw > 0.0f && sh > 0.0f && cw > 0.0f && ch > 0.0f)) return false;
  const bool landscape = sw > sh;
  float longSide = landscape ? sw : sh;
  float shortSide = landscape ? sh : sw;
  // Brings the touch into the camera's landscape axes. On a 1080 x 1920 portrait screen, (300,
  // 960) becomes a = 960 along the long side and b = 1080 - 300 = 780 along the short one.
  float a = landscape ? sx : sy;
  float b = landscape ? sy : sw - sx;
  const float rL = longSide / cw;
  const float rS = shortSide / ch;
  // The image is taken to fill the screen at the larger ratio, so the other axis reaches past the
  // screen by e on both sides. For a 1920 x 1200 screen and a 640 x 480 camera the ratios are 3
  // and 2.5: e = 1200 * 0.2 / 2 = 120, and the short side becomes 1440 = 480 * 3.
  if (rL <= rS) {
    const float e = longSide * (rS / rL - 1.0f) / 2.0f;
    a += e;
    longSide += 2.0f * e;
  } else {
    const float e = shortSide * (rL / rS - 1.0f) / 2.0f;
    b += e;
    shortSide += 2.0f * e;
  }
  // Measured from the centre, with both axes in units of the long side. In the 1920 x 1200
  // example, a touch at (960, 0) has b = 120 and gives (0, (120 - 720) / 1920) = (0, -0.3125).
  anchor.xPos = (a - longSide / 2.0f) / longSide;
  anchor.yPos = (b - shortSide / 2.0f) / longSide;
  keepDepthAtPosition(anchor);
  return true;
}

// Moves the anchor to the depth of the measured map point nearest to its position in the current
// frame. It reads xPos, yPos, searchPose and the local translation, so these must be set first.
void ZavorLogic::compensateLocal(Anchor& anchor) {
  Frame* frame = getCurrentFrame();
  if (frame == nullptr) return;
  GrayImage* layer = frame->getStandardLayer();
  if (layer == nullptr) return;
  const float w = static_cast<float>(layer->getWidth());
  const float h = static_cast<float>(layer->getHeight());
  const float tx = anchor.xPos * w + w / 2.0f;
  const float ty = anchor.yPos * w + h / 2.0f;
  // The bound is squared because it is compared with a squared pixel distance.
  const float bound = static_cast<float>(Configuration::VisualOdometry::vo_cell_height) *
                      static_cast<float>(Configuration::VisualOdometry::vo_cell_height);
  Eigen::Vector3f nearest = Eigen::Vector3f::Zero();
  bool found = false;
  {
    // Held while point levels and positions are read; the nearest position is copied out for use
    // after the release.
    std::lock_guard<std::mutex> guard(m_map->getMapLock());
    float best = bound;
    for (const auto& entry : frame->getMeasurements()) {
      const Mappoint* point = entry.first;
      if (point == nullptr || (point->pointLevel != 3 && point->pointLevel != 4)) continue;
      const float dx = entry.second.u - tx;
      const float dy = entry.second.v - ty;
      const float d2 = dx * dx + dy * dy;
      if (d2 < best) {
        best = d2;
        nearest = point->position;
        found = true;
      }
    }
  }
  if (!found) return;
  Eigen::Vector3f& t = anchor.localPose.getTranslation();
  const Eigen::Vector3f q = anchor.searchPose * nearest;
  // A point at no depth in the reference view, or an anchor at none, gives
  // no scale: the anchor keeps its place.
  if (std::fabs(t.z()) < Config::zavor_min_depth || std::fabs(q.z()) < Config::zavor_min_depth) return;
  // Scales all three components, so the anchor stays on the same line of sight and only its depth
  // changes. With t = (-0.25, 0, -1) and a point at depth 2.5, t becomes (-0.625, 0, -2.5).
  t *= std::fabs(q.z() / t.z());
  anchor.depth = std::fabs(t.z());
}

// The overload takes a pose with the compensation applied and removes it again, so the search here
// runs with the plain camera pose.
float ZavorLogic::findDepth(float x, float y) { return findDepth(cameraPose() * compensationPrePose(), x, y); }

float ZavorLogic::findDepth(const SE3& pose, float x, float y) {
  // Map points are stored without the gravity compensation, so it is taken out of the pose before
  // they are transformed.
  const SE3 T = pose * compensationPrePose().inverse();
  // Returned as it is when no point lies within the search bound.
  float bestDepth = 1.0f;
  float bestError = Config::zavor_depth_search_bound;
  {
    std::lock_guard<std::mutex> guard(m_map->getMapLock());
    searchDepth(m_map->getMappoints(), 4, false, T, x, y, bestDepth, bestError);
    // An error still at the bound means nothing was found. Level 3 is tried only when level 4 gave
    // no point, and the candidates of any level only after both, so a nearer point of a later
    // group never replaces an earlier find.
    if (bestError >= Config::zavor_depth_search_bound) {
      searchDepth(m_map->getMappoints(), 3, false, T, x, y, bestDepth, bestError);
    }
  }
  if (bestError >= Config::zavor_depth_search_bound) {
    std::lock_guard<std::mutex> guard(m_map->getCandidateLock());
    searchDepth(m_map->getCandidates(), 0, true, T, x, y, bestDepth, bestError);
  }
  return bestDepth;
}

// Reads 16 comma-separated numbers into out, which must have room for them. Text that is no number
// reads as 0, as atof does.
void ZavorLogic::parseStringPose(float* out, const std::string& text) {
  std::string rest = text;
  auto toFloat = [](const std::string& piece) {
    const double value = std::atof(piece.c_str());
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(FLT_MAX)) {
      return std::numeric_limits<float>::quiet_NaN();
    }
    return static_cast<float>(value);
  };
  for (int i = 0; i < 15; ++i) {
    const size_t comma = rest.find(',');
    out[i] = toFloat(rest.substr(0, comma));
    // Without a comma the rest stays as it is, so the last number fills the remaining elements:
    // "1,2" gives 1 followed by fifteen 2s.
    if (comma != std::string::npos) rest = rest.substr(comma + 1);
  }
  // Conversion stops at a comma, so numbers after the sixteenth are ignored.
  out[15] = toFloat(rest);
}

void ZavorLogic::setAtDepth(Anchor& anchor, float d) {
  // Puts the anchor on the line of sight of its position: xPos = 0.25, yPos = -0.1 and d = 2 give
  // (-0.5, 0.2, -2).
  anchor.localPose.setTranslation(Eigen::Vector3f(-anchor.xPos * d, -anchor.yPos * d, -d));
  anchor.depth = std::fabs(d);
  anchor.positioned = true;
}

// Searches the depth from the pose the command brought instead of the current camera's; the prefix
// only tells the two callers apart in the log.
void ZavorLogic::placeEarlierView(Anchor& anchor, const char* prefix) {
  logLine("%s - readyAnchor.addType == AddPrevNormalizedAnchor", prefix);
  const float d = findDepth(anchor.searchPose, anchor.xPos, anchor.yPos);
  logLine("prev depth %f", static_cast<double>(d));
  setAtDepth(anchor, d);
}

void ZavorLogic::placeReadyAnchors() {
  std::vector<Anchor> waiting;
  // Empties the waiting list at the start, so each anchor is tried once; one whose screen position
  // cannot be converted is dropped.
  waiting.swap(m_readyAnchors);
  for (Anchor& anchor : waiting) {
    switch (anchor.addType) {
      case AddAnchor:
      case SetAnchor:
      case SetNormalizedAnchor:
        // The plain camera pose, without the compensation, because compensateLocal applies it
        // directly to map points.
        anchor.searchPose = cameraPose();
        if (anchor.addType == SetNormalizedAnchor) keepDepthAtPosition(anchor);
        // Until this call xPos and yPos of a SetAnchor hold screen pixels; afterwards they hold
        // the normalised position compensateLocal expects.
        if (anchor.addType == SetAnchor && !screenToLocal(anchor, anchor.xPos, anchor.yPos)) break;
        compensateLocal(anchor);
        anchor.depth = std::fabs(anchor.localPose.getTranslation().z());
        // An AddAnchor has no position of its own yet, so publishedAnchors skips it until a set
        // command moves it.
        anchor.positioned = anchor.addType != AddAnchor;
        // These kinds replace everything placed so far, including live anchors placed earlier in
        // the same loop.
        m_anchors.clear();
        m_anchors.push_back(anchor);
        break;
      case AddLiveAnchor:
      case AddLiveNormalizedAnchor: {
        anchor.searchPose = cameraPose() * compensationPrePose();
        if (anchor.addType == AddLiveAnchor && !screenToLocal(anchor, anchor.xPos, anchor.yPos)) break;
        // The position is already normalised here, and findDepth uses the same compensated camera
        // pose as searchPose above.
        setAtDepth(anchor, findDepth(anchor.xPos, anchor.yPos));
        m_anchors.push_back(anchor);
        break;
      }
      case AddPrevNormalizedAnchor:
        placeEarlierView(anchor, "tracking");
        m_anchors.push_back(anchor);
        break;
      default:
        break;
    }
  }
}

// Places just the anchors that bring their own pose, since the others need the current camera's;
// those stay waiting in their order.
void ZavorLogic::placeEarlierViewAnchors() {
  std::vector<Anchor> keep;
  for (Anchor& anchor : m_readyAnchors) {
    if (anchor.addType != AddPrevNormalizedAnchor) {
      keep.push_back(anchor);
      continue;
    }
    placeEarlierView(anchor, "not tracking");
    m_anchors.push_back(anchor);
  }
  m_readyAnchors.swap(keep);
}

std::vector<PublishedAnchor> ZavorLogic::publishedAnchors() {
  std::vector<PublishedAnchor> out;
  for (Anchor& anchor : m_anchors) {
    if (!anchor.positioned) continue;
    // Refreshed before the limit is tested, so anchors beyond the limit still get a current world
    // pose; that is why the loop continues instead of ending.
    anchor.worldPose = (anchor.localPose * anchor.searchPose).inverse();
    if (static_cast<int>(out.size()) >= Config::zavor_max_published_anchors) continue;
    PublishedAnchor entry;
    entry.name = anchor.name;
    const float scale = std::fabs(anchor.depth);
    // Multiplying from the right scales the first two columns, the anchor's x and y axes, and
    // leaves the z axis and the position alone. At depth 2.5 the content is 2.5 times as wide and
    // high, which offsets its distance in the reference view.
    entry.pose = anchor.worldPose.getMatrix() * Eigen::Vector4f(scale, scale, 1.0f, 1.0f).asDiagonal();
    out.push_back(entry);
  }
  return out;
}

bool ZavorLogic::checkTrackable() {
  // Row 2 of a world-to-camera rotation is the camera's viewing axis in world coordinates.
  const Eigen::Vector3f axis = cameraPose().getRotation().getMatrix().row(2).transpose();
  const Eigen::Vector3f initialAxis = m_initialPose.getRotation().getMatrix().row(2).transpose();
  // The absolute value makes opposite axes count as aligned, so the angle runs from 0 to 90
  // degrees; a cosine of 0.5 gives 60.
  const float cosine = std::fabs(axis.dot(initialAxis));
  // Rounding can push the product just above 1, where acos gives NaN and the comparison below
  // would come out false.
  if (cosine >= 1.0f) return true;
  return std::acos(cosine) * 180.0f / static_cast<float>(M_PI) < Config::zavor_trackable_angle;
}

// Share of the wanted corner count found in the frame, from 0 to 1; 0 when there is no usable
// layer.
float ZavorLogic::measureTextureness(Frame* frame) {
  if (frame == nullptr) return 0.0f;
  // The pyramid stands on layer 0: the layer below the standard one is the
  // next finer.
  const int below = frame->getStandardLayerCount() - 1;
  if (below < 0 || below >= frame->getLayerCount() || frame->getLayer(below) == nullptr) return 0.0f;
  // Created on first use and kept for later calls; the grid is set again each time.
  if (!m_keypointExtractor) m_keypointExtractor = std::make_unique<KeypointExtractor>();
  m_keypointExtractor->setGrid(Config::zavor_textureness_rows, Config::zavor_textureness_cols);
  std::vector<Keypoint*> corners;
  const int count = m_keypointExtractor->extractWithBorder(frame, below, 1,
                                                           Config::zavor_textureness_corner_count, corners);
  return std::min(static_cast<float>(count) / static_cast<float>(Config::zavor_textureness_corner_count), 1.0f);
}

// Copies the rectangle into a new image the caller owns. x1 and y1 are exclusive: x from 10 to 50
// gives a width of 40. Null for a missing image or a rectangle that is empty or reaches outside
// it.
std::unique_ptr<GrayImage> ZavorLogic::cropN(const GrayImage* image, const CropRect& rect) {
  if (image == nullptr || image->getData() == nullptr) return nullptr;
  if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 <= rect.x0 || rect.y1 <= rect.y0 ||
      rect.x1 > image->getWidth() || rect.y1 > image->getHeight()) {
    return nullptr;
  }
  const int w = rect.x1 - rect.x0;
  const int h = rect.y1 - rect.y0;
  auto out = std::make_unique<GrayImage>(w, h, static_cast<const uint8_t*>(nullptr), false);
  for (int y = 0; y < h; ++y) {
    // Rows are copied one by one because the stride of either image may be larger than its width.
    const uint8_t* src = image->getData() + static_cast<size_t>(rect.y0 + y) * image->getStride() + rect.x0;
    std::copy(src, src + w, out->getData() + static_cast<size_t>(y) * out->getStride());
  }
  return out;
}

}  // namespace orvexAR
