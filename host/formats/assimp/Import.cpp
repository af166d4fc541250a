#include "host/formats/assimp/Import.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "host/base/FloatText.h"
#include "host/base/HostError.h"
#include "host/formats/Rotation.h"
#include "sdk/Path.h"
#include "sdk/SceneFile.h"

namespace kestrel {
namespace {

using Vec3 = std::array<double, 3>;
// Row-major 4 x 4, column vectors: the translation is the last column.
using Mat4 = std::array<std::array<double, 4>, 4>;

Mat4 MatOf(const aiMatrix4x4& M) {
  return {{{M.a1, M.a2, M.a3, M.a4},
           {M.b1, M.b2, M.b3, M.b4},
           {M.c1, M.c2, M.c3, M.c4},
           {M.d1, M.d2, M.d3, M.d4}}};
}

Mat4 Mul(const Mat4& A, const Mat4& B) {
  Mat4 R{};
  for (int I = 0; I < 4; ++I)
    for (int J = 0; J < 4; ++J)
      for (int K = 0; K < 4; ++K) R[I][J] += A[I][K] * B[K][J];
  return R;
}

Mat4 Identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

Vec3 Apply(const Mat4& M, const Vec3& P) {
  return {M[0][0] * P[0] + M[0][1] * P[1] + M[0][2] * P[2] + M[0][3],
          M[1][0] * P[0] + M[1][1] * P[1] + M[1][2] * P[2] + M[1][3],
          M[2][0] * P[0] + M[2][1] * P[1] + M[2][2] * P[2] + M[2][3]};
}

double Norm(const Vec3& V) { return std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]); }

// How closely a matrix must be rebuilt from its parts for the parts to stand for it.
constexpr double kExact = 1e-5;

bool NearlyIdentity(const Mat4& M) {
  const Mat4 I = Identity();
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C)
      if (std::abs(M[R][C] - I[R][C]) > kExact) return false;
  return true;
}

// A transformation as translation, turn and scale along the turned axes: T R S.
struct TTrs {
  Vec3 T{0, 0, 0};
  TQuat R{0, 0, 0, 1};
  Vec3 S{1, 1, 1};
};

Mat4 MatOf(const TTrs& P) {
  const TMat3 R = MatrixOf(P.R);
  Mat4 M = Identity();
  for (int I = 0; I < 3; ++I) {
    for (int J = 0; J < 3; ++J) M[I][J] = R[I][J] * P.S[static_cast<std::size_t>(J)];
    M[I][3] = P.T[static_cast<std::size_t>(I)];
  }
  return M;
}

// The parts of M when T R S rebuilds it; nothing for a shear or a projection.
std::optional<TTrs> Decompose(const Mat4& M) {
  TTrs P;
  P.T = {M[0][3], M[1][3], M[2][3]};
  Vec3 Col[3];
  for (int J = 0; J < 3; ++J) Col[J] = {M[0][J], M[1][J], M[2][J]};
  const double Det = Col[0][0] * (Col[1][1] * Col[2][2] - Col[1][2] * Col[2][1]) -
                     Col[1][0] * (Col[0][1] * Col[2][2] - Col[0][2] * Col[2][1]) +
                     Col[2][0] * (Col[0][1] * Col[1][2] - Col[0][2] * Col[1][1]);
  if (!(std::abs(Det) > 1e-30)) return std::nullopt;
  TMat3 R{};
  for (int J = 0; J < 3; ++J) {
    double L = Norm(Col[J]);
    if (J == 0 && Det < 0) L = -L;  // a mirror goes into the scale of X
    P.S[static_cast<std::size_t>(J)] = L;
    for (int I = 0; I < 3; ++I)
      R[static_cast<std::size_t>(I)][static_cast<std::size_t>(J)] =
          Col[J][static_cast<std::size_t>(I)] / L;
  }
  P.R = QuatOfMatrix(R);
  const Mat4 Back = MatOf(P);
  double Size = 1;
  for (int I = 0; I < 3; ++I)
    for (int J = 0; J < 4; ++J) Size = std::max(Size, std::abs(M[I][J]));
  for (int I = 0; I < 4; ++I)
    for (int J = 0; J < 4; ++J)
      if (std::abs(Back[I][J] - M[I][J]) > kExact * Size) return std::nullopt;
  return P;
}

TVector3D Single(const Vec3& V) {
  return {static_cast<float>(V[0]), static_cast<float>(V[1]), static_cast<float>(V[2])};
}

std::string NameOf(const aiString& S) { return std::string(S.C_Str(), S.length); }

// A UTF-8 name as the object model holds it: Windows-1251, at most 255 bytes.
std::string ModelName(const std::string& Utf8) {
  std::string N = Utf8ToCp1251(Utf8);
  if (N.size() > TSceneObj::kMaxNameLength) N.resize(TSceneObj::kMaxNameLength);
  return N;
}

Mat4 GlobalOf(const aiNode* N) {
  Mat4 M = Identity();
  for (; N; N = N->mParent) M = Mul(MatOf(N->mTransformation), M);
  return M;
}

// --- animation -------------------------------------------------------------------------------

// The channels of one node in one animation, times in seconds.
struct TChannel {
  std::vector<std::pair<double, Vec3>> T, S;
  std::vector<std::pair<double, TQuat>> R;
};

