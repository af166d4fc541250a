// SPDX-License-Identifier: Apache-2.0
#include "host/formats/gltf/Export.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Rotation.h"
#include "host/base/FloatText.h"
#include "host/base/HostError.h"
#include "host/files/SceneView.h"
#include "host/render/SceneGl.h"
#include "sdk/Path.h"
#include "sdk/Plugin.h"

// The implementation is in Debian's libtinygltf; this is its declarations alone.
#include <tiny_gltf.h>

namespace kestrel {
namespace {

namespace fs = std::filesystem;
double Clamp01(double V) { return std::isfinite(V) ? std::clamp(V, 0.0, 1.0) : 0.0; }

// --- the buffer ------------------------------------------------------------------------------

constexpr int kArrayBuffer = TINYGLTF_TARGET_ARRAY_BUFFER;
constexpr int kElementBuffer = TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER;

// JSON text of a number: the shortest form that reads back as the same double.
std::string Number(double V) {
  char Text[32];
  const auto R = std::to_chars(Text, Text + sizeof Text, std::isfinite(V) ? V : 0.0);
  return std::string(Text, R.ptr);
}

// JSON text of a UTF-8 string, quoted.
std::string Quote(const std::string& S) {
  std::string Q = "\"";
  for (const char C : S) {
    if (C == '"' || C == '\\') {
      Q += '\\';
      Q += C;
    } else if (static_cast<unsigned char>(C) < 0x20) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04x", static_cast<unsigned>(C));
      Q += Escape;
    } else {
      Q += C;
    }
  }
  return Q + "\"";
}

// A list of JSON objects as text, made one by one: the parts of the file that grow with the
// scene (accessors, buffer views, animations) never become objects of the glTF writer, whose
// model and JSON tree would cost many times their text.
struct TJsonList {
  std::string Text;  // the objects, comma-separated
  int Count = 0;

  int Add(const std::string& Object) {
    if (Count > 0) Text += ',';
    Text += Object;
    return Count++;
  }
  // Appends ,"Name":[...] for the file's top level to Out, nothing for an empty list, and lets
  // the list's own text go.
  void MoveMember(const char* Name, std::string& Out) {
    if (Count > 0) Out.append(",\"").append(Name).append("\":[").append(Text).append("]");
    std::string().swap(Text);
    Count = 0;
  }
  std::size_t MemberSize(const char* Name) const {
    return Count == 0 ? 0 : std::strlen(Name) + 6 + Text.size();
  }
};

// Everything goes into one buffer, each view 4-byte aligned, each accessor on a view of its own.
// The buffer's bytes go straight to a temporary file as they are made, so that the export never
// holds them, let alone the whole file, in memory.
class TBuilder {
 public:
  explicit TBuilder(std::FILE* Spill) : Spill_(Spill) {}

  // Count items of Type ("SCALAR", "VEC3", "VEC4") of Width floats each; Bounds gives min and
  // max (required for positions and animation times).
  int Floats(const std::vector<float>& Data, const char* Type, int Width, int Target, bool Bounds) {
    const int View = AddView(Data.data(), Data.size() * sizeof(float), Target);
    std::string A = "{\"bufferView\":" + std::to_string(View) +
                    ",\"componentType\":" + std::to_string(TINYGLTF_COMPONENT_TYPE_FLOAT) +
                    ",\"count\":" + std::to_string(Data.size() / static_cast<std::size_t>(Width)) +
                    ",\"type\":\"" + Type + "\"";
    if (Bounds) {
      std::vector<double> Min(static_cast<std::size_t>(Width), HUGE_VAL),
          Max(static_cast<std::size_t>(Width), -HUGE_VAL);
      for (std::size_t I = 0; I < Data.size(); ++I) {
        const std::size_t C = I % static_cast<std::size_t>(Width);
        Min[C] = std::min<double>(Min[C], Data[I]);
        Max[C] = std::max<double>(Max[C], Data[I]);
      }
      const auto List = [](const std::vector<double>& V) {
        std::string L;
        for (double X : V) L.append(L.empty() ? "" : ",").append(Number(X));
        return "[" + L + "]";
      };
      A += ",\"min\":" + List(Min) + ",\"max\":" + List(Max);
    }
    return Accessors.Add(A + "}");
  }

  int Indices(const std::vector<uint32_t>& Data) {
    const int View = AddView(Data.data(), Data.size() * sizeof(uint32_t), kElementBuffer);
    return Accessors.Add("{\"bufferView\":" + std::to_string(View) + ",\"componentType\":" +
                         std::to_string(TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) +
                         ",\"count\":" + std::to_string(Data.size()) + ",\"type\":\"SCALAR\"}");
  }

  // The buffer's length so far.
  uint64_t Size() const { return Size_; }

  TJsonList Accessors, Views;

 private:
  int AddView(const void* Data, std::size_t Size, int Target) {
    static constexpr char kZeros[4] = {};
    const uint64_t Pad = (4 - Size_ % 4) % 4;
    Write(kZeros, Pad);
    std::string V = "{\"buffer\":0,\"byteOffset\":" + std::to_string(Size_) +
                    ",\"byteLength\":" + std::to_string(Size);
    if (Target != 0) V += ",\"target\":" + std::to_string(Target);
    Write(Data, Size);
    return Views.Add(V + "}");
  }

  void Write(const void* Data, std::size_t Size) {
    if (Size > 0 && std::fwrite(Data, 1, Size, Spill_) != Size)
      throw HostError(std::string("cannot write the glTF buffer to a temporary file: ") +
                      std::strerror(errno));
    Size_ += Size;
  }

