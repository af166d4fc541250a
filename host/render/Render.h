// SPDX-License-Identifier: Apache-2.0
// Headless drawing of a scene: an offscreen OpenGL context (EGL on Mesa's surfaceless
// platform, no display needed), the camera's view, and PNG files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Scene3D.h"
#include "host/render/SceneGl.h"

namespace kestrel {

// An RGB image, 8 bits a channel, rows from the top.
struct TImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;  // Width * Height * 3 bytes
};

// An offscreen OpenGL 1.x (compatibility) context of a fixed size, current on the calling
// thread while it lives. Throws HostError when no context can be had.
class TOffscreen {
 public:
  TOffscreen(int Width, int Height);
  ~TOffscreen();
  TOffscreen(const TOffscreen&) = delete;
  TOffscreen& operator=(const TOffscreen&) = delete;

  // Draws the objects as Camera sees them (DrawScene with ViewOf(Camera)) and reads the image
  // back into Image, whose memory is used again when it has some.
  void Draw(const TContainer& Objects, const TCamera& Camera, TImage& Image);

  // The largest image an offscreen context can have here (the pbuffer limit of the EGL
  // configuration used), asked of EGL without making a context. Throws HostError when there is
  // no offscreen OpenGL at all.
  static std::pair<int, int> MaxSize();

  int Width() const { return Width_; }
  int Height() const { return Height_; }

 private:
  struct Egl;
  std::unique_ptr<Egl> Egl_;
  int Width_;
  int Height_;
  std::vector<uint8_t> Rgba_;  // the last read-back, kept for the next
};

struct TSceneFile;
struct TSceneView;

// What RenderFrames wrote.
struct TRenderRun {
  int Width = 0;
  int Height = 0;
  std::vector<TImage> Thumbs;  // when asked for
  std::string First, Last;     // the files written
};

// Called after each frame drawn with the frames drawn so far and the frames to draw in all.
using TRenderProgress = std::function<void(int64_t Done, int64_t Total)>;

// Frame k (1 .. Frames) is the scene after k rounds of steps of Dt; frames First .. Frames are
// drawn at Width x Height into Dir/FrameName(k, Frames) (Dir made when missing), the earlier
// ones only stepped. With ThumbFactor above 0 each frame drawn is also kept shrunk by that
// factor. Progress, when given, hears of each frame drawn. Throws HostError naming what failed,
// and before overwriting the input file.
TRenderRun RenderFrames(const TSceneFile& File, const TSceneView& View, int64_t Frames, float Dt,
                        int Width, int Height, const std::string& Dir, int ThumbFactor,
                        int64_t First = 1, const TRenderProgress& Progress = {});

// The file frame Frame of a run of Frames frames is written to: "frame-" and the number with
// leading zeros to four digits or the digits of Frames, whichever is more, then ".png".
std::string FrameName(int64_t Frame, int64_t Frames);

// The frame files ("frame-" digits ".png") in Dir, by name; none when Dir does not exist.
std::vector<std::string> FrameFiles(const std::string& Dir);

// Writes Image as an 8-bit RGB PNG through WriteFileWhole, never through a link: whatever has
// the name is replaced whole, or kept on failure. Throws HostError naming the file on failure.
void WritePng(const std::string& Path, const TImage& Image);

// Image shrunk by a whole Factor (each pixel the mean of a Factor x Factor box).
TImage Shrink(const TImage& Image, int Factor);

// The images side by side, Columns to a row, 2 background pixels between them; all of the
// size of the first.
TImage ContactSheet(const std::vector<TImage>& Thumbs, int Columns);

}  // namespace kestrel