struct TAnimations {
  // By node name: the animation that moves it first, and its channel there.
  std::map<std::string, std::pair<unsigned, TChannel>> Nodes;
};

TAnimations AnimationsOf(const aiScene& S) {
  TAnimations A;
  for (unsigned I = 0; I < S.mNumAnimations; ++I) {
    const aiAnimation& Anim = *S.mAnimations[I];
    const double Tps = Anim.mTicksPerSecond > 0 ? Anim.mTicksPerSecond : 1;
    for (unsigned C = 0; C < Anim.mNumChannels; ++C) {
      const aiNodeAnim& N = *Anim.mChannels[C];
      TChannel Ch;
      for (unsigned K = 0; K < N.mNumPositionKeys; ++K) {
        const aiVectorKey& Key = N.mPositionKeys[K];
        Ch.T.push_back({Key.mTime / Tps, {Key.mValue.x, Key.mValue.y, Key.mValue.z}});
      }
      for (unsigned K = 0; K < N.mNumScalingKeys; ++K) {
        const aiVectorKey& Key = N.mScalingKeys[K];
        Ch.S.push_back({Key.mTime / Tps, {Key.mValue.x, Key.mValue.y, Key.mValue.z}});
      }
      for (unsigned K = 0; K < N.mNumRotationKeys; ++K) {
        const aiQuatKey& Key = N.mRotationKeys[K];
        Ch.R.push_back({Key.mTime / Tps, {Key.mValue.x, Key.mValue.y, Key.mValue.z, Key.mValue.w}});
      }
      // Keys in time order; keys whose time or value is not a number are passed over.
      const auto Clean = [](auto& Keys) {
        std::erase_if(Keys, [](const auto& K) {
          bool Bad = !std::isfinite(K.first);
          for (double C : K.second) Bad = Bad || !std::isfinite(C);
          return Bad;
        });
        std::stable_sort(Keys.begin(), Keys.end(),
                         [](const auto& X, const auto& Y) { return X.first < Y.first; });
      };
      Clean(Ch.T);
      Clean(Ch.R);
      Clean(Ch.S);
      A.Nodes.try_emplace(NameOf(N.mNodeName), I, std::move(Ch));
    }
  }
  return A;
}

Vec3 LerpV(const Vec3& A, const Vec3& B, double U) {
  return {A[0] + (B[0] - A[0]) * U, A[1] + (B[1] - A[1]) * U, A[2] + (B[2] - A[2]) * U};
}

// A key list at time T: linear between keys, held before the first and after the last; Static
// without keys.
template <class V, class Mix>
V Sample(const std::vector<std::pair<double, V>>& Keys, double T, const V& Static, Mix Blend) {
  if (Keys.empty()) return Static;
  if (T <= Keys.front().first) return Keys.front().second;
  if (T >= Keys.back().first) return Keys.back().second;
  const auto It = std::upper_bound(Keys.begin(), Keys.end(), T,
                                   [](double X, const auto& K) { return X < K.first; });
  const auto& [T1, V1] = *It;
  const auto& [T0, V0] = *(It - 1);
  return Blend(V0, V1, T1 > T0 ? (T - T0) / (T1 - T0) : 1.0);
}

// How an object follows its nodes. Outer gives Position and the turn; Inner (the node with the
// mesh or light, may be Outer itself) gives minus Center through its translation, and Scale.
struct TRig {
  const aiNode* Outer;
  const aiNode* Inner;
  TTrs OuterStatic, InnerStatic;
  const TChannel* OuterAnim = nullptr;
  const TChannel* InnerAnim = nullptr;
  // Nodes between Outer and Inner that only turn, outermost first: the exporter turns an object
  // on a path through a node per axis.
  struct TTurner {
    TQuat Static;
    const TChannel* Anim;
  };
  std::vector<TTurner> Turners;

  // Every channel the rig follows.
  std::vector<const TChannel*> Channels() const {
    std::vector<const TChannel*> C;
    for (const TChannel* X : {OuterAnim, InnerAnim})
      if (X) C.push_back(X);
    for (const TTurner& T : Turners)
      if (T.Anim) C.push_back(T.Anim);
    return C;
  }
};

// The placement at time T.
struct TPose {
  Vec3 Position, Center, Scale;
  TQuat Turn;
};

TPose PoseAt(const TRig& R, double T) {
  static const TChannel None;
  const TChannel& O = R.OuterAnim ? *R.OuterAnim : None;
  const TChannel& I = R.InnerAnim ? *R.InnerAnim : None;
  TPose P;
  if (R.Outer == R.Inner) {
    P.Position = Sample(O.T, T, R.OuterStatic.T, LerpV);
    P.Turn = Sample(O.R, T, R.OuterStatic.R, Slerp);
    P.Scale = Sample(O.S, T, R.OuterStatic.S, LerpV);
    P.Center = {0, 0, 0};
  } else {
    P.Position = Sample(O.T, T, R.OuterStatic.T, LerpV);
    P.Turn = Sample(O.R, T, R.OuterStatic.R, Slerp);
    for (const TRig::TTurner& X : R.Turners)
      P.Turn = kestrel::Mul(P.Turn, X.Anim ? Sample(X.Anim->R, T, X.Static, Slerp) : X.Static);
    const Vec3 Pivot = Sample(I.T, T, R.InnerStatic.T, LerpV);
    P.Center = {-Pivot[0], -Pivot[1], -Pivot[2]};
    P.Scale = Sample(I.S, T, R.InnerStatic.S, LerpV);
  }
  return P;
}