  std::FILE* Spill_;
  uint64_t Size_ = 0;
};

void Push(std::vector<float>& Out, const TVec3& V) {
  for (double C : V) Out.push_back(static_cast<float>(C));
}

// --- meshes ----------------------------------------------------------------------------------

// The items of an array that drawing reads: Count, but never below 0 or beyond Capacity.
int32_t Items(const TArray* A) {
  if (!A || !A->Data || A->ItemSize <= 0) return 0;
  return std::clamp(A->Count, 0, std::max(A->Capacity, 0));
}

TVector3D VectorAt(const TVectorArray& A, int32_t K) {
  TVector3D V{};
  A.GetVector(K, V);
  return V;
}

bool IsZero(const TVec3& V) { return V[0] == 0 && V[1] == 0 && V[2] == 0; }

// The glTF vertices made so far for a shape: one for each vertex index and (single-precision)
// normal met, numbered in the order met. The normals of one vertex are few, so each vertex
// keeps a short chain of them.
class TCornerIndex {
 public:
  explicit TCornerIndex(int32_t VertexCount)
      : First_(static_cast<std::size_t>(std::max(VertexCount, 0)), kNone) {}

  // The number of the vertex K with Normal, and whether it is new: a new one gets Next.
  std::pair<uint32_t, bool> Find(int32_t K, const std::array<float, 3>& Normal, uint32_t Next) {
    uint32_t* Link = &First_[static_cast<std::size_t>(K)];
    for (; *Link != kNone; Link = &Entries_[*Link].Next)
      if (Entries_[*Link].Normal == Normal) return {Entries_[*Link].Vertex, false};
    *Link = static_cast<uint32_t>(Entries_.size());
    Entries_.push_back({Normal, Next, kNone});
    return {Next, true};
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct TEntry {
    std::array<float, 3> Normal;
    uint32_t Vertex, Next;
  };
  std::vector<uint32_t> First_;
  std::vector<TEntry> Entries_;
};

// The facets of a shape as triangles, corner by corner as drawing sends them: a corner whose
// index lies outside Vertices is left out, a smooth corner without a normal of its own takes
// the facet's Normal. Each polygon is cut into a fan from its first corner. Normals are made
// unit length (the host draws with GL_NORMALIZE); a normal of no direction takes the polygon's
// own. Returns the mesh index, or -1 when nothing is left to draw.
int BuildMesh(const TShape& Shape, const std::string& Name, int Material, TBuilder& B,
              tinygltf::Model& M, TProblems& Notes) {
  const int32_t VertexCount = Items(Shape.Vertices.get());
  const int32_t NormalCount = Items(Shape.Normals.get());
  std::vector<float> Positions, Normals;
  std::vector<uint32_t> Indices;
  TCornerIndex Seen(VertexCount);
  int Skipped = 0;
  struct Corner {
    int32_t K;
    TVec3 P, N;
  };
  // Kept across facets, so that their storage is made once a shape.
  std::vector<Corner> Corners;
  std::vector<uint32_t> Index;
  const int32_t FacetCount =
      Shape.Facets ? std::min<int32_t>(std::max(Shape.Facets->Count, 0),
                                       static_cast<int32_t>(Shape.Facets->Items.size()))
                   : 0;
  for (int32_t I = 0; I < FacetCount; ++I) {
    const auto* Facet =
        dynamic_cast<const TFacet*>(Shape.Facets->Items[static_cast<std::size_t>(I)].get());
    if (!Facet || !Facet->Indices) continue;
    Corners.clear();
    const int32_t N = Items(Facet->Indices.get());
    for (int32_t J = 0; J < N; ++J) {
      const int32_t K = Facet->Indices->GetInt(J);
      if (K < 0 || K >= VertexCount) continue;
      const TVector3D Normal =
          Facet->Flat == 0 && K < NormalCount ? VectorAt(*Shape.Normals, K) : Facet->Normal;
      Corners.push_back({K, Double(VectorAt(*Shape.Vertices, K)), Double(Normal)});
    }
    if (Corners.size() < 3) continue;
    bool Sound = true;
    TVec3 Newell{0, 0, 0};
    for (std::size_t J = 0; J < Corners.size(); ++J) {
      const TVec3& P = Corners[J].P;
      const TVec3& Q = Corners[(J + 1) % Corners.size()].P;
      for (double C : P) Sound = Sound && std::isfinite(C);
      AddNewellShare(Newell, P, Q);
    }
    if (!Sound) {
      ++Skipped;
      continue;
    }
    Newell = Unit(Newell);
    if (IsZero(Newell)) Newell = {0, 0, 1};
    Index.clear();
    for (Corner& C : Corners) {
      C.N = Unit(C.N);
      if (IsZero(C.N)) C.N = Newell;
      const std::array<float, 3> Normal{static_cast<float>(C.N[0]), static_cast<float>(C.N[1]),
                                        static_cast<float>(C.N[2])};
      const auto [At, New] = Seen.Find(C.K, Normal, static_cast<uint32_t>(Positions.size() / 3));
      if (New) {
        Push(Positions, C.P);
        Push(Normals, C.N);
      }
      Index.push_back(At);
    }
    for (std::size_t J = 1; J + 1 < Index.size(); ++J) {
      Indices.insert(Indices.end(), {Index[0], Index[J], Index[J + 1]});
    }
  }
  if (Skipped > 0) {
    Notes.Add("\"" + Name + "\": " + std::to_string(Skipped) +
              " facets with coordinates that are not numbers left out");
  }
  if (Indices.empty()) {
    Notes.Add("\"" + Name + "\": no facet to draw, exported without a mesh");
    return -1;
  }
  tinygltf::Primitive P;
  P.mode = TINYGLTF_MODE_TRIANGLES;
  P.material = Material;
  P.attributes["POSITION"] = B.Floats(Positions, "VEC3", 3, kArrayBuffer, true);
  P.attributes["NORMAL"] = B.Floats(Normals, "VEC3", 3, kArrayBuffer, false);
  P.indices = B.Indices(Indices);
  tinygltf::Mesh Mesh;
  Mesh.name = Name;
  Mesh.primitives.push_back(std::move(P));
  M.meshes.push_back(std::move(Mesh));
  return static_cast<int>(M.meshes.size() - 1);
}

// Blinn-Phong exponent to roughness: the microfacet width whose highlight matches the
// exponent's, alpha^2 = 2 / (n + 2), roughness = sqrt(alpha).
double RoughnessOf(double Shininess) {
  const double N = std::isfinite(Shininess) ? std::max(Shininess, 0.0) : 0.0;
  return Clamp01(std::pow(2 / (N + 2), 0.25));
}

tinygltf::Value Numbers(std::initializer_list<double> L) {
  tinygltf::Value::Array A;
  for (double V : L) A.emplace_back(std::isfinite(V) ? V : 0.0);
  return tinygltf::Value(std::move(A));
}

int BuildMaterial(const TShape& S, const std::string& Name, tinygltf::Model& M) {
  tinygltf::Material Mat;
  Mat.name = Name;
  const double Alpha = Clamp01(S.Opacity);
  Mat.pbrMetallicRoughness.baseColorFactor = {Clamp01(S.Diffuse[0]), Clamp01(S.Diffuse[1]),
                                              Clamp01(S.Diffuse[2]), Alpha};
  Mat.pbrMetallicRoughness.metallicFactor = 0;
  Mat.pbrMetallicRoughness.roughnessFactor = RoughnessOf(S.Shininess);
  Mat.emissiveFactor = {Clamp01(S.Emission[0]), Clamp01(S.Emission[1]), Clamp01(S.Emission[2])};
  Mat.alphaMode = Alpha < 1 ? "BLEND" : "OPAQUE";
  // The host draws both sides of every facet.
  Mat.doubleSided = true;
  // What glTF's material has no place for, kept for tools that read extras.
  tinygltf::Value::Object Extras;
  Extras["ambient"] = Numbers({S.Ambient[0], S.Ambient[1], S.Ambient[2]});
  Extras["specular"] = Numbers({S.Specular[0], S.Specular[1], S.Specular[2]});
  Extras["shininess"] = tinygltf::Value(std::isfinite(S.Shininess) ? double(S.Shininess) : 0.0);
  Mat.extras = tinygltf::Value(std::move(Extras));
  M.materials.push_back(std::move(Mat));
  return static_cast<int>(M.materials.size() - 1);
}

// --- animation -------------------------------------------------------------------------------

// How closely (degrees) a client's interpolation between two rotation keys must follow the turn
// that the path's linear interpolation of the three angles gives, and closer when the object
// reaches far from its pivot: a point at distance R then strays at most kStray * R from where
// the path puts it.
constexpr double kRotationTolerance = 0.005;
constexpr double kStray = 2e-5;

// A turn about one axis, keyed as a quaternion, interpolates exactly as its angle does along the
// sphere. A client that blends the four components one by one and normalizes them instead
// (Blender does) falls behind by at most d^3 / 240 radians between keys d radians apart (the
// worst case is a quarter of the way, for any d up to 90 degrees).
double ComponentWiseError(double Degrees) {
  const double D = std::abs(Degrees) * kRadian;
  return D * D * D / 240 / kRadian;
}
// The widest step between keys that keeps that error within Tolerance degrees.
double WidestStep(double Tolerance) {
  return std::min(90.0, std::cbrt(240 * Tolerance * kRadian) / kRadian);
}

// At most this many keys a stretch for one axis: a turn of thousands of degrees a stretch (only
// a damaged or unusual scene has one) costs memory and file, and is followed less closely.
constexpr int kMaxKeysPerStretch = 1024;

TVec3 Lerp(const TVector3D& A, const TVector3D& B, double U) {
  return {(1 - U) * A.X + U * B.X, (1 - U) * A.Y + U * B.Y, (1 - U) * A.Z + U * B.Z};
}
double Component(const TVector3D& V, int Axis) { return Axis == 0 ? V.X : Axis == 1 ? V.Y : V.Z; }

// One stretch of a path: from point A toward point B, starting at Start (animation time, may lie
// before 0) and lasting Duration.
struct TSegment {
  const TMarker* A;
  const TMarker* B;
  double Start;
  double Duration;
};

// Where on segment S the key for U goes: at the time U gives, rounded to the single that glTF
// stores, so that the key's value is the path's at the key's own time.
double OnKey(const TSegment& S, double U) {
  const float T = static_cast<float>(std::max(S.Start + U * S.Duration, 0.0));
  return (T - S.Start) / S.Duration;
}

// Keys of one sampler: times strictly increasing. A key at the time of the last one replaces
// nothing: when its value differs (a jump) it goes at the next representable time.
template <class Value>
struct TTrack {
  std::vector<float> Times;
  std::vector<Value> Values;

