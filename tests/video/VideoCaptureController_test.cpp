// The video texture player: the frame due at each item time reaches the
// texture, states and commands follow the player's life, sources resolve as
// documented, and bad files never crash.

#include "orvexVideo/VideoCaptureController.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HeadlessGL.h"
#include "tests/support/TestData.h"
#include "tests/support/VideoClipWriter.h"
#include "tests/video/VideoTestSupport.h"

namespace orvexVideo {
namespace {

using test::FakeMediaClock;

// Both sides are even because writeCodedClip builds quarter-size chroma planes: 64 x 48 luma
// samples need 768 samples per chroma plane. shownFrame reads the centre pixel, (32, 24).
constexpr int W = 64;
constexpr int H = 48;
// This equals MAX_CODED_FRAMES, the most writeCodedClip accepts; a larger value makes SetUp fail.
constexpr int FRAMES = 30;  // one second at 30 fps

/// getState() until it reports `want` (the player readies on its own thread).
bool waitForState(VideoCaptureController& player, int want, int timeoutMs = 5000) {
  // The steady clock keeps the time limit independent of changes to the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (player.getState() == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look after the deadline, so that a state reached during the final sleep still counts.
  return player.getState() == want;
}

// Each test gets its own folder, clip and clock. The tests wait for state 2 before they play,
// expect 5 once an item has ended and 6 after a failed open. Players are locals of the test
// bodies, so they are gone before TearDown deletes the clip and before the GL context ends.
class VideoPlayerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, while TearDown still runs; removeFolder
  // accepts the empty name left by a failed makeTempFolder.
  void SetUp() override {
    folder_ = test::makeTempFolder();
    ASSERT_FALSE(folder_.empty());
    clip_ = folder_ + "/flat.mkv";
    ASSERT_TRUE(test::writeCodedClip(clip_, W, H, FRAMES, 30));
    clock_ = std::make_shared<FakeMediaClock>();
  }
  void TearDown() override { test::removeFolder(folder_); }

  /// Opens the clip on the fake clock at 0 and waits until it plays.
  std::unique_ptr<VideoCaptureController> openPlaying(const std::string& path, bool repeat) {
    // The clock is not reset here: a test that has already moved it must set it back to 0 first.
    // The checks are EXPECTs because a function that returns a value cannot use ASSERT, so a
    // player comes back even when opening failed.
    auto player = std::make_unique<VideoCaptureController>(clock_);
    EXPECT_TRUE(player->open(path, repeat, false, nullptr));
    EXPECT_TRUE(waitForState(*player, 2));
    return player;
  }
  /// The frame number shown by the player's texture; -1 without one.
  int shownFrame(const VideoCaptureController& player, int frames = FRAMES) {
    // The id is 0 until an update has delivered a frame after play(), and again after stop(). The
    // read assumes a W x H texture, so use this only with clips of that size.
    const unsigned int texture = player.getOpenglesTextureId();
    if (texture == 0) return -1;
    int b = 0, g = 0, r = 0;
    EXPECT_TRUE(test::readTextureCentre(texture, W, H, &b, &g, &r));
    return test::nearestCodedFrame(b, g, r, frames);
  }
  /// Moves the clock to `t`, lets the decoder reach it and updates.
  void updateAt(VideoCaptureController& player, double t) {
    // The order matters: the clock makes the frame due, the wait lets the decoder thread reach it,
    // and only then can update() show it. Without the wait an earlier frame could appear. The same
    // t serves as clock time and item time, which fits only items that began at clock 0. A failed
    // ASSERT leaves this helper, not the calling test.
    clock_->set(t);
    ASSERT_TRUE(player.waitUntilDecoded(t, 5000));
    player.update();
  }