// The exporter names the node inside an object's placing node after it, with " pivot": such a
// pair is one object of the placing node's name. Otherwise the object is named after its own
// node (Own).
std::string ObjectName(const TRig& R, const std::string& Own) {
  if (R.Outer == R.Inner) return Own;
  const std::string Outer = NameOf(R.Outer->mName);
  return NameOf(R.Inner->mName) == Outer + " pivot" ? Outer : Own;
}

bool ScaleOne(const Vec3& S) {
  return std::abs(S[0] - 1) <= kExact && std::abs(S[1] - 1) <= kExact &&
         std::abs(S[2] - 1) <= kExact;
}
bool NoTurn(const TQuat& Q) { return AngleBetween(Q, {0, 0, 0, 1}) <= 1e-4; }

bool NoMove(const Vec3& T) { return std::abs(T[0]) + std::abs(T[1]) + std::abs(T[2]) <= kExact; }

// The exporter's object on a path, when N is its pivot: "X" (placing), "X rz", "X ry", "X rx"
// (each only turning), "X pivot" (N: the pivot and the scale), under nodes that stand still.
template <class AnimFn, class StillFn, class LocalFn>
std::optional<TRig> ExportedChain(const aiNode* N, AnimFn Anim, StillFn Still, LocalFn Local) {
  const std::string Own = NameOf(N->mName);
  constexpr std::string_view kPivot = " pivot";
  if (Own.size() <= kPivot.size() || !Own.ends_with(kPivot)) return std::nullopt;
  const std::string X = Own.substr(0, Own.size() - kPivot.size());
  std::vector<const aiNode*> Turning;
  const aiNode* P = N->mParent;
  for (const char* Axis : {" rx", " ry", " rz"}) {
    if (!P || NameOf(P->mName) != X + Axis || P->mNumChildren != 1) return std::nullopt;
    Turning.insert(Turning.begin(), P);
    P = P->mParent;
  }
  if (!P || NameOf(P->mName) != X || !NearlyIdentity(GlobalOf(P->mParent)) || !Still(P->mParent))
    return std::nullopt;
  const auto Pl = Local(P), Nl = Local(N);
  if (!Pl || !Nl || !ScaleOne(Pl->S) || !NoTurn(Nl->R)) return std::nullopt;
  TRig R{P, N, *Pl, *Nl, Anim(P), Anim(N), {}};
  if (R.OuterAnim)
    for (const auto& K : R.OuterAnim->S)
      if (!ScaleOne(K.second)) return std::nullopt;
  if (R.InnerAnim)
    for (const auto& K : R.InnerAnim->R)
      if (!NoTurn(K.second)) return std::nullopt;
  for (const aiNode* T : Turning) {
    const auto L = Local(T);
    const TChannel* A = Anim(T);
    if (!L || !NoMove(L->T) || !ScaleOne(L->S)) return std::nullopt;
    if (A) {
      for (const auto& K : A->T)
        if (!NoMove(K.second)) return std::nullopt;
      for (const auto& K : A->S)
        if (!ScaleOne(K.second)) return std::nullopt;
    }
    R.Turners.push_back({L->R, A});
  }
  return R;
}

// How the node N that holds a mesh or light can be followed exactly, if it can: through its
// parent (the parent placing and turning, N moving the pivot and scaling, as exported scenes
// are built), or through N alone; either only when everything above is the identity.
std::optional<TRig> RigOf(const aiNode* N, const TAnimations& A) {
  const auto Anim = [&A](const aiNode* X) -> const TChannel* {
    const auto It = A.Nodes.find(NameOf(X->mName));
    return It == A.Nodes.end() ? nullptr : &It->second.second;
  };
  const auto Still = [&A, &Anim](const aiNode* X) {
    for (; X; X = X->mParent)
      if (Anim(X)) return false;
    return true;
  };
  const auto Local = [](const aiNode* X) { return Decompose(MatOf(X->mTransformation)); };
  if (auto Chain = ExportedChain(N, Anim, Still, Local)) return Chain;
  const aiNode* P = N->mParent;
  if (P && NearlyIdentity(GlobalOf(P->mParent)) && Still(P->mParent)) {
    const auto Pl = Local(P), Nl = Local(N);
    const TChannel* Pa = Anim(P);
    const TChannel* Na = Anim(N);
    bool Fits = Pl && Nl && ScaleOne(Pl->S) && NoTurn(Nl->R);
    if (Fits && Pa)
      for (const auto& K : Pa->S) Fits = Fits && ScaleOne(K.second);
    if (Fits && Na)
      for (const auto& K : Na->R) Fits = Fits && NoTurn(K.second);
    if (Fits) return TRig{P, N, *Pl, *Nl, Pa, Na, {}};
  }
  if (NearlyIdentity(GlobalOf(P)) && Still(P)) {
    if (const auto Nl = Local(N)) return TRig{N, N, *Nl, *Nl, Anim(N), Anim(N), {}};
  }
  return std::nullopt;
}

// Rotation keys of a made path follow the model's spherical interpolation this closely
// (degrees) with the path's linear interpolation of the three angles.
constexpr double kRotationTolerance = 0.005;