  void Add(double Time, const Value& V) {
    // Rounding may put the first key a hair before 0, where no key may lie.
    float T = static_cast<float>(std::max(Time, 0.0));
    if (!Times.empty() && T <= Times.back()) {
      if (V == Values.back()) return;
      T = std::nextafter(Times.back(), HUGE_VALF);
    }
    Times.push_back(T);
    Values.push_back(V);
  }
  // Whether every key holds the same value: the node then keeps it without a channel.
  bool Constant() const {
    return std::all_of(Values.begin(), Values.end(),
                       [this](const Value& V) { return V == Values.front(); });
  }
};

struct TPathKeys {
  TTrack<TVec3> Position, Center, Scale;
  std::array<TTrack<double>, 3> Angle;  // degrees about X, Y and Z
  // The widest turn between two keys of one axis that the key cap left, in degrees; 0 when
  // nothing was capped.
  double CappedStep = 0;
};

bool FinitePoint(const TMarker& P) {
  return IsFinite(P.Position) && IsFinite(P.Center) && IsFinite(P.Scale) && IsFinite(P.Rotation);
}

// What a path's keys are made from: its stored state, and how far the object's points lie from
// its own origin (before scaling).
struct TPathSource {
  TPathView State;
  double Period = 0;     // the sum of the travel times
  double Tolerance = 0;  // for the turn, degrees (see kRotationTolerance)
};

// The path's loop when it can be expressed: Why says otherwise why not, or what was changed.
std::optional<TPathSource> SourceOf(TPathView P, double Reach, std::string& Why) {
  const auto N = static_cast<int32_t>(P.Points.size());
  if (N == 0) return Why = "the path has no control points", std::nullopt;
  if (P.Current < 0 || P.Current >= N || P.Next < 0 || P.Next >= N)
    return Why = "the path's playback indexes lie outside its control points", std::nullopt;
  double Period = 0;
  for (const TMarker& M : P.Points) {
    if (!std::isfinite(M.Time) || M.Time < 0)
      return Why = "a control point has a travel time that is negative or not a number",
             std::nullopt;
    if (!FinitePoint(M))
      return Why = "a control point holds values that are not numbers", std::nullopt;
    Period += M.Time;
  }
  if (!(Period > 0)) return Why = "the path's travel times add up to 0", std::nullopt;
  // How far a drawn point may lie from the pivot anywhere on the path.
  double Far = 0;
  for (const TMarker& M : P.Points) {
    const double S = std::max({std::abs(M.Scale.X), std::abs(M.Scale.Y), std::abs(M.Scale.Z)});
    const double C = std::sqrt(double(M.Center.X) * M.Center.X + double(M.Center.Y) * M.Center.Y +
                               double(M.Center.Z) * M.Center.Z);
    Far = std::max(Far, S * Reach + C);
  }
  const double Tolerance =
      Far > 0 ? std::min(kRotationTolerance, kStray / Far / kRadian) : kRotationTolerance;
  const double First = P.Points[static_cast<std::size_t>(P.Current)].Time;
  if (!(P.Elapsed >= 0 && P.Elapsed < First)) {
    Why = "the playback position lies outside its stretch; the animation starts at the point";
    P.Elapsed = 0;
  }
  return TPathSource{std::move(P), Period, Tolerance};
}

// The angle keys of one axis over [U0, U1] of segment S: evenly spaced, so close that a client
// blending quaternion components stays within Tolerance degrees, at most kMaxKeysPerStretch.
void AddAngle(const TSegment& S, int Axis, double U0, double U1, double Tolerance, TPathKeys& K) {
  const double A = Component(S.A->Rotation, Axis), B = Component(S.B->Rotation, Axis);
  const double Turn = std::abs(B - A) * (U1 - U0);
  const double Wanted = std::ceil(Turn / WidestStep(Tolerance));
  const int Steps = static_cast<int>(std::clamp(Wanted, 1.0, double(kMaxKeysPerStretch)));
  if (Wanted > kMaxKeysPerStretch) K.CappedStep = std::max(K.CappedStep, Turn / Steps);
  for (int J = 0; J <= Steps; ++J) {
    const double U = J == Steps ? U1 : OnKey(S, U0 + (U1 - U0) * J / Steps);
    K.Angle[static_cast<std::size_t>(Axis)].Add(S.Start + U * S.Duration, (1 - U) * A + U * B);
  }
}

// The keys of the path from the playback position it is stored with (time 0) up to Span,
// looping as Step does: segment j runs from point Current + j toward point Next + j (indexes
// wrap) for the travel time of the first. Position, centre and scale are keyed at the points
// (Step interpolates them linearly), each angle as densely as AddAngle needs.
TPathKeys KeysOf(const TPathSource& Src, double Span) {
  const TPathView& P = Src.State;
  const auto N = static_cast<int32_t>(P.Points.size());
  const double PerAxis = Src.Tolerance / 3;  // the three turns' errors add up at worst
  TPathKeys K;
  double Start = -P.Elapsed;
  for (int64_t J = 0; Start < Span; ++J) {
    const TMarker& From = P.Points[static_cast<std::size_t>((P.Current + J) % N)];
    const TMarker& To = P.Points[static_cast<std::size_t>((P.Next + J) % N)];
    const TSegment S{&From, &To, Start, From.Time};
    Start += S.Duration;
    const double Lo = std::max(S.Start, 0.0), Hi = std::min(S.Start + S.Duration, Span);
    // A travel time of 0 passes its point at once: the loop jumps from it.
    if (!(S.Duration > 0) || Hi <= Lo) continue;
    const double U0 = OnKey(S, (Lo - S.Start) / S.Duration);
    const double U1 = OnKey(S, (Hi - S.Start) / S.Duration);
    for (double U : {U0, U1}) {
      const double T = S.Start + U * S.Duration;
      K.Position.Add(T, Lerp(S.A->Position, S.B->Position, U));
      const TVec3 C = Lerp(S.A->Center, S.B->Center, U);
      K.Center.Add(T, {-C[0], -C[1], -C[2]});
      K.Scale.Add(T, Lerp(S.A->Scale, S.B->Scale, U));
    }
    for (int Axis = 0; Axis < 3; ++Axis) AddAngle(S, Axis, U0, U1, PerAxis, K);
  }
  return K;
}

// The turn of Degrees about one axis (0 X, 1 Y, 2 Z).
TQuat AxisTurn(int Axis, double Degrees) {
  TQuat Q{0, 0, 0, std::cos(Degrees * kRadian / 2)};
  Q[static_cast<std::size_t>(Axis)] = std::sin(Degrees * kRadian / 2);
  return Q;
}

// How paths of different periods share the scene's one animation: it lasts the shortest whole
// number of the longest period, up to kMaxSharedLoops of them, that every other period divides
// (within a millionth); a path whose period divides none loops as long as it can and starts
// again with the animation. A path that would loop more than kMaxLoopsInShared times in it gets
// an animation of its own.
constexpr int kMaxSharedLoops = 16;
constexpr double kMaxLoopsInShared = 1000;

bool Divides(double Period, double Span) {
  const double Loops = std::round(Span / Period);
  return Loops >= 1 && std::abs(Loops * Period - Span) <= 1e-6 * Span;
}

double SharedSpan(const std::vector<double>& Periods) {
  const double Longest = *std::max_element(Periods.begin(), Periods.end());
  for (int K = 1; K <= kMaxSharedLoops; ++K) {
    const double Span = K * Longest;
    if (std::all_of(Periods.begin(), Periods.end(), [Span](double P) { return Divides(P, Span); }))
      return Span;
  }
  return Longest;
}

// One animation as JSON text: its samplers (LINEAR) and channels.
struct TAnimation {
  std::string Name;
  TJsonList Samplers, Channels;

