#pragma once
// The "room" scene built once per test binary, for the tests that render it.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/RoomScene.h"
#include "tests/support/TestData.h"

namespace orvexAR::test {

/// The room, built on first use; a build failure is reported to the running
/// test and leaves an empty scene.
inline const RoomScene& roomScene() {
  static const RoomScene* scene = [] {
    auto* s = new RoomScene();
    std::string error;
    if (!s->build("room", testDataDir(), {}, &error)) ADD_FAILURE() << error;
    return s;
  }();
  return *scene;
}

}  // namespace orvexAR::test