// At most this many control points are put in between keys, in all, for one path.
constexpr std::size_t kMaxPoints = 100000;

struct TPoint {
  double Time;
  TPose Pose;
  TAngles Angles;
};

TAngles AnglesBetween(const TAngles& A, const TAngles& B, double U) {
  return {A[0] + (B[0] - A[0]) * U, A[1] + (B[1] - A[1]) * U, A[2] + (B[2] - A[2]) * U};
}

// Adds the points after A up to B, with points between where the angles' linear interpolation
// strays from the model's turn.
void Refine(const TRig& R, const TPoint& A, const TPoint& B, int Depth, std::vector<TPoint>& Out) {
  bool Close = true;
  for (int K = 1; K < 8 && Close; ++K) {
    const double U = K / 8.0;
    const TQuat Want = PoseAt(R, A.Time + (B.Time - A.Time) * U).Turn;
    Close = AngleBetween(QuatOf(AnglesBetween(A.Angles, B.Angles, U)), Want) <= kRotationTolerance;
  }
  if (!Close && Depth < 12 && Out.size() < kMaxPoints) {
    TPoint M;
    M.Time = (A.Time + B.Time) / 2;
    M.Pose = PoseAt(R, M.Time);
    M.Angles = AnglesOf(M.Pose.Turn, A.Angles);
    Refine(R, A, M, Depth + 1, Out);
    TPoint B2 = B;
    B2.Angles = AnglesOf(B.Pose.Turn, M.Angles);
    Refine(R, M, B2, Depth + 1, Out);
    return;
  }
  Out.push_back(B);
}

bool SamePose(const TPose& A, const TPose& B) {
  const auto Near = [](const Vec3& X, const Vec3& Y) {
    return std::abs(X[0] - Y[0]) <= 1e-6 * std::max(1.0, std::abs(X[0])) &&
           std::abs(X[1] - Y[1]) <= 1e-6 * std::max(1.0, std::abs(X[1])) &&
           std::abs(X[2] - Y[2]) <= 1e-6 * std::max(1.0, std::abs(X[2]));
  };
  return Near(A.Position, B.Position) && Near(A.Center, B.Center) && Near(A.Scale, B.Scale) &&
         AngleBetween(A.Turn, B.Turn) <= 1e-4;
}

// Whether the straight run from A to B (linear in time, angles included, as Step interpolates)
// passes through P.
bool OnTheWay(const TPoint& A, const TPoint& B, const TPoint& P) {
  const double U = (P.Time - A.Time) / (B.Time - A.Time);
  // Lengths within a relative 2e-5 (at least 2e-5 absolute), the turn within 5e-4 degrees: above
  // the rounding of single-precision keys, far below what can be seen. The turn is compared, not
  // the angles, which near straight up or down change much for a small turn.
  const auto Near = [U](const Vec3& X, const Vec3& Y, const Vec3& Z) {
    for (std::size_t I = 0; I < 3; ++I) {
      const double Want = X[I] + (Y[I] - X[I]) * U;
      if (std::abs(Want - Z[I]) > 2e-5 * std::max(1.0, std::abs(Z[I]))) return false;
    }
    return true;
  };
  return Near(A.Pose.Position, B.Pose.Position, P.Pose.Position) &&
         Near(A.Pose.Center, B.Pose.Center, P.Pose.Center) &&
         Near(A.Pose.Scale, B.Pose.Scale, P.Pose.Scale) &&
         AngleBetween(QuatOf(AnglesBetween(A.Angles, B.Angles, U)), P.Pose.Turn) <= 2e-3;
}

// The points without those that lie on the straight run between their neighbours: a path
// advances at most one point per step, so needless points only slow its playback down.
std::vector<TPoint> Thinned(const std::vector<TPoint>& P) {
  if (P.size() < 3) return P;
  std::vector<TPoint> Kept{P.front()};
  std::size_t From = 0;
  for (std::size_t To = 2; To < P.size(); ++To) {
    bool Straight = true;
    for (std::size_t K = From + 1; K < To && Straight; ++K)
      Straight = OnTheWay(P[From], P[To], P[K]);
    if (!Straight) {
      From = To - 1;
      Kept.push_back(P[From]);
    }
  }
  Kept.push_back(P.back());
  return Kept;
}