  // Adds a sampler of Times and Values (Width floats a key) driving Path of Node.
  void Add(TBuilder& B, const std::vector<float>& Times, const std::vector<float>& Values,
           const char* Type, int Width, int Node, const char* Path) {
    const int In = B.Floats(Times, "SCALAR", 1, 0, true);
    const int Out = B.Floats(Values, Type, Width, 0, false);
    const int S =
        Samplers.Add("{\"input\":" + std::to_string(In) + ",\"output\":" + std::to_string(Out) +
                     ",\"interpolation\":\"LINEAR\"}");
    Channels.Add("{\"sampler\":" + std::to_string(S) +
                 ",\"target\":{\"node\":" + std::to_string(Node) + ",\"path\":\"" + Path + "\"}}");
  }
  std::string Text() const {
    return "{\"name\":" + Quote(Name) + ",\"samplers\":[" + Samplers.Text + "],\"channels\":[" +
           Channels.Text + "]}";
  }
};

template <class V>
std::vector<float> Flat(const std::vector<V>& Values) {
  std::vector<float> F;
  for (const V& X : Values)
    for (double C : X) F.push_back(static_cast<float>(C));
  return F;
}

std::vector<double> Doubles(const TVec3& V) { return {V[0], V[1], V[2]}; }
std::vector<double> Doubles(const TQuat& Q) { return {Q[0], Q[1], Q[2], Q[3]}; }

// The nodes a path moves: the placing node (translation), one node per axis (Rz, Ry, Rx, each
// turning about its own axis) and the pivot node (minus the centre, the scale).
struct TRig {
  int Outer = -1;
  std::array<int, 3> Axis{-1, -1, -1};  // X, Y, Z
  int Pivot = -1;
  bool Scaled = false;  // a light has no scale and keeps its own
};

// A channel for each part the path changes into A; a part that keeps one value is set on its
// node instead.
void Animate(const TPathKeys& K, const TRig& R, TBuilder& B, tinygltf::Model& M, TAnimation& A) {
  const auto Vector = [&](const TTrack<TVec3>& T, int Node, const char* Path,
                          std::vector<double>& Static) {
    if (T.Values.empty()) return;
    Static = Doubles(T.Values.front());
    if (!T.Constant()) A.Add(B, T.Times, Flat(T.Values), "VEC3", 3, Node, Path);
  };
  tinygltf::Node& Outer = M.nodes[static_cast<std::size_t>(R.Outer)];
  Vector(K.Position, R.Outer, "translation", Outer.translation);
  tinygltf::Node& Pivot = M.nodes[static_cast<std::size_t>(R.Pivot)];
  Vector(K.Center, R.Pivot, "translation", Pivot.translation);
  if (R.Scaled) Vector(K.Scale, R.Pivot, "scale", Pivot.scale);
  for (int Axis = 0; Axis < 3; ++Axis) {
    const TTrack<double>& T = K.Angle[static_cast<std::size_t>(Axis)];
    if (T.Values.empty()) continue;
    const int Node = R.Axis[static_cast<std::size_t>(Axis)];
    M.nodes[static_cast<std::size_t>(Node)].rotation = Doubles(AxisTurn(Axis, T.Values.front()));
    if (T.Constant()) continue;
    std::vector<TQuat> Turns;
    Turns.reserve(T.Values.size());
    for (double V : T.Values) Turns.push_back(AxisTurn(Axis, V));
    A.Add(B, T.Times, Flat(Turns), "VEC4", 4, Node, "rotation");
  }
}

// --- nodes -----------------------------------------------------------------------------------

std::vector<double> Quat(const TQuat& Q) {
  const TQuat U = Normalized(Q);
  return {U[0], U[1], U[2], U[3]};
}

int AddNode(tinygltf::Model& M, tinygltf::Node N) {
  M.nodes.push_back(std::move(N));
  return static_cast<int>(M.nodes.size() - 1);
}

void BuildCamera(const TCamera& Camera, tinygltf::Model& M, std::vector<int>& Roots) {
  const TView V = ViewOf(Camera);
  tinygltf::Camera C;
  C.name = "Camera";
  C.type = "perspective";
  C.perspective.yfov = V.FieldOfView * kRadian;
  C.perspective.znear = V.Near;
  C.perspective.zfar = V.Far;
  if (Camera.Width > 0 && Camera.Height > 0)
    C.perspective.aspectRatio = double(Camera.Width) / Camera.Height;
  M.cameras.push_back(std::move(C));

  // A glTF camera looks along its -Z with +Y up: the columns of its turn are Side, Up and
  // -Forward.
  const TVec3 F = Double(V.Forward), U = Double(V.Up);
  const TVec3 S = Cross(F, U);
  const TMat3 R{{{S[0], U[0], -F[0]}, {S[1], U[1], -F[1]}, {S[2], U[2], -F[2]}}};
  tinygltf::Node N;
  N.name = "Camera";
  N.camera = static_cast<int>(M.cameras.size() - 1);
  N.translation = {V.Eye.X, V.Eye.Y, V.Eye.Z};
  N.rotation = Quat(QuatOfMatrix(R));
  Roots.push_back(AddNode(M, std::move(N)));
}

std::vector<double> Triple(const TVector3D& V, double Sign = 1) {
  return {Sign * V.X, Sign * V.Y, Sign * V.Z};
}

// A glTF point light of I candela lights a surface d away with I / d^2 lux; Blender, taking
// 683 lumens to the watt, makes it a lamp of 4 pi I / 683 watts, which shows a white facing
// surface d away with the brightness P / (4 pi^2 d^2). The host's lamp shows such a surface
// white at any distance: I = 683 pi d^2 makes the two agree where the camera looks.
constexpr double kCandelaPerSquareUnit = 683 * std::numbers::pi;

double LightIntensity(const TSceneObj& Light, bool Placed, const TCamera* Camera) {
  TVector3D Origin{};
  if (Placed) Light.WorldOrigin(Origin);
  const TVector3D Aim = Camera ? Camera->Aux : TVector3D{0, 0, 0};
  const double D2 = IsFinite(Aim) ? std::pow(double(Origin.X) - Aim.X, 2) +
                                        std::pow(double(Origin.Y) - Aim.Y, 2) +
                                        std::pow(double(Origin.Z) - Aim.Z, 2)
                                  : 0;
  return kCandelaPerSquareUnit * (std::isfinite(D2) ? std::max(D2, 1.0) : 1.0);
}

// Node names kept unique, so that tools which find animated nodes by name (as Assimp does) find
// the right one: a name already taken gets " (2)", " (3)" and so on. Each wanted name remembers
// the last number it tried, so that many objects of one name cost no more than as many names.
class TUniqueNames {
 public:
  std::string operator()(const std::string& Wanted) {
    if (Taken_.insert(Wanted).second) return Wanted;
    int& K = Next_.try_emplace(Wanted, 2).first->second;
    std::string Name;
    do Name = Wanted + " (" + std::to_string(K++) + ")";
    while (!Taken_.insert(Name).second);
    return Name;
  }

