/*
 * Draws a scene into an offscreen OpenGL surface and turns the pixels into images: full frames,
 * reduced copies, sheets of thumbnails and PNG files. The TOffscreen constructor makes its EGL
 * context current on the calling thread, so Draw has to be called on that thread while the context
 * is still current. Draw gets a usable camera from ViewOf, draws the objects in container order
 * and reads the frame back. Shrink, ContactSheet and WritePng need no context; they work on
 * TImage's packed rows of three bytes per pixel, top row first.
 */
#include "Render.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "HostPlugin.h"

namespace kestrel {
namespace {

TVector3D Sub(TVector3D A, TVector3D B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }
TVector3D Cross(TVector3D A, TVector3D B) {
  return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
}
float Dot(TVector3D A, TVector3D B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }
float Length(TVector3D A) { return std::sqrt(Dot(A, A)); }
// A must not have zero length, as the division would give NaN or infinity; ViewOf tests lengths
// before it calls this.
TVector3D Unit(TVector3D A) {
  const float L = Length(A);
  return {A.X / L, A.Y / L, A.Z / L};
}
bool Finite(TVector3D A) { return std::isfinite(A.X) && std::isfinite(A.Y) && std::isfinite(A.Z); }

[[noreturn]] void EglFail(const char* Step) {
  // The error code is read before the throw, since unwinding runs Egl's destructor, whose own EGL
  // calls would replace it.
  char Code[16];
  std::snprintf(Code, sizeof Code, "0x%04x", static_cast<unsigned>(eglGetError()));
  throw HostError(std::string("no offscreen OpenGL context: ") + Step + " failed (EGL error " +
                  Code + ")");
}

}  // namespace

// Builds a camera that can be drawn with from one whose stored values may be unusable: bad values
// are replaced by those of a default TCamera, and a bad viewing direction by -Z.
TView ViewOf(const TCamera& Camera) {
  const TCamera Fresh;
  TView V;
  V.Eye = Finite(Camera.Position) ? Camera.Position : Fresh.Position;
  TVector3D Look = Finite(Camera.Aux) ? Sub(Camera.Aux, V.Eye) : TVector3D{0, 0, -1};
  // The comparison is negated so that NaN fails it too. An eye that sits on its target has length
  // 0 and looks along -Z; the second test catches a length that overflowed to infinity.
  if (!(Length(Look) > 1e-6f) || !std::isfinite(Length(Look))) Look = {0, 0, -1};
  V.Forward = Unit(Look);
  TVector3D Up{0, 1, 0};
  // Looking straight up or down, Forward is parallel to Y and the cross product vanishes, so -Z
  // serves as up. For Forward (0, -1, 0), Side is then (1, 0, 0) and V.Up is (0, 0, -1).
  if (!(Length(Cross(V.Forward, Up)) > 1e-6f)) Up = {0, 0, -1};
  const TVector3D Side = Unit(Cross(V.Forward, Up));
  // Side and Forward are perpendicular unit vectors, so their cross product has unit length
  // without another division.
  V.Up = Cross(Side, V.Forward);
  const bool Angle = Camera.FieldOfView > 0 && Camera.FieldOfView < 180;
  V.FieldOfView = Angle ? Camera.FieldOfView : Fresh.FieldOfView;
  // Near and Far are kept or replaced as a pair; mixing a stored one with a default one could put
  // the near plane behind the far one.
  const bool Depth = std::isfinite(Camera.Far) && Camera.Near > 0 && Camera.Far > Camera.Near;
  V.Near = Depth ? Camera.Near : Fresh.Near;
  V.Far = Depth ? Camera.Far : Fresh.Far;
  return V;
}

// Owns the EGL handles. Each starts at its "none" value, so when the TOffscreen constructor throws
// halfway, the destructor releases just what had been made.
struct TOffscreen::Egl {
  EGLDisplay Display = EGL_NO_DISPLAY;
  EGLSurface Surface = EGL_NO_SURFACE;
  EGLContext Context = EGL_NO_CONTEXT;

