// Fuzz target: arbitrary bytes as the keyframe-database block of a map file,
// loaded into and appended to a database with the built-in vocabulary. A
// block that passes the reader is then queried with the features of one of
// its entries, so an entry whose records disagree shows up as a crash, an
// out-of-bounds access or a result outside the database.

#include "Tracker/BoW/DB.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

using orvexAR::fuzz::check;

std::unique_ptr<reloctoolkit::DB> database;

/// Reads the block from a read-only file over the bytes.
bool read(const uint8_t* data, size_t size, bool append) {
  std::FILE* file = size == 0 ? std::tmpfile() : fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return false;
  const bool ok = append ? database->append(file) : database->load(file);
  std::fclose(file);
  return ok;
}

void queryEveryEntry() {
  const int next = database->nextId();
  for (int id = 0; id < next && id < 8; ++id) {
    const auto keypoints = database->entryKeypoints(id);
    const auto descriptors = database->entryDescriptors(id);
    reloctoolkit::QueryResults results;
    for (int mode = 0; mode < 3; ++mode) {
      check(database->query2(results, keypoints, descriptors, 3, mode));
      for (const auto& r : results) check(r.first >= 0 && r.first < next);
    }
    check(database->query(results, descriptors, 3));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused blocks print one diagnostic line each; keep them off the log.
  check(std::freopen("/dev/null", "w", stdout) != nullptr);
  database = std::make_unique<reloctoolkit::DB>();
  check(database->loadVocabulary("", true));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (read(data, size, false)) {
    queryEveryEntry();
  } else {
    check(database->entryCount() == 0);  // a refused load leaves it cleared
  }
  // Append onto one entry of our own; a refused block leaves only that entry.
  database->clear();
  int id = -1;
  const std::vector<xy> keypoints{{1, 2, 0}, {30, 40, 0}};
  const reloctoolkit::DescriptorList descriptors{reloctoolkit::Descriptor(32, 0x0F), reloctoolkit::Descriptor(32, 0xF0)};
  check(database->add(id, keypoints, descriptors) && id == 0);
  if (read(data, size, true)) {
    queryEveryEntry();
  } else {
    check(database->entryCount() == 1 && database->nextId() == 1);
  }
  database->clear();
  return 0;
}