  // Declared first, so it is built before and destroyed after the other members. Tests that read
  // textures check gl_.ok() first.
  orvexAR::test::HeadlessGLContext gl_;
  std::string folder_;
  std::string clip_;
  std::shared_ptr<FakeMediaClock> clock_;
};

TEST_F(VideoPlayerTest, UpdateShowsExactlyTheFrameDueAtTheItemTime) {
  ASSERT_TRUE(gl_.ok()) << gl_.error();
  // ffv1 is lossless and mpeg4 is lossy. Neighbouring frames lie about 8 gray levels apart after
  // conversion, so small coding errors still resolve to the right number.
  for (const char* encoder : {"ffv1", "mpeg4"}) {
    SCOPED_TRACE(encoder);
    const std::string clip = folder_ + "/" + encoder + ".mkv";
    ASSERT_TRUE(test::writeCodedClip(clip, W, H, FRAMES, 30, encoder));
    // The first encoder's pass leaves the clock at 0.99; without this the second item would not
    // begin at 0.
    clock_->set(0.0);
    auto player = openPlaying(clip, false);
    EXPECT_EQ(W, player->getVideoWidth());
    EXPECT_EQ(H, player->getVideoHeight());
    player->play();
    // Item times inside frames 0, 0, 1, 7, 15 and 29 (frame i is due from
    // i / 30 s on).
    const struct {
      double t;
      int frame;
    } cases[] = {{0.0, 0}, {0.02, 0}, {0.05, 1}, {0.25, 7}, {0.51, 15}, {0.99, 29}};
    // The expected frame is t * 30 rounded down: 0.25 s gives 7.5 and so frame 7, 0.51 s gives
    // 15.3 and so frame 15. Times between frame borders avoid rounding doubt.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.t);
      updateAt(*player, c.t);
      EXPECT_EQ(c.frame, shownFrame(*player));
    }
  }
}

TEST_F(VideoPlayerTest, TexturesWaitForPlayAndKeepTheCallersBinding) {
  ASSERT_TRUE(gl_.ok()) << gl_.error();
  auto player = openPlaying(clip_, false);
  EXPECT_EQ(0u, player->getOpenglesTextureId());
  EXPECT_EQ(nullptr, player->getMetalTextureId());
  // A frame is decoded and due here, so the missing texture can only come from play() not having
  // been called.
  updateAt(*player, 0.1);
  EXPECT_EQ(0u, player->getOpenglesTextureId()) << "no texture before play";

  // Stands for a texture the application has bound itself; update() has to leave it bound although
  // it uploads into another one.
  GLuint mine = 0;
  glGenTextures(1, &mine);
  glBindTexture(GL_TEXTURE_2D, mine);
  player->play();
  updateAt(*player, 0.2);
  ASSERT_NE(0u, player->getOpenglesTextureId());
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLint>(mine), bound);

  // The texture's parameters are the player's.
  glBindTexture(GL_TEXTURE_2D, player->getOpenglesTextureId());
  GLint value = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
  EXPECT_EQ(GL_LINEAR, value);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
  EXPECT_EQ(GL_CLAMP_TO_EDGE, value);
  glBindTexture(GL_TEXTURE_2D, mine);

  // Nothing new due: the texture stays; paused, time halts.
  const int shown = shownFrame(*player);
  player->update();
  EXPECT_EQ(shown, shownFrame(*player));
  player->pause();
  // A running item would move on to a later frame at 0.7 s, so an unchanged picture shows that
  // pause() stopped the item's time.
  clock_->set(0.7);
  player->update();
  EXPECT_EQ(shown, shownFrame(*player));
  glDeleteTextures(1, &mine);
}

TEST_F(VideoPlayerTest, WithoutRepeatTheEndStays) {
  auto player = openPlaying(clip_, false);
  player->play();
  // Past the end of the one-second clip. The test calls neither update() nor anything on GL, so
  // the end has to be noticed without rendering.
  clock_->set(2.0);
  EXPECT_TRUE(waitForState(*player, 5));
  // Turning the clock back must not revive an ended item, and the second read checks that the
  // first did not alter the state.
  clock_->set(0.0);
  EXPECT_EQ(5, player->getState());
  EXPECT_EQ(5, player->getState());
}