// The control points of the rig's motion: one at each key time of its channels, more where the
// turn needs them, none that a straight run passes through anyway. The path loops; when the motion
// does not end where it began, the loop goes back to the start in a short last stretch, which Why
// says. Fewer than two points: no path.
std::vector<TMarker> PointsOf(const TRig& R, std::string& Why) {
  std::vector<double> Times;
  for (const TChannel* C : R.Channels()) {
    for (const auto& K : C->T) Times.push_back(K.first);
    for (const auto& K : C->R) Times.push_back(K.first);
    for (const auto& K : C->S) Times.push_back(K.first);
  }
  std::sort(Times.begin(), Times.end());
  Times.erase(std::unique(Times.begin(), Times.end(),
                          [](double A, double B) { return std::abs(A - B) <= 1e-9; }),
              Times.end());
  if (Times.size() < 2) return {};
  std::vector<TPoint> Points;
  for (double T : Times) {
    // The angles are chosen nearest to where the last two points head: straight up or down,
    // where only the sum or difference of X and Z is fixed, this keeps the motion going on.
    TAngles Near{0, 0, 0};
    if (Points.size() >= 2) {
      const TPoint& A = Points[Points.size() - 2];
      const TPoint& B = Points.back();
      const double U = B.Time > A.Time ? (T - A.Time) / (B.Time - A.Time) : 1;
      Near = AnglesBetween(A.Angles, B.Angles, U);
    } else if (!Points.empty()) {
      Near = Points.back().Angles;
    }
    TPoint P{T, PoseAt(R, T), {}};
    P.Angles = AnglesOf(P.Pose.Turn, Near);
    if (Points.empty()) {
      Points.push_back(P);
    } else {
      const TPoint A = Points.back();
      Refine(R, A, P, 0, Points);
    }
  }
  Points = Thinned(Points);
  const double Duration = Times.back() - Times.front();
  const bool Loops = SamePose(Points.front().Pose, Points.back().Pose);
  if (Loops) {
    Points.pop_back();
  }
  std::vector<TMarker> Markers;
  for (std::size_t I = 0; I < Points.size(); ++I) {
    const TPoint& P = Points[I];
    TMarker M = DefaultMarker;
    M.Position = Single(P.Pose.Position);
    M.Center = Single(P.Pose.Center);
    M.Scale = Single(P.Pose.Scale);
    M.Rotation = Single(P.Angles);
    const double Next = I + 1 < Points.size() ? Points[I + 1].Time
                        : Loops               ? Times.back()
                                              : P.Time + Duration / 1000;
    M.Time = static_cast<float>(Next - P.Time);
    const std::string Label = "t " + FloatText(static_cast<float>(P.Time - Times.front()));
    M.NameLength = static_cast<uint8_t>(std::min(Label.size(), TMarker::kMaxNameLength));
    std::memcpy(M.Name, Label.data(), M.NameLength);
    Markers.push_back(M);
  }
  if (!Loops)
    Why = "the animation ends elsewhere than it starts: the path returns to its start in " +
          FloatText(Markers.back().Time) + " s";
  if (Markers.size() < 2) return {};
  return Markers;
}

void Place(TSceneObj& Obj, const TPose& P, const TAngles& A) {
  Obj.Position = Single(P.Position);
  Obj.Center = Single(P.Center);
  Obj.RotX = static_cast<float>(A[0]);
  Obj.RotY = static_cast<float>(A[1]);
  Obj.RotZ = static_cast<float>(A[2]);
  if (auto* S = dynamic_cast<TShape*>(&Obj)) S->Scale = Single(P.Scale);
}

// --- meshes and materials --------------------------------------------------------------------

float Shininess(const aiMaterial& M) {
  float Roughness = 0;
  if (M.Get(AI_MATKEY_ROUGHNESS_FACTOR, Roughness) == AI_SUCCESS && std::isfinite(Roughness)) {
    // The inverse of the exporter's roughness = (2 / (n + 2)) ^ (1/4); OpenGL takes 0 .. 128.
    const double R = std::clamp<double>(Roughness, 0, 1);
    return static_cast<float>(R > 0 ? std::clamp(2 / std::pow(R, 4) - 2, 0.0, 128.0) : 128.0);
  }
  float N = 0;
  if (M.Get(AI_MATKEY_SHININESS, N) == AI_SUCCESS && std::isfinite(N))
    return std::clamp(N, 0.0f, 128.0f);
  return 0;
}

void SetMaterial(TShape& Shape, const aiMaterial* M) {
  aiColor4D Diffuse(0.8f, 0.8f, 0.8f, 1);
  aiColor4D Ambient, Specular(0, 0, 0, 1), Emission(0, 0, 0, 1);
  float Opacity = 1;
  if (M) {
    if (M->Get(AI_MATKEY_BASE_COLOR, Diffuse) != AI_SUCCESS)
      M->Get(AI_MATKEY_COLOR_DIFFUSE, Diffuse);
    Opacity = Diffuse.a;
    M->Get(AI_MATKEY_OPACITY, Opacity);
    if (M->Get(AI_MATKEY_COLOR_AMBIENT, Ambient) != AI_SUCCESS ||
        (Ambient.r == 0 && Ambient.g == 0 && Ambient.b == 0))
      Ambient = Diffuse;
    M->Get(AI_MATKEY_COLOR_SPECULAR, Specular);
    M->Get(AI_MATKEY_COLOR_EMISSIVE, Emission);
    Shape.Shininess = Shininess(*M);
  } else {
    Ambient = Diffuse;
  }
  Shape.Ambient = {Ambient.r, Ambient.g, Ambient.b, 1};
  Shape.Diffuse = {Diffuse.r, Diffuse.g, Diffuse.b, 1};
  Shape.Specular = {Specular.r, Specular.g, Specular.b, 1};
  Shape.Emission = {Emission.r, Emission.g, Emission.b, 1};
  Shape.Opacity = std::isfinite(Opacity) ? std::clamp(Opacity, 0.0f, 1.0f) : 1.0f;
}

