#pragma once
// The 36-byte gradient-histogram descriptor for the scanning family: gives
// keypoints (kvKeypoint) or measurements (kvMea) of a kvFrame one or more
// dominant orientations and describes each oriented point, with the same
// tables, orientation and description steps as DescriptorExtractor.
//
// Positions are standard-layer pixels; a point is read on its level at
// (x >> level, y >> level) for a keypoint and (trunc(u + 0.5) >> level,
// trunc(v + 0.5) >> level) for a measurement. A point whose level the frame
// lacks, whose position is not finite, that lies too near the level border
// or whose turned patch leaves the level gets no output, as does a point
// with four or more orientation peaks.
//
// Outputs are kvMea records from a pool of 3000 owned by the extractor, valid
// until the next extraction, which reuses the pool from its first record;
// outputs beyond 3000 are dropped. An output's orientation is its bin (0 to
// 35) as a float, its frame the frame described in. Descriptor buffers:
// - A pool record's 36 bytes live in a buffer owned by its pool slot, made
//   the first time the slot is described and reused when it is described
//   again; the extractor frees them when it is destroyed.
// - describe() given a measurement that is not a pool record allocates a new
//   36-byte buffer with new[] and stores it in the measurement: its owner
//   frees it with delete[]. The buffer the measurement held before is not
//   freed by the extractor.
//
// Threading: no lock; one extractor serves one thread at a time. The
// measurement form of extract blurs the frame's own levels and must not run
// while another thread reads that frame.

#include <cstdint>
#include <memory>
#include <vector>

namespace orvexAR {

class GradientHistogramKernel;
class GrayImage;
class kvFrame;
class kvKeypoint;
struct kvMea;

class kvDescriptorExtractor {
 public:
  static constexpr int m_descLen = 36;            ///< descriptor bytes
  static constexpr int m_oriBinCount = 36;        ///< orientation bins of 10 degrees
  static constexpr int m_maxFeatureCount = 3000;  ///< pool records per extraction

  /// Builds the tables and the pool (every record's descriptor null).
  kvDescriptorExtractor();
  virtual ~kvDescriptorExtractor();
  kvDescriptorExtractor(const kvDescriptorExtractor&) = delete;
  kvDescriptorExtractor& operator=(const kvDescriptorExtractor&) = delete;

  /// Empties out, then orients and describes the keypoints on the frame's
  /// levels as they are (no blur). Always true.
  bool extract(std::vector<kvMea*>& out, kvFrame* frame, const std::vector<kvKeypoint*>& keypoints, bool multi);
  /// Empties out, replaces every level of the frame that holds one of the
  /// measurements by its 3 x 3 Gaussian blur (the frame keeps it), then
  /// orients and describes the measurements. Always true.
  bool extract(std::vector<kvMea*>& out, kvFrame* frame, const std::vector<kvMea*>& measurements, bool multi);

  /// Orientation step: appends one pool record per accepted orientation
  /// (position, level and polarity of the input, point null for a keypoint
  /// and the measurement's point for a measurement, descriptor null).
  void calculateOrientation(std::vector<kvMea*>& out, kvFrame* frame, const std::vector<kvKeypoint*>& keypoints,
                            bool multi);
  void calculateOrientation(std::vector<kvMea*>& out, kvFrame* frame, const std::vector<kvMea*>& measurements,
                            bool multi);
  /// Description step for every measurement of the list whose orientation is
  /// a bin in [0, 36) (its whole part is used) and whose turned patch lies
  /// inside its level; the others are left alone.
  void describe(std::vector<kvMea*>* measurements, kvFrame* frame);

  /// Work record of the thread entry below.
  struct DescribeJob {
    std::vector<kvMea*>* measurements;
    kvFrame* frame;
    kvDescriptorExtractor* extractor;
  };
  /// Thread entry: job is a DescribeJob; describes its list on its frame and
  /// returns null.
  static void* describe(void* job);

  /// Pool records handed out since the last extraction started.
  int getMeaCount() const { return m_count; }
  /// Whether m is one of this extractor's pool records.
  bool isPoolRecord(const kvMea* m) const;

 private:
  struct Source;
  /// Timed orientation and description steps of an extraction.
  template <class Input>
  void orientAndDescribe(std::vector<kvMea*>& out, kvFrame* frame, const std::vector<Input*>& inputs, bool multi);
  void orientSources(std::vector<kvMea*>& out, kvFrame* frame, const std::vector<Source>& sources, bool multi);

  std::unique_ptr<GradientHistogramKernel> m_kernel;  ///< tables, orientation and description steps
  std::unique_ptr<kvMea[]> m_pool;                    ///< m_maxFeatureCount output records
  std::unique_ptr<std::unique_ptr<uint8_t[]>[]> m_buffers;  ///< per pool slot: its 36 bytes, made when first described
  int m_count = 0;                                    ///< pool records handed out
};

}  // namespace orvexAR