TEST_F(VideoPlayerTest, WithRepeatTheItemRestartsAndTexturesResumeAfterPlay) {
  ASSERT_TRUE(gl_.ok()) << gl_.error();
  auto player = openPlaying(clip_, true);
  player->play();
  // 0.9 s * 30 fps is frame 27, a picture clearly different from frame 0, which is expected after
  // the restart.
  updateAt(*player, 0.9);
  EXPECT_EQ(27, shownFrame(*player));
  // Past the end: the item goes back to time zero, play is cleared.
  clock_->set(1.5);
  // The end is handled on another thread, so wait for that first and then for frame 0 of the
  // restarted item. Only then does the unchanged texture below prove that play was cleared, rather
  // than that no frame was ready.
  ASSERT_TRUE(player->waitUntilEndHandled(5000));
  ASSERT_TRUE(player->waitUntilDecoded(0.0, 5000));
  player->update();
  EXPECT_EQ(2, player->getState());
  EXPECT_EQ(27, shownFrame(*player)) << "no new texture before play";
  player->play();
  player->waitUntilDecoded(0.0, 5000);
  player->update();
  // The clock still stands at 1.5, yet frame 0 is due: item time counts from the restart.
  EXPECT_EQ(0, shownFrame(*player));
}

TEST_F(VideoPlayerTest, AfterStopCommandsDoNothing) {
  ASSERT_TRUE(gl_.ok()) << gl_.error();
  auto player = openPlaying(clip_, false);
  player->play();
  updateAt(*player, 0.3);
  ASSERT_NE(0u, player->getOpenglesTextureId());
  // stop() takes the texture away at once but keeps the last state, so state 2 alone does not mean
  // that an item is still there.
  player->stop();
  EXPECT_EQ(0u, player->getOpenglesTextureId());
  EXPECT_EQ(2, player->getState()) << "the last state stays";
  player->play();
  player->update();
  player->pause();
  player->update();
  EXPECT_EQ(0u, player->getOpenglesTextureId());
  // With no item there is nothing to wait for; the 1 ms limit keeps the expected failure quick.
  EXPECT_FALSE(player->waitUntilDecoded(0.0, 1));
  // A new open builds a new player and cache.
  ASSERT_TRUE(player->open(clip_, false, false, nullptr));
  EXPECT_TRUE(waitForState(*player, 2));
}

TEST_F(VideoPlayerTest, ASecondOpenEndsTheFirstItemFirst) {
  auto player = openPlaying(clip_, false);
  player->play();
  // The first item's end is now due and may be reported while the second open is running. Such a
  // late report must not end the new item.
  clock_->set(5.0);  // the first item is past its end
  ASSERT_TRUE(player->open(clip_, false, false, nullptr));
  clock_->set(5.0);
  EXPECT_TRUE(waitForState(*player, 2));
  // The new item started at 5.0 and has 1 s to go: not ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The pause above gives a leftover end from the first item time to arrive before the state is
  // read.
  EXPECT_EQ(2, player->getState());
  // 6.5 - 5.0 = 1.5 s of item time, past the new item's one second.
  clock_->set(6.5);
  EXPECT_TRUE(waitForState(*player, 5));
}

TEST_F(VideoPlayerTest, UpdateOffTheContextDoesNothing) {
  ASSERT_TRUE(gl_.ok()) << gl_.error();
  auto player = openPlaying(clip_, false);
  player->play();
  clock_->set(0.3);
  // The frame must be ready before the other thread calls update(), or the missing texture could
  // simply mean that nothing was decoded.
  ASSERT_TRUE(player->waitUntilDecoded(0.3, 5000));
  testing::internal::CaptureStderr();
  // A GL context is current per thread, so this new thread has none.
  std::thread other([&] {
    player->update();
    player->update();
  });
  other.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, player->getOpenglesTextureId());
  // Two refused updates must leave exactly one "not current" line, so a caller that repeats the
  // mistake every frame does not flood the log.
  EXPECT_EQ(1u, [&] {
    size_t n = 0;
    for (size_t at = log.find("not current"); at != std::string::npos; at = log.find("not current", at + 1)) ++n;
    return n;
  }()) << log;
  // The frame was left for the render thread.
  player->update();
  // 0.3 s * 30 fps is frame 9: the refused calls did not consume it.
  EXPECT_EQ(9, shownFrame(*player));
}

