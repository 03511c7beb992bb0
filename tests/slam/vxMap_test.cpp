#include "slam/vxMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/frame/Keyframe.h"
#include "slam/MemoryPool.h"

namespace orvexAR {
namespace {

std::string tempPath(const char* name) { return ::testing::TempDir() + name; }

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string int32Bytes(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(&s[0], &v, 4);
  return s;
}

const std::string kUuid = "0123456789ABCDEF0123456789ABCDEF";

TEST(vxMap, KeyframesInInsertionOrderGoBackToThePool) {
  auto pool = MemoryPool::getInstance();
  pool->setSize(0, 4, 0);
  {
    vxMap map;
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.getUuid(), "__null");
    Keyframe* a = pool->allocateKeyframe();
    Keyframe* b = pool->allocateKeyframe();
    map.addFrame(b);
    map.addFrame(a);
    map.addFrame(nullptr);  // tolerated by the destructor
    EXPECT_FALSE(map.empty());
    ASSERT_EQ(map.getFrames().size(), 3u);
    EXPECT_EQ(map.getFrame(0), b);
    EXPECT_EQ(map.getFrame(1), a);
    EXPECT_EQ(pool->getRemainKeyframeCount(), 2);
  }
  EXPECT_EQ(pool->getRemainKeyframeCount(), 4);
}

TEST(vxMap, LoadReadsBothHeaderForms) {
  struct Case {
    const char* name;
    std::string bytes;
    int version;
  };
  const std::vector<Case> cases = {
      {"current header", int32Bytes(40100) + kUuid + std::string(64, '\0'), 40100},
      {"older header", std::string("VERSION") + std::string(8, 'x') + kUuid + std::string(64, '\0'), 20000},
  };
  for (const Case& c : cases) {
    const std::string path = tempPath("vxmap_header.map");
    writeFile(path, c.bytes);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vxMap::getMapVersion(f), c.version) << c.name;
    std::fclose(f);

    vxMap map;
    // The body is not read yet, so the load does not succeed, but the
    // header is taken.
    EXPECT_FALSE(map.load(FileInfo(path, false))) << c.name;
    EXPECT_EQ(map.getVersion(), c.version) << c.name;
    EXPECT_EQ(map.getUuid(), kUuid) << c.name;
  }
}

TEST(vxMap, LoadFailsOnMissingOrShortFiles) {
  vxMap map;
  EXPECT_FALSE(map.load(FileInfo(tempPath("vxmap_does_not_exist.map"), false)));
  EXPECT_FALSE(map.load(static_cast<FILE*>(nullptr)));

  for (const std::string& bytes : {std::string(), std::string("VERS"), int32Bytes(40100) + "short uuid"}) {
    const std::string path = tempPath("vxmap_short.map");
    writeFile(path, bytes);
    EXPECT_FALSE(map.load(FileInfo(path, false))) << bytes.size();
    EXPECT_EQ(map.getUuid(), "__null") << bytes.size();
  }
}

// The tracking thread inserts keyframes under the map lock while another
// thread copies the list under the same lock.
TEST(vxMapThreaded, CopiesUnderTheMapLockSeeWholeInsertions) {
  auto pool = MemoryPool::getInstance();
  pool->setSize(0, 100, 0);
  vxMap map;
  std::atomic<bool> done{false};
  std::thread tracker([&] {
    for (int i = 0; i < 100; ++i) {
      Keyframe* kf = pool->allocateKeyframe();
      if (kf == nullptr) break;
      std::lock_guard<std::mutex> guard(map.getMapLock());
      map.addFrame(kf);
    }
    done = true;
  });
  size_t seen = 0;
  while (!done) {
    std::vector<Frame*> copy;
    {
      std::lock_guard<std::mutex> guard(map.getMapLock());
      copy = map.getFrames();
    }
    EXPECT_GE(copy.size(), seen);
    seen = copy.size();
    for (Frame* f : copy) ASSERT_NE(f, nullptr);
  }
  tracker.join();
  EXPECT_EQ(map.getFrames().size(), 100u);
}

}  // namespace
}  // namespace orvexAR
