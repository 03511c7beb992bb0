// Fuzz target: arbitrary bytes as a ".3dmap" file, read with its database
// block into a map with the built-in vocabulary. Whatever loads must be
// consistent (every measurement in its keyframe's list names that keyframe
// and a map point, within the keyframe's pyramid; every observation is a
// measurement of its point, listed once; one database entry per keyframe)
// and must write a file that loads again with the same counts.

#include "Tracker/BoW/DB.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/frame/Frame.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace orvexAR;
using orvexAR::fuzz::check;

std::unique_ptr<reloctoolkit::DB> database;

bool load(kvMap& map, const uint8_t* data, size_t size) {
  std::FILE* file = size == 0 ? std::tmpfile() : fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return false;
  const bool loaded = map.load(file, true);
  std::fclose(file);
  return loaded;
}

size_t measurementCount(kvMap& map) {
  size_t n = 0;
  for (kvFrame* k : map.getFrames()) n += k->measurementCount();
  return n;
}

void checkConsistent(kvMap& map) {
  const std::set<kvFrame*> frames(map.getFrames().begin(), map.getFrames().end());
  const std::set<kvPoint*> points(map.getMappoints().begin(), map.getMappoints().end());
  for (kvFrame* k : map.getFrames()) {
    check(k->getStandardLayer() != nullptr && k->pyramid->getLayerCount() >= 3);
    for (kvMea* m : k->getMeasurements()) {
      check(m->frame == k && points.count(m->point) == 1);
      check(m->level >= 0 && m->level < k->pyramid->getLayerCount());
    }
    for (kvMea* f : k->comparableFeatures) check(f->frame == k && points.count(f->point) == 1 && f->descriptor);
  }
  for (kvPoint* p : map.getMappoints()) {
    std::set<kvMea*> seen;
    for (kvMea* m : p->observations) check(m->point == p && frames.count(m->frame) == 1 && seen.insert(m).second);
  }
  check(database->nextId() == static_cast<int>(map.getFrames().size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused files print one diagnostic line each; keep them off the log.
  check(std::freopen("/dev/null", "w", stdout) != nullptr);
  // No decoded image may grow past what a keyframe can be.
  check(setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "4194304", 1) == 0);
  database = std::make_unique<reloctoolkit::DB>();
  check(database->loadVocabulary("", true));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  database->clear();
  kvMap map;
  map.setDatabase(database.get());
  if (!load(map, data, size)) {
    check(map.getFrames().empty() && map.getMappoints().empty() && database->entryCount() == 0);
    return 0;
  }
  checkConsistent(map);

  std::ostringstream written;
  check(map.save(written));
  const std::string bytes = written.str();
  const size_t frames = map.getFrames().size();
  const size_t measurements = measurementCount(map);
  database->clear();
  kvMap again;
  again.setDatabase(database.get());
  check(load(again, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  checkConsistent(again);
  check(again.getFrames().size() == frames);
  // Every written measurement is read back; points outside the box, and
  // their measurements, are not written.
  check(measurementCount(again) <= measurements);
  check(again.getAnchors().size() == map.getAnchors().size());
  return 0;
}