TEST_F(VideoPlayerTest, AMetalPlayerPlaysWithoutTextures) {
  EXPECT_FALSE(VideoCaptureController::checkMetal());
  auto player = std::make_unique<VideoCaptureController>(clock_);
  testing::internal::CaptureStderr();
  // The third argument asks for Metal textures; openPlaying passes false there, so this test opens
  // the clip itself. Opening still succeeds when the texture cache cannot be made, and the failure
  // is only logged.
  ASSERT_TRUE(player->open(clip_, false, true, nullptr));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("Error at CVOpenGLESTextureCacheCreate: ")) << log;
  ASSERT_TRUE(waitForState(*player, 2));
  player->play();
  updateAt(*player, 0.5);
  // Neither kind of texture appears, although the item plays and its frames are decoded.
  EXPECT_EQ(nullptr, player->getMetalTextureId());
  EXPECT_EQ(0u, player->getOpenglesTextureId());
}

TEST_F(VideoPlayerTest, SourcesResolveAsDocumented) {
  VideoCaptureController player;
  // The setting is static, so it outlives any one player and reaches other tests; each check below
  // depends on the latest call.
  VideoCaptureController::setResourceDirectory("/opt/app/resources");
  const struct {
    const char* text;
    const char* url;
  } cases[] = {
      {"https://example.org/v.mp4", "https://example.org/v.mp4"},
      {"file:///tmp/a.mkv", "file:///tmp/a.mkv"},
      {"/abs/clip.mp4", "file:///abs/clip.mp4"},
      {"clip.mp4", "file:///opt/app/resources/clip.mp4"},
      {"clips/intro.mp4", "file:///opt/app/resources/clips/intro.mp4"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.url, player.checkURL(c.text)) << c.text;
  VideoCaptureController::setResourceDirectory("");
  EXPECT_NE(std::string::npos, player.checkURL("x.mp4").find("/x.mp4"));

  // A relative name under the resource folder and a file:// URL both play.
  VideoCaptureController::setResourceDirectory(folder_);
  VideoCaptureController relative(clock_);
  EXPECT_TRUE(relative.open("flat.mkv", false, false, nullptr));
  VideoCaptureController::setResourceDirectory("");
  VideoCaptureController url(clock_);
  // clip_ begins with a slash, so the URL has the usual three slashes of a local file.
  EXPECT_TRUE(url.open("file://" + clip_, false, false, nullptr));
  EXPECT_TRUE(waitForState(url, 2));
}

TEST_F(VideoPlayerTest, NoVideoTrackAndUnplayableVideoFailAsDocumented) {
  // Audio only: a small PCM wave file.
  const std::string wave = folder_ + "/tone.wav";
  {
    // The enclosing block closes the stream, so the whole file is on disk before the player opens
    // it.
    std::ofstream out(wave, std::ios::binary);
    // 800 samples at 8000 Hz are 0.1 s of sound; at two bytes each they make 1600 data bytes, and
    // the RIFF size field below becomes 36 + 1600 = 1636.
    const uint32_t rate = 8000, samples = 800, bytes = samples * 2;
    // These write the value's bytes in memory order, which matches WAVE's little-endian fields on
    // a little-endian host.
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // The format chunk is 16 bytes long: PCM, one channel, sample rate, bytes per second, two
    // bytes per sample block, 16 bits per sample.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>(1000.0 * std::sin(i * 0.3)));
  }
  VideoCaptureController audio(clock_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(audio.open(wave, false, false, nullptr));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, log.find("Can't Load Video File")) << "open says nothing";
  // A fresh capture keeps the silent open apart from the calls that must report the failure.
  testing::internal::CaptureStderr();
  EXPECT_EQ(6, audio.getState());
  EXPECT_EQ(6, audio.getState());
  audio.play();
  audio.update();
  log = testing::internal::GetCapturedStderr();
  size_t n = 0;
  for (size_t at = log.find("Can't Load Video File"); at != std::string::npos;
       at = log.find("Can't Load Video File", at + 1)) {
    ++n;
  }
  // One line for each call after the failed open: two getState(), one play() and one update().
  EXPECT_EQ(4u, n) << log;

  // A video wider than the largest side opened: a track that cannot play.
  const std::string wide = folder_ + "/wide.mkv";
  ASSERT_TRUE(orvexAR::test::writeFlatClip(wide, 8194, 16, 2, 30));
  VideoCaptureController unplayable(clock_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(unplayable.open(wide, false, false, nullptr));
  EXPECT_EQ(6, unplayable.getState());
  log = testing::internal::GetCapturedStderr();
  // A track that exists but cannot play gives a different message from a file without a video
  // track.
  EXPECT_NE(std::string::npos, log.find("Video File Not Invalid")) << log;

  // A missing file and an unknown scheme.
  VideoCaptureController missing(clock_);
  EXPECT_FALSE(missing.open(folder_ + "/none.mkv", false, false, nullptr));
  // The same player is used again after a failed open, which must fail cleanly a second time and
  // leave state 6.
  EXPECT_FALSE(missing.open("gopher://example.org/v.mp4", false, false, nullptr));
  EXPECT_EQ(6, missing.getState());
}

TEST_F(VideoPlayerTest, CutAndCorruptFilesNeverCrash) {
  ASSERT_TRUE(gl_.ok()) << gl_.error();
  const std::string mpeg4 = folder_ + "/clip.mkv";
  {
    orvexAR::test::VideoClipWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(mpeg4, W, H, 30, &error, "mpeg4")) << error;
    // Noise compresses badly, which gives the damage plenty of picture data to hit. The fixed seed
    // repeats the same pictures in each run.
    cv::RNG noise(5);
    for (int i = 0; i < 20; ++i) {
      cv::Mat image(H, W, CV_8UC3);
      noise.fill(image, cv::RNG::UNIFORM, 0, 255);
      ASSERT_TRUE(writer.write(image));
    }
    ASSERT_TRUE(writer.close());
  }
  std::ifstream in(mpeg4, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 200u);
  std::mt19937 rng(11);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<char> damaged = bytes;
    if (round < 6) {
      // Rounds 0 to 5 keep 1/8 to 6/8 of the file. The multiplication comes before the division,
      // so little is lost to rounding.
      damaged.resize(bytes.size() * static_cast<size_t>(round + 1) / 8);  // cut
    } else {
      // Overwrites up to 40 bytes across the whole file, headers included; positions may repeat.
      for (int k = 0; k < 40; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    }
    const std::string path = folder_ + "/damaged.mkv";
    // The temporary stream closes at the end of this statement, so the player below opens a
    // complete write.
    std::ofstream(path, std::ios::binary).write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    // Built anew in each round and destroyed at its end, before the next round rewrites the file.
    VideoCaptureController player(clock_);
    clock_->set(0.0);
    // Refusing the file is as good an outcome as playing it. The results of the calls below are
    // ignored for the same reason: only a crash or a hang would fail the test.
    if (!player.open(path, false, false, nullptr)) continue;
    waitForState(player, 2, 500);
    player.play();
    for (double t = 0.0; t < 1.0; t += 0.1) {
      clock_->set(t);
      player.waitUntilDecoded(t, 1000);
      player.update();
      player.getState();
    }
  }
}

TEST_F(VideoPlayerTest, TheTestDataClipPlaysToItsEnd) {
  ASSERT_TRUE(gl_.ok()) << gl_.error();
  const std::string tree = orvexAR::test::testDataPath("tree.avi");
  if (tree.empty()) GTEST_SKIP() << "tree.avi not fetched";
  auto player = openPlaying(tree, false);
  player->play();
  int textures = 0;
  unsigned int last = 0;
  double t = 0.0;
  // The bound of 2000 steps, about 67 s of item time, ends the loop even if state 5 never comes.
  for (int frame = 0; frame < 2000 && player->getState() != 5; ++frame) {
    t = frame / 30.0;
    clock_->set(t);
    // The result is not checked, since near the end there may be no further frame to wait for.
    player->waitUntilDecoded(t, 5000);
    player->update();
    if (player->getOpenglesTextureId() != 0) {
      // Counts steps that have a texture, not different textures or frames.
      ++textures;
      last = player->getOpenglesTextureId();
    }
  }
  EXPECT_TRUE(waitForState(*player, 5));
  EXPECT_NE(0u, last);
  EXPECT_GT(t, 10.0);
  EXPECT_GE(textures, 400);
}

}  // namespace
}  // namespace orvexVideo