 private:
  std::unordered_set<std::string> Taken_{"Camera"};
  std::unordered_map<std::string, int> Next_;
};

// How far the shape's vertices lie from its own origin.
double ReachOf(const TShape* Shape) {
  double Reach = 0;
  if (!Shape || !Shape->Vertices) return 0;
  for (int32_t K = 0; K < Items(Shape->Vertices.get()); ++K) {
    const TVec3 V = Double(VectorAt(*Shape->Vertices, K));
    if (std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]))
      Reach = std::max(Reach, Length(V));
  }
  return Reach;
}

// The angle keys one loop of the path takes, as AddAngle makes them.
double KeysPerLoop(const TPathSource& Src) {
  const auto N = Src.State.Points.size();
  const double Step = WidestStep(Src.Tolerance / 3);
  double Keys = 0;
  for (std::size_t J = 0; J < N; ++J) {
    const TMarker& A = Src.State.Points[(static_cast<std::size_t>(Src.State.Current) + J) % N];
    const TMarker& B = Src.State.Points[(static_cast<std::size_t>(Src.State.Next) + J) % N];
    for (int Axis = 0; Axis < 3; ++Axis)
      Keys += 2 + std::min<double>(
                      kMaxKeysPerStretch,
                      std::abs(Component(B.Rotation, Axis) - Component(A.Rotation, Axis)) / Step);
  }
  return Keys;
}

