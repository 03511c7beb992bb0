/*
 * Brings up a GLES 3 context on the surfaceless EGL platform step by step and takes it down again.
 * A failing step leaves a message in m_error and returns, so m_context is set only once the
 * context is current, which is what ok() tests. The destructor goes by which of the two handles is
 * set and undoes just what was reached.
 */
#include "tests/support/HeadlessGL.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cstdio>

namespace orvexAR::test {

namespace {

// eglGetError reports on this thread's latest EGL call and resets the code, so this must run right
// after the call that failed.
std::string eglFailure(const char* step) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04x", unsigned(eglGetError()));
  return std::string(step) + " failed (EGL error " + code + ")";
}

}  // namespace

HeadlessGLContext::HeadlessGLContext() {
  const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) {
    m_error = "eglGetPlatformDisplayEXT is not offered";
    return;
  }
  EGLDisplay display =
      getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    m_error = eglFailure("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)");
    return;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    m_error = eglFailure("eglInitialize");
    return;
  }
  // Stored only once initialisation has succeeded; before that the destructor has nothing to
  // release.
  m_display = display;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    m_error = eglFailure("eglBindAPI");
    return;
  }
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES3_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
    // Surfaceless contexts need no surface type; try without one.
    const EGLint anyConfig[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
    // A null config goes on to eglCreateContext, which accepts it where EGL supports contexts
    // without a config.
    if (!eglChooseConfig(display, anyConfig, &config, 1, &count) || count < 1) config = nullptr;
  }
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    m_error = eglFailure("eglCreateContext");
    return;
  }
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    // The message comes first, since eglDestroyContext would replace the error code.
    m_error = eglFailure("eglMakeCurrent");
    eglDestroyContext(display, context);
    return;
  }
  m_context = context;
}

HeadlessGLContext::~HeadlessGLContext() {
  if (m_display == nullptr) return;
  // EGL puts off destroying a context that is still current, so it is released first.
  eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (m_context != nullptr) eglDestroyContext(m_display, m_context);
  // The display is the process's one surfaceless display, shared by every
  // context made on it, so it stays initialised.
}

std::string HeadlessGLContext::version() const {
  if (!ok()) return {};
  const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return text != nullptr ? text : "";
}

}  // namespace orvexAR::test
