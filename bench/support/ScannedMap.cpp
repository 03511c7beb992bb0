/*
 * Copies a saved map into plain data that outlives the map reader, and pairs its keyframes with
 * the frames they were taken from by image difference. Reading gathers poses, images and described
 * points in one pass over the keyframes, then the map points in a second.
 */
#include "bench/support/ScannedMap.h"

#include <opencv2/imgproc.hpp>

#include <limits>

#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "bench/support/OpenCvRelocaliser.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR::bench {

bool readScannedMap(const std::string& path, ScannedMap* out, std::string* error) {
  kvMap map;
  // A refused file leaves the output untouched, whereas a failure inside the keyframe loop leaves
  // the keyframes read so far in it.
  if (!map.load(path.c_str(), false, false)) {
    *error = "the scene map reader refused " + path;
    return false;
  }
  *out = ScannedMap();
  for (kvFrame* keyframe : map.getFrames()) {
    SE3d pose;
    const GrayImage* layer = keyframe->getStandardLayer();
    if (!keyframe->getPose(pose) || layer == nullptr) {
      *error = "a keyframe of " + path + " has no pose or image";
      return false;
    }
    ScannedKeyframe k;
    k.pose.R = pose.rotationMatrix();
    k.pose.t = pose.translation();
    // The header only borrows the layer's pixels, and the map that holds them is local to this
    // function, so the clone is what the result keeps.
    k.gray = cv::Mat(layer->getHeight(), layer->getWidth(), CV_8U, const_cast<uint8_t*>(layer->getData()),
                     size_t(layer->getStride()))
                 .clone();
    out->keyframes.push_back(std::move(k));
    // A point described by two keyframes gets two rows, since nothing merges them.
    addDescribedPoints(*keyframe, &out->descriptors, &out->describedPoints);
  }
  for (const kvPoint* point : map.getMappoints()) {
    if (point->state != kvPoint::DELETED) out->points.push_back(point->position);
  }
  return true;
}

std::vector<int> matchKeyframesToFrames(const std::vector<ScannedKeyframe>& keyframes,
                                        const std::vector<cv::Mat>& frames, std::vector<double>* difference,
                                        std::vector<double>* runnerUp) {
  std::vector<int> match;
  if (difference != nullptr) difference->clear();
  if (runnerUp != nullptr) runnerUp->clear();
  cv::Mat resized;
  for (const ScannedKeyframe& k : keyframes) {
    // With no frames the index stays -1 and both differences stay infinite; with one frame only
    // the runner-up does.
    int best = -1;
    double least = std::numeric_limits<double>::infinity();
    double second = least;
    for (size_t i = 0; i < frames.size(); ++i) {
      const cv::Mat* frame = &frames[i];
      if (frame->size() != k.gray.size()) {
        cv::resize(*frame, resized, k.gray.size(), 0, 0, cv::INTER_AREA);
        frame = &resized;
      }
      // Dividing by the pixel count makes the value a mean in gray levels, comparable between
      // keyframes of different sizes.
      const double d = cv::norm(*frame, k.gray, cv::NORM_L1) / double(k.gray.total());
      // Differences 9, 4, 6 end with least 4 at index 1 and second 6: the old least, 9, first
      // moves down to second, then 6 replaces it. On a tie the earlier frame wins and the
      // runner-up equals the least.
      if (d < least) {
        second = least;
        least = d;
        best = int(i);
      } else if (d < second) {
        second = d;
      }
    }
    match.push_back(best);
    if (difference != nullptr) difference->push_back(least);
    if (runnerUp != nullptr) runnerUp->push_back(second);
  }
  return match;
}

}  // namespace orvexAR::bench