// A path shares the scene's animation unless it would repeat in it so often, or with so many
// keys, that it costs more than an animation of its own.
constexpr double kMaxSharedKeys = 1 << 22;

struct TObject {
  const TSceneObj* Obj;
  const TShape* Shape;
  std::string Name, Label;  // UTF-8; Label names an object without a name by its slot
  std::optional<TPathSource> Path;
};

std::string Quoted(const std::string& Label) { return "\"" + Label + "\": "; }

// Room in M for everything Objects make: a node, material or light of the writer is large, and
// one that moves when its list grows is copied whole.
void ReserveModel(const std::vector<TObject>& Objects, bool Camera, tinygltf::Model& M) {
  std::size_t Nodes = Camera ? 1 : 0, Shapes = 0;
  for (const TObject& O : Objects) {
    Nodes += O.Path ? 5 : 2;  // outer and pivot, and a node per axis on a path
    if (O.Shape) ++Shapes;
  }
  M.nodes.reserve(Nodes);
  M.materials.reserve(Shapes);
  M.meshes.reserve(Shapes);
  M.lights.reserve(Objects.size() - Shapes);
}

}  // namespace

namespace {

// The export of View; Owner, when given, is the file View lies in, freed once everything is taken
// from it.
TGltfFile Export(const TSceneView& View, const TExportOptions& Options, TSceneFile* Owner) {
  TGltfFile Out;
  Out.Binary = Options.Binary;
  Out.Buffer.reset(std::tmpfile());
  if (!Out.Buffer)
    throw HostError(std::string("cannot make a temporary file for the glTF buffer: ") +
                    std::strerror(errno));
  tinygltf::Model M;
  M.asset.version = "2.0";
  M.asset.generator = "kestrel-host";
  TBuilder B(Out.Buffer.get());
  std::vector<int> Roots;
  TUniqueNames Unique;

  // What is exported, and how its paths loop.
  std::vector<TObject> Objects;
  const TContainer& Slots = *View.Objects;
  for (int32_t I = 0; I < Slots.Count; ++I) {
    const auto* Obj =
        dynamic_cast<const TSceneObj*>(Slots.Items[static_cast<std::size_t>(I)].get());
    if (!Obj) continue;
    TObject O{Obj, dynamic_cast<const TShape*>(Obj), Cp1251ToUtf8(Obj->Name), {}, std::nullopt};
    O.Label = O.Name.empty() ? "object " + std::to_string(I) : O.Name;
    if (!O.Shape && !dynamic_cast<const TLight*>(Obj)) {
      Out.Notes.Add(Quoted(O.Label) + "a " + Obj->ClassName() + " is not exported");
      continue;
    }
    if (Obj->Mover) {
      const std::optional<TPathView> State = ReadPath(Obj->Mover.get());
      std::string Why;
      if (!State)
        Why =
            std::string("its mover (") + Obj->Mover->ClassName() + ") is not a path, not animated";
      else
        O.Path = SourceOf(*State, ReachOf(O.Shape), Why);
      if (!Why.empty()) Out.Notes.Add(Quoted(O.Label) + Why);
    }
    Objects.push_back(std::move(O));
  }
  std::vector<double> Periods;
  for (const TObject& O : Objects)
    if (O.Path) Periods.push_back(O.Path->Period);
  const double Span = Periods.empty() ? 0 : SharedSpan(Periods);
  ReserveModel(Objects, View.Camera != nullptr, M);

  TAnimation Shared;
  Shared.Name = "Scene";
  TJsonList Animations;
  std::vector<std::string> Apart;  // the animations of paths that do not share the scene's
  for (const TObject& O : Objects) {
    const TSceneObj& Obj = *O.Obj;
    const TAngles Angles{Obj.RotX, Obj.RotY, Obj.RotZ};
    const bool Placed = IsFinite(Obj.Position) && IsFinite(Obj.Center) &&
                        std::isfinite(Angles[0]) && std::isfinite(Angles[1]) &&
                        std::isfinite(Angles[2]) && (!O.Shape || IsFinite(O.Shape->Scale));
    if (!Placed) Out.Notes.Add(Quoted(O.Label) + "a placement that is not a number, reset");

    // The placing node: Position, then Rz Ry Rx; inside it the pivot and the scale. An object
    // on a path turns through a node per axis instead, each about its own.
    TRig Rig;
    Rig.Scaled = O.Shape != nullptr;
    const std::string OuterName = Unique(O.Label);
    tinygltf::Node Inner;
    Inner.name = Unique(OuterName + " pivot");
    if (Placed) Inner.translation = Triple(Obj.Center, -1);
    if (O.Shape) {
      if (Placed) Inner.scale = Triple(O.Shape->Scale);
      Inner.mesh =
          BuildMesh(*O.Shape, O.Label, BuildMaterial(*O.Shape, O.Name, M), B, M, Out.Notes);
    } else {
      tinygltf::Light L;
      L.name = O.Name;
      L.type = "point";
      L.color = {1, 1, 1};
      L.intensity = LightIntensity(Obj, Placed, View.Camera);
      M.lights.push_back(std::move(L));
      tinygltf::Value::Object Ref;
      Ref["light"] = tinygltf::Value(static_cast<int>(M.lights.size() - 1));
      Inner.extensions["KHR_lights_punctual"] = tinygltf::Value(std::move(Ref));
    }
    int Child = Rig.Pivot = AddNode(M, std::move(Inner));
    if (O.Path) {
      for (int Axis = 0; Axis < 3; ++Axis) {
        tinygltf::Node Turner;
        Turner.name = Unique(OuterName + " r" + "xyz"[Axis]);
        if (Placed)
          Turner.rotation = Doubles(AxisTurn(Axis, Angles[static_cast<std::size_t>(Axis)]));
        Turner.children = {Child};
        Child = Rig.Axis[static_cast<std::size_t>(Axis)] = AddNode(M, std::move(Turner));
      }
    }
    tinygltf::Node Outer;
    Outer.name = OuterName;
    if (Placed) {
      Outer.translation = Triple(Obj.Position);
      if (!O.Path) Outer.rotation = Quat(QuatOf(Angles));
    }
    Outer.children = {Child};
    Rig.Outer = AddNode(M, std::move(Outer));
    Roots.push_back(Rig.Outer);
    if (!O.Path) continue;

    const TPathSource& Src = *O.Path;
    const double Loops = Span / Src.Period;
    const bool Own = Options.AnimationPerPath || Loops > kMaxLoopsInShared ||
                     Loops * KeysPerLoop(Src) > kMaxSharedKeys;
    if (!Options.AnimationPerPath && Own)
      Out.Notes.Add(Quoted(O.Label) + "its loop of " + FloatText(float(Src.Period)) +
                    " s is too short to repeat through the scene's animation of " +
                    FloatText(float(Span)) + " s: exported as an animation of its own");
    else if (!Own && !Divides(Src.Period, Span))
      Out.Notes.Add(Quoted(O.Label) + "its loop of " + FloatText(float(Src.Period)) +
                    " s does not fit the scene's animation of " + FloatText(float(Span)) +
                    " s a whole number of times: it starts again with the animation");
    const TPathKeys Keys = KeysOf(Src, Own ? Src.Period : Span);
    if (Keys.CappedStep > 0) {
      const double Off = Keys.CappedStep >= 180 ? 180 : ComponentWiseError(Keys.CappedStep);
      Out.Notes.Add(
          Quoted(O.Label) + "turns so far in one stretch that its keys are capped at " +
          std::to_string(kMaxKeysPerStretch) + " an axis, " + FloatText(float(Keys.CappedStep)) +
          "° apart: clients may stray from its turn by up to " + FloatText(float(Off)) + "°");
    }
    if (Own) {
      TAnimation A;
      A.Name = O.Name;
      Animate(Keys, Rig, B, M, A);
      if (A.Channels.Count > 0) Apart.push_back(A.Text());
    } else {
      Animate(Keys, Rig, B, M, Shared);
    }
  }
  if (Shared.Channels.Count > 0) Animations.Add(Shared.Text());
  for (const std::string& A : Apart) Animations.Add(A);
  if (View.Camera) BuildCamera(*View.Camera, M, Roots);
  // Everything is taken from the scene: free it, and what the pools keep for another, before
  // the JSON is made.
  if (Owner) {
    Owner->Root.reset();
    GiveBackMemory();
  }

  tinygltf::Scene S;
  S.nodes = Roots;
  M.scenes.push_back(std::move(S));
  M.defaultScene = 0;

  // The JSON without its buffer, which WriteGltf adds as it copies the temporary file.
  tinygltf::TinyGLTF Writer;
  std::ostringstream Stream;
  if (!Writer.WriteGltfSceneToStream(&M, Stream, !Options.Binary, false))
    throw HostError("the glTF writer failed");
  Out.Json = std::move(Stream).str();
  Out.Members.reserve(B.Accessors.MemberSize("accessors") + B.Views.MemberSize("bufferViews") +
                      Animations.MemberSize("animations"));
  B.Accessors.MoveMember("accessors", Out.Members);
  B.Views.MoveMember("bufferViews", Out.Members);
  Animations.MoveMember("animations", Out.Members);
  Out.BufferSize = B.Size();
  if (std::fflush(Out.Buffer.get()) != 0)
    throw HostError(std::string("cannot write the glTF buffer to a temporary file: ") +
                    std::strerror(errno));
  return Out;
}

}  // namespace