namespace orvexVideo {
namespace {

/// A loopback HTTPS server (python3's ssl module) with a certificate made
/// for the test, which the system does not trust.
class UntrustedHttpsServer {
 public:
  // Any failed step leaves port() at 0, which the test takes as a reason to skip.
  explicit UntrustedHttpsServer(const std::string& folder) {
    const std::string key = folder + "/key.pem";
    const std::string cert = folder + "/cert.pem";
    // The key has no passphrase, so the script can load it without a prompt.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                             key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    const std::string script = folder + "/serve.py";
    std::ofstream(script) << "import http.server, ssl, sys\n"
                             "server = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
                             "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                             "context.load_cert_chain(sys.argv[1], sys.argv[2])\n"
                             "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
                             "print(server.server_address[1], flush=True)\n"
                             "server.handle_request()\n";
    // The server hands out files from its working directory, hence the cd into the folder with the
    // clip. timeout ends the process after 30 s, so it cannot stay behind.
    const std::string run = "cd '" + folder + "' && exec timeout 30 python3 '" + script + "' '" + cert + "' '" +
                            key + "' 2>/dev/null";
    pipe_ = popen(run.c_str(), "r");
    if (pipe_ == nullptr) return;
    char line[32] = {0};
    // Blocks until the script prints the port the system chose. The socket is listening by then,
    // so the player can connect at once.
    if (std::fgets(line, sizeof line, pipe_) != nullptr) port_ = std::atoi(line);
  }
  ~UntrustedHttpsServer() {
    // pclose waits for the process, which ends after one request or at its timeout.
    if (pipe_ != nullptr) pclose(pipe_);
  }
  int port() const { return port_; }

 private:
  FILE* pipe_ = nullptr;
  int port_ = 0;
};

TEST(VideoPlayerNetwork, AnHttpsPeerWhoseCertificateIsNotTrustedIsRefused) {
  const std::string folder = test::makeTempFolder();
  ASSERT_FALSE(folder.empty());
  // The served clip is a valid one, so a refusal cannot be blamed on its content.
  ASSERT_TRUE(test::writeCodedClip(folder + "/clip.mkv", 32, 16, 3, 30));
  int port = 0;
  {
    // The inner block ends the server before its folder is removed on the normal path.
    UntrustedHttpsServer server(folder);
    port = server.port();
    if (port <= 0) {
      test::removeFolder(folder);
      GTEST_SKIP() << "no openssl or python3 for the loopback server";
    }
    VideoCaptureController player;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(player.open("https://127.0.0.1:" + std::to_string(port) + "/clip.mkv", false, false, nullptr));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("cannot open video")) << log;
    EXPECT_EQ(6, player.getState());
  }
  test::removeFolder(folder);
}

}  // namespace
}  // namespace orvexVideo
