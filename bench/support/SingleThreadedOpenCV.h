#pragma once
// OpenCV on a single thread for the scope of one benchmark, as our code
// runs on the tracking thread.

#include <opencv2/core.hpp>

namespace orvexAR::bench {

struct SingleThreadedOpenCV {
  SingleThreadedOpenCV() : previous(cv::getNumThreads()) { cv::setNumThreads(1); }
  ~SingleThreadedOpenCV() { cv::setNumThreads(previous); }
  SingleThreadedOpenCV(const SingleThreadedOpenCV&) = delete;
  SingleThreadedOpenCV& operator=(const SingleThreadedOpenCV&) = delete;
  int previous;  ///< thread count restored at the end
};

}  // namespace orvexAR::bench