  // The display is not terminated: there is one per process, and terminating it unloads
  // Mesa's driver, whose allocations that outlive it a leak checker could then no longer name.
  ~Egl() {
    if (Display == EGL_NO_DISPLAY) return;
    // Unbinding comes first, because EGL puts off destroying a context or surface for as long as
    // it is current.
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
    // Reset so that the destructor, which runs when EglFail throws, makes no calls on a display
    // that was never initialized.
    E.Display = EGL_NO_DISPLAY;
    EglFail("eglInitialize");
  }
  // Has to come before eglCreateContext, which makes a context for the API bound to the thread;
  // the default is OpenGL ES.
  if (!eglBindAPI(EGL_OPENGL_API)) EglFail("eglBindAPI (desktop OpenGL)");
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
  if (!eglChooseConfig(E.Display, ConfigAttribs, &Config, 1, &Found) || Found < 1)
    EglFail("eglChooseConfig (RGB8, depth 24, pbuffer)");
  // The limits are compared ahead of creating the surface so the message can name them. They start
  // at 0, so if a query fails, any positive size is refused.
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

TImage TOffscreen::Draw(const TContainer& Objects, const TCamera& Camera) {
  const TView V = ViewOf(Camera);

  glViewport(0, 0, Width_, Height_);
  glClearColor(kBackground[0], kBackground[1], kBackground[2], 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The field of view is the vertical angle in degrees; dividing by 360 both halves it and
  // converts it to radians. At 90 degrees with Near 1, Top is tan(45°) = 1, and a 200x100 image
  // gets Right = 2.
  const double Top = V.Near * std::tan(V.FieldOfView * std::numbers::pi / 360.0);
  const double Right = Top * Width_ / Height_;
  glFrustum(-Right, Right, -Top, Top, V.Near, V.Far);

  // The view: rows Side, Up, -Forward, each with its offset from the eye; column-major.
  const TVector3D S = Cross(V.Forward, V.Up);
  const TVector3D U = V.Up;
  const TVector3D F = V.Forward;
  const GLfloat View[16] = {S.X,
                            U.X,
                            -F.X,
                            0,
                            S.Y,
                            U.Y,
                            -F.Y,
                            0,
                            S.Z,
                            U.Z,
                            -F.Z,
                            0,
                            -Dot(S, V.Eye),
                            -Dot(U, V.Eye),
                            Dot(F, V.Eye),
                            1};
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(View);

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDisable(GL_CULL_FACE);  // a shape's facets may wind either way
  glEnable(GL_NORMALIZE);   // shapes are scaled, so their normals must be made unit again
  glShadeModel(GL_SMOOTH);

  // The light: at the first lamp of the scene, else at the eye. Given in world coordinates,
  // so its position is set with the view alone on the matrix.
  TVector3D Lamp = V.Eye;
  for (int32_t I = 0; I < Objects.Count; ++I) {
    if (const auto* L =
            dynamic_cast<const TLight*>(Objects.Items[static_cast<std::size_t>(I)].get())) {
      Lamp = L->Position;
      L->WorldOrigin(Lamp);
      break;
    }
  }
  // The last component, 1, makes this a light at a point; 0 would make it a direction.
  const GLfloat Position[4] = {Lamp.X, Lamp.Y, Lamp.Z, 1};
  const GLfloat White[4] = {1, 1, 1, 1};
  const GLfloat Black[4] = {0, 0, 0, 1};
  // Light from all sides comes from the light model alone, as the lamp's own ambient part is
  // black. It keeps facets turned away from the lamp from going fully dark.
  const GLfloat Ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, Ambient);
  glLightfv(GL_LIGHT0, GL_POSITION, Position);
  glLightfv(GL_LIGHT0, GL_AMBIENT, Black);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, White);
  glLightfv(GL_LIGHT0, GL_SPECULAR, White);
  glEnable(GL_LIGHT0);

  for (int32_t I = 0; I < Objects.Count; ++I) {
    auto* Obj = dynamic_cast<TSceneObj*>(Objects.Items[static_cast<std::size_t>(I)].get());
    if (!Obj) continue;
    // Lighting is global OpenGL state, so it is set before each object. Shapes are lit; other
    // objects are drawn in their plain colors.
    if (dynamic_cast<TShape*>(Obj)) {
      glEnable(GL_LIGHTING);
    } else {
      glDisable(GL_LIGHTING);
    }
    Obj->Draw();
  }
  glFinish();

