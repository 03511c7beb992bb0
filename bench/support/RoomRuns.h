#pragma once
// What the mode reports on rendered room paths share: the room scene, a
// path's frames rendered once, and the clocks and percentiles of their
// timing columns.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "tests/support/AttitudeStream.h"
#include "tests/support/RoomScene.h"

namespace orvexAR::bench {

/// The "room" scene of the test data, built on first use (a failure is
/// printed once; the scene then renders nothing).
const test::RoomScene& roomScene();

/// A path's frames with their attitude samples and true poses.
struct RenderedPath {
  std::vector<cv::Mat> gray;
  std::vector<test::MotionSample> samples;
  std::vector<test::ScenePose> truth;
};

/// The named path's frames at 640 x 480 with nominal intrinsics and pixel
/// noise of sigma 1, rendered once per path and kept for the process.
const RenderedPath& renderedPath(const std::string& path);

/// CPU milliseconds of the calling thread and of the whole process.
double threadCpuMs();
double processCpuMs();

/// The q-quantile of the values (the element at q * count, clamped to the
/// last); 0 for none.
double percentile(std::vector<double> values, double q);

}  // namespace orvexAR::bench
