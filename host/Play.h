// Playing a scene: every frame, each mover is aimed at its own object and stepped.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Scene3D.h"

namespace kestrel {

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

// The state of one moved object after frame Frame (1 = after the first round).
struct TPlayRow {
  int64_t Frame;
  int32_t Index;
  std::string Name;  // UTF-8
  TVector3D Position;
  TVector3D Center;
  std::optional<TVector3D> Scale;  // shapes only
  float RotX, RotY, RotZ;
};
TPlayRow RowOf(int64_t Frame, const TMoved& M);

enum class PlayFormat { Text, Csv, Json };

// Steps Frames rounds of Dt and writes, after each, one row per moved object to Out:
//  text: "frame K" then one indented line per object;
//  csv:  the header frame,index,name,px,py,pz,cx,cy,cz,sx,sy,sz,rx,ry,rz, then one line per
//        row; names quoted as CSV quotes, scale columns empty without a Scale;
//  json: {"format": 1, "dt": Dt, "frames": [{"frame": K, "objects": [{"index", "name", "position",
//        "center", "scale" (null without one), "rotation"}]}]}.
// Floats are in their shortest form that reads back to the same single; inf, -inf and nan as
// such (as strings in JSON).
void Play(const std::vector<TMoved>& Moved, int64_t Frames, float Dt, PlayFormat Format,
          std::ostream& Out);

// Text quoted for a CSV field when it needs it (a comma, a quote, a line break, or spaces at
// either end); quotes inside are doubled.
std::string CsvField(const std::string& Text);

}  // namespace kestrel
