#pragma once
// Ground-truth fixture for the 12-marker calibration board: the board photo
// (each marker's 200 px canvas centred at its board position, the black
// square 180 px = 4 cm, white around) rendered by the plane renderer along
// a camera path round the board, with the board pose of every frame.
//
// Board coordinates: the published marker frame, x right, y down, z into
// the board, in metres, origin at the board centre.

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace orvexAR {
class Marker;
class Trackable;
}  // namespace orvexAR

namespace orvexAR::test {

/// Side of a marker's black square on the board, in metres.
constexpr double kBoardMarkerSide = 0.04;

struct BoardFrame {
  cv::Matx33d R;  ///< board to camera rotation
  cv::Vec3d t;    ///< board to camera translation (metres)
  cv::Mat image;  ///< 640 x 480 gray render, f = 640, centre (320, 240)
};

/// The board photo with the 200 x 200 canvas `canvas(id)` of markers 0 .. 11.
cv::Mat calibrationBoardPhoto(const std::function<cv::Mat(int id)>& canvas);

/// `count` frames round the board at 40 to 55 cm, tilted 10 to 45 degrees,
/// with a little blur and noise. Deterministic.
std::vector<BoardFrame> calibrationBoardPath(const cv::Mat& photo, int count);

/// The trackable normal marker tracking publishes for `marker` of scale
/// `scale`: type "marker", name and id its identifier, size scale x scale,
/// the pose's second and third columns negated and its translation in
/// units of the scale (the model square is 40 wide).
Trackable publishedMarkerTrackable(const Marker& marker, float scale);

}  // namespace orvexAR::test
