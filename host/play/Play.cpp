// SPDX-License-Identifier: Apache-2.0
#include "host/play/Play.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "host/base/FloatText.h"
#include "host/base/HostError.h"
#include "host/base/Json.h"
#include "host/base/Printable.h"
#include "sdk/SceneFile.h"

namespace kestrel {
namespace {

// Room for one number: the shortest text of a single is at most 15 characters ("-1.1754944e-38"),
// nlohmann's at most 16, an int64 at most 20.
constexpr std::size_t kNumberRoom = 24;
static_assert(kFloatRoom <= kNumberRoom);
// Room for the numbers and labels of one row after its head: 12 numbers and their separators,
// " center (", " scale (", " rotation (" and the like.
constexpr std::size_t kRowRoom = 12 * kNumberRoom + 128;

char* Put(char* P, std::string_view Text) {
  std::memcpy(P, Text.data(), Text.size());
  return P + Text.size();
}

char* PutInt(char* P, int64_t V) { return std::to_chars(P, P + kNumberRoom, V).ptr; }

// As FloatText.
char* PutFloat(char* P, float V) { return FloatChars(P, V); }

// As FloatJson(V).dump(): nlohmann's own shortest form of a single ("1.0", "1e-05"), which is
// not std::to_chars's, so that the output stays what it was when it came from a JSON tree.
char* PutJsonFloat(char* P, float V) {
  if (std::isnan(V)) return Put(P, "\"nan\"");
  if (std::isinf(V)) return Put(P, V > 0 ? "\"inf\"" : "\"-inf\"");
  return JsonFloatChars(P, V);
}

// "(x, y, z)"
char* PutTriple(char* P, float X, float Y, float Z) {
  *P++ = '(';
  P = PutFloat(P, X);
  P = Put(P, ", ");
  P = PutFloat(P, Y);
  P = Put(P, ", ");
  P = PutFloat(P, Z);
  *P++ = ')';
  return P;
}

// "[x,y,z]"
char* PutJsonTriple(char* P, float X, float Y, float Z) {
  *P++ = '[';
  P = PutJsonFloat(P, X);
  *P++ = ',';
  P = PutJsonFloat(P, Y);
  *P++ = ',';
  P = PutJsonFloat(P, Z);
  *P++ = ']';
  return P;
}

std::string JsonString(const std::string& Text) {
  std::string J;
  AppendJsonString(J, Text);
  return J;
}

}  // namespace

TPlayWriter::TPlayWriter(const std::vector<TMoved>& Moved, PlayFormat Format, std::ostream& Out)
    : Format_(Format), Out_(Out) {
  Rows_.reserve(Moved.size());
  for (const TMoved& M : Moved) {
    const std::string Name = Cp1251ToUtf8(M.Object->Name);
    const std::string Index = std::to_string(M.Index);
    TRow R{M.Object, dynamic_cast<const TShape*>(M.Object) != nullptr, {}};
    switch (Format) {
      case PlayFormat::Text:
        // The name is text from the file on a terminal: escaped as the core's messages are.
        R.Head = "  [" + Index + "] " + ShownUtf8(Name) + ": position ";
        break;
      case PlayFormat::Csv:
        R.Head = "," + Index + "," + CsvField(Name);
        break;
      case PlayFormat::Json:
        R.Head = "{\"index\":" + Index + ",\"name\":" + JsonString(Name) + ",\"position\":";
        break;
    }
    Widest_ = std::max(Widest_, R.Head.size());
    Rows_.push_back(std::move(R));
  }
}

void TPlayWriter::Begin(float Dt) {
  if (Format_ == PlayFormat::Csv) Out_ << "frame,index,name,px,py,pz,cx,cy,cz,sx,sy,sz,rx,ry,rz\n";
  // "format" is the version of this layout (docs/cli.md); it grows when the layout changes.
  if (Format_ == PlayFormat::Json)
    Out_ << "{\"format\":1,\"dt\":" << FloatJson(Dt).dump() << ",\"frames\":[";
}

void TPlayWriter::Frame(int64_t K) {
  // Every row fits in RowRoom: the buffer is made large enough for one more row before each,
  // growing by doubling, so after the first frame it is seldom grown and each row is written
  // through a plain pointer.
  const std::size_t RowRoom = Widest_ + kRowRoom + kNumberRoom;
  if (Buffer_.size() < 2 * RowRoom) Buffer_.resize(2 * RowRoom);
  char* P = Buffer_.data();
  const auto Room = [&] {
    const auto Used = static_cast<std::size_t>(P - Buffer_.data());
    if (Buffer_.size() - Used >= RowRoom) return;
    Buffer_.resize(std::max(2 * Buffer_.size(), Used + RowRoom));
    P = Buffer_.data() + Used;
  };
  switch (Format_) {
    case PlayFormat::Text:
      P = Put(P, "frame ");
      P = PutInt(P, K);
      *P++ = '\n';
      for (const TRow& R : Rows_) {
        Room();
        const TSceneObj& O = *R.Object;
        P = Put(P, R.Head);
        P = PutTriple(P, O.Position.X, O.Position.Y, O.Position.Z);
        P = Put(P, " center ");
        P = PutTriple(P, O.Center.X, O.Center.Y, O.Center.Z);
        if (R.HasScale) {
          const TVector3D& S = static_cast<const TShape&>(O).Scale;
          P = Put(P, " scale ");
          P = PutTriple(P, S.X, S.Y, S.Z);
        }
        P = Put(P, " rotation ");
        P = PutTriple(P, O.RotX, O.RotY, O.RotZ);
        *P++ = '\n';
      }
      break;
    case PlayFormat::Csv: {
      char Frame[kNumberRoom];
      const std::string_view FrameText(Frame, static_cast<std::size_t>(PutInt(Frame, K) - Frame));
      for (const TRow& R : Rows_) {
        Room();
        const TSceneObj& O = *R.Object;
        P = Put(P, FrameText);
        P = Put(P, R.Head);
        const auto F = [&P](float V) {
          *P++ = ',';
          P = PutFloat(P, V);
        };
        F(O.Position.X), F(O.Position.Y), F(O.Position.Z);
        F(O.Center.X), F(O.Center.Y), F(O.Center.Z);
        if (R.HasScale) {
          const TVector3D& S = static_cast<const TShape&>(O).Scale;
          F(S.X), F(S.Y), F(S.Z);
        } else {
          P = Put(P, ",,,");
        }
        F(O.RotX), F(O.RotY), F(O.RotZ);
        *P++ = '\n';
      }
      break;
    }
    case PlayFormat::Json: {
      if (K > 1) *P++ = ',';
      P = Put(P, "{\"frame\":");
      P = PutInt(P, K);
      P = Put(P, ",\"objects\":[");
      bool First = true;
      for (const TRow& R : Rows_) {
        Room();
        const TSceneObj& O = *R.Object;
        if (!First) *P++ = ',';
        First = false;
        P = Put(P, R.Head);
        P = PutJsonTriple(P, O.Position.X, O.Position.Y, O.Position.Z);
        P = Put(P, ",\"center\":");
        P = PutJsonTriple(P, O.Center.X, O.Center.Y, O.Center.Z);
        P = Put(P, ",\"scale\":");
        if (R.HasScale) {
          const TVector3D& S = static_cast<const TShape&>(O).Scale;
          P = PutJsonTriple(P, S.X, S.Y, S.Z);
        } else {
          P = Put(P, "null");
        }
        P = Put(P, ",\"rotation\":");
        P = PutJsonTriple(P, O.RotX, O.RotY, O.RotZ);
        *P++ = '}';
      }
      P = Put(P, "]}");
      break;
    }
  }
  Out_.write(Buffer_.data(), P - Buffer_.data());
}

void TPlayWriter::End() {
  if (Format_ == PlayFormat::Json) Out_ << "]}\n";
}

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

void Play(const std::vector<TMoved>& Moved, int64_t Frames, float Dt, PlayFormat Format,
          std::ostream& Out) {
  TPlayWriter Writer(Moved, Format, Out);
  Writer.Begin(Dt);
  // A stream that failed stays failed: the frames after it need not be formatted.
  for (int64_t K = 1; K <= Frames && Out; ++K) {
    StepRound(Moved, Dt);
    Writer.Frame(K);
  }
  Writer.End();
}

std::string CsvField(const std::string& Text) {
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

}  // namespace kestrel