  TImage Image;
  Image.Width = Width_;
  Image.Height = Height_;
  const std::size_t Row = static_cast<std::size_t>(Width_) * 3;
  std::vector<uint8_t> Bottom(Row * static_cast<std::size_t>(Height_));
  // The default alignment of 4 would pad the rows: at width 5 a row has 15 bytes but would take
  // 16, and the read would run past the end of Bottom.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, Width_, Height_, GL_RGB, GL_UNSIGNED_BYTE, Bottom.data());
  // OpenGL keeps an error until it is asked for, so one raised earlier while drawing is reported
  // here as well.
  if (glGetError() != GL_NO_ERROR) throw HostError("OpenGL could not read the frame back");
  // OpenGL gives the bottom row first; images have the top row first.
  Image.Rgb.resize(Bottom.size());
  for (int Y = 0; Y < Height_; ++Y) {
    std::copy_n(Bottom.begin() + static_cast<std::ptrdiff_t>(Row * static_cast<std::size_t>(Y)),
                Row,
                Image.Rgb.begin() +
                    static_cast<std::ptrdiff_t>(Row * static_cast<std::size_t>(Height_ - 1 - Y)));
  }
  return Image;
}

void WritePng(const std::string& Path, const TImage& Image) {
  png_image Png{};
  Png.version = PNG_IMAGE_VERSION;
  Png.width = static_cast<png_uint_32>(Image.Width);
  Png.height = static_cast<png_uint_32>(Image.Height);
  Png.format = PNG_FORMAT_RGB;
  // A row stride of 0 lets libpng work it out from the width and format, which fits rows without
  // padding.
  if (!png_image_write_to_file(&Png, Path.c_str(), 0, Image.Rgb.data(), 0, nullptr)) {
    const std::string Why = Png.message;
    png_image_free(&Png);
    throw HostError(Path + ": cannot write the image: " + Why);
  }
}

// Averages blocks of Factor by Factor pixels. Factor must be at least 1. Sizes round down, so a
// 7x5 image shrunk by 2 becomes 3x2 and its last column and row are dropped.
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
            // Matters when a side is shorter than Factor: a width of 3 shrunk by 4 still gives one
            // pixel, averaged over the 3 columns there are.
            if (SX >= Image.Width || SY >= Image.Height) continue;
            Sum += Image.Rgb[(static_cast<std::size_t>(SY) * Image.Width + SX) * 3 + C];
            ++N;
          }
        }
        // Adding N / 2 rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3, not 2.
        Small.Rgb[(static_cast<std::size_t>(Y) * Small.Width + X) * 3 + C] =
            static_cast<uint8_t>(N ? (Sum + N / 2) / N : 0);
      }
    }
  }
  return Small;
}

// Lays the thumbnails out row by row in cells the size of the first one, with a gap around each
// cell. Five of 10x8 in 3 columns take 2 rows, so the sheet is 3*10 + 4*2 = 38 wide and 2*8 + 3*2
// = 22 high. Without thumbnails or columns the sheet has no pixels.
TImage ContactSheet(const std::vector<TImage>& Thumbs, int Columns) {
  constexpr int kGap = 2;
  TImage Sheet;
  if (Thumbs.empty() || Columns < 1) return Sheet;
  const int W = Thumbs[0].Width, H = Thumbs[0].Height;
  // Capped at the number of thumbnails, so a short list does not leave empty columns.
  const int Cols = std::min<int>(Columns, static_cast<int>(Thumbs.size()));
  const int Rows = (static_cast<int>(Thumbs.size()) + Cols - 1) / Cols;
  Sheet.Width = Cols * W + (Cols + 1) * kGap;
  Sheet.Height = Rows * H + (Rows + 1) * kGap;
  Sheet.Rgb.resize(static_cast<std::size_t>(Sheet.Width) * Sheet.Height * 3);
  // The whole sheet first gets half the background's brightness, which stays visible in the gaps
  // and in unused cells.
  for (std::size_t P = 0; P < Sheet.Rgb.size(); P += 3) {
    for (int C = 0; C < 3; ++C)
      Sheet.Rgb[P + C] = static_cast<uint8_t>(std::lround(kBackground[C] * 255 / 2));
  }
  for (std::size_t I = 0; I < Thumbs.size(); ++I) {
    const TImage& T = Thumbs[I];
    // In the example above, index 4 falls in column 1 of row 1, so its corner is at X0 = 2 + 12 =
    // 14, Y0 = 2 + 10 = 12.
    const int X0 = kGap + static_cast<int>(I) % Cols * (W + kGap);
    const int Y0 = kGap + static_cast<int>(I) / Cols * (H + kGap);
    // The copy is cut to the cell, so a thumbnail larger than the first one loses its right and
    // bottom edges instead of running into its neighbors.
    for (int Y = 0; Y < std::min(H, T.Height); ++Y) {
      std::copy_n(T.Rgb.begin() + static_cast<std::ptrdiff_t>(Y) * T.Width * 3,
                  std::min(W, T.Width) * 3,
                  Sheet.Rgb.begin() + (static_cast<std::ptrdiff_t>(Y0 + Y) * Sheet.Width + X0) * 3);
    }
  }
  return Sheet;
}

}  // namespace kestrel
