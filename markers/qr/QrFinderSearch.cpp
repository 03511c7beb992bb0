#include "markers/qr/QrFinderSearch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orvexAR {

namespace {

using Runs = std::array<int, 5>;

/// Allowed deviation of a run from its share, in modules: scan rows and
/// cross checks, and the looser diagonal check.
constexpr float RUN_TOLERANCE = 0.5f;
constexpr float DIAGONAL_TOLERANCE = 0.75f;
/// A cross check's total may differ from the scan's by less than this share.
constexpr float TOTAL_TOLERANCE = 0.4f;
/// Scan hits a pattern needs before it takes part in triples.
constexpr int PATTERN_QUORUM = 2;
/// Most patterns (the most often seen) combined into triples.
constexpr size_t MAX_TRIPLE_PATTERNS = 24;
/// Triple limits: module sizes may differ by this ratio plus half a pixel;
/// legs of at least this many and at most this many modules; legs may
/// differ by this share; the third side may differ from the legs'
/// hypotenuse by this share.
constexpr float MODULE_SIZE_RATIO = 1.6f;
constexpr float MIN_LEG_MODULES = 10.0f;
constexpr float MAX_LEG_MODULES = 180.0f;
constexpr float LEG_DIFFERENCE = 0.5f;
constexpr float HYPOTENUSE_DIFFERENCE = 0.3f;

/// True when the five runs fit 1:1:3:1:1 within `tolerance` modules.
bool fitsFinderRatio(const Runs& runs, float tolerance) {
  int total = 0;
  for (int r : runs) {
    if (r <= 0) return false;
    total += r;
  }
  if (total < 7) return false;
  const float module = static_cast<float>(total) / 7.0f;
  const float allowed = module * tolerance;
  return std::fabs(module - static_cast<float>(runs[0])) < allowed &&
         std::fabs(module - static_cast<float>(runs[1])) < allowed &&
         std::fabs(3.0f * module - static_cast<float>(runs[2])) < 3.0f * allowed &&
         std::fabs(module - static_cast<float>(runs[3])) < allowed &&
         std::fabs(module - static_cast<float>(runs[4])) < allowed;
}

/// Cross check through the dark pixel (x, y) along (dx, dy) (a forward
/// direction): the five runs around it must fit the finder ratio, none of
/// the outer four longer than `maxRun`, and (when `expectedTotal` > 0) their
/// total within TOTAL_TOLERANCE of it. Returns the centre of the middle run
/// as a distance from (x, y) in steps, edge coordinates (pixel i spans
/// i .. i + 1), or NaN; `total` receives the runs' total.
float crossCheck(const BitMatrix& image, int x, int y, int dx, int dy, int maxRun, int expectedTotal,
                 float tolerance, int* total) {
  const float none = std::numeric_limits<float>::quiet_NaN();
  // 1 dark, 0 light, -1 outside.
  const auto pixel = [&](int k) {
    const int px = x + k * dx, py = y + k * dy;
    return image.contains(px, py) ? static_cast<int>(image.get(px, py)) : -1;
  };
  Runs runs{};
  int k = 0;
  while (pixel(k) == 1) { ++runs[2]; --k; }
  if (pixel(k) < 0) return none;
  while (pixel(k) == 0 && runs[1] <= maxRun) { ++runs[1]; --k; }
  if (pixel(k) < 0 || runs[1] > maxRun) return none;
  while (pixel(k) == 1 && runs[0] <= maxRun) { ++runs[0]; --k; }
  if (runs[0] > maxRun) return none;
  k = 1;
  while (pixel(k) == 1) { ++runs[2]; ++k; }
  if (pixel(k) < 0) return none;
  while (pixel(k) == 0 && runs[3] <= maxRun) { ++runs[3]; ++k; }
  if (pixel(k) < 0 || runs[3] > maxRun) return none;
  while (pixel(k) == 1 && runs[4] <= maxRun) { ++runs[4]; ++k; }
  if (runs[4] > maxRun) return none;
  const int sum = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
  if (expectedTotal > 0 &&
      static_cast<float>(std::abs(sum - expectedTotal)) >= TOTAL_TOLERANCE * static_cast<float>(expectedTotal)) {
    return none;
  }
  if (!fitsFinderRatio(runs, tolerance)) return none;
  if (total != nullptr) *total = sum;
  // k is one past the last dark run; the middle run ends (exclusive) at
  // k - runs[4] - runs[3].
  return static_cast<float>(k - runs[4] - runs[3]) - 0.5f * static_cast<float>(runs[2]);
}

/// Confirms a row hit whose middle run is centred at `centreX` on row y and
/// adds it to `patterns` (clustered with one about a module away).
void confirmHit(const BitMatrix& image, const Runs& runs, float centreX, int y,
                std::vector<QrFinderPattern>& patterns) {
  const int total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
  const int column = static_cast<int>(centreX);
  if (!image.contains(column, y) || !image.get(column, y)) return;
  const float down = crossCheck(image, column, y, 0, 1, runs[2], total, RUN_TOLERANCE, nullptr);
  if (!std::isfinite(down)) return;
  const float cy = static_cast<float>(y) + down;
  const int row = static_cast<int>(cy);
  if (!image.contains(column, row) || !image.get(column, row)) return;
  int across = 0;
  const float right = crossCheck(image, column, row, 1, 0, runs[2], total, RUN_TOLERANCE, &across);
  if (!std::isfinite(right)) return;
  const float cx = static_cast<float>(column) + right;
  const int cxi = static_cast<int>(cx);
  if (!image.contains(cxi, row) || !image.get(cxi, row)) return;
  if (!std::isfinite(crossCheck(image, cxi, row, 1, 1, total, 0, DIAGONAL_TOLERANCE, nullptr))) return;
  const float module = static_cast<float>(across) / 7.0f;
  for (QrFinderPattern& p : patterns) {
    if (std::fabs(p.x - cx) <= module && std::fabs(p.y - cy) <= module &&
        (std::fabs(p.moduleSize - module) <= 1.0f || std::fabs(p.moduleSize - module) <= 0.2f * p.moduleSize)) {
      const float n = static_cast<float>(p.count);
      p.x = (p.x * n + cx) / (n + 1.0f);
      p.y = (p.y * n + cy) / (n + 1.0f);
      p.moduleSize = (p.moduleSize * n + module) / (n + 1.0f);
      ++p.count;
      return;
    }
  }
  patterns.push_back({cx, cy, module, 1});
}

float distance(const QrFinderPattern& a, const QrFinderPattern& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

std::vector<QrFinderPattern> findFinderPatterns(const BitMatrix& image, bool tryHarder) {
  std::vector<QrFinderPattern> patterns;
  const int width = image.width();
  const int height = image.height();
  if (width <= 0 || height <= 0) return patterns;
  const int step = tryHarder ? 1 : std::clamp(height / 240, 1, 3);
  std::vector<int> starts, lengths;  // runs of the row, the first one dark
  for (int y = step - 1; y < height; y += step) {
    starts.clear();
    lengths.clear();
    const uint8_t* row = image.row(y);
    int x = 0;
    while (x < width && row[x] == 0) ++x;  // leading light pixels
    while (x < width) {
      const uint8_t value = row[x];
      const int start = x;
      while (x < width && row[x] == value) ++x;
      starts.push_back(start);
      lengths.push_back(x - start);
    }
    // Dark runs are at even indices; a window of five starts on one. The
    // last run of a row may end at the edge: a pattern cut there is no hit.
    for (size_t i = 0; i + 4 < lengths.size(); i += 2) {
      const Runs runs{lengths[i], lengths[i + 1], lengths[i + 2], lengths[i + 3], lengths[i + 4]};
      if (!fitsFinderRatio(runs, RUN_TOLERANCE)) continue;
      const float centreX = static_cast<float>(starts[i + 2]) + 0.5f * static_cast<float>(lengths[i + 2]);
      confirmHit(image, runs, centreX, y, patterns);
    }
  }
  return patterns;
}

QrFinderTriple orderTriple(const QrFinderPattern& a, const QrFinderPattern& b, const QrFinderPattern& c) {
  const float ab = distance(a, b), bc = distance(b, c), ca = distance(c, a);
  // The corner at the right angle is opposite the longest side.
  QrFinderPattern corner = c, p = a, q = b;
  if (bc >= ab && bc >= ca) {
    corner = a;
    p = b;
    q = c;
  } else if (ca >= ab && ca >= bc) {
    corner = b;
    p = c;
    q = a;
  }
  const float cross = (p.x - corner.x) * (q.y - corner.y) - (p.y - corner.y) * (q.x - corner.x);
  if (cross < 0.0f) std::swap(p, q);
  return {corner, p, q};
}

std::vector<QrFinderTriple> selectFinderTriples(const std::vector<QrFinderPattern>& patterns) {
  std::vector<QrFinderPattern> seen;
  for (const QrFinderPattern& p : patterns) {
    if (p.count >= PATTERN_QUORUM) seen.push_back(p);
  }
  std::vector<QrFinderTriple> triples;
  if (seen.size() < 3) return triples;
  if (seen.size() > MAX_TRIPLE_PATTERNS) {
    std::stable_sort(seen.begin(), seen.end(),
                     [](const QrFinderPattern& a, const QrFinderPattern& b) { return a.count > b.count; });
    seen.resize(MAX_TRIPLE_PATTERNS);
  }
  std::vector<std::pair<float, QrFinderTriple>> scored;
  for (size_t i = 0; i < seen.size(); ++i) {
    for (size_t j = i + 1; j < seen.size(); ++j) {
      for (size_t k = j + 1; k < seen.size(); ++k) {
        const float lo = std::min({seen[i].moduleSize, seen[j].moduleSize, seen[k].moduleSize});
        const float hi = std::max({seen[i].moduleSize, seen[j].moduleSize, seen[k].moduleSize});
        if (hi > MODULE_SIZE_RATIO * lo + 0.5f) continue;
        const QrFinderTriple t = orderTriple(seen[i], seen[j], seen[k]);
        const float legA = distance(t.topLeft, t.topRight);
        const float legB = distance(t.topLeft, t.bottomLeft);
        const float third = distance(t.topRight, t.bottomLeft);
        const float module = (seen[i].moduleSize + seen[j].moduleSize + seen[k].moduleSize) / 3.0f;
        const float legModules = 0.5f * (legA + legB) / module;
        if (legModules < MIN_LEG_MODULES || legModules > MAX_LEG_MODULES) continue;
        const float legs = std::fabs(legA - legB) / std::min(legA, legB);
        if (!(legs <= LEG_DIFFERENCE)) continue;
        const float hypotenuse = std::hypot(legA, legB);
        const float diagonal = std::fabs(third - hypotenuse) / std::min(third, hypotenuse);
        if (!(diagonal <= HYPOTENUSE_DIFFERENCE)) continue;
        scored.emplace_back(legs + diagonal + (hi - lo) / lo, t);
      }
    }
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& s : scored) triples.push_back(s.second);
  return triples;
}

std::vector<QrFinderTriple> findFinderTriples(const BitMatrix& image, bool tryHarder) {
  return selectFinderTriples(findFinderPatterns(image, tryHarder));
}

}  // namespace orvexAR