TGltfFile ExportGltf(const TSceneView& View, const TExportOptions& Options) {
  return Export(View, Options, nullptr);
}

TGltfFile ExportGltf(TSceneFile File, const TExportOptions& Options) {
  const TSceneView View = SceneOf(File);
  return Export(View, Options, &File);
}

namespace {

// The JSON in pieces, written one after the other without being joined: the writer's JSON up
// to its closing brace, the members made as text, the buffer's entry, then the closing brace.
// In a .glb the buffer is the binary chunk; in a .gltf it is embedded as base64 between Head's
// last piece and Tail.
struct TJsonParts {
  std::string_view Start, Members, End;
  std::string Head, Tail;  // the buffer's entry, up to its bytes and after them

  uint64_t Size() const {
    return Start.size() + Members.size() + Head.size() + Tail.size() + End.size();
  }
};
TJsonParts SplitJson(const TGltfFile& F) {
  const std::size_t Close = F.Json.rfind('}');
  if (Close == std::string::npos) throw HostError("the glTF writer wrote no JSON object");
  const std::string_view Json = F.Json;
  TJsonParts P{Json.substr(0, Close), F.Members, Json.substr(Close), "", ""};
  if (F.BufferSize == 0) return P;
  P.Head = ",\"buffers\":[{\"byteLength\":" + std::to_string(F.BufferSize);
  if (F.Binary) {
    P.Tail = "}]";
  } else {
    P.Head += ",\"uri\":\"data:application/octet-stream;base64,";
    P.Tail = "\"}]";
  }
  return P;
}

constexpr std::size_t kChunk = 3 << 16;  // a whole number of base64 groups

bool Put(std::FILE* Out, const void* Data, std::size_t Size) {
  return Size == 0 || std::fwrite(Data, 1, Size, Out) == Size;
}

// Copies the buffer's bytes to Out, as base64 when Base64.
bool CopyBuffer(const TGltfFile& F, std::FILE* Out, bool Base64) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::rewind(F.Buffer.get());
  std::vector<unsigned char> In(kChunk);
  std::string Text;
  uint64_t Left = F.BufferSize;
  while (Left > 0) {
    const std::size_t N = static_cast<std::size_t>(std::min<uint64_t>(Left, kChunk));
    if (std::fread(In.data(), 1, N, F.Buffer.get()) != N)
      throw HostError("cannot read back the glTF buffer's temporary file");
    Left -= N;
    if (!Base64) {
      if (!Put(Out, In.data(), N)) return false;
      continue;
    }
    Text.resize((N + 2) / 3 * 4);
    char* T = Text.data();
    for (std::size_t I = 0; I < N; I += 3, T += 4) {
      const uint32_t V = uint32_t(In[I]) << 16 | (I + 1 < N ? uint32_t(In[I + 1]) << 8 : 0) |
                         (I + 2 < N ? uint32_t(In[I + 2]) : 0);
      T[0] = kDigits[V >> 18 & 63];
      T[1] = kDigits[V >> 12 & 63];
      T[2] = I + 1 < N ? kDigits[V >> 6 & 63] : '=';
      T[3] = I + 2 < N ? kDigits[V & 63] : '=';
    }
    if (!Put(Out, Text.data(), Text.size())) return false;
  }
  return true;
}

