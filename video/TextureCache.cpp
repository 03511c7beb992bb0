/*
 * Copies video frames into one OpenGL texture that is reused from frame to frame and tied to the
 * context given at creation. upload makes the texture on first use, reallocates its storage when
 * the frame size changes and otherwise overwrites it in place. GL calls act on whichever context
 * is current, so the cache's own has to be current before an upload. takeTexture hands the name,
 * and the duty to delete it, to the caller.
 */
#include "video/TextureCache.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include "video/VideoOutputQueue.h"

namespace orvexVideo {

void* currentGlContext() {
  EGLContext context = eglGetCurrentContext();
  return context == EGL_NO_CONTEXT ? nullptr : static_cast<void*>(context);
}

void deleteGlTexture(unsigned int name) {
  if (name != 0) glDeleteTextures(1, &name);
}

std::unique_ptr<GlesTextureCache> GlesTextureCache::create(void* context, int* error) {
  if (context == nullptr) {
    if (error != nullptr) *error = TEXTURE_CACHE_NO_CONTEXT;
    return nullptr;
  }
  return std::unique_ptr<GlesTextureCache>(new GlesTextureCache(context));
}

GlesTextureCache::~GlesTextureCache() {
  // A texture name has meaning only in its own context; in another, this call could delete an
  // unrelated texture.
  if (m_texture != 0 && isCurrent()) glDeleteTextures(1, &m_texture);
}

bool GlesTextureCache::isCurrent() const { return m_context != nullptr && currentGlContext() == m_context; }

unsigned int GlesTextureCache::takeTexture() {
  const unsigned int name = m_texture;
  m_texture = 0;
  // A zero size makes the next upload allocate storage for its new texture.
  m_width = 0;
  m_height = 0;
  return name;
}

unsigned int GlesTextureCache::upload(const PixelBuffer& frame, int* error) {
  while (glGetError() != GL_NO_ERROR) {
    // Errors of the caller's own calls are not ours.
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  if (m_texture == 0) glGenTextures(1, &m_texture);
  glBindTexture(GL_TEXTURE_2D, m_texture);
  // BGRA rows are a multiple of 4 bytes long, so this alignment expects no padding.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (frame.width != m_width || frame.height != m_height) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame.width, frame.height, 0, GL_BGRA_EXT,
                 GL_UNSIGNED_BYTE, frame.bgra.data());
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_BGRA_EXT,
                    GL_UNSIGNED_BYTE, frame.bgra.data());
  }
  // Covers only the calls made since the loop above emptied the error flags.
  const GLenum status = glGetError();
  if (status == GL_NO_ERROR) {
    m_width = frame.width;
    m_height = frame.height;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  } else {
    // The texture's contents are undefined now: it is made afresh next time.
    m_width = 0;
    m_height = 0;
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (status != GL_NO_ERROR) {
    if (error != nullptr) *error = static_cast<int>(status);
    return 0;
  }
  return m_texture;
}

}  // namespace orvexVideo
