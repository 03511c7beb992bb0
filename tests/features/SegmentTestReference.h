#pragma once
// Brute-force segment test, written out plainly for the detector tests: the
// circle as (dx, dy) points, every start position and run length counted.

#include <opencv2/core.hpp>

#include <map>
#include <utility>
#include <vector>

namespace orvexAR::test {

struct ReferenceCircle {
  std::vector<std::pair<int, int>> points;  ///< (dx, dy) in cyclic order
  int run;                                  ///< contiguous pixels needed
  int border;                               ///< first and last tested row/column offset
};

inline ReferenceCircle oast916() {
  return {{{-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}, {0, -3}, {1, -3}, {2, -2}, {3, -1},
           {3, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 3}, {-1, 3}, {-2, 2}, {-3, 1}},
          9, 3};
}
inline ReferenceCircle agast58() {
  return {{{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}}, 5, 1};
}
inline ReferenceCircle agast712d() {
  return {{{-3, 0}, {-2, -1}, {-1, -2}, {0, -3}, {1, -2}, {2, -1}, {3, 0}, {2, 1}, {1, 2}, {0, 3}, {-1, 2}, {-2, 1}},
          7, 3};
}
inline ReferenceCircle agast712s() {
  return {{{-2, 0}, {-2, -1}, {-1, -2}, {0, -2}, {1, -2}, {2, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 2}, {-2, 1}},
          7, 2};
}
inline ReferenceCircle fast10() {
  ReferenceCircle c = oast916();
  c.run = 10;
  return c;
}
inline ReferenceCircle fast12() {
  ReferenceCircle c = oast916();
  c.run = 12;
  return c;
}

/// 1 brighter run, 0 darker run, -1 no corner.
inline int referenceTest(const cv::Mat& img, int x, int y, const ReferenceCircle& circle, int t) {
  const int c = img.at<uchar>(y, x);
  const int n = static_cast<int>(circle.points.size());
  for (int polarity = 1; polarity >= 0; --polarity) {
    for (int s = 0; s < n; ++s) {
      int len = 0;
      while (len < n) {
        const auto& d = circle.points[(s + len) % n];
        const int p = img.at<uchar>(y + d.second, x + d.first);
        const bool ok = polarity == 1 ? p > c + t : p < c - t;
        if (!ok) break;
        ++len;
      }
      if (len >= circle.run) return polarity;
    }
  }
  return -1;
}

/// The literal binary search of the score.
inline int referenceScore(const cv::Mat& img, int x, int y, const ReferenceCircle& circle, int bstart) {
  int low = bstart;
  int high = 255;
  while (high - low > 1) {
    const int probe = (low + high) / 2;
    if (referenceTest(img, x, y, circle, probe) >= 0) {
      low = probe;
    } else {
      high = probe;
    }
  }
  return low;
}

struct ReferenceCorner {
  int x, y, polarity, score;
  bool operator==(const ReferenceCorner& o) const {
    return x == o.x && y == o.y && polarity == o.polarity && score == o.score;
  }
};

/// Every corner of the image in raster order with its score from bstart.
inline std::vector<ReferenceCorner> referenceDetect(const cv::Mat& img, const ReferenceCircle& circle, int t,
                                                    int bstart) {
  std::vector<ReferenceCorner> out;
  for (int y = circle.border; y < img.rows - circle.border; ++y) {
    for (int x = circle.border; x < img.cols - circle.border; ++x) {
      const int polarity = referenceTest(img, x, y, circle, t);
      if (polarity >= 0) out.push_back({x, y, polarity, referenceScore(img, x, y, circle, bstart)});
    }
  }
  return out;
}

// Brute-force 3 x 3 suppression: a corner goes when a neighbour among its 8
// is a corner with a score at least as high.
inline std::vector<ReferenceCorner> referenceSuppress(const std::vector<ReferenceCorner>& corners) {
  std::map<std::pair<int, int>, int> score;
  for (const auto& c : corners) score[{c.x, c.y}] = c.score;
  std::vector<ReferenceCorner> out;
  for (const auto& c : corners) {
    bool drop = false;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const auto it = score.find({c.x + dx, c.y + dy});
        if (it != score.end() && it->second >= c.score) drop = true;
      }
    }
    if (!drop) out.push_back(c);
  }
  return out;
}

}  // namespace orvexAR::test
