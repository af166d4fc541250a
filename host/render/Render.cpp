// SPDX-License-Identifier: Apache-2.0
#include "host/render/Render.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "host/base/HostError.h"
#include "host/files/SceneView.h"
#include "host/play/Play.h"
#include "sdk/OutputFiles.h"
#include "sdk/Plugin.h"

namespace kestrel {
namespace {

[[noreturn]] void EglFail(const char* Step) {
  char Code[16];
  std::snprintf(Code, sizeof Code, "0x%04x", static_cast<unsigned>(eglGetError()));
  throw HostError(std::string("no offscreen OpenGL context: ") + Step + " failed (EGL error " +
                  Code + ")");
}

EGLConfig ChooseConfig(EGLDisplay Display) {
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
                                  EGL_DEPTH_SIZE,
                                  24,
                                  EGL_NONE};
  EGLConfig Config = nullptr;
  EGLint Found = 0;
  if (!eglChooseConfig(Display, ConfigAttribs, &Config, 1, &Found) || Found < 1)
    EglFail("eglChooseConfig (RGB8, depth 24, pbuffer)");
  return Config;
}

}  // namespace

struct TOffscreen::Egl {
  EGLDisplay Display = EGL_NO_DISPLAY;
  EGLSurface Surface = EGL_NO_SURFACE;
  EGLContext Context = EGL_NO_CONTEXT;

