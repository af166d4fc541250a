// SPDX-License-Identifier: Apache-2.0
// Playing a scene: every frame, each mover is aimed at its own object and stepped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Scene3D.h"

namespace kestrel {

// The time step of a round that play and render take unless told otherwise, in seconds.
constexpr float kDefaultStep = 0.1f;

// A scene object that has a mover, at its slot in the scene's container. Both borrowed.
struct TMoved {
  int32_t Index;
  TSceneObj* Object;
  TMover* Mover;
};

// The objects of Objects that have a mover, in container order. Slots that are null, hold
// something other than a scene object, or whose mover is not a TMover are passed over.
std::vector<TMoved> MovedObjects(const TContainer& Objects);

// One round of steps: for each object in order, its mover's Target := the object, then
// Step(Dt). The host sets Target before every Step, since nothing else may.
void StepRound(const std::vector<TMoved>& Moved, float Dt);

// StepRound that calls After(I) once object I has been stepped, while it is still in the
// cache: a mover writes its own object only, so what After reads of object I is final for the
// round.
template <class Fn>
void StepRound(const std::vector<TMoved>& Moved, float Dt, Fn&& After) {
  for (std::size_t I = 0; I < Moved.size(); ++I) {
    Moved[I].Mover->Target = Moved[I].Object;
    Moved[I].Mover->Step(Dt);
    After(I);
  }
}

enum class PlayFormat { Text, Csv, Json };

// Writes play's output for the frames of Moved, one frame at a time: Begin, then Frame after
// each round of steps, then End. The names are converted, and what stays the same from frame
// to frame of each row is formatted, once, when the writer is made; each frame is formatted
// into one buffer that is kept from frame to frame and written to Out in one write.
//  text: "frame K" then one indented line per object;
//  csv:  the header frame,index,name,px,py,pz,cx,cy,cz,sx,sy,sz,rx,ry,rz, then one line per
//        object; names quoted as CSV quotes, scale columns empty without a Scale;
//  json: {"format": 1, "dt": Dt, "frames": [{"frame": K, "objects": [{"index", "name",
//        "position", "center", "scale" (null without one), "rotation"}]}]}, without spaces.
// Floats are in their shortest form that reads back to the same single; inf, -inf and nan as
// such (as strings in JSON). Moved and its objects are borrowed and must outlive the writer;
// the objects' names must not change while it lives.
class TPlayWriter {
 public:
  TPlayWriter(const std::vector<TMoved>& Moved, PlayFormat Format, std::ostream& Out);

  void Begin(float Dt);
  // The rows of frame K, the objects as they stand now.
  void Frame(int64_t K);
  void End();

 private:
  struct TRow {
    const TSceneObj* Object;
    bool HasScale;     // a shape
    std::string Head;  // what the format writes before the first number of the row
  };
  std::vector<TRow> Rows_;
  PlayFormat Format_;
  std::ostream& Out_;
  std::vector<char> Buffer_;
  std::size_t Widest_ = 0;  // the longest Head
};

// Steps Frames rounds of Dt and writes, after each, one row per moved object to Out, as
// TPlayWriter does.
void Play(const std::vector<TMoved>& Moved, int64_t Frames, float Dt, PlayFormat Format,
          std::ostream& Out);

// Text quoted for a CSV field when it needs it (a comma, a quote, a line break, or spaces at
// either end); quotes inside are doubled.
std::string CsvField(const std::string& Text);

}  // namespace kestrel
