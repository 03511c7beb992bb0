#pragma once
// Fixtures of the video player's tests: a clock the test sets, a flat-colour
// clip whose frames code their number, and reading a texture back.

#include <atomic>
#include <string>

#include "video/ItemClock.h"

namespace orvexVideo::test {

/// A media clock that stands where the test puts it.
class FakeMediaClock : public MediaClock {
 public:
  double now() const override { return m_now.load(); }
  void set(double seconds) { m_now.store(seconds); }

 private:
  std::atomic<double> m_now{0.0};
};

/// Most frames of a coded clip.
constexpr int MAX_CODED_FRAMES = 30;

/// A clip of `frames` (at most MAX_CODED_FRAMES) flat gray frames of width x
/// height at `fps`: frame i has luma codedLuma(i) and neutral chroma, so its
/// decoded colour names it. `encoder` as VideoClipWriter::open. False with a
/// test failure when it cannot be written.
bool writeCodedClip(const std::string& path, int width, int height, int frames, int fps,
                    const char* encoder = "ffv1");
int codedLuma(int frame);
/// The frame number whose decoded gray is nearest to (b, g, r).
int nearestCodedFrame(int b, int g, int r, int frames);

/// Reads the centre pixel of `texture` (width x height) through a
/// framebuffer object; false when the texture cannot be attached.
bool readTextureCentre(unsigned int texture, int width, int height, int* b, int* g, int* r);

/// A fresh folder for the test's files, removed by the caller.
std::string makeTempFolder();
void removeFolder(const std::string& folder);

}  // namespace orvexVideo::test