  // The display is not terminated: there is one per process, and terminating it unloads
  // Mesa's driver, whose allocations that outlive it a leak checker could then no longer name.
  ~Egl() {
    if (Display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (Context != EGL_NO_CONTEXT) eglDestroyContext(Display, Context);
    if (Surface != EGL_NO_SURFACE) eglDestroySurface(Display, Surface);
    eglReleaseThread();
  }
};

TOffscreen::TOffscreen(int Width, int Height)
    : Egl_(std::make_unique<Egl>()), Width_(Width), Height_(Height) {
  // Mesa's surfaceless platform needs neither a display server nor a GPU (llvmpipe draws).
  Egl& E = *Egl_;
  E.Display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (E.Display == EGL_NO_DISPLAY) EglFail("eglGetPlatformDisplay (surfaceless)");
  if (!eglInitialize(E.Display, nullptr, nullptr)) {
    E.Display = EGL_NO_DISPLAY;
    EglFail("eglInitialize");
  }
  if (!eglBindAPI(EGL_OPENGL_API)) EglFail("eglBindAPI (desktop OpenGL)");
  const EGLConfig Config = ChooseConfig(E.Display);
  EGLint MaxW = 0, MaxH = 0;
  eglGetConfigAttrib(E.Display, Config, EGL_MAX_PBUFFER_WIDTH, &MaxW);
  eglGetConfigAttrib(E.Display, Config, EGL_MAX_PBUFFER_HEIGHT, &MaxH);
  if (Width > MaxW || Height > MaxH) {
    throw HostError("an image of " + std::to_string(Width) + "x" + std::to_string(Height) +
                    " is larger than OpenGL can draw offscreen here (" + std::to_string(MaxW) +
                    "x" + std::to_string(MaxH) + ")");
  }
  const EGLint SurfaceAttribs[] = {EGL_WIDTH, Width, EGL_HEIGHT, Height, EGL_NONE};
  E.Surface = eglCreatePbufferSurface(E.Display, Config, SurfaceAttribs);
  if (E.Surface == EGL_NO_SURFACE) EglFail("eglCreatePbufferSurface");
  // No attributes: the default context is a compatibility one, with immediate mode.
  E.Context = eglCreateContext(E.Display, Config, EGL_NO_CONTEXT, nullptr);
  if (E.Context == EGL_NO_CONTEXT) EglFail("eglCreateContext");
  if (!eglMakeCurrent(E.Display, E.Surface, E.Surface, E.Context)) EglFail("eglMakeCurrent");
}

TOffscreen::~TOffscreen() = default;

std::pair<int, int> TOffscreen::MaxSize() {
  static const std::pair<int, int> Size = [] {
    const EGLDisplay Display =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (Display == EGL_NO_DISPLAY) EglFail("eglGetPlatformDisplay (surfaceless)");
    if (!eglInitialize(Display, nullptr, nullptr)) EglFail("eglInitialize");
    const EGLConfig Config = ChooseConfig(Display);
    EGLint MaxW = 0, MaxH = 0;
    eglGetConfigAttrib(Display, Config, EGL_MAX_PBUFFER_WIDTH, &MaxW);
    eglGetConfigAttrib(Display, Config, EGL_MAX_PBUFFER_HEIGHT, &MaxH);
    return std::pair<int, int>{MaxW, MaxH};
  }();
  return Size;
}

void TOffscreen::Draw(const TContainer& Objects, const TCamera& Camera, TImage& Image) {
  DrawScene(Objects, ViewOf(Camera), Width_, Height_);
  glFinish();

  Image.Width = Width_;
  Image.Height = Height_;
  const std::size_t Pixels = static_cast<std::size_t>(Width_) * static_cast<std::size_t>(Height_);
  // Read as RGBA, the layout of the surface, which Mesa copies row by row; RGB would take its
  // per-pixel conversion, several times slower. The alpha is dropped below.
  Rgba_.resize(Pixels * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, Width_, Height_, GL_RGBA, GL_UNSIGNED_BYTE, Rgba_.data());
  if (glGetError() != GL_NO_ERROR) throw HostError("OpenGL could not read the frame back");
  // OpenGL gives the bottom row first; images have the top row first.
  Image.Rgb.resize(Pixels * 3);
  const std::size_t W = static_cast<std::size_t>(Width_);
  for (std::size_t Y = 0; Y < static_cast<std::size_t>(Height_); ++Y) {
    const uint8_t* From = Rgba_.data() + (static_cast<std::size_t>(Height_) - 1 - Y) * W * 4;
    uint8_t* To = Image.Rgb.data() + Y * W * 3;
    // Four bytes a pixel, the fourth overwritten by the next pixel; the last takes three.
    for (std::size_t X = 1; X < W; ++X, From += 4, To += 3) std::memcpy(To, From, 4);
    std::memcpy(To, From, 3);
  }
}

void WritePng(const std::string& Path, const TImage& Image) {
  // Never through a link: an image replaces whatever entry has its name.
  WriteFileWhole(Path, LinkRule::Replace, [&](std::FILE* File) {
    png_image Png{};
    Png.version = PNG_IMAGE_VERSION;
    Png.width = static_cast<png_uint_32>(Image.Width);
    Png.height = static_cast<png_uint_32>(Image.Height);
    Png.format = PNG_FORMAT_RGB;
    // No filters and a fast deflate level: several times faster to encode than the defaults,
    // for files about twice as large.
    Png.flags = PNG_IMAGE_FLAG_FAST;
    if (!png_image_write_to_stdio(&Png, File, 0, Image.Rgb.data(), 0, nullptr)) {
      const std::string Why = Png.message;
      png_image_free(&Png);
      throw HostError(Path + ": cannot write the image: " + Why);
    }
    return true;
  });
}

TImage Shrink(const TImage& Image, int Factor) {
  TImage Small;
  Small.Width = std::max(1, Image.Width / Factor);
  Small.Height = std::max(1, Image.Height / Factor);
  Small.Rgb.resize(static_cast<std::size_t>(Small.Width) * Small.Height * 3);
  for (int Y = 0; Y < Small.Height; ++Y) {
    for (int X = 0; X < Small.Width; ++X) {
      for (int C = 0; C < 3; ++C) {
        unsigned Sum = 0, N = 0;
        for (int DY = 0; DY < Factor; ++DY) {
          for (int DX = 0; DX < Factor; ++DX) {
            const int SX = X * Factor + DX, SY = Y * Factor + DY;
            if (SX >= Image.Width || SY >= Image.Height) continue;
            Sum += Image.Rgb[(static_cast<std::size_t>(SY) * Image.Width + SX) * 3 + C];
            ++N;
          }
        }
        Small.Rgb[(static_cast<std::size_t>(Y) * Small.Width + X) * 3 + C] =
            static_cast<uint8_t>(N ? (Sum + N / 2) / N : 0);
      }
    }
  }
  return Small;
}

TImage ContactSheet(const std::vector<TImage>& Thumbs, int Columns) {
  constexpr int kGap = 2;
  TImage Sheet;
  if (Thumbs.empty() || Columns < 1) return Sheet;
  const int W = Thumbs[0].Width, H = Thumbs[0].Height;
  const int Cols = std::min<int>(Columns, static_cast<int>(Thumbs.size()));
  const int Rows = (static_cast<int>(Thumbs.size()) + Cols - 1) / Cols;
  Sheet.Width = Cols * W + (Cols + 1) * kGap;
  Sheet.Height = Rows * H + (Rows + 1) * kGap;
  Sheet.Rgb.resize(static_cast<std::size_t>(Sheet.Width) * Sheet.Height * 3);
  for (std::size_t P = 0; P < Sheet.Rgb.size(); P += 3) {
    for (int C = 0; C < 3; ++C)
      Sheet.Rgb[P + C] = static_cast<uint8_t>(std::lround(kBackground[C] * 255 / 2));
  }
  for (std::size_t I = 0; I < Thumbs.size(); ++I) {
    const TImage& T = Thumbs[I];
    const int X0 = kGap + static_cast<int>(I) % Cols * (W + kGap);
    const int Y0 = kGap + static_cast<int>(I) / Cols * (H + kGap);
    for (int Y = 0; Y < std::min(H, T.Height); ++Y) {
      std::copy_n(T.Rgb.begin() + static_cast<std::ptrdiff_t>(Y) * T.Width * 3,
                  std::min(W, T.Width) * 3,
                  Sheet.Rgb.begin() + (static_cast<std::ptrdiff_t>(Y0 + Y) * Sheet.Width + X0) * 3);
    }
  }
  return Sheet;
}

namespace {

namespace fs = std::filesystem;

// Writes frames with WritePng on a thread of its own, in the order they are handed over, while
// the caller draws the next one; keeps each frame shrunk when asked to. One frame at most waits
// beside the one being written. After a write fails nothing more is written, and the caller
// gets the failure at its next Push or at Finish: the frames before the failing one are all
// written, as when each was written before the next was drawn.
class TFrameWriter {
 public:
  explicit TFrameWriter(int ThumbFactor) : ThumbFactor_(ThumbFactor), Thread_([this] { Run(); }) {}
  // Without Finish (the caller failed), the frames handed over are still written.
  ~TFrameWriter() {
    if (Thread_.joinable()) Stop();
  }
  TFrameWriter(const TFrameWriter&) = delete;
  TFrameWriter& operator=(const TFrameWriter&) = delete;

