#pragma once
// Per-keypoint steps of the ORB extractor on a bordered pyramid (all levels
// in one 8-bit matrix, each level a rectangle inside it with reflected
// borders around it): Harris ranking, the intensity-centroid angle, the test
// patterns and the 32-byte binary descriptor. They follow the published ORB
// steps in the integer and float conventions of the OpenCV features2d
// implementation, so that the keypoints and descriptors equal that
// library's bit for bit.
//
// Every function reads pixels around each keypoint without bounds checks:
// the caller keeps the keypoints far enough inside the bordered levels
// (ORBExtractor filters them). No shared state: any number of threads may
// call them at once on different data.

#include <opencv2/core.hpp>
#include <vector>

namespace orvexAR::orb {

/// k of the Harris response det - k trace^2.
inline constexpr float HARRIS_K = 0.04f;
/// Side of the block of the Harris ranking.
inline constexpr int HARRIS_BLOCK_SIZE = 7;
/// Seeds of the random test patterns (patch sizes other than 31, WTA_K 3 and 4).
inline constexpr uint64_t RANDOM_PATTERN_SEED = 882399033u;
inline constexpr uint64_t TUPLE_PATTERN_SEED = 305419896u;
/// Points of a test pattern (256 pairs).
inline constexpr int PATTERN_POINTS = 512;
/// Bytes of a descriptor.
inline constexpr int DESCRIPTOR_BYTES = 32;

/// Row extents of the disc of radius half used by icAngles: entry v is the
/// largest |u| of row v, made symmetric in u and v; half + 2 entries.
std::vector<int> discRowExtents(int half);

/// Replaces each keypoint's response by the Harris response of the
/// blockSize x blockSize block of 3 x 3 Sobel gradients around its rounded
/// position on its level (octave): (a b - c^2 - k (a + b)^2) scaled by
/// (4 blockSize 255)^-4. Positions are level pixels.
void harrisResponses(const cv::Mat& pyramid, const std::vector<cv::Rect>& levels, std::vector<cv::KeyPoint>& keypoints,
                     int blockSize, float harrisK);

/// Replaces each keypoint's angle (degrees, 0 to 360) by the direction of the
/// intensity centroid of the disc of radius half around its rounded position
/// on its level. Positions are level pixels.
void icAngles(const cv::Mat& pyramid, const std::vector<cv::Rect>& levels, std::vector<cv::KeyPoint>& keypoints,
              const std::vector<int>& rowExtents, int half);

/// npoints random points with coordinates -patchSize/2 to patchSize/2 from a
/// generator seeded with RANDOM_PATTERN_SEED.
void makeRandomPattern(int patchSize, cv::Point* pattern, int npoints);

/// ntuples tuples of tupleSize distinct points drawn from the first poolSize
/// points of pattern0 (generator seeded with TUPLE_PATTERN_SEED).
void initializeOrbPattern(const cv::Point* pattern0, std::vector<cv::Point>& pattern, int ntuples, int tupleSize,
                          int poolSize);

/// The test pattern of the descriptor: the learned 256 pairs for patch size
/// 31, otherwise 512 random points; grouped into 128 tuples for WTA_K 3 and
/// 4. wtaK must be 2, 3 or 4 (the caller checks).
std::vector<cv::Point> descriptorPattern(int patchSize, int wtaK);

/// Row j of descriptors (dsize bytes, already allocated) describes keypoint
/// j: the pattern turned by the keypoint's angle around its position on its
/// level (level-0 position times 1 / level scale, rounded). WTA_K 2: bit k of
/// byte i is set when point 16 i + 2 k is darker than point 16 i + 2 k + 1;
/// WTA_K 3 and 4: two bits per tuple naming its brightest point. Any other
/// wtaK raises the OpenCV error "Wrong wta_k. It can be only 2, 3 or 4.".
void computeOrbDescriptors(const cv::Mat& pyramid, const std::vector<cv::Rect>& levels,
                           const std::vector<float>& levelScales, const std::vector<cv::KeyPoint>& keypoints,
                           cv::Mat& descriptors, const std::vector<cv::Point>& pattern, int dsize, int wtaK);

}  // namespace orvexAR::orb