// Vertices, normals and facets of Mesh; Bake, when given, is applied to them (the node's
// transformation when the object cannot follow it). Faces of fewer than three corners are
// counted in Dropped.
void SetGeometry(TShape& Shape, const aiMesh& Mesh, const Mat4* Bake, int& Dropped) {
  Shape.Vertices = std::make_unique<TVectorArray>();
  Shape.Normals = Mesh.HasNormals() ? std::make_unique<TVectorArray>() : nullptr;
  Shape.Facets = std::make_unique<TContainer>();
  Mat4 NormalM = Identity();
  if (Bake) {
    // The inverse transpose of the 3 x 3 part turns normals; its scale is undone below.
    const auto& M = *Bake;
    const double A = M[0][0], B = M[0][1], C = M[0][2], D = M[1][0], E = M[1][1], F = M[1][2],
                 G = M[2][0], H = M[2][1], I = M[2][2];
    NormalM[0] = {E * I - F * H, F * G - D * I, D * H - E * G, 0};
    NormalM[1] = {C * H - B * I, A * I - C * G, B * G - A * H, 0};
    NormalM[2] = {B * F - C * E, C * D - A * F, A * E - B * D, 0};
  }
  std::vector<Vec3> Points(Mesh.mNumVertices);
  Shape.Vertices->SetCapacity(static_cast<int32_t>(Mesh.mNumVertices));
  for (unsigned V = 0; V < Mesh.mNumVertices; ++V) {
    const aiVector3D& P = Mesh.mVertices[V];
    Points[V] = Bake ? Apply(*Bake, {P.x, P.y, P.z}) : Vec3{P.x, P.y, P.z};
    const TVector3D Single3 = Single(Points[V]);
    Shape.Vertices->Add(&Single3);
    if (Shape.Normals) {
      const aiVector3D& N = Mesh.mNormals[V];
      Vec3 Nv = Apply(NormalM, {N.x, N.y, N.z});
      const double L = Norm(Nv);
      if (Bake && L > 0) Nv = {Nv[0] / L, Nv[1] / L, Nv[2] / L};
      const TVector3D Ns = Single(Nv);
      Shape.Normals->Add(&Ns);
    }
  }
  int32_t Count = 0;
  Shape.Facets->SetCount(static_cast<int32_t>(Mesh.mNumFaces));
  for (unsigned F = 0; F < Mesh.mNumFaces; ++F) {
    const aiFace& Face = Mesh.mFaces[F];
    if (Face.mNumIndices < 3) {
      ++Dropped;
      continue;
    }
    auto Facet = std::make_unique<TFacet>();
    Facet->Indices = std::make_unique<TIntArray>();
    Vec3 Newell{0, 0, 0};
    for (unsigned J = 0; J < Face.mNumIndices; ++J) {
      const auto K = static_cast<int32_t>(Face.mIndices[J]);
      Facet->Indices->Add(&K);
      const Vec3& P = Points[Face.mIndices[J]];
      const Vec3& Q = Points[Face.mIndices[(J + 1) % Face.mNumIndices]];
      Newell[0] += (P[1] - Q[1]) * (P[2] + Q[2]);
      Newell[1] += (P[2] - Q[2]) * (P[0] + Q[0]);
      Newell[2] += (P[0] - Q[0]) * (P[1] + Q[1]);
    }
    const double L = Norm(Newell);
    Facet->Normal =
        L > 0 ? Single({Newell[0] / L, Newell[1] / L, Newell[2] / L}) : TVector3D{0, 0, 1};
    // Without normals of its own the model is lit flat, facet by facet.
    Facet->Flat = Shape.Normals ? 0 : 1;
    Shape.Facets->Items[static_cast<std::size_t>(Count++)] = std::move(Facet);
  }
  Shape.Facets->SetCount(Count);
}

// --- the camera ------------------------------------------------------------------------------

struct TBounds {
  Vec3 Lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, Hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  void Add(const Vec3& P) {
    for (std::size_t I = 0; I < 3; ++I) {
      Lo[I] = std::min(Lo[I], P[I]);
      Hi[I] = std::max(Hi[I], P[I]);
    }
  }
  bool Empty() const { return !(Lo[0] <= Hi[0]); }
  Vec3 Mid() const { return LerpV(Lo, Hi, 0.5); }
  double Radius() const {
    return std::max(Norm({Hi[0] - Lo[0], Hi[1] - Lo[1], Hi[2] - Lo[2]}) / 2, 1e-3);
  }
};

// Where the shape's vertices lie in the world as it stands.
void AddWorld(const TShape& S, TBounds& B) {
  const TQuat Q = QuatOf({S.RotX, S.RotY, S.RotZ});
  const TMat3 R = MatrixOf(Q);
  for (int32_t I = 0; I < S.Vertices->Count; ++I) {
    TVector3D V{};
    S.Vertices->GetVector(I, V);
    const Vec3 L{double(S.Scale.X) * V.X - S.Center.X, double(S.Scale.Y) * V.Y - S.Center.Y,
                 double(S.Scale.Z) * V.Z - S.Center.Z};
    B.Add({S.Position.X + R[0][0] * L[0] + R[0][1] * L[1] + R[0][2] * L[2],
           S.Position.Y + R[1][0] * L[0] + R[1][1] * L[1] + R[1][2] * L[2],
           S.Position.Z + R[2][0] * L[0] + R[2][1] * L[1] + R[2][2] * L[2]});
  }
}