  // Waits while a frame waits already; throws what an earlier write threw.
  void Push(std::string Path, TImage Image) {
    std::unique_lock Lock(Mutex_);
    Changed_.wait(Lock, [this] { return !Waiting_ || Failure_; });
    if (Failure_) std::rethrow_exception(Failure_);
    Waiting_.emplace(TFrame{std::move(Path), std::move(Image)});
    Changed_.notify_all();
  }

  // An image written already, for its memory to be drawn into again; or an empty one.
  TImage Spare() {
    const std::lock_guard Lock(Mutex_);
    return std::exchange(Spare_, TImage{});
  }

  // Waits for every frame to be written; throws what a write threw. Then the thumbnails, in
  // frame order.
  std::vector<TImage> Finish() {
    Stop();
    if (Failure_) std::rethrow_exception(Failure_);
    return std::move(Thumbs_);
  }

 private:
  struct TFrame {
    std::string Path;
    TImage Image;
  };

  void Stop() {
    {
      const std::lock_guard Lock(Mutex_);
      Done_ = true;
    }
    Changed_.notify_all();
    Thread_.join();
  }

  void Run() {
    for (;;) {
      std::unique_lock Lock(Mutex_);
      Changed_.wait(Lock, [this] { return Waiting_ || Done_; });
      if (!Waiting_) return;
      TFrame Frame = std::move(*Waiting_);
      Waiting_.reset();
      Changed_.notify_all();
      Lock.unlock();
      try {
        WritePng(Frame.Path, Frame.Image);
        if (ThumbFactor_ > 0) Thumbs_.push_back(Shrink(Frame.Image, ThumbFactor_));
        const std::lock_guard Relock(Mutex_);
        Spare_ = std::move(Frame.Image);
      } catch (...) {
        Lock.lock();
        Failure_ = std::current_exception();
        Changed_.notify_all();
        return;
      }
    }
  }

