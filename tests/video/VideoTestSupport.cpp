/*
 * Writes clips whose frames carry their number as a gray level, and recovers that number from a GL
 * texture. The number travels from writeCodedClip through the player into a texture, then through
 * readTextureCentre to nearestCodedFrame. Writer and reader share codedLuma, so changing it
 * changes both. Two helpers make and delete the folders the clips live in.
 */
#include "tests/video/VideoTestSupport.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/VideoClipWriter.h"

namespace orvexVideo::test {

// Frame 0 gets 24 and frame 29 gets 227, inside the limited range of 16 to 235.
int codedLuma(int frame) { return 24 + 7 * frame; }

bool writeCodedClip(const std::string& path, int width, int height, int frames, int fps,
                    const char* encoder) {
  if (frames > MAX_CODED_FRAMES) {
    ADD_FAILURE() << "at most " << MAX_CODED_FRAMES << " coded frames";
    return false;
  }
  orvexAR::test::VideoClipWriter writer;
  std::string error;
  if (!writer.open(path, width, height, fps, &error, encoder)) {
    ADD_FAILURE() << error;
    return false;
  }
  std::vector<uint8_t> y(static_cast<size_t>(width) * height);
  // Each chroma plane has half the width and half the height, so both should be even; 128 means no
  // colour.
  std::vector<uint8_t> chroma(y.size() / 4, 128);
  for (int i = 0; i < frames; ++i) {
    std::fill(y.begin(), y.end(), static_cast<uint8_t>(codedLuma(i)));
    if (!writer.write(y.data(), chroma.data(), chroma.data())) {
      ADD_FAILURE() << "cannot write frame " << i << " of " << path;
      return false;
    }
  }
  if (!writer.close()) {
    ADD_FAILURE() << "cannot finish " << path;
    return false;
  }
  return true;
}

int nearestCodedFrame(int b, int g, int r, int frames) {
  int best = -1;
  double bestDistance = 1e30;
  for (int i = 0; i < frames; ++i) {
    // Limited-range luma to full-range gray, as the decoder's conversion does.
    const double gray = std::clamp(1.164 * (codedLuma(i) - 16), 0.0, 255.0);
    const double d = (gray - r) * (gray - r) + (gray - g) * (gray - g) + (gray - b) * (gray - b);
    // On a tie the lower number wins; with no frames the result stays -1. For example, frame 9 has
    // luma 87 and gray 82.6, frame 10 has 90.8, so a gray of 84 gives 9.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

bool readTextureCentre(unsigned int texture, int width, int height, int* b, int* g, int* r) {
  // Remembered so that the caller's framebuffer can be bound again after the read.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  unsigned char rgba[4] = {0, 0, 0, 0};
  if (complete) glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &fbo);
  *r = rgba[0];
  *g = rgba[1];
  *b = rgba[2];
  // An error still pending from earlier GL calls also makes this false.
  return complete && glGetError() == GL_NO_ERROR;
}

std::string makeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvex-video-XXXXXX").string();
  // mkdtemp writes the final name over the Xs, so it needs a writable buffer.
  char* made = mkdtemp(pattern.data());
  return made != nullptr ? std::string(made) : std::string();
}

void removeFolder(const std::string& folder) {
  std::error_code ignored;
  // Failures are ignored, so cleaning up cannot fail a test.
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

}  // namespace orvexVideo::test
