#pragma once
// The two per-point steps of the 36-byte gradient-histogram descriptor on one
// level image, with the lookup tables they read: the dominant orientations
// of a 15 x 15 window, and the description of a 16 x 16 sample turned to one
// of them. DescriptorExtractor (Frame, Keypoint, Feature) and
// kvDescriptorExtractor (kvFrame, kvKeypoint, kvMea) both run on it, so the
// two give the same bytes for the same pixels.
//
// Threading: orientations() writes the histogram scratch of the object; one
// kernel serves one thread at a time. The tables are read-only after
// construction.

#include <cstdint>
#include <memory>

namespace orvexAR {

class GrayImage;

class GradientHistogramKernel {
 public:
  /// Most orientations one point can get (a point with four or more peaks gets none).
  static constexpr int MAX_ORIENTATIONS = 3;

  /// Builds the six tables and the histogram scratch.
  GradientHistogramKernel();
  ~GradientHistogramKernel();
  GradientHistogramKernel(const GradientHistogramKernel&) = delete;
  GradientHistogramKernel& operator=(const GradientHistogramKernel&) = delete;

  /// Orientation bins (0 to 35) accepted at pixel (x, y) of image, in bin
  /// order: the smoothed histogram's strict local maxima above 0.8 of its
  /// highest bin (multiOrientation), or that highest bin alone; none for a
  /// point within 8 pixels of the left or top border or 10 of the right or
  /// bottom border, without any gradient, or with four or more peaks. Bins
  /// whose turned patch would leave the image are left out. Returns the
  /// number written to bins.
  int orientations(const GrayImage* image, int x, int y, bool multiOrientation, int bins[MAX_ORIENTATIONS]);
  /// Whether the 16 x 16 sample around (x, y) turned to bin orientation lies
  /// inside the image with its bilinear neighbours; false for a bin outside 0..35.
  bool patchInside(const GrayImage* image, int x, int y, int orientation) const;
  /// The 36 descriptor bytes of the sample around (x, y) turned to the bin;
  /// the caller has checked patchInside.
  void describe(const GrayImage* image, int x, int y, int orientation, uint8_t* out) const;

 private:
  void createOrientationLUT();
  void createSquareRootLUT();
  void createGaussianWeightForOrientation();
  void createGaussianWeightForDescription();
  void createRotationLUT();
  void createDesc2BinLUT();

  // Rotation tables: six tables of 36 orientations x 256 grid points.
  enum RotationTable { COLUMN = 0, ROW, W00, W01, W10, W11, ROTATION_TABLES };
  const int32_t* rotation(RotationTable t, int orientation) const;

  std::unique_ptr<int32_t[]> m_rotationLUT;     ///< six rotation tables in one block
  std::unique_ptr<int32_t[]> m_desc2binLUT;     ///< 15 x 15 first byte of each sample's cell
  std::unique_ptr<float[]> m_squareRootLUT;     ///< 256 x 256 gradient magnitudes
  std::unique_ptr<float[]> m_oriWeight;         ///< 15 x 15 window Gaussian
  std::unique_ptr<float[]> m_descWeight;        ///< 15 x 15 window times cell Gaussian
  std::unique_ptr<float[]> m_oriHist;           ///< 40 bins: 36 at places 2..37, wrap-around at the ends
  std::unique_ptr<float[]> m_smoothHist;        ///< 36 smoothed bins
  std::unique_ptr<uint8_t[]> m_orientationLUT;  ///< 256 x 256 angle codes 0..9
};

}  // namespace orvexAR