// A camera that sees the whole of B: 45 degrees high, from the front, a little above and to the
// right, looking at the middle.
std::unique_ptr<TCamera> FramingCamera(const TBounds& B) {
  auto C = std::make_unique<TCamera>();
  const Vec3 Mid = B.Mid();
  const double R = B.Radius();
  const double Distance = R / std::sin(22.5 * kRadian) * 1.1;
  const Vec3 Dir{0.35, 0.45, 0.82};
  const double L = Norm(Dir);
  C->Position = Single({Mid[0] + Dir[0] / L * Distance, Mid[1] + Dir[1] / L * Distance,
                        Mid[2] + Dir[2] / L * Distance});
  C->Aux = Single(Mid);
  C->FieldOfView = 45;
  C->Near = static_cast<float>(std::max(Distance - 2 * R, Distance / 100));
  C->Far = static_cast<float>(Distance + 4 * R);
  return C;
}

// Gltf: the model was read by Assimp's glTF reader, which (in Assimp 5.2) gives the camera's
// position in world coordinates rather than its node's, and as its horizontal angle the vertical
// one times the aspect ratio.
std::unique_ptr<TCamera> CameraOf(const aiScene& S, const TBounds& B, bool Gltf) {
  const aiCamera& Cam = *S.mCameras[0];
  const aiNode* N = S.mRootNode->FindNode(Cam.mName);
  const Mat4 G = N ? GlobalOf(N) : Identity();
  const Vec3 Own = Gltf ? Vec3{0, 0, 0} : Vec3{Cam.mPosition.x, Cam.mPosition.y, Cam.mPosition.z};
  const Vec3 Eye = Apply(G, Own);
  const Vec3 Ahead =
      Apply(G, {Own[0] + Cam.mLookAt.x, Own[1] + Cam.mLookAt.y, Own[2] + Cam.mLookAt.z});
  Vec3 Dir{Ahead[0] - Eye[0], Ahead[1] - Eye[1], Ahead[2] - Eye[2]};
  const double L = Norm(Dir);
  if (!(L > 0)) return nullptr;
  Dir = {Dir[0] / L, Dir[1] / L, Dir[2] / L};
  auto C = std::make_unique<TCamera>();
  C->Position = Single(Eye);
  // The point looked at: as far ahead as the model's middle is from the eye.
  const Vec3 Mid = B.Empty() ? Vec3{0, 0, 0} : B.Mid();
  const double Far = std::max(Norm({Mid[0] - Eye[0], Mid[1] - Eye[1], Mid[2] - Eye[2]}), 1.0);
  C->Aux = Single({Eye[0] + Dir[0] * Far, Eye[1] + Dir[1] * Far, Eye[2] + Dir[2] * Far});
  // Assimp gives the horizontal angle; the scene keeps the vertical one.
  const double Aspect = Cam.mAspect > 0 ? Cam.mAspect : 4.0 / 3.0;
  if (Cam.mHorizontalFOV > 0) {
    C->FieldOfView =
        static_cast<float>((Gltf ? Cam.mHorizontalFOV / Aspect
                                 : 2 * std::atan(std::tan(Cam.mHorizontalFOV / 2.0) / Aspect)) /
                           kRadian);
  }
  if (Cam.mClipPlaneNear > 0 && Cam.mClipPlaneFar > Cam.mClipPlaneNear) {
    C->Near = Cam.mClipPlaneNear;
    C->Far = Cam.mClipPlaneFar;
  }
  C->Height = 480;
  C->Width = static_cast<int32_t>(std::lround(480 * Aspect));
  return C;
}

// --- the scene -------------------------------------------------------------------------------

class TImporter {
 public:
  TImporter(const aiScene& S, std::vector<std::string>& Notes)
      : S_(S), Notes_(Notes), Anims_(AnimationsOf(S)) {}

  std::unique_ptr<TContainer> Objects() {
    Walk(S_.mRootNode);
    for (unsigned I = 0; I < S_.mNumLights; ++I) Light(*S_.mLights[I]);
    auto C = std::make_unique<TContainer>();
    C->SetCount(static_cast<int32_t>(Made_.size()));
    for (std::size_t I = 0; I < Made_.size(); ++I) C->Items[I] = std::move(Made_[I]);
    if (Dropped_ > 0)
      Notes_.push_back(std::to_string(Dropped_) + " points and lines left out (not facets)");
    return C;
  }

  TBounds Bounds;

 private:
  void Walk(const aiNode* N) {
    for (unsigned I = 0; I < N->mNumMeshes; ++I) {
      const aiMesh& Mesh = *S_.mMeshes[N->mMeshes[I]];
      auto Shape = std::make_unique<TShape>();
      std::string Name = NameOf(N->mName);
      if (N->mNumMeshes > 1) Name += " " + std::to_string(I + 1);
      const std::optional<TRig> Rig = RigOf(N, Anims_);
      if (Rig) {
        Name = ObjectName(*Rig, Name);
        SetGeometry(*Shape, Mesh, nullptr, Dropped_);
      } else {
        const Mat4 G = GlobalOf(N);
        if (const auto P = Decompose(G)) {
          TRig Fixed{N, N, *P, *P, nullptr, nullptr, {}};
          Place(*Shape, PoseAt(Fixed, 0), AnglesOf(P->R));
          SetGeometry(*Shape, Mesh, nullptr, Dropped_);
        } else {
          Shape->Scale = {1, 1, 1};
          SetGeometry(*Shape, Mesh, &G, Dropped_);
        }
        Unfollowed(N, Name);
      }
      Shape->Name = ModelName(Name);
      SetMaterial(*Shape, Mesh.mMaterialIndex < S_.mNumMaterials
                              ? S_.mMaterials[Mesh.mMaterialIndex]
                              : nullptr);
      if (Rig) Follow(*Shape, *Rig, Name);
      AddWorld(*Shape, Bounds);
      Made_.push_back(std::move(Shape));
    }
    for (unsigned I = 0; I < N->mNumChildren; ++I) Walk(N->mChildren[I]);
  }