  const int ThumbFactor_;
  std::vector<TImage> Thumbs_;  // the thread's own until it is joined
  std::mutex Mutex_;            // guards what follows
  std::condition_variable Changed_;
  std::optional<TFrame> Waiting_;
  TImage Spare_;
  bool Done_ = false;
  std::exception_ptr Failure_;
  std::thread Thread_;  // last: starts when the rest is made
};

}  // namespace

std::string FrameName(int64_t Frame, int64_t Frames) {
  const int Digits = std::max<int>(4, static_cast<int>(std::to_string(Frames).size()));
  std::string N = std::to_string(Frame);
  return "frame-" + std::string(static_cast<std::size_t>(Digits) - N.size(), '0') + N + ".png";
}

TRenderRun RenderFrames(const TSceneFile& File, const TSceneView& View, int64_t Frames, float Dt,
                        int Width, int Height, const std::string& Dir, int ThumbFactor,
                        int64_t First, const TRenderProgress& Progress) {
  const TCamera Fresh;
  const TCamera& Camera = View.Camera ? *View.Camera : Fresh;
  const std::vector<TMoved> Moved = MovedObjects(*View.Objects);
  // The context first: a size it cannot have leaves no empty folder behind.
  TOffscreen Gl(Width, Height);
  MakeDirectory(Dir);
  TRenderRun Run;
  Run.Width = Width;
  Run.Height = Height;
  // Frame k is encoded and written while frame k + 1 is stepped and drawn.
  TFrameWriter Writer(ThumbFactor);
  for (int64_t K = 1; K <= Frames; ++K) {
    StepRound(Moved, Dt);
    if (K < First) continue;
    TImage Image = Writer.Spare();
    Gl.Draw(*View.Objects, Camera, Image);
    std::string Out = (fs::path(Dir) / FrameName(K, Frames)).string();
    if (SameFile(Out, File.Path)) throw HostError(Out + ": would overwrite the input file");
    if (K == First) Run.First = Out;
    Run.Last = Out;
    Writer.Push(std::move(Out), std::move(Image));
    if (Progress) Progress(K - First + 1, Frames - First + 1);
  }
  Run.Thumbs = Writer.Finish();
  return Run;
}

std::vector<std::string> FrameFiles(const std::string& Dir) {
  std::vector<std::string> Names;
  std::error_code Ec;
  for (fs::directory_iterator It(Dir, Ec), End; !Ec && It != End; It.increment(Ec)) {
    const std::string Name = It->path().filename().string();
    if (Name.size() <= 10 || Name.rfind("frame-", 0) != 0 || !Name.ends_with(".png")) continue;
    const std::string Digits = Name.substr(6, Name.size() - 10);
    if (std::all_of(Digits.begin(), Digits.end(), [](char C) { return C >= '0' && C <= '9'; }))
      Names.push_back(Name);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

}  // namespace kestrel
