#include "host/formats/gltf/Export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "host/base/HostError.h"
#include "host/base/OutputFiles.h"
#include "host/files/HostPlugin.h"
#include "host/formats/Rotation.h"
#include "host/render/SceneGl.h"

// The implementation is in Debian's libtinygltf; this is its declarations alone.
#include <tiny_gltf.h>

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using Vec3 = std::array<double, 3>;

struct FileCloser {
  void operator()(std::FILE* F) const noexcept { std::fclose(F); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

bool Finite(const TVector3D& V) {
  return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z);
}
Vec3 V3(const TVector3D& V) { return {V.X, V.Y, V.Z}; }
double Clamp01(double V) { return std::isfinite(V) ? std::clamp(V, 0.0, 1.0) : 0.0; }

// --- the buffer ------------------------------------------------------------------------------

constexpr int kArrayBuffer = TINYGLTF_TARGET_ARRAY_BUFFER;
constexpr int kElementBuffer = TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER;

// Everything goes into one buffer, each view 4-byte aligned, each accessor on a view of its own.
class TBuilder {
 public:
  explicit TBuilder(tinygltf::Model& M) : M_(M) { M_.buffers.emplace_back(); }

  // Count items of Type (TINYGLTF_TYPE_*) of floats; Bounds gives min and max (required for
  // positions and animation times).
  int Floats(const std::vector<float>& Data, int Type, int Target, bool Bounds) {
    const int Width = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(Type));
    const int View = AddView(Data.data(), Data.size() * sizeof(float), Target);
    tinygltf::Accessor A;
    A.bufferView = View;
    A.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    A.type = Type;
    A.count = Data.size() / static_cast<std::size_t>(Width);
    if (Bounds) {
      A.minValues.assign(static_cast<std::size_t>(Width), HUGE_VAL);
      A.maxValues.assign(static_cast<std::size_t>(Width), -HUGE_VAL);
      for (std::size_t I = 0; I < Data.size(); ++I) {
        const std::size_t C = I % static_cast<std::size_t>(Width);
        A.minValues[C] = std::min<double>(A.minValues[C], Data[I]);
        A.maxValues[C] = std::max<double>(A.maxValues[C], Data[I]);
      }
    }
    M_.accessors.push_back(std::move(A));
    return static_cast<int>(M_.accessors.size() - 1);
  }

  int Indices(const std::vector<uint32_t>& Data) {
    const int View = AddView(Data.data(), Data.size() * sizeof(uint32_t), kElementBuffer);
    tinygltf::Accessor A;
    A.bufferView = View;
    A.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    A.type = TINYGLTF_TYPE_SCALAR;
    A.count = Data.size();
    M_.accessors.push_back(std::move(A));
    return static_cast<int>(M_.accessors.size() - 1);
  }

 private:
  int AddView(const void* Data, std::size_t Size, int Target) {
    std::vector<unsigned char>& B = M_.buffers[0].data;
    B.resize((B.size() + 3) / 4 * 4, 0);
    tinygltf::BufferView V;
    V.buffer = 0;
    V.byteOffset = B.size();
    V.byteLength = Size;
    V.target = Target;
    const auto* P = static_cast<const unsigned char*>(Data);
    B.insert(B.end(), P, P + Size);
    M_.bufferViews.push_back(std::move(V));
    return static_cast<int>(M_.bufferViews.size() - 1);
  }

  tinygltf::Model& M_;
};