void PutWord(std::string& S, uint32_t V) {
  for (int I = 0; I < 4; ++I) S += static_cast<char>(V >> (8 * I) & 0xFF);
}

}  // namespace

uint64_t GltfSize(const TGltfFile& F) {
  const uint64_t Json = SplitJson(F).Size();
  if (!F.Binary) return Json + (F.BufferSize + 2) / 3 * 4;
  const auto Padded = [](uint64_t N) { return (N + 3) / 4 * 4; };
  return 12 + 8 + Padded(Json) + (F.BufferSize > 0 ? 8 + Padded(F.BufferSize) : 0);
}

bool WriteGltf(const TGltfFile& F, std::FILE* Out) {
  const TJsonParts P = SplitJson(F);
  const auto Text = [Out](std::string_view S) { return Put(Out, S.data(), S.size()); };
  if (!F.Binary)
    return Text(P.Start) && Text(P.Members) && Text(P.Head) && CopyBuffer(F, Out, true) &&
           Text(P.Tail) && Text(P.End);
  // A .glb: the header (magic, version 2, length), the JSON chunk padded with spaces, the
  // binary chunk padded with zeros, each chunk's length and type before it.
  const uint64_t Total = GltfSize(F);
  if (Total > UINT32_MAX) throw HostError("the scene is too big for a .glb (4 GiB); write a .gltf");
  const uint64_t Json = P.Size(), JsonPad = (4 - Json % 4) % 4;
  std::string Head;
  PutWord(Head, 0x46546C67);  // "glTF"
  PutWord(Head, 2);
  PutWord(Head, static_cast<uint32_t>(Total));
  PutWord(Head, static_cast<uint32_t>(Json + JsonPad));
  PutWord(Head, 0x4E4F534A);  // "JSON"
  if (!Text(Head) || !Text(P.Start) || !Text(P.Members) || !Text(P.Head) || !Text(P.Tail) ||
      !Text(P.End) || !Text(std::string(JsonPad, ' ')))
    return false;
  if (F.BufferSize == 0) return true;
  const uint64_t Pad = (4 - F.BufferSize % 4) % 4;
  std::string Bin;
  PutWord(Bin, static_cast<uint32_t>(F.BufferSize + Pad));
  PutWord(Bin, 0x004E4942);  // "BIN"
  static constexpr char kZeros[4] = {};
  return Text(Bin) && CopyBuffer(F, Out, false) && Put(Out, kZeros, Pad);
}

}  // namespace kestrel
