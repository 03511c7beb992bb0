#pragma once
// VideoCaptureController: plays a video file or URL and turns the frame due
// at the current item time into an OpenGL ES texture, for an application to
// draw on a tracked target.
//
// Use: open a file, call getState() until it reports 2 (the player starts
// itself once ready), play(), then once per rendered frame update() and
// getOpenglesTextureId() on the render thread. States: 0 opened, 2 playing,
// 5 ended (repeat off), 6 no playable video.
//
// Sources: a text containing "://" is opened as that URL ("file", "http" and
// "https" URLs; HTTPS peers verified); a text starting with "/" is an
// absolute path; anything else is a path under the resource directory
// (setResourceDirectory; default: the folder of the running program). A
// network open or read that stalls for 15 s fails like a bad file.
//
// Metal: this host has no Metal device. checkMetal() is false; a player
// opened for Metal plays but makes no textures.
//
// Threading: call every member from the application's one thread; update()
// and the texture getters on the thread where the OpenGL ES context given to
// open() is current (update() does nothing elsewhere). The end of the item
// is handled on the player's decoder thread; it touches the player item and
// two atomic flags only.

#include <memory>
#include <string>

#include "orvexVideo/OrvexVideoFramework.h"

namespace orvexVideo {

class MediaClock;

class ORVEX_VIDEO_API VideoCaptureController {
 public:
  VideoCaptureController();
  /// A player whose item time runs on `clock` (tests; null: the steady clock).
  explicit VideoCaptureController(std::shared_ptr<const MediaClock> clock);
  /// Stops the player and joins its decoder.
  ~VideoCaptureController();
  VideoCaptureController(const VideoCaptureController&) = delete;
  VideoCaptureController& operator=(const VideoCaptureController&) = delete;

  /// Opens `source` (see above). `context` is the EGLContext for the
  /// textures (null: the one current now) or, with isMetal, the Metal
  /// device. True when a playable video track was found.
  bool open(const std::string& source, bool repeat, bool isMetal, void* context);
  void play();
  void pause();
  /// Pauses, goes back to the start and drops the player and its textures.
  void stop();
  int getState();
  /// Makes the texture of the frame due now, if a new one is due.
  void update();
  /// The current frame's texture name; 0 when there is none.
  unsigned int getOpenglesTextureId() const;
  /// The current frame's Metal texture; always null on this host.
  void* getMetalTextureId() const;
  /// Natural size of the video track, truncated toward zero.
  int getVideoWidth() const;
  int getVideoHeight() const;
  void setMetalDevice(void* device);
  /// The system has a default Metal device (never on this host).
  static bool checkMetal();
  /// A video track exists and is playable; logs why not otherwise.
  bool checkVideo();
  /// The URL the source text names; empty when it names none.
  std::string checkURL(const std::string& source) const;
  /// The end-of-item handler (called by the player's decoder thread).
  void playerItemDidReachEnd();

  /// Folder that relative paths resolve under, for every player.
  static void setResourceDirectory(const std::string& folder);
  static std::string resourceDirectory();

  /// Test hook: waits until the frame due at `itemTime` is decoded (or the
  /// stream has ended), at most `timeoutMs`; false without a player.
  bool waitUntilDecoded(double itemTime, int timeoutMs);
  /// Test hook: waits until the end of the item has been handled at least
  /// once, at most `timeoutMs`; false without a player.
  bool waitUntilEndHandled(int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace orvexVideo
