#pragma once
// ScopedStatisticsTimer: runs one statistics timer over a scope, so a step
// that leaves early still stops it.

#include "runtime/Statistics.h"

namespace orvexAR {

class ScopedStatisticsTimer {
 public:
  explicit ScopedStatisticsTimer(Statistics::TIME_PERIOD id) : m_id(id) { Statistics::StartTimer(m_id); }
  ~ScopedStatisticsTimer() { Statistics::StopTimer(m_id); }
  ScopedStatisticsTimer(const ScopedStatisticsTimer&) = delete;
  ScopedStatisticsTimer& operator=(const ScopedStatisticsTimer&) = delete;

 private:
  Statistics::TIME_PERIOD m_id;
};

}  // namespace orvexAR
