// SPDX-License-Identifier: Apache-2.0
// Test and benchmark support: a headless OpenGL context on Mesa's surfaceless platform.
//
// No window system is needed: the display comes from eglGetPlatformDisplayEXT with
// EGL_PLATFORM_SURFACELESS_MESA, the drawing goes into a pbuffer of the given size (RGBA 8 bits,
// 24-bit depth), and the context is a compatibility-profile OpenGL context, so the fixed
// pipeline and immediate mode are there. On a machine without a GPU Mesa renders with llvmpipe.
#pragma once

#include <EGL/egl.h>

#include <string>

namespace kestrel::test {

class TEglContext {
 public:
  // Creates the context and makes it current on this thread; Error() tells why when it can't.
  TEglContext(int Width, int Height);
  // Releases the context and the surface. The display stays initialised: it is the same for
  // every context of the process.
  ~TEglContext();
  TEglContext(const TEglContext&) = delete;
  TEglContext& operator=(const TEglContext&) = delete;

  bool Ok() const { return Error_.empty(); }
  // Empty when the context is current; otherwise the step that failed and its EGL error.
  const std::string& Error() const { return Error_; }
  // GL_RENDERER of the current context ("llvmpipe (...)" on the software renderer).
  std::string Renderer() const;

 private:
  void Fail(const char* Step);

  EGLDisplay Display_ = EGL_NO_DISPLAY;
  EGLSurface Surface_ = EGL_NO_SURFACE;
  EGLContext Context_ = EGL_NO_CONTEXT;
  std::string Error_;
};

}  // namespace kestrel::test
