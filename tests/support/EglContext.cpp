// SPDX-License-Identifier: Apache-2.0
#include "EglContext.h"

#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdio>

namespace kestrel::test {

// Each step needs the handle from the one before, so the first failure records its reason and
// returns. The handles not reached keep their EGL_NO_* values, which is how the destructor knows
// what there is to release.
TEglContext::TEglContext(int Width, int Height) {
  // An extension entry point: it is only reachable through eglGetProcAddress.
  const auto GetPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!GetPlatformDisplay) {
    Fail("eglGetProcAddress(eglGetPlatformDisplayEXT)");
    return;
  }
  Display_ = GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (Display_ == EGL_NO_DISPLAY) {
    Fail("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)");
    return;
  }
  EGLint Major = 0;
  EGLint Minor = 0;
  if (!eglInitialize(Display_, &Major, &Minor)) {
    // The destructor takes EGL_NO_DISPLAY to mean there is nothing to undo. The assignment makes
    // no EGL call, so Fail still reads eglInitialize's own error.
    Display_ = EGL_NO_DISPLAY;
    Fail("eglInitialize");
    return;
  }
  // The sizes are minimums, so the chosen config may have more bits than asked for.
  const EGLint ConfigAttribs[] = {EGL_SURFACE_TYPE,
                                  EGL_PBUFFER_BIT,
                                  EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_BIT,
                                  EGL_RED_SIZE,
                                  8,
                                  EGL_GREEN_SIZE,
                                  8,
                                  EGL_BLUE_SIZE,
                                  8,
                                  EGL_ALPHA_SIZE,
                                  8,
                                  EGL_DEPTH_SIZE,
                                  24,
                                  EGL_NONE};
  EGLConfig Config = nullptr;
  EGLint Configs = 0;
  // eglChooseConfig also succeeds when nothing matches, so the count is checked too; the message
  // then carries 0x3000, EGL's success code.
  if (!eglChooseConfig(Display_, ConfigAttribs, &Config, 1, &Configs) || Configs < 1) {
    Fail("eglChooseConfig(pbuffer, OpenGL, RGBA8, depth 24)");
    return;
  }
  const EGLint SurfaceAttribs[] = {EGL_WIDTH, Width, EGL_HEIGHT, Height, EGL_NONE};
  Surface_ = eglCreatePbufferSurface(Display_, Config, SurfaceAttribs);
  if (Surface_ == EGL_NO_SURFACE) {
    Fail("eglCreatePbufferSurface");
    return;
  }
  // eglCreateContext makes a context for the API bound on this thread, which is OpenGL ES by
  // default, so this has to come first.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    Fail("eglBindAPI(EGL_OPENGL_API)");
    return;
  }
  const EGLint ContextAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  Context_ = eglCreateContext(Display_, Config, EGL_NO_CONTEXT, ContextAttribs);
  if (Context_ == EGL_NO_CONTEXT) {
    Fail("eglCreateContext(compatibility profile)");
    return;
  }
  if (!eglMakeCurrent(Display_, Surface_, Surface_, Context_)) {
    Fail("eglMakeCurrent");
    return;
  }
}

TEglContext::~TEglContext() {
  if (Display_ == EGL_NO_DISPLAY) return;
  // A context that is still current is only marked for deletion, so it is unbound before it is
  // destroyed.
  eglMakeCurrent(Display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (Context_ != EGL_NO_CONTEXT) eglDestroyContext(Display_, Context_);
  if (Surface_ != EGL_NO_SURFACE) eglDestroySurface(Display_, Surface_);
  // The display is not terminated: it is one per process, shared by every TEglContext, and
  // eglTerminate would end the others' contexts too. It lives until the process exits, and so
  // does Mesa's driver, whose leftovers a leak checker can then name by their module.
  eglReleaseThread();
}

std::string TEglContext::Renderer() const {
  if (!Ok()) return {};
  // glGetString can return null, from which a std::string must not be built.
  const auto* Name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return Name ? Name : "";
}

// eglGetError returns the last call's error and resets it, so call this before any other EGL call.
// A code of 0x3003 in eglMakeCurrent gives "eglMakeCurrent failed, EGL error 0x3003", and the
// non-empty text turns Ok() false.
void TEglContext::Fail(const char* Step) {
  char Code[16];
  std::snprintf(Code, sizeof Code, "0x%04X", static_cast<unsigned>(eglGetError()));
  Error_ = std::string(Step) + " failed, EGL error " + Code;
}

}  // namespace kestrel::test
