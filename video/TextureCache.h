#pragma once
// Textures of the player's frames. The OpenGL ES cache keeps one texture
// per player in the context given to open: made by the first frame,
// refilled in place by later frames of the same size, re-specified by a
// frame of another size. Metal has no device on this host: its cache cannot
// be created.
//
// Threading: every GL call happens on the thread where the cache's context
// is current; callers check isCurrent() first (GL calls on another context
// or on none are undefined).

#include <cstdint>
#include <memory>

namespace orvexVideo {

struct PixelBuffer;

/// Error codes of the cache creation, logged as the platform's would be.
constexpr int TEXTURE_CACHE_NO_CONTEXT = -1;
constexpr int TEXTURE_CACHE_NO_METAL_DEVICE = -2;

/// The EGL context current on this thread; null when none.
void* currentGlContext();
/// Deletes texture `name` of the context current on this thread.
void deleteGlTexture(unsigned int name);

class GlesTextureCache {
 public:
  /// A cache for `context` (an EGLContext); null with `error` set when
  /// `context` is null.
  static std::unique_ptr<GlesTextureCache> create(void* context, int* error);
  /// Deletes the texture when the cache's context is current; otherwise the
  /// name stays allocated in that context (see takeTexture()).
  ~GlesTextureCache();
  GlesTextureCache(const GlesTextureCache&) = delete;
  GlesTextureCache& operator=(const GlesTextureCache&) = delete;

  void* context() const { return m_context; }
  /// The cache's context is current on this thread.
  bool isCurrent() const;

  /// Uploads `frame` into the texture: internal format GL_RGBA, format
  /// GL_BGRA_EXT, GL_UNSIGNED_BYTE; GL_LINEAR filters and GL_CLAMP_TO_EDGE
  /// wrapping, set with the caller's GL_TEXTURE_2D binding restored. The
  /// texture name, or 0 with the GL error in `error`. Needs isCurrent().
  unsigned int upload(const PixelBuffer& frame, int* error);

  /// Hands the texture name over to the caller (0 when none) so that it can
  /// be deleted later where the context is current; the cache forgets it.
  unsigned int takeTexture();

 private:
  explicit GlesTextureCache(void* context) : m_context(context) {}

  void* m_context;
  unsigned int m_texture = 0;
  int m_width = 0;
  int m_height = 0;
};

}  // namespace orvexVideo
