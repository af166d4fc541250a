/*
 * Steps the movers of a scene file frame by frame and prints where their objects end up.
 * PlayCommand reads the file, gathers the moved objects and hands them to Play, which runs a round
 * of steps per frame, then makes a row of each object and passes it to the code for the chosen
 * format. Rows are taken after the whole round, so those of one frame show the same moment. The
 * gathered pointers are borrowed from the scene, which must outlive them.
 */
#include "Play.h"

#include <iostream>

#include "Commands.h"
#include "FloatText.h"
#include "Json.h"
#include "OutputFiles.h"
#include "Printable.h"
#include "SceneFile.h"

namespace kestrel {
namespace {

std::string Triple(const TVector3D& V) {
  return "(" + FloatText(V.X) + ", " + FloatText(V.Y) + ", " + FloatText(V.Z) + ")";
}

// Components are converted one by one, so an infinite one becomes a string beside two plain
// numbers.
Json TripleJson(float X, float Y, float Z) {
  return Json::array({FloatJson(X), FloatJson(Y), FloatJson(Z)});
}

void TextRow(const TPlayRow& R, std::ostream& Out) {
  // The name is text from the file on a terminal: escaped as the core's messages are.
  Out << "  [" << R.Index << "] " << ShownUtf8(R.Name) << ": position " << Triple(R.Position)
      << " center " << Triple(R.Center);
  if (R.Scale) Out << " scale " << Triple(*R.Scale);
  Out << " rotation " << Triple({R.RotX, R.RotY, R.RotZ}) << '\n';
}

void CsvRow(const TPlayRow& R, std::ostream& Out) {
  // Writes its comma before the value, so a row's first fields are written separately and no comma
  // trails.
  const auto F = [&](float V) { Out << ',' << FloatText(V); };
  Out << R.Frame << ',' << R.Index << ',' << CsvField(R.Name);
  F(R.Position.X), F(R.Position.Y), F(R.Position.Z);
  F(R.Center.X), F(R.Center.Y), F(R.Center.Z);
  if (R.Scale) {
    F(R.Scale->X), F(R.Scale->Y), F(R.Scale->Z);
  } else {
    // Three empty fields, to keep the row at the header's 15 columns; rx is still the 13th.
    Out << ",,,";
  }
  F(R.RotX), F(R.RotY), F(R.RotZ);
  Out << '\n';
}

Json JsonRow(const TPlayRow& R) {
  Json J;
  J["index"] = R.Index;
  J["name"] = R.Name;
  J["position"] = TripleJson(R.Position.X, R.Position.Y, R.Position.Z);
  J["center"] = TripleJson(R.Center.X, R.Center.Y, R.Center.Z);
  // Json() is null, so the key is present even for objects without a scale.
  J["scale"] = R.Scale ? TripleJson(R.Scale->X, R.Scale->Y, R.Scale->Z) : Json();
  J["rotation"] = TripleJson(R.RotX, R.RotY, R.RotZ);
  return J;
}

}  // namespace

std::vector<TMoved> MovedObjects(const TContainer& Objects) {
  std::vector<TMoved> Moved;
  for (int32_t I = 0; I < Objects.Count; ++I) {
    auto* Obj = dynamic_cast<TSceneObj*>(Objects.Items[static_cast<std::size_t>(I)].get());
    if (!Obj) continue;
    if (auto* Mover = dynamic_cast<TMover*>(Obj->Mover.get())) Moved.push_back({I, Obj, Mover});
  }
  return Moved;
}

void StepRound(const std::vector<TMoved>& Moved, float Dt) {
  for (const TMoved& M : Moved) {
    M.Mover->Target = M.Object;
    M.Mover->Step(Dt);
  }
}

TPlayRow RowOf(int64_t Frame, const TMoved& M) {
  const TSceneObj& O = *M.Object;
  // The name is converted here for all three formats; dump() would throw on text that is not valid
  // UTF-8.
  TPlayRow R{Frame,  M.Index, Cp1251ToUtf8(O.Name), O.Position, O.Center, std::nullopt, O.RotX,
             O.RotY, O.RotZ};
  if (const auto* S = dynamic_cast<const TShape*>(&O)) R.Scale = S->Scale;
  return R;
}

void Play(const std::vector<TMoved>& Moved, int64_t Frames, float Dt, PlayFormat Format,
          std::ostream& Out) {
  if (Format == PlayFormat::Csv) Out << "frame,index,name,px,py,pz,cx,cy,cz,sx,sy,sz,rx,ry,rz\n";
  // "format" is the version of this layout (docs/cli.md); it grows when the layout changes.
  if (Format == PlayFormat::Json)
    Out << "{\"format\":1,\"dt\":" << FloatJson(Dt).dump() << ",\"frames\":[";
  // With Frames at 0 or below no round runs: CSV is left with its header, JSON with an empty
  // frames array.
  for (int64_t K = 1; K <= Frames; ++K) {
    StepRound(Moved, Dt);
    if (Format == PlayFormat::Text) Out << "frame " << K << '\n';
    Json Objects = Json::array();
    for (const TMoved& M : Moved) {
      const TPlayRow R = RowOf(K, M);
      switch (Format) {
        case PlayFormat::Text:
          TextRow(R, Out);
          break;
        case PlayFormat::Csv:
          CsvRow(R, Out);
          break;
        case PlayFormat::Json:
          Objects.push_back(JsonRow(R));
          break;
      }
    }
    if (Format == PlayFormat::Json) {
      Json Frame;
      Frame["frame"] = K;
      Frame["objects"] = std::move(Objects);
      // Frames are dumped one at a time, so memory holds one frame's objects however long the run;
      // the comma goes before all but the first.
      Out << (K > 1 ? "," : "") << Frame.dump();
    }
  }
  if (Format == PlayFormat::Json) Out << "]}\n";
}

std::string CsvField(const std::string& Text) {
  // For example, a"b becomes "a""b", while empty text stays unquoted.
  const bool Quote = Text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!Text.empty() && (Text.front() == ' ' || Text.back() == ' '));
  if (!Quote) return Text;
  std::string Q = "\"";
  for (const char C : Text) {
    if (C == '"') Q += '"';
    Q += C;
  }
  return Q + "\"";
}

int PlayCommand(const std::string& Path, int64_t Frames, float Dt, const std::string& Format) {
  const TSceneFile File = ReadWholeSceneFile(Path);
  const TSceneView View = SceneOf(File);
  const std::vector<TMoved> Moved = MovedObjects(*View.Objects);
  // Not an error: the note goes to standard error, the output on standard output stays well
  // formed, and the command still returns 0.
  if (Moved.empty())
    std::cerr << "kestrel-host: " << ShownPath(Path) << ": no object has a mover\n";
  const PlayFormat F = Format == "csv"    ? PlayFormat::Csv
                       : Format == "json" ? PlayFormat::Json
                                          : PlayFormat::Text;
  Play(Moved, Frames, Dt, F, std::cout);
  CheckStandardOutput();
  return 0;
}

}  // namespace kestrel