void Push(std::vector<float>& Out, const Vec3& V) {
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

Vec3 Unit(Vec3 V) {
  const double L = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
  if (!(L > 0) || !std::isfinite(L)) return {0, 0, 0};
  return {V[0] / L, V[1] / L, V[2] / L};
}
bool IsZero(const Vec3& V) { return V[0] == 0 && V[1] == 0 && V[2] == 0; }

// The facets of a shape as triangles, corner by corner as drawing sends them: a corner whose
// index lies outside Vertices is left out, a smooth corner without a normal of its own takes
// the facet's Normal. Each polygon is cut into a fan from its first corner. Normals are made
// unit length (the host draws with GL_NORMALIZE); a normal of no direction takes the polygon's
// own. Returns the mesh index, or -1 when nothing is left to draw.
int BuildMesh(const TShape& Shape, const std::string& Name, int Material, TBuilder& B,
              tinygltf::Model& M, std::vector<std::string>& Notes) {
  const int32_t VertexCount = Items(Shape.Vertices.get());
  const int32_t NormalCount = Items(Shape.Normals.get());
  std::vector<float> Positions, Normals;
  std::vector<uint32_t> Indices;
  std::map<std::tuple<int32_t, float, float, float>, uint32_t> Seen;
  int Skipped = 0;
  const int32_t FacetCount =
      Shape.Facets ? std::min<int32_t>(std::max(Shape.Facets->Count, 0),
                                       static_cast<int32_t>(Shape.Facets->Items.size()))
                   : 0;
  for (int32_t I = 0; I < FacetCount; ++I) {
    const auto* Facet =
        dynamic_cast<const TFacet*>(Shape.Facets->Items[static_cast<std::size_t>(I)].get());
    if (!Facet || !Facet->Indices) continue;
    struct Corner {
      int32_t K;
      Vec3 P, N;
    };
    std::vector<Corner> Corners;
    const int32_t N = Items(Facet->Indices.get());
    for (int32_t J = 0; J < N; ++J) {
      const int32_t K = Facet->Indices->GetInt(J);
      if (K < 0 || K >= VertexCount) continue;
      const TVector3D Normal =
          Facet->Flat == 0 && K < NormalCount ? VectorAt(*Shape.Normals, K) : Facet->Normal;
      Corners.push_back({K, V3(VectorAt(*Shape.Vertices, K)), V3(Normal)});
    }
    if (Corners.size() < 3) continue;
    bool Sound = true;
    Vec3 Newell{0, 0, 0};
    for (std::size_t J = 0; J < Corners.size(); ++J) {
      const Vec3& P = Corners[J].P;
      const Vec3& Q = Corners[(J + 1) % Corners.size()].P;
      for (double C : P) Sound = Sound && std::isfinite(C);
      Newell[0] += (P[1] - Q[1]) * (P[2] + Q[2]);
      Newell[1] += (P[2] - Q[2]) * (P[0] + Q[0]);
      Newell[2] += (P[0] - Q[0]) * (P[1] + Q[1]);
    }
    if (!Sound) {
      ++Skipped;
      continue;
    }
    Newell = Unit(Newell);
    if (IsZero(Newell)) Newell = {0, 0, 1};
    std::vector<uint32_t> Index;
    for (Corner& C : Corners) {
      C.N = Unit(C.N);
      if (IsZero(C.N)) C.N = Newell;
      const auto Key = std::make_tuple(C.K, static_cast<float>(C.N[0]), static_cast<float>(C.N[1]),
                                       static_cast<float>(C.N[2]));
      auto [It, New] = Seen.try_emplace(Key, static_cast<uint32_t>(Positions.size() / 3));
      if (New) {
        Push(Positions, C.P);
        Push(Normals, C.N);
      }
      Index.push_back(It->second);
    }
    for (std::size_t J = 1; J + 1 < Index.size(); ++J) {
      Indices.insert(Indices.end(), {Index[0], Index[J], Index[J + 1]});
    }
  }
  if (Skipped > 0) {
    Notes.push_back("\"" + Name + "\": " + std::to_string(Skipped) +
                    " facets with coordinates that are not numbers left out");
  }
  if (Indices.empty()) {
    Notes.push_back("\"" + Name + "\": no facet to draw, exported without a mesh");
    return -1;
  }
  tinygltf::Primitive P;
  P.mode = TINYGLTF_MODE_TRIANGLES;
  P.material = Material;
  P.attributes["POSITION"] = B.Floats(Positions, TINYGLTF_TYPE_VEC3, kArrayBuffer, true);
  P.attributes["NORMAL"] = B.Floats(Normals, TINYGLTF_TYPE_VEC3, kArrayBuffer, false);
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

// glTF's spherical interpolation between rotation keys stays this close (degrees) to the
// rotation that the path's linear interpolation of the three angles gives, and closer when the
// object reaches far from its pivot: a point at distance R then strays at most kStray * R from
// where the path puts it.
constexpr double kRotationTolerance = 0.005;
constexpr double kStray = 2e-5;

TAngles AnglesAt(const TMarker& A, const TMarker& B, double U) {
  return {(1 - U) * A.Rotation.X + U * B.Rotation.X, (1 - U) * A.Rotation.Y + U * B.Rotation.Y,
          (1 - U) * A.Rotation.Z + U * B.Rotation.Z};
}

Vec3 Lerp(const TVector3D& A, const TVector3D& B, double U) {
  return {(1 - U) * A.X + U * B.X, (1 - U) * A.Y + U * B.Y, (1 - U) * A.Z + U * B.Z};
}

// One stretch of a path: from point A toward point B, starting at Start (animation time, may lie
// before 0) and lasting Duration.
struct TSegment {
  const TMarker* A;
  const TMarker* B;
  double Start;
  double Duration;
};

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
};

struct TPathKeys {
  TTrack<Vec3> Position, Center, Scale;
  TTrack<TQuat> Rotation;
};

// Adds the rotation keys strictly after U0 up to U1 of segment S, halving each stretch until
// spherical interpolation between its keys follows the angles within the tolerance.
// Where on segment S the key for U goes: at the time U gives, rounded to the single that glTF
// stores, so that the key's value is the path's at the key's own time.
double OnKey(const TSegment& S, double U) {
  const float T = static_cast<float>(std::max(S.Start + U * S.Duration, 0.0));
  return (T - S.Start) / S.Duration;
}

void RefineRotation(const TSegment& S, double U0, const TQuat& Q0, double U1, const TQuat& Q1,
                    double Tolerance, int Depth, TTrack<TQuat>& Track) {
  bool Close = true;
  constexpr int kProbes = 8;
  for (int K = 1; K < kProbes && Close; ++K) {
    const double F = double(K) / kProbes;
    const TQuat Want = QuatOf(AnglesAt(*S.A, *S.B, U0 + (U1 - U0) * F));
    Close = AngleBetween(Slerp(Q0, Q1, F), Want) <= Tolerance;
  }
  if (!Close && Depth < 30) {
    const double Um = OnKey(S, (U0 + U1) / 2);
    TQuat Qm = QuatOf(AnglesAt(*S.A, *S.B, Um));
    if (Dot(Q0, Qm) < 0)
      for (double& C : Qm) C = -C;
    RefineRotation(S, U0, Q0, Um, Qm, Tolerance, Depth + 1, Track);
    RefineRotation(S, Um, Track.Values.back(), U1, Q1, Tolerance, Depth + 1, Track);
    return;
  }
  TQuat Q = Q1;
  if (Dot(Track.Values.back(), Q) < 0)
    for (double& C : Q) C = -C;
  Track.Add(S.Start + U1 * S.Duration, Q);
}

void AddRotation(const TSegment& S, double U0, double U1, double Tolerance, TTrack<TQuat>& Track) {
  TQuat Q0 = QuatOf(AnglesAt(*S.A, *S.B, U0));
  if (!Track.Values.empty() && Dot(Track.Values.back(), Q0) < 0)
    for (double& C : Q0) C = -C;
  Track.Add(S.Start + U0 * S.Duration, Q0);
  // A jump within a key time keeps the earlier key; start the refinement from what was kept.
  RefineRotation(S, U0, Track.Values.back(), U1, QuatOf(AnglesAt(*S.A, *S.B, U1)), Tolerance, 0,
                 Track);
}

bool FinitePoint(const TMarker& P) {
  return Finite(P.Position) && Finite(P.Center) && Finite(P.Scale) && Finite(P.Rotation);
}

// The keys of one whole loop of a path, from the playback position it is stored with (time 0)
// to the same position one period later. Segment j runs from point Current + j toward point
// Next + j (indexes wrap) for the travel time of the first, as Step advances the two indexes.
// Reach is how far the object's points lie from its own origin (before scaling). Nothing when
// the loop cannot be expressed; Why says then why.
std::optional<TPathKeys> KeysOf(const TPathState& P, double Reach, std::string& Why) {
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
  double Elapsed = P.Elapsed;
  if (!(Elapsed >= 0 && Elapsed < First)) {
    Why = "the playback position lies outside its stretch; the animation starts at the point";
    Elapsed = 0;
  }
  TPathKeys K;
  double Start = -Elapsed;
  for (int32_t J = 0; J <= N; ++J) {
    const TSegment S{&P.Points[static_cast<std::size_t>((P.Current + J) % N)],
                     &P.Points[static_cast<std::size_t>((P.Next + J) % N)], Start, 0};
    const double Duration = S.A->Time;
    Start += Duration;
    const double Lo = std::max(S.Start, 0.0), Hi = std::min(S.Start + Duration, Period);
    // A travel time of 0 passes its point at once: the loop jumps from it.
    if (!(Duration > 0) || Hi <= Lo) continue;
    TSegment Seg = S;
    Seg.Duration = Duration;
    const double U0 = OnKey(Seg, (Lo - S.Start) / Duration);
    const double U1 = OnKey(Seg, (Hi - S.Start) / Duration);
    for (double U : {U0, U1}) {
      const double T = S.Start + U * Duration;
      K.Position.Add(T, Lerp(S.A->Position, S.B->Position, U));
      const Vec3 C = Lerp(S.A->Center, S.B->Center, U);
      K.Center.Add(T, {-C[0], -C[1], -C[2]});
      K.Scale.Add(T, Lerp(S.A->Scale, S.B->Scale, U));
    }
    AddRotation(Seg, U0, U1, Tolerance, K.Rotation);
  }
  return K;
}

int Sampler(tinygltf::Animation& A, TBuilder& B, const std::vector<float>& Times,
            const std::vector<float>& Values, int Type) {
  tinygltf::AnimationSampler S;
  S.input = B.Floats(Times, TINYGLTF_TYPE_SCALAR, 0, true);
  S.output = B.Floats(Values, Type, 0, false);
  S.interpolation = "LINEAR";
  A.samplers.push_back(std::move(S));
  return static_cast<int>(A.samplers.size() - 1);
}

void Channel(tinygltf::Animation& A, int Sampler, int Node, const char* Path) {
  tinygltf::AnimationChannel C;
  C.sampler = Sampler;
  C.target_node = Node;
  C.target_path = Path;
  A.channels.push_back(std::move(C));
}

template <class V>
std::vector<float> Flat(const std::vector<V>& Values) {
  std::vector<float> F;
  for (const V& X : Values)
    for (double C : X) F.push_back(static_cast<float>(C));
  return F;
}

// Position and rotation go on the placing node, the pivot and the scale on the node inside it;
// a light has no scale and keeps its own.
void BuildAnimation(const TPathKeys& K, const std::string& Name, int Outer, int Inner, bool Scaled,
                    TBuilder& B, tinygltf::Model& M) {
  tinygltf::Animation A;
  A.name = Name;
  std::vector<TQuat> Rotations = K.Rotation.Values;
  for (TQuat& Q : Rotations) Q = Normalized(Q);
  const int Pos = Sampler(A, B, K.Position.Times, Flat(K.Position.Values), TINYGLTF_TYPE_VEC3);
  const int Rot = Sampler(A, B, K.Rotation.Times, Flat(Rotations), TINYGLTF_TYPE_VEC4);
  const int Piv = Sampler(A, B, K.Center.Times, Flat(K.Center.Values), TINYGLTF_TYPE_VEC3);
  Channel(A, Pos, Outer, "translation");
  Channel(A, Rot, Outer, "rotation");
  Channel(A, Piv, Inner, "translation");
  if (Scaled) {
    const int Scl = Sampler(A, B, K.Scale.Times, Flat(K.Scale.Values), TINYGLTF_TYPE_VEC3);
    Channel(A, Scl, Inner, "scale");
  }
  M.animations.push_back(std::move(A));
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
  const Vec3 F = V3(V.Forward), U = V3(V.Up);
  const Vec3 S{F[1] * U[2] - F[2] * U[1], F[2] * U[0] - F[0] * U[2], F[0] * U[1] - F[1] * U[0]};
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

}  // namespace

std::optional<TPathState> PathStateOf(const TStoredObj& Mover) {
  if (std::strcmp(Mover.ClassName(), "TPath") != 0) return std::nullopt;
  UniqueFile Stored(std::tmpfile());
  if (!Stored) throw HostError("cannot make a temporary file to read a path");
  TStoreFile F{Stored.get()};
  Mover.Save(F);
  std::fflush(Stored.get());
  const long End = std::ftell(Stored.get());
  std::rewind(Stored.get());
  const std::unique_ptr<TStoredObj> List = ReadObject(F);
  const auto* Points = dynamic_cast<const TArray*>(List.get());
  if (!Points || Points->ItemSize != static_cast<int32_t>(sizeof(TMarker)) ||
      std::ftell(Stored.get()) + 12 != End)
    return std::nullopt;
  TPathState S;
  S.Points.resize(static_cast<std::size_t>(std::max(Points->Count, 0)));
  for (std::size_t I = 0; I < S.Points.size(); ++I)
    Points->GetItem(static_cast<int32_t>(I), &S.Points[I]);
  ReadBlock(F, &S.Current, 4);
  ReadBlock(F, &S.Next, 4);
  ReadBlock(F, &S.Elapsed, 4);
  return S;
}

TGltfFile ExportGltf(const TSceneView& View, bool Binary) {
  TGltfFile Out;
  tinygltf::Model M;
  M.asset.version = "2.0";
  M.asset.generator = "kestrel-host";
  TBuilder B(M);
  std::vector<int> Roots;

  // Node names are kept unique, so that tools which find animated nodes by name (as Assimp
  // does) find the right one: the placing node takes the object's name, the node inside it
  // that name and " pivot"; a name already taken gets " (2)", " (3)" and so on.
  std::set<std::string> Taken{"Camera"};
  const auto Unique = [&Taken](const std::string& Wanted) {
    std::string Name = Wanted;
    for (int K = 2; !Taken.insert(Name).second; ++K) Name = Wanted + " (" + std::to_string(K) + ")";
    return Name;
  };

  const TContainer& Objects = *View.Objects;
  for (int32_t I = 0; I < Objects.Count; ++I) {
    const auto* Obj =
        dynamic_cast<const TSceneObj*>(Objects.Items[static_cast<std::size_t>(I)].get());
    if (!Obj) continue;
    const std::string Name = Cp1251ToUtf8(Obj->Name);
    const std::string Label = Name.empty() ? "object " + std::to_string(I) : Name;
    const auto* Shape = dynamic_cast<const TShape*>(Obj);
    const auto* Light = dynamic_cast<const TLight*>(Obj);
    if (!Shape && !Light) {
      Out.Notes.push_back("\"" + Label + "\": a " + Obj->ClassName() + " is not exported");
      continue;
    }
    const TAngles Angles{Obj->RotX, Obj->RotY, Obj->RotZ};
    const bool Placed = Finite(Obj->Position) && Finite(Obj->Center) && std::isfinite(Angles[0]) &&
                        std::isfinite(Angles[1]) && std::isfinite(Angles[2]) &&
                        (!Shape || Finite(Shape->Scale));
    if (!Placed) Out.Notes.push_back("\"" + Label + "\": a placement that is not a number, reset");

    // The placing node: Position, then Rz Ry Rx; inside it the pivot and the scale.
    const std::string OuterName = Unique(Label);
    tinygltf::Node Inner;
    Inner.name = Unique(OuterName + " pivot");
    if (Placed) Inner.translation = Triple(Obj->Center, -1);
    if (Shape) {
      if (Placed) Inner.scale = Triple(Shape->Scale);
      Inner.mesh = BuildMesh(*Shape, Label, BuildMaterial(*Shape, Name, M), B, M, Out.Notes);
    } else {
      tinygltf::Light L;
      L.name = Name;
      L.type = "point";
      L.color = {1, 1, 1};
      // The host's lamp does not fade with distance; glTF's point light falls off with its
      // square. Its intensity is set so that it lights the point the camera looks at (the
      // origin without a camera) as the host's lamp does everywhere.
      TVector3D Origin{};
      if (Placed) Obj->WorldOrigin(Origin);
      const TVector3D Aim = View.Camera ? View.Camera->Aux : TVector3D{0, 0, 0};
      const double D2 = Finite(Aim) ? std::pow(double(Origin.X) - Aim.X, 2) +
                                          std::pow(double(Origin.Y) - Aim.Y, 2) +
                                          std::pow(double(Origin.Z) - Aim.Z, 2)
                                    : 0;
      L.intensity = std::isfinite(D2) ? std::max(D2, 1.0) : 1.0;
      M.lights.push_back(std::move(L));
      tinygltf::Value::Object Ref;
      Ref["light"] = tinygltf::Value(static_cast<int>(M.lights.size() - 1));
      Inner.extensions["KHR_lights_punctual"] = tinygltf::Value(std::move(Ref));
    }
    const int InnerIndex = AddNode(M, std::move(Inner));
    tinygltf::Node Outer;
    Outer.name = OuterName;
    if (Placed) {
      Outer.translation = Triple(Obj->Position);
      Outer.rotation = Quat(QuatOf(Angles));
    }
    Outer.children = {InnerIndex};
    const int OuterIndex = AddNode(M, std::move(Outer));
    Roots.push_back(OuterIndex);

    if (!Obj->Mover) continue;
    const std::optional<TPathState> Path = PathStateOf(*Obj->Mover);
    if (!Path) {
      Out.Notes.push_back("\"" + Label + "\": its mover (" + Obj->Mover->ClassName() +
                          ") is not a path that can be read, not animated");
      continue;
    }
    std::string Why;
    double Reach = 0;
    if (Shape && Shape->Vertices) {
      for (int32_t K = 0; K < Items(Shape->Vertices.get()); ++K) {
        const Vec3 V = V3(VectorAt(*Shape->Vertices, K));
        if (std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]))
          Reach = std::max(Reach, std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]));
      }
    }
    const std::optional<TPathKeys> Keys = KeysOf(*Path, Reach, Why);
    if (!Why.empty()) Out.Notes.push_back("\"" + Label + "\": " + Why);
    if (Keys) BuildAnimation(*Keys, Name, OuterIndex, InnerIndex, Shape != nullptr, B, M);
  }
  if (View.Camera) BuildCamera(*View.Camera, M, Roots);

  tinygltf::Scene S;
  S.nodes = Roots;
  M.scenes.push_back(std::move(S));
  M.defaultScene = 0;
  if (M.buffers[0].data.empty()) M.buffers.clear();

  tinygltf::TinyGLTF Writer;
  std::ostringstream Stream;
  if (!Writer.WriteGltfSceneToStream(&M, Stream, !Binary, Binary))
    throw HostError("the glTF writer failed");
  const std::string Bytes = Stream.str();
  Out.Bytes.assign(Bytes.begin(), Bytes.end());
  return Out;
}

int ExportCommand(const std::string& ScenePath, const std::string& Out) {
  std::string Ext = fs::path(Out).extension().string();
  std::transform(Ext.begin(), Ext.end(), Ext.begin(),
                 [](unsigned char C) { return std::tolower(C); });
  if (Ext != ".gltf" && Ext != ".glb")
    throw UsageError(Out + ": the output must end in .gltf or .glb");
  if (SameFile(ScenePath, Out)) throw UsageError(Out + ": the output would overwrite the scene");
  const TSceneFile File = ReadWholeSceneFile(ScenePath);
  const TSceneView View = SceneOf(File);
  const TGltfFile G = ExportGltf(View, Ext == ".glb");
  for (const std::string& Note : G.Notes)
    std::cerr << "kestrel-host: " << ScenePath << ": " << Note << "\n";
  WriteFileWhole(Out, LinkRule::Follow, [&G](std::FILE* File) {
    return std::fwrite(G.Bytes.data(), 1, G.Bytes.size(), File) == G.Bytes.size();
  });
  std::cout << Out << ": " << G.Bytes.size() << " bytes\n";
  return 0;
}

}  // namespace kestrel