  void Light(const aiLight& L) {
    const aiNode* N = S_.mRootNode->FindNode(L.mName);
    auto Lamp = std::make_unique<TLight>();
    std::string Name = NameOf(L.mName);
    const std::optional<TRig> Rig = N ? RigOf(N, Anims_) : std::nullopt;
    const bool AtOrigin = L.mPosition.x == 0 && L.mPosition.y == 0 && L.mPosition.z == 0;
    if (Rig && AtOrigin) {
      Name = ObjectName(*Rig, Name);
      Follow(*Lamp, *Rig, Name);
    } else {
      const Mat4 G = N ? GlobalOf(N) : Identity();
      Lamp->Position = Single(Apply(G, {L.mPosition.x, L.mPosition.y, L.mPosition.z}));
      if (N) Unfollowed(N, Name);
    }
    if (L.mType != aiLightSource_POINT)
      Notes_.push_back("light \"" + Name + "\": not a point light, made one");
    Lamp->Name = ModelName(Name);
    Made_.push_back(std::move(Lamp));
  }

  // Places Obj as Rig stands at the start and gives it a path when the rig moves.
  void Follow(TSceneObj& Obj, const TRig& Rig, const std::string& Name) {
    const double Start = StartOf(Rig);
    const TPose P = PoseAt(Rig, Start);
    Place(Obj, P, AnglesOf(P.Turn));
    if (Rig.Channels().empty()) return;
    std::string Why;
    const std::vector<TMarker> Points = PointsOf(Rig, Why);
    if (!Why.empty()) Notes_.push_back("\"" + Name + "\": " + Why);
    if (Points.empty()) return;
    Obj.Mover = MakePath({Points});
    const TMarker& First = Points.front();
    Obj.Position = First.Position;
    Obj.Center = First.Center;
    Obj.RotX = First.Rotation.X;
    Obj.RotY = First.Rotation.Y;
    Obj.RotZ = First.Rotation.Z;
    if (auto* S = dynamic_cast<TShape*>(&Obj)) S->Scale = First.Scale;
  }

  double StartOf(const TRig& R) const {
    double T = HUGE_VAL;
    for (const TChannel* C : R.Channels()) {
      if (!C->T.empty()) T = std::min(T, C->T.front().first);
      if (!C->R.empty()) T = std::min(T, C->R.front().first);
      if (!C->S.empty()) T = std::min(T, C->S.front().first);
    }
    return std::isfinite(T) ? T : 0;
  }

  // Says so when the node, or a node above it, is animated though the object cannot follow.
  void Unfollowed(const aiNode* N, const std::string& Name) {
    for (const aiNode* X = N; X; X = X->mParent) {
      if (Anims_.Nodes.count(NameOf(X->mName))) {
        Notes_.push_back("\"" + Name + "\": the animation of node \"" + NameOf(X->mName) +
                         "\" cannot be expressed as a path of this object, left out");
        return;
      }
    }
  }

  const aiScene& S_;
  std::vector<std::string>& Notes_;
  TAnimations Anims_;
  std::vector<std::unique_ptr<TStoredObj>> Made_;
  int Dropped_ = 0;
};

}  // namespace

TImported ImportModel(const std::string& Path) {
  std::error_code Ec;
  if (!std::filesystem::is_regular_file(Path, Ec))
    throw HostError(Path + ": cannot open: not a regular file or does not exist");
  Assimp::Importer Reader;
  // FBX pivots go into the node transformations instead of nodes of their own.
  Reader.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  const aiScene* S = Reader.ReadFile(Path, aiProcess_ValidateDataStructure);
  if (!S || (S->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !S->mRootNode) {
    const std::string Why = Reader.GetErrorString();
    throw HostError(Path + ": cannot read the model: " + (Why.empty() ? "incomplete scene" : Why));
  }
  if (S->mNumMeshes == 0) throw HostError(Path + ": the model holds no mesh");

  TImported R;
  TImporter Import(*S, R.Notes);
  auto Objects = Import.Objects();
  std::unique_ptr<TCamera> Camera;
  if (S->mNumCameras > 0) {
    std::string Ext = std::filesystem::path(Path).extension().string();
    for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    Camera = CameraOf(*S, Import.Bounds, Ext == ".gltf" || Ext == ".glb");
    if (S->mNumCameras > 1)
      R.Notes.push_back("only the first of " + std::to_string(S->mNumCameras) + " cameras taken");
  }
  if (!Camera) Camera = FramingCamera(Import.Bounds);
  R.Scene = std::make_unique<TScene>();
  R.Scene->First = std::move(Objects);
  R.Scene->Second = std::move(Camera);
  return R;
}

}  // namespace kestrel
