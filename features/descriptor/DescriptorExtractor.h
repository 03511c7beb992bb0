#pragma once
// Gradient-histogram descriptor extractor: turns keypoints into oriented
// Features carrying a 36-byte GradientHistogramDescriptor.
//
// For every keypoint it finds the dominant gradient orientations of a
// 15 x 15 window (36 bins of 10 degrees), and for every accepted orientation
// samples a 16 x 16 patch turned to it and sums its gradients in 3 x 3 cells
// of 4 orientation bins. Maps stored in files hold these bytes, so every
// step, its integer conventions and its lookup tables are fixed.
//
// Threading: one extractor serves one thread at a time (its histograms,
// Feature pool and descriptor block live in the object); the tables are
// read-only after construction, and each owner has its own extractor.

#include <cstdint>
#include <memory>
#include <vector>

namespace orvexAR {

class Feature;
class Frame;
class GradientHistogramKernel;
class GrayImage;
class Keypoint;

/// 36 bytes: byte (cellRow * 3 + cellColumn) * 4 + bin for 3 x 3 cells and 4
/// orientation bins of 90 degrees centred on 0, 90, 180 and 270 degrees.
struct GradientHistogramDescriptor {
  uint8_t bytes[36];
};

class DescriptorExtractor {
 public:
  static constexpr int m_maxFeatureCount = 3000;      ///< Features per extraction (pool size)
  static constexpr int m_pixRange = 256;              ///< side of the angle and magnitude tables
  static constexpr int m_oriBinCount = 36;            ///< orientation bins of 10 degrees
  static constexpr int m_descWidth = 15;              ///< orientation window and gradient grid side
  static constexpr int m_descCellCount = 3;           ///< cells per side
  static constexpr int m_descCellWidth = 5;           ///< gradient samples per cell side
  static constexpr int m_descBinCount = 4;            ///< orientation bins per cell
  static constexpr int m_descLen = 36;                ///< descriptor bytes
  static constexpr float m_largeSigma = 7.0f;         ///< sigma of the window Gaussian
  static constexpr float m_smallSigma = 2.0f;         ///< sigma of the per-cell Gaussian
  static constexpr float m_minPeakRatio = 0.8f;       ///< peaks exceed this share of the highest bin
  static constexpr float m_dominantRatio = 0.2f;      ///< clipping level, share of the L2 norm
  static constexpr float m_integerConvertingRatio = 512.0f;  ///< L2 norm of the final descriptor

  /// Builds the kernel's tables and allocates the pool of 3000 Features and
  /// the 3000 x 36-byte descriptor block.
  DescriptorExtractor();
  virtual ~DescriptorExtractor();
  DescriptorExtractor(const DescriptorExtractor&) = delete;
  DescriptorExtractor& operator=(const DescriptorExtractor&) = delete;

  /// Clears features, then fills it with pool Features for the keypoints,
  /// oriented and described on a copy of frame whose levels holding
  /// keypoints are blurred 3 x 3. The Features stay valid until the next
  /// extraction on this extractor. Always true.
  bool extract(std::vector<Feature*>& features, const Frame* frame, const std::vector<Keypoint*>& keypoints,
               bool multiOrientation);
  /// The same on one image without blurring: every keypoint is read in the
  /// image whatever its level; the Features keep the keypoint's level.
  bool extractWithoutBlur(std::vector<Feature*>& features, const GrayImage* image,
                          const std::vector<Keypoint*>& keypoints, bool multiOrientation);

  /// Orientation step: appends one pool Feature per accepted orientation of
  /// each keypoint, read on the keypoint's level of frame (or in image).
  void calculateOrientation(std::vector<Feature*>& features, const Frame* frame,
                            const std::vector<Keypoint*>& keypoints, bool multiOrientation);
  void calculateOrientation(std::vector<Feature*>& features, const GrayImage* image,
                            const std::vector<Keypoint*>& keypoints, bool multiOrientation);

  /// Description step: the descriptor of the i-th Feature of the list goes to
  /// slot i of the block and the Feature points at it. Features whose rotated
  /// patch would leave their level are left alone.
  void describe(std::vector<Feature*>* features, const Frame* frame);
  void describe(std::vector<Feature*>* features, const GrayImage* image);

  /// Work record of the thread entry below.
  struct DescribeTask {
    const Frame* frame;
    DescriptorExtractor* extractor;
    std::vector<Feature*>* features;
  };
  /// Thread entry of the worker pool: data is a DescribeTask; describes its
  /// list on its frame and returns null.
  static void* describe(void* data);

  /// Features handed out since the last extraction started.
  int getFeatureCount() const { return m_count; }

 private:
  void orientKeypoint(std::vector<Feature*>& features, const GrayImage* image, const Keypoint* keypoint,
                      bool multiOrientation, bool& poolFull);

  std::unique_ptr<GradientHistogramKernel> m_kernel;  ///< tables, orientation and description steps
  std::unique_ptr<Feature[]> m_features;      ///< pool of 3000 Features
  std::unique_ptr<uint8_t[]> m_descBlock;     ///< 3000 x 36 descriptor bytes
  int m_count = 0;                            ///< Features handed out
};

}  // namespace orvexAR
