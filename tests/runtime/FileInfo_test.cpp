/*
 * Checks that FileInfo stores a text and an asset flag unchanged, whether the text is a path or a
 * whole JSON command.
 */
#include "runtime/FileInfo.h"

#include <gtest/gtest.h>

namespace orvexAR {
namespace {

TEST(FileInfo, KeepsTheWholeTextAndTheFlag) {
  const char* json = "{\"image\":[{\"image_path\":\"a b/c.png\",\"image_width\":0.2}]}\n";
  const FileInfo command(json, false);
  EXPECT_EQ(command.getFileName(), json);
  EXPECT_FALSE(command.getIsAssetFile());

  const FileInfo map(std::string("maps/target.2dmap"), true);
  EXPECT_EQ(map.getFileName(), "maps/target.2dmap");
  EXPECT_TRUE(map.getIsAssetFile());

  // The cast gives the null a character pointer type; a null text reads back as an empty string.
  const FileInfo none(static_cast<const char*>(nullptr), true);
  EXPECT_EQ(none.getFileName(), "");
}

TEST(FileInfo, CopiesAreIndependent) {
  const FileInfo first("scene.3dmap", false);
  FileInfo copy = first;
  // Assigning over the copy must leave the object it was copied from untouched.
  copy = FileInfo("other.2dmap", true);
  EXPECT_EQ(first.getFileName(), "scene.3dmap");
  EXPECT_FALSE(first.getIsAssetFile());
  std::string text = first.getFileName();
  text += "x";  // the getter hands out a copy
  EXPECT_EQ(first.getFileName(), "scene.3dmap");
}

}  // namespace
}  // namespace orvexAR
