#pragma once
// An OpenGL ES 3 context without a window for tests: Mesa's surfaceless EGL
// platform on its software renderer, current on the thread that made it.
//
// Several may exist at once (each current on its own thread).
//
// Threading: create, use and destroy each context on one thread. Drawing goes
// into a framebuffer object of the test's own (there is no default one).

#include <string>

namespace orvexAR::test {

class HeadlessGLContext {
 public:
  /// Makes a GLES 3 context (the newest minor version Mesa offers, 3.2 on
  /// llvmpipe) and makes it current on this thread. On failure ok() is
  /// false and error() says which step failed.
  HeadlessGLContext();
  /// Releases the context from this thread and destroys it.
  ~HeadlessGLContext();
  HeadlessGLContext(const HeadlessGLContext&) = delete;
  HeadlessGLContext& operator=(const HeadlessGLContext&) = delete;

  bool ok() const { return m_context != nullptr; }
  const std::string& error() const { return m_error; }
  /// GL_VERSION of the current context ("OpenGL ES 3.2 Mesa ..."); empty without one.
  std::string version() const;

 private:
  void* m_display = nullptr;  ///< EGLDisplay
  void* m_context = nullptr;  ///< EGLContext, null unless current
  std::string m_error;
};

}  // namespace orvexAR::test
