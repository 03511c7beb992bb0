/*
 * Checks that a thumbnail starts empty, takes over the buffer given to setProperty and drops the
 * previous one when a new one arrives. The format stays 5 throughout.
 */
#include "runtime/SurfaceThumbnailImpl.h"

#include <gtest/gtest.h>

namespace orvexAR {
namespace {

TEST(SurfaceThumbnail, NewIsEmptyAndSecondSaveReplacesTheFirst) {
  SurfaceThumbnailImpl thumb;
  EXPECT_EQ(thumb.getWidth(), 0);
  EXPECT_EQ(thumb.getHeight(), 0);
  EXPECT_EQ(thumb.getBpp(), 0);
  EXPECT_EQ(thumb.getLength(), 0);
  EXPECT_EQ(thumb.getData(), nullptr);
  EXPECT_EQ(thumb.getFormat(), 5);

  // Allocated with new[] and never deleted here, because setProperty takes ownership; the pointer
  // must not be used after the next setProperty.
  auto* first = new unsigned char[6]{1, 2, 3, 4, 5, 6};
  thumb.setProperty(3, 2, 6, 1, first);
  EXPECT_EQ(thumb.getData(), first);
  auto* second = new unsigned char[4]{9, 9, 9, 9};
  thumb.setProperty(2, 2, 4, 1, second);  // the first buffer is released (ASan checks)
  EXPECT_EQ(thumb.getData(), second);
  EXPECT_EQ(thumb.getLength(), 4);
  EXPECT_EQ(thumb.getFormat(), 5);

  thumb.setProperty(0, 0, 0, 1, nullptr);  // a failed save empties it
  EXPECT_EQ(thumb.getData(), nullptr);
}

}  // namespace
}  // namespace orvexAR
