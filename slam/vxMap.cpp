#include "slam/vxMap.h"

#include <cstring>

#include "foundation/frame/Keyframe.h"
#include "slam/MemoryPool.h"

namespace orvexAR {
namespace {

constexpr int OLD_HEADER_VERSION = 20000;
constexpr size_t UUID_LENGTH = 32;
constexpr char OLD_HEADER_TAG[] = "VERSION";
constexpr size_t OLD_HEADER_TAG_LENGTH = 7;
constexpr long OLD_HEADER_SKIP = 8;

}  // namespace

vxMap::vxMap() = default;

vxMap::~vxMap() {
  auto pool = MemoryPool::getInstance();
  for (Frame* f : m_keyframes) {
    if (f != nullptr && f->isKeyframe()) pool->releaseKeyframe(static_cast<Keyframe*>(f));
  }
}

void vxMap::addFrame(Frame* frame) { m_keyframes.push_back(frame); }

int vxMap::getMapVersion(FILE* file) {
  if (file == nullptr) return -1;
  const long start = std::ftell(file);
  char tag[OLD_HEADER_TAG_LENGTH];
  if (std::fread(tag, 1, OLD_HEADER_TAG_LENGTH, file) == OLD_HEADER_TAG_LENGTH &&
      std::memcmp(tag, OLD_HEADER_TAG, OLD_HEADER_TAG_LENGTH) == 0) {
    if (std::fseek(file, OLD_HEADER_SKIP, SEEK_CUR) != 0) return -1;
    return OLD_HEADER_VERSION;
  }
  if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) return -1;
  int32_t version = 0;
  if (std::fread(&version, sizeof(version), 1, file) != 1) return -1;
  return version;
}

bool vxMap::load(FILE* file) {
  const int version = getMapVersion(file);
  if (version < 0) return false;
  char uuid[UUID_LENGTH];
  if (std::fread(uuid, 1, UUID_LENGTH, file) != UUID_LENGTH) return false;
  m_mapVersion = version;
  m_uuid.assign(uuid, UUID_LENGTH);
  // The body readers (the older layout for 20000, the current one for
  // 30000 to 40100) come with the map-file support; until then no body is
  // read and the load fails.
  return false;
}

bool vxMap::load(FileInfo info) {
  FILE* file = std::fopen(info.getFileName().c_str(), "rb");
  if (file == nullptr) return false;
  const bool ok = load(file);
  std::fclose(file);
  return ok;
}

}  // namespace orvexAR
