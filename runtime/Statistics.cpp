/*
 * Keeps timers, accumulators, one stopwatch and frame-rate counters in a single static table, and
 * holds its lock in each operation that touches it. StopTimer and Add both feed addSample, which
 * fills a running window and moves its mean into a history once 50 samples are in. GetAveTime
 * reads the unfinished window, while GetCurTime and ExportToFile read the finished ones. Elapsed
 * times come from a replaceable tick source, so a start tick is meaningful only under the source
 * that produced it.
 */
#include "runtime/Statistics.h"

#include <deque>
#include <fstream>
#include <map>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "runtime/thread/CriticalSection.h"

namespace orvexAR {
namespace {

// Indexed by TIME_PERIOD, so the order must follow the enum. A surplus name fails to compile, but
// a missing one would silently leave a null pointer at the end.
const char* const kTimerPeriodName[Statistics::TIME_PERIOD_COUNT] = {
    "TOTAL", "PYRAMID", "PROCESSING", "FINALIZING", "MAP_LOADING_TOTAL", "INITIALIZING_TOTAL",
    "INITIALIZING_KEYPOINT", "INITIALIZING_OPTICAL_FLOW", "INITIALIZING_5POINT", "TRACKING_TOTAL",
    "TRACKING_PREDICTION", "TRACKING_PREPARING", "TRACKING_COARSE_MATCHING", "TRACKING_COARSE_POSING",
    "TRACKING_AFTER", "TRACKING_FINE_MATCHING", "TRACKING_FINE_POSING", "TRACKING_F2F",
    "TRACKING_KEYFRAME_BASED", "TRACKING_STRUCTING", "TRACKING_BA", "TRACKING_GATHER_INFO",
    "TRACKING_EXTENDING", "RECOGNITION_TOTAL", "RECOGNITION_DETECTION", "RECOGNITION_DESCRIPTION",
    "RECOGNITION_DESCRIPTION_BLUR", "RECOGNITION_DESCRIPTION_ORI", "RECOGNITION_DESCRIPTION_DESC",
    "RECOGNITION_MATCHING", "RECOGNITION_MATCHING_SSD", "RECOGNITION_VERIFYING",
    "RECOGNITION_EXTRACT_SQUARE_FORM_BINARY", "RECOGNITION_EXTRACT_RECOGNIZE_PARTTERN",
    "RECOGNITION_EXTRACT_UPDATE_FOUND_MARKER_SET", "RECOGNITION_ESTIMATE_POSE", "FINDCONTOURS",
    "APPROX_POLY", "INITPOSE_TOTAL", "INITPOSE_RANSAC", "INITPOSE_CALCPOSE", "RELOCALIZING_TOTAL",
    "RENDERING_TOTAL", "MAPPING_DETECTION", "MAPPING_SECOND", "MAPPING_SECOND_DECOMPOSITION",
    "MAPPING_SECOND_MATCHING", "MAPPING_SECOND_RECON", "MAPPING_SECOND_JACOBIAN",
    "MAPPING_SECOND_BA", "MAPPING_SECOND_DESCRIPTION", "INLIER", "RANSAC_INTER", "F2F_ITER"};

/// One timer or accumulator.
struct TimerElement {
  int64_t startTick = 0;
  double sum = 0.0;             ///< milliseconds (timers) or added values
  std::vector<double> history;  ///< one mean per completed window, oldest first
  int count = 0;                ///< samples in the current window
};

/// The newest ticks of one frame-rate counter, oldest first.
struct FpsElement {
  std::deque<uint64_t> ticks;
};

int64_t openCvTicks() { return cv::getTickCount(); }

/// The whole table: every member is guarded by `g_lock`.
struct Table {
  CriticalSection g_lock;
  std::map<int, TimerElement> m_elementList;
  std::map<int, FpsElement> m_fpsList;
  int64_t m_startTick = 0;
  int64_t (*ticks)() = &openCvTicks;
  double frequency = cv::getTickFrequency();
};

// A function-local static is built once, on first use and thread-safely, so even another static
// object's constructor finds the table ready.
Table& table() {
  static Table t;
  return t;
}

/// Caller holds g_lock.
double millisecondsSince(const Table& t, int64_t start) {
  // Ticks divided by ticks per second give seconds: 5,000,000 ticks at 1,000,000,000 per second
  // are 0.005 s, returned as 5 ms.
  return static_cast<double>(t.ticks() - start) / t.frequency * 1000.0;
}

/// The window rule; caller holds g_lock.
void addSample(TimerElement& e, double value) {
  e.sum += value;
  e.count += 1;
  // Windows do not overlap: 50 samples summing to 600 append 12 to the history, and the next
  // sample starts again from a sum of 0.
  if (e.count % Statistics::WINDOW_SIZE == 0) {
    e.history.push_back(e.sum / Statistics::WINDOW_SIZE);
    e.sum = 0.0;
    e.count = 0;
  }
}

}  // namespace

const char* Statistics::timerPeriodName(int id) {
  if (id < 0 || id >= TIME_PERIOD_COUNT) return "";
  return kTimerPeriodName[id];
}

void Statistics::StartTimer(TIME_PERIOD id) {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  t.m_elementList[id].startTick = t.ticks();
}

void Statistics::StopTimer(TIME_PERIOD id) {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  // Looks the timer up without creating it, so a stop without a start, or one whose start was
  // wiped by Reset, adds no sample.
  auto it = t.m_elementList.find(id);
  if (it == t.m_elementList.end()) return;
  addSample(it->second, millisecondsSince(t, it->second.startTick));
}

void Statistics::Add(TIME_PERIOD id, double value) {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  addSample(t.m_elementList[id], value);
}

void Statistics::StartTimer() {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  t.m_startTick = t.ticks();
}

double Statistics::StopTimer() {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  return millisecondsSince(t, t.m_startTick);
}

double Statistics::GetAveTime(TIME_PERIOD id) {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  auto it = t.m_elementList.find(id);
  // The count is also 0 right after a window completes, so -1 comes back then too, and the
  // division below never sees zero.
  if (it == t.m_elementList.end() || it->second.count == 0) return -1.0;
  return it->second.sum / it->second.count;
}

double Statistics::GetCurTime(TIME_PERIOD id) {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  auto it = t.m_elementList.find(id);
  if (it == t.m_elementList.end() || it->second.history.empty()) return 0.0;
  return it->second.history.back();
}

void Statistics::Print(TIME_PERIOD, bool) {}

void Statistics::Reset() {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  t.m_elementList.clear();
}

void Statistics::fps(FPS_TYPE type) {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  std::deque<uint64_t>& ticks = t.m_fpsList[type].ticks;
  ticks.push_back(static_cast<uint64_t>(t.ticks()));
  while (ticks.size() > static_cast<size_t>(FPS_TICKS)) ticks.pop_front();
}

double Statistics::getFps(FPS_TYPE type) {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  auto it = t.m_fpsList.find(type);
  if (it == t.m_fpsList.end()) return -1.0;
  const std::deque<uint64_t>& ticks = it->second.ticks;
  if (ticks.size() < static_cast<size_t>(FPS_TICKS)) return 0.0;
  // Ten ticks enclose nine intervals, hence size - 1 below: ten ticks spanning 0.3 s give 9 / 0.3
  // = 30 frames per second.
  const double seconds = static_cast<double>(ticks.back() - ticks.front()) / t.frequency;
  // Identical first and last ticks, possible with a coarse or fixed tick source, would otherwise
  // divide by zero.
  if (seconds <= 0.0) return 0.0;
  return static_cast<double>(ticks.size() - 1) / seconds;
}

bool Statistics::ExportToFile(const std::string& path) {
  // Opened before the lock is taken, so a slow open does not stall running timers; the writing
  // below does hold them up.
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) return false;
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  for (const auto& [id, element] : t.m_elementList) {
    // The table is keyed by plain int, so an id outside the enum can be present; it has no name
    // and is left out.
    if (id < 0 || id >= TIME_PERIOD_COUNT) continue;
    out << timerPeriodName(id) << " : ";
    for (double value : element.history) out << value << ", ";
    out << "\n";
    out.flush();
  }
  // Also false when a write failed after a successful open, in which case the file may be
  // incomplete.
  return static_cast<bool>(out);
}

void Statistics::setTickSource(int64_t (*ticks)(), double ticksPerSecond) {
  Table& t = table();
  CriticalSectionGuard lock(t.g_lock);
  // Written as a negated comparison so that NaN is refused along with zero and negative rates.
  if (ticks == nullptr || !(ticksPerSecond > 0.0)) {
    t.ticks = &openCvTicks;
    t.frequency = cv::getTickFrequency();
  } else {
    t.ticks = ticks;
    t.frequency = ticksPerSecond;
  }
}

}  // namespace orvexAR
