// orvex_replay: pushes a camera sequence through the engine and prints one
// JSON line per tracked frame. Run with --help for the options.

#include <opencv2/core/utils/logger.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/replay/OutputRouting.h"
#include "tools/replay/Replay.h"

int main(int argc, char** argv) {
  using namespace orvexAR::replay;
  RoutedOutput output;
  // The video and image back-ends report failures through our own lines:
  // OpenCV's log off, and the video decoder's own log quiet (its lowest
  // level) unless the caller chose one.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
  ReplayOptions options;
  std::string error;
  switch (parseArguments(argc, argv, &options, &error)) {
    case ParseOutcome::HELP: output.stream() << usage() << std::flush; return 0;
    case ParseOutcome::ERROR: std::cerr << error << "\n"; return USAGE_EXIT_CODE;
    case ParseOutcome::RUN: break;
  }
  return runReplay(options, output.stream());
}
