// A strict OpenGL ES 2.0 context on an off-screen buffer of Mesa's
// surfaceless EGL platform, current on the constructing thread. Needs no X
// server; the desktop GL context that SDL gives under Xvfb would accept
// things that ES 2 refuses.
#ifndef TESTS_MEDIA_GLES_TEST_CONTEXT_H_
#define TESTS_MEDIA_GLES_TEST_CONTEXT_H_

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <stdlib.h>

#include <string>
#include <vector>

class gles_test_context {
 public:
  gles_test_context(int width, int height) : m_width(width), m_height(height) {
    // Mesa otherwise hands out an ES 3.2 context for a version 2 request.
    setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    m_display = shared_display();
    if (m_display == EGL_NO_DISPLAY) { fail("eglInitialize"); return; }
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,   EGL_RED_SIZE,
                                        8,                EGL_GREEN_SIZE,    8,
                                        EGL_BLUE_SIZE,    8,                 EGL_RENDERABLE_TYPE,
                                        EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(m_display, config_attributes, &config, 1, &count) || count < 1)
      { fail("eglChooseConfig"); return; }
    const EGLint surface_attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    m_surface = eglCreatePbufferSurface(m_display, config, surface_attributes);
    if (m_surface == EGL_NO_SURFACE) { fail("eglCreatePbufferSurface"); return; }
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, context_attributes);
    if (m_context == EGL_NO_CONTEXT) { fail("eglCreateContext"); return; }
    if (!eglMakeCurrent(m_display, m_surface, m_surface, m_context))
      { fail("eglMakeCurrent"); return; }
    m_ok = true;
  }

  ~gles_test_context() {
    if (m_display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_context != EGL_NO_CONTEXT) eglDestroyContext(m_display, m_context);
    if (m_surface != EGL_NO_SURFACE) eglDestroySurface(m_display, m_surface);
  }

  // One display for the process, never terminated: terminating unloads the
  // driver, whose own start-up allocations would then show as leaks.
  static EGLDisplay shared_display() {
    static EGLDisplay display = [] {
      auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
          eglGetProcAddress("eglGetPlatformDisplayEXT"));
      if (!get_display) return EGL_NO_DISPLAY;
      EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      EGLint major = 0, minor = 0;
      if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
      return d;
    }();
    return display;
  }

  bool ok() const { return m_ok; }
  const std::string& error() const { return m_error; }

  // RGBA of the whole buffer, rows bottom-up as GL reads them.
  std::vector<unsigned char> read_pixels() const {
    std::vector<unsigned char> pixels(static_cast<size_t>(m_width) * m_height * 4);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }

 private:
  void fail(const char* what) { m_error = what; }

  int m_width, m_height;
  bool m_ok = false;
  std::string m_error;
  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLSurface m_surface = EGL_NO_SURFACE;
  EGLContext m_context = EGL_NO_CONTEXT;
};

#endif  // TESTS_MEDIA_GLES_TEST_CONTEXT_H_
