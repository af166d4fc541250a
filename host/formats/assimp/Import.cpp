// SPDX-License-Identifier: Apache-2.0
#include "host/formats/assimp/Import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "Rotation.h"
#include "host/base/FloatText.h"
#include "host/base/HostError.h"
#include "host/base/Plural.h"
#include "host/formats/assimp/ReaderProcess.h"
#include "sdk/Error.h"
#include "sdk/Path.h"
#include "sdk/SceneFile.h"

namespace kestrel {
namespace {

// How closely a matrix must be rebuilt from its parts for the parts to stand for it.
constexpr double kExact = 1e-5;

bool NearlyIdentity(const TMat4& M) {
  const TMat4 I = Identity();
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C)
      if (std::abs(M[R][C] - I[R][C]) > kExact) return false;
  return true;
}

// A transformation as translation, turn and scale along the turned axes: T R S.
struct TTrs {
  TVec3 T{0, 0, 0};
  TQuat R{0, 0, 0, 1};
  TVec3 S{1, 1, 1};
};

TMat4 MatOf(const TTrs& P) {
  const TMat3 R = MatrixOf(P.R);
  TMat4 M = Identity();
  for (int I = 0; I < 3; ++I) {
    for (int J = 0; J < 3; ++J) M[I][J] = R[I][J] * P.S[static_cast<std::size_t>(J)];
    M[I][3] = P.T[static_cast<std::size_t>(I)];
  }
  return M;
}

// The parts of M when T R S rebuilds it; nothing for a shear or a projection.
std::optional<TTrs> Decompose(const TMat4& M) {
  TTrs P;
  P.T = {M[0][3], M[1][3], M[2][3]};
  TVec3 Col[3];
  for (int J = 0; J < 3; ++J) Col[J] = {M[0][J], M[1][J], M[2][J]};
  const double Det = Col[0][0] * (Col[1][1] * Col[2][2] - Col[1][2] * Col[2][1]) -
                     Col[1][0] * (Col[0][1] * Col[2][2] - Col[0][2] * Col[2][1]) +
                     Col[2][0] * (Col[0][1] * Col[1][2] - Col[0][2] * Col[1][1]);
  if (!(std::abs(Det) > 1e-30)) return std::nullopt;
  TMat3 R{};
  for (int J = 0; J < 3; ++J) {
    double L = Length(Col[J]);
    if (J == 0 && Det < 0) L = -L;  // a mirror goes into the scale of X
    P.S[static_cast<std::size_t>(J)] = L;
    for (int I = 0; I < 3; ++I)
      R[static_cast<std::size_t>(I)][static_cast<std::size_t>(J)] =
          Col[J][static_cast<std::size_t>(I)] / L;
  }
  P.R = QuatOfMatrix(R);
  const TMat4 Back = MatOf(P);
  double Size = 1;
  for (int I = 0; I < 3; ++I)
    for (int J = 0; J < 4; ++J) Size = std::max(Size, std::abs(M[I][J]));
  for (int I = 0; I < 4; ++I)
    for (int J = 0; J < 4; ++J)
      if (std::abs(Back[I][J] - M[I][J]) > kExact * Size) return std::nullopt;
  return P;
}

// A UTF-8 name as the object model holds it: Windows-1251, at most 255 bytes.
std::string ModelName(const std::string& Utf8) {
  std::string N = Utf8ToCp1251(Utf8);
  if (N.size() > TSceneObj::kMaxNameLength) N.resize(TSceneObj::kMaxNameLength);
  return N;
}
// --- the nodes as they stand in the scene ------------------------------------------------------

// One way down the graph to a node: a node listed under several parents, or twice under one,
// stands in the scene once per way.
struct TInstance {
  uint32_t Node;
  std::size_t Parent;  // kNoInstance for the root
  TMat4 Global;        // the placement in the world
  // The nearest instance on the way up from here (this one included) whose node is animated.
  std::size_t Animated;
};

constexpr std::size_t kNoInstance = SIZE_MAX;

// --- animation -------------------------------------------------------------------------------

// The channels of one node in one animation, times in seconds.
struct TChannel {
  std::vector<std::pair<double, TVec3>> T, S;
  std::vector<std::pair<double, TQuat>> R;
  std::size_t Keys() const { return T.size() + R.size() + S.size(); }
};

// Keys in time order; keys whose time or value is not a number are passed over.
template <class K>
void Clean(std::vector<K>& Keys) {
  std::erase_if(Keys, [](const auto& Key) {
    bool Bad = !std::isfinite(Key.first);
    for (double C : Key.second) Bad = Bad || !std::isfinite(C);
    return Bad;
  });
  std::stable_sort(Keys.begin(), Keys.end(),
                   [](const auto& X, const auto& Y) { return X.first < Y.first; });
}

// A node's channel in one animation.
struct TTakeOf {
  const TModelAnimation* Anim;
  const TModelChannel* Channel;
};

// The animation node Node follows, of Takes (those that move it, in the model's order): the one
// Take names (an animation of that name, or "node|Take"), or without Take the node's own take
// ("node|nodeAction", as Blender names an object's action), else the first. Nothing when Take
// names none of them.
const TTakeOf* TakeOf(const std::string& Node, const std::vector<TTakeOf>& Takes,
                      const std::string& Take) {
  for (const TTakeOf& T : Takes) {
    const std::string_view Name = T.Anim->Name;
    const bool Own = Name.starts_with(Node + "|") && Name.substr(Node.size() + 1).starts_with(Node);
    const bool Named = Name == Take || Name == Node + "|" + Take;
    if (Take.empty() ? Own : Named) return &T;
  }
  return Take.empty() && !Takes.empty() ? &Takes.front() : nullptr;
}

// By node name: the channel each node follows (TakeOf says which), times in seconds. Throws
// TImportError when Take names nothing in the model.
std::map<std::string, TChannel> AnimationsOf(const TModelGraph& G, const std::string& Take) {
  if (!Take.empty() &&
      std::none_of(G.Animations.begin(), G.Animations.end(), [&](const TModelAnimation& A) {
        return A.Name == Take || A.Name.ends_with("|" + Take);
      }))
    throw TImportError("the model holds no animation or take named \"" + Take + "\"");
  std::map<std::string, std::vector<TTakeOf>> ByNode;
  for (const TModelAnimation& Anim : G.Animations)
    for (const TModelChannel& C : Anim.Channels) ByNode[C.Node].push_back({&Anim, &C});
  std::map<std::string, TChannel> A;
  for (const auto& [Node, Takes] : ByNode) {
    const TTakeOf* T = TakeOf(Node, Takes, Take);
    if (!T) continue;
    const double Tps = T->Anim->TicksPerSecond > 0 && std::isfinite(T->Anim->TicksPerSecond)
                           ? T->Anim->TicksPerSecond
                           : 1;
    TChannel Ch;
    for (const auto& [Time, V] : T->Channel->Positions) Ch.T.push_back({Time / Tps, V});
    for (const auto& [Time, V] : T->Channel->Scales) Ch.S.push_back({Time / Tps, V});
    for (const auto& [Time, Q] : T->Channel->Rotations)
      Ch.R.push_back({Time / Tps, {Q[0], Q[1], Q[2], Q[3]}});
    Clean(Ch.T);
    Clean(Ch.R);
    Clean(Ch.S);
    A.emplace(Node, std::move(Ch));
  }
  return A;
}

// The one timeline of a model's motion: from its first key to its last, counting only the
// channels of more than one key (a single key is a value, not a time: Assimp gives one at 0 for
// each part a node does not animate), played at Step seconds a round from Start.
struct TTimeline {
  // The most steps a motion may last (at 0.1 s a step, some 3,500 years): a step's number stays
  // exact in a double and far inside int64_t, whatever times a model claims.
  static constexpr double kMostSteps = 0x1p40;
  double Start = 0, End = 0, Step = kDefaultStep;
  double At(int64_t K) const { return Start + static_cast<double>(K) * Step; }
  // The step K for time T, when T lies on one within the rounding of a single-precision time.
  std::optional<int64_t> OnStep(double T) const {
    const double K = std::round((T - Start) / Step);
    if (!(std::abs(K) <= kMostSteps)) return std::nullopt;
    const double Rounding = std::min(1e-6 * std::max(1.0, std::abs(T)), Step / 8);
    if (std::abs(At(static_cast<int64_t>(K)) - T) <= Rounding) return static_cast<int64_t>(K);
    return std::nullopt;
  }
};

template <class C, class K>
void ForEachKeyList(C& Ch, K Each) {
  Each(Ch.T);
  Each(Ch.R);
  Each(Ch.S);
}

// The timeline of Anims, whose key times it puts on their steps where they lie there within
// rounding: keys a hair apart (a jump, written as two keys one representable time apart) then
// share their time, and the later one holds from it on.
TTimeline TimelineOf(std::map<std::string, TChannel>& Anims, float Step) {
  TTimeline L;
  L.Step = Step;
  double Start = HUGE_VAL, End = -HUGE_VAL;
  for (auto& [Name, C] : Anims)
    ForEachKeyList(C, [&](const auto& Keys) {
      if (Keys.size() < 2) return;
      Start = std::min(Start, Keys.front().first);
      End = std::max(End, Keys.back().first);
    });
  if (!(Start <= End)) return L;
  L.Start = Start;
  L.End = End;
  for (auto& [Name, C] : Anims)
    ForEachKeyList(C, [&](auto& Keys) {
      for (auto& Key : Keys)
        if (const auto K = L.OnStep(Key.first)) Key.first = L.At(*K);
    });
  if (const auto K = L.OnStep(End)) L.End = L.At(*K);
  return L;
}

TVec3 LerpV(const TVec3& A, const TVec3& B, double U) {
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

// A placement that keeps shapes: a move, a turn and a scale alike along every axis.
struct TSimilarity {
  TVec3 T{0, 0, 0};
  TQuat R{0, 0, 0, 1};
  double S = 1;
};

// How an object follows its nodes. Outer gives Position and the turn; Inner (the instance with
// the mesh or light, may be Outer itself) gives minus Center through its translation, and Scale.
struct TRig {
  std::size_t Outer, Inner;
  TTrs OuterStatic, InnerStatic;
  const TChannel* OuterAnim = nullptr;
  const TChannel* InnerAnim = nullptr;
  std::string_view OuterName, InnerName;
  // Nodes between Outer and Inner that only turn, outermost first: the exporter turns an object
  // on a path through a node per axis.
  struct TTurner {
    TQuat Static;
    const TChannel* Anim;
  };
  std::vector<TTurner> Turners;
  // The still placement of everything above the rig (an axis change, a unit), folded into it.
  TSimilarity Above;
  // Whether the turn is the Turners' alone, Z, Y and X in that order, each about its own axis.
  bool PerAxis = false;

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
  TVec3 Position, Center, Scale;
  TQuat Turn;
  // The turns about X, Y and Z, when the rig turns through a node per axis alone (as export
  // writes an object on a path), each within a whole turn.
  std::optional<TAngles> Axes;
};

// The turn of Q, a turn about axis Axis alone, in degrees within a whole turn.
double AxisAngle(const TQuat& Q, std::size_t Axis) {
  return 2 * std::atan2(Q[Axis], Q[3]) / kRadian;
}

// P's turn as the three angles nearest to Near: from the nodes of each axis when the rig has
// them (a turn of many whole turns is kept as such, however fast), else from the whole turn.
TAngles AnglesAt(const TPose& P, const TAngles& Near) {
  if (!P.Axes) return AnglesOf(P.Turn, Near);
  TAngles A = *P.Axes;
  for (std::size_t I = 0; I < 3; ++I) A[I] += 360 * std::round((Near[I] - A[I]) / 360);
  return A;
}

bool NoMoveOrTurn(const TSimilarity& A) {
  return A.T[0] == 0 && A.T[1] == 0 && A.T[2] == 0 && A.R[0] == 0 && A.R[1] == 0 && A.R[2] == 0;
}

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
    TAngles Axes{};
    for (std::size_t K = 0; K < R.Turners.size(); ++K) {
      const TRig::TTurner& X = R.Turners[K];
      const TQuat Q = X.Anim ? Sample(X.Anim->R, T, X.Static, Slerp) : X.Static;
      P.Turn = kestrel::Mul(P.Turn, Q);
      // Outermost first: Z, Y, X.
      if (R.PerAxis) Axes[2 - K] = AxisAngle(Q, 2 - K);
    }
    if (R.PerAxis) P.Axes = Axes;
    const TVec3 Pivot = Sample(I.T, T, R.InnerStatic.T, LerpV);
    P.Center = {-Pivot[0], -Pivot[1], -Pivot[2]};
    P.Scale = Sample(I.S, T, R.InnerStatic.S, LerpV);
  }
  // Above · T(Position) · Turn · T(-Center) · S(Scale) as the same product.
  const TSimilarity& A = R.Above;
  if (A.S != 1 || !NoMoveOrTurn(A)) {
    const TMat3 M = MatrixOf(A.R);
    const TVec3 Q = P.Position;
    for (std::size_t I = 0; I < 3; ++I)
      P.Position[I] = A.T[I] + A.S * (M[I][0] * Q[0] + M[I][1] * Q[1] + M[I][2] * Q[2]);
    P.Turn = kestrel::Mul(A.R, P.Turn);
    for (std::size_t I = 0; I < 3; ++I) {
      P.Center[I] *= A.S;
      P.Scale[I] *= A.S;
    }
  }
  return P;
}

// The exporter names the node inside an object's placing node after it, with " pivot": such a
// pair is one object of the placing node's name. Otherwise the object is named after its own
// node (Own).
std::string ObjectName(const TRig& R, const std::string& Own) {
  if (R.Outer == R.Inner) return Own;
  return std::string(R.InnerName) == std::string(R.OuterName) + " pivot" ? std::string(R.OuterName)
                                                                         : Own;
}

bool ScaleOne(const TVec3& S) {
  return std::abs(S[0] - 1) <= kExact && std::abs(S[1] - 1) <= kExact &&
         std::abs(S[2] - 1) <= kExact;
}
bool NoTurn(const TQuat& Q) { return AngleBetween(Q, {0, 0, 0, 1}) <= 1e-4; }

bool NoMove(const TVec3& T) { return std::abs(T[0]) + std::abs(T[1]) + std::abs(T[2]) <= kExact; }

// Rotation keys of a made path follow the model's spherical interpolation this closely
// (degrees) with the path's linear interpolation of the three angles.
constexpr double kRotationTolerance = 0.005;

// At most this many control points are put in between keys, in all, for one path.
constexpr std::size_t kMaxPoints = 100000;

struct TPoint {
  double Time;
  TPose Pose;
  TAngles Angles;
  int64_t Step;  // the step of the timeline the point stands at
};

TAngles AnglesBetween(const TAngles& A, const TAngles& B, double U) {
  return {A[0] + (B[0] - A[0]) * U, A[1] + (B[1] - A[1]) * U, A[2] + (B[2] - A[2]) * U};
}

TPoint PointAt(const TRig& R, const TTimeline& L, int64_t Step, const TAngles& Near) {
  TPoint P{L.At(Step), PoseAt(R, L.At(Step)), {}, Step};
  P.Angles = AnglesAt(P.Pose, Near);
  return P;
}

// Adds the points after A up to B, with points between, on the steps between them, where the
// angles' linear interpolation strays from the model's turn. Out holds at most Limit points.
void Refine(const TRig& R, const TTimeline& L, const TPoint& A, const TPoint& B, int Depth,
            std::size_t Limit, std::vector<TPoint>& Out) {
  bool Close = true;
  for (int K = 1; K < 8 && Close; ++K) {
    const double U = K / 8.0;
    const TQuat Want = PoseAt(R, A.Time + (B.Time - A.Time) * U).Turn;
    Close = AngleBetween(QuatOf(AnglesBetween(A.Angles, B.Angles, U)), Want) <= kRotationTolerance;
  }
  if (!Close && B.Step - A.Step >= 2 && Depth < 40 && Out.size() < Limit) {
    const TPoint M = PointAt(R, L, A.Step + (B.Step - A.Step) / 2, A.Angles);
    Refine(R, L, A, M, Depth + 1, Limit, Out);
    TPoint B2 = B;
    B2.Angles = AnglesAt(B.Pose, M.Angles);
    Refine(R, L, M, B2, Depth + 1, Limit, Out);
    return;
  }
  Out.push_back(B);
}

// A loop closes when its end comes back to its start this closely: lengths within 1e-5 of their
// size (at least 1e-5), the turn within 1e-3 degrees. That is above the rounding of
// single-precision keys, and far below what can be seen.
constexpr double kLoopLength = 1e-5, kLoopTurn = 1e-3;

bool SamePose(const TPose& A, const TPose& B) {
  const auto Near = [](const TVec3& X, const TVec3& Y) {
    for (std::size_t I = 0; I < 3; ++I)
      if (!(std::abs(X[I] - Y[I]) <= kLoopLength * std::max(1.0, std::abs(X[I])))) return false;
    return true;
  };
  return Near(A.Position, B.Position) && Near(A.Center, B.Center) && Near(A.Scale, B.Scale) &&
         AngleBetween(A.Turn, B.Turn) <= kLoopTurn;
}

// How far a point may lie off the straight run between its neighbours and still be dropped:
// lengths within 1e-5 (more for lengths past 10, within 1e-6 of them: the rounding of singles),
// the turn within Turn degrees.
struct TThinning {
  double Turn = 2e-3;
};

// The thinning of an object whose drawn points lie up to Reach from its position: the turn moves
// none of them by more than 1e-5 either, and never passes 2e-3 degrees.
TThinning ThinningFor(double Reach) {
  return {Reach > 0 ? std::min(2e-3, 1e-5 / Reach / kRadian) : 2e-3};
}

// Whether the straight run from A to B (linear in time, angles included, as Step interpolates)
// passes through P. The turn is compared, not the angles, which near straight up or down change
// much for a small turn.
bool OnTheWay(const TPoint& A, const TPoint& B, const TPoint& P, const TThinning& Within) {
  const double U = (P.Time - A.Time) / (B.Time - A.Time);
  const auto Near = [U](const TVec3& X, const TVec3& Y, const TVec3& Z) {
    for (std::size_t I = 0; I < 3; ++I) {
      const double Want = X[I] + (Y[I] - X[I]) * U;
      if (!(std::abs(Want - Z[I]) <= 1e-5 * std::max(1.0, std::abs(Z[I]) / 10))) return false;
    }
    return true;
  };
  return Near(A.Pose.Position, B.Pose.Position, P.Pose.Position) &&
         Near(A.Pose.Center, B.Pose.Center, P.Pose.Center) &&
         Near(A.Pose.Scale, B.Pose.Scale, P.Pose.Scale) &&
         AngleBetween(QuatOf(AnglesBetween(A.Angles, B.Angles, U)), P.Pose.Turn) <= Within.Turn;
}

// Whether the straight run from P[From] to P[To] passes through every point between.
bool Straight(const std::vector<TPoint>& P, std::size_t From, std::size_t To,
              const TThinning& Within) {
  for (std::size_t K = From + 1; K < To; ++K)
    if (!OnTheWay(P[From], P[To], P[K], Within)) return false;
  return true;
}

// The points without those that lie on the straight run between their neighbours: a path
// advances at most one point per step, so needless points only slow its playback down. From
// each point kept, the run is stretched over twice as many points at a time while it stays
// straight, then the farthest end short of where it bent is found by halving: a run of N
// points takes N log N checks, where stretching it point by point would take N^2 (80,000 keys
// of a motion capture in a line).
std::vector<TPoint> Thinned(const std::vector<TPoint>& P, const TThinning& Within) {
  if (P.size() < 3) return P;
  std::vector<TPoint> Kept{P.front()};
  const std::size_t Last = P.size() - 1;
  for (std::size_t From = 0; From < Last;) {
    std::size_t Good = From + 1, Bad = 0;
    for (std::size_t Step = 1; Good < Last; Step *= 2) {
      const std::size_t Try = std::min(Good + Step, Last);
      if (!Straight(P, From, Try, Within)) {
        Bad = Try;
        break;
      }
      Good = Try;
    }
    while (Bad > Good + 1) {
      const std::size_t Mid = Good + (Bad - Good) / 2;
      (Straight(P, From, Mid, Within) ? Good : Bad) = Mid;
    }
    Kept.push_back(P[Good]);
    From = Good;
  }
  return Kept;
}

// The travel time of N steps as Step adds them up: N times the single-precision step, added in
// single precision from 0, as it adds up the elapsed time. A stretch that starts with nothing
// elapsed then ends exactly on its N-th step and leaves nothing over for the next, so the steps
// stay on the model's times however long the scene plays (a rounding left over would grow loop
// after loop, and a jump in one step turns a hair of time into a visible distance). Past 2^22
// steps the rounded product.
float StepsTime(int64_t N, const TTimeline& L) {
  const auto Dt = static_cast<float>(L.Step);
  if (N > (int64_t{1} << 22)) return static_cast<float>(static_cast<double>(N) * L.Step);
  float Sum = 0;
  for (int64_t K = 0; K < N; ++K) Sum += Dt;
  return Sum;
}

// How far a path departs from its model between the steps it is made for: at the steps it
// stands where the model does.
struct TDeparture {
  double Length = 0;  // units, of the position or the centre
  double Turn = 0;    // degrees
};

// The departure of the run from A to B (the path's linear interpolation) from the model, looked
// at in 8 places along the run.
void Depart(const TRig& R, const TPoint& A, double EndTime, const TPoint& B, TDeparture& D) {
  for (int K = 1; K < 8; ++K) {
    const double U = K / 8.0;
    const TPose Want = PoseAt(R, A.Time + (EndTime - A.Time) * U);
    const auto Off = [U](const TVec3& X, const TVec3& Y, const TVec3& Z) {
      const TVec3 P = LerpV(X, Y, U);
      return Length(TVec3{P[0] - Z[0], P[1] - Z[1], P[2] - Z[2]});
    };
    D.Length = std::max({D.Length, Off(A.Pose.Position, B.Pose.Position, Want.Position),
                         Off(A.Pose.Center, B.Pose.Center, Want.Center)});
    D.Turn =
        std::max(D.Turn, AngleBetween(QuatOf(AnglesBetween(A.Angles, B.Angles, U)), Want.Turn));
  }
}

// The control points of the rig's motion on timeline L. The loop starts at the timeline's start
// and lasts up to the rig's last key when it comes back to where it started there (within
// kLoopLength and kLoopTurn), else up to the timeline's end, holding the last key and returning
// to the start in the last step, which Why says. Points stand on steps: at each step next to a
// key, more where the turn needs them, none that a straight run passes through anyway; so no
// stretch is shorter than a step, and at every step the path stands where the model does.
// Fewer than two points: no path. No point is put in between keys past Budget points.
std::vector<TMarker> PointsOf(const TRig& R, const TTimeline& L, double Size, std::size_t Budget,
                              std::string& Why, TDeparture& Off) {
  std::vector<double> Times;
  double RigEnd = -HUGE_VAL;
  for (const TChannel* C : R.Channels())
    ForEachKeyList(*C, [&](const auto& Keys) {
      if (Keys.size() < 2) return;
      RigEnd = std::max(RigEnd, Keys.back().first);
      for (const auto& K : Keys) Times.push_back(K.first);
    });
  if (Times.empty()) return {};
  const bool Closed = SamePose(PoseAt(R, L.Start), PoseAt(R, RigEnd));
  const double End = Closed ? RigEnd : L.End;
  const double H = L.Step;
  // The last step a stretch may start from: a whole step before the loop's end.
  const double LastStep = std::floor((End - L.Start) / H - 1 + 1e-6);
  const std::string Lasting =
      "its motion lasts " + FloatText(static_cast<float>(End - L.Start)) + " s, ";
  const std::string OfSteps = " steps of " + FloatText(static_cast<float>(H)) + " s (--step)";
  if (LastStep < 1) {
    Why = Lasting + "less than two" + OfSteps + ": it stands still at its start";
    return {};
  }
  if (!(LastStep <= TTimeline::kMostSteps)) {
    Why = Lasting + "more than 2^40" + OfSteps;
    return {};
  }
  const auto Last = static_cast<int64_t>(LastStep);
  // The steps on either side of each key: the model runs straight between them. A key on a
  // step takes the one before it, where the model heads for the key's value (a jump leaves it
  // there).
  std::vector<int64_t> Steps{0, Last};
  for (const double T : Times) {
    if (const auto K = L.OnStep(T)) {
      Steps.push_back(*K - 1);
      Steps.push_back(*K);
    } else {
      // Clamped to the steps there are before the cast, so no time a model claims overflows it.
      const double X = std::clamp((T - L.Start) / H, 0.0, static_cast<double>(Last));
      Steps.push_back(static_cast<int64_t>(std::floor(X)));
      Steps.push_back(static_cast<int64_t>(std::ceil(X)));
    }
  }
  for (int64_t& K : Steps) K = std::clamp<int64_t>(K, 0, Last);
  std::sort(Steps.begin(), Steps.end());
  Steps.erase(std::unique(Steps.begin(), Steps.end()), Steps.end());
  const std::size_t Limit = std::min(kMaxPoints, Budget);
  std::vector<TPoint> Points;
  for (const int64_t K : Steps) {
    // The angles are chosen nearest to where the last two points head: straight up or down,
    // where only the sum or difference of X and Z is fixed, this keeps the motion going on.
    // Turns about one axis each are only ever a whole turn from the last point's.
    TAngles Near{0, 0, 0};
    if (Points.size() >= 2 && !R.PerAxis) {
      const TPoint& A = Points[Points.size() - 2];
      const TPoint& B = Points.back();
      Near = AnglesBetween(A.Angles, B.Angles, (L.At(K) - A.Time) / (B.Time - A.Time));
    } else if (!Points.empty()) {
      Near = Points.back().Angles;
    }
    const TPoint P = PointAt(R, L, K, Near);
    if (Points.empty())
      Points.push_back(P);
    else
      Refine(R, L, TPoint(Points.back()), P, 0, Limit, Points);
  }
  // How far the object's drawn points (Size from its own origin, before scaling) reach.
  double Reach = 0;
  for (const TPoint& P : Points)
    Reach = std::max(Reach, Size * std::max({std::abs(P.Pose.Scale[0]), std::abs(P.Pose.Scale[1]),
                                             std::abs(P.Pose.Scale[2])}) +
                                Length(P.Pose.Center));
  const TThinning Within = ThinningFor(Reach);
  // A closed loop whose angles come back to the start's runs on to its end, and the last
  // stretch heads for the first point; otherwise (an open loop, or whole turns) the last stretch
  // lasts a step, from the last point straight to the first.
  TPoint Finish = Points.front();
  Finish.Time = End;
  Finish.Step = Last + 1;
  if (Closed) {
    const TPoint& A = Points.size() >= 2 ? Points[Points.size() - 2] : Points.back();
    const TPoint& B = Points.back();
    const TAngles Near = B.Time > A.Time && !R.PerAxis
                             ? AnglesBetween(A.Angles, B.Angles, (End - A.Time) / (B.Time - A.Time))
                             : B.Angles;
    const TAngles Ends = AnglesAt(PoseAt(R, End), Near);
    const bool Continues = std::abs(Ends[0] - Finish.Angles[0]) <= kLoopTurn &&
                           std::abs(Ends[1] - Finish.Angles[1]) <= kLoopTurn &&
                           std::abs(Ends[2] - Finish.Angles[2]) <= kLoopTurn;
    if (Continues && End - B.Time > H * (1 + 1e-6)) {
      Points.push_back(Finish);
      Points = Thinned(Points, Within);
      Points.pop_back();
    } else {
      Points = Thinned(Points, Within);
    }
  } else {
    Points = Thinned(Points, Within);
  }
  if (Points.size() < 2) return {};
  std::vector<TMarker> Markers;
  for (std::size_t I = 0; I < Points.size(); ++I) {
    const TPoint& P = Points[I];
    const TPoint& To = I + 1 < Points.size() ? Points[I + 1] : Finish;
    const double Next = I + 1 < Points.size() ? To.Time : End;
    if (Closed || I + 1 < Points.size()) Depart(R, P, Next, To, Off);
    TMarker M = DefaultMarker;
    M.Position = Single(P.Pose.Position);
    M.Center = Single(P.Pose.Center);
    M.Scale = Single(P.Pose.Scale);
    M.Rotation = Single(P.Angles);
    const bool Whole = I + 1 < Points.size() || L.OnStep(End) == L.OnStep(L.At(Last + 1));
    M.Time = Whole ? StepsTime(To.Step - P.Step, L) : static_cast<float>(Next - P.Time);
    const std::string Label = "t " + FloatText(static_cast<float>(P.Time - L.Start));
    M.NameLength = static_cast<uint8_t>(std::min(Label.size(), TMarker::kMaxNameLength));
    std::memcpy(M.Name, Label.data(), M.NameLength);
    Markers.push_back(M);
  }
  if (!Closed)
    Why = "the animation ends elsewhere than it starts: " +
          (RigEnd < L.End - H / 2 ? "it holds its last key up to the model's end at " +
                                        FloatText(static_cast<float>(L.End - L.Start)) + " s, then "
                                  : std::string()) +
          "the path returns to its start in its last " + FloatText(Markers.back().Time) + " s";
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

float Shininess(const TModelMaterial& M) {
  if ((M.Has & TModelMaterial::kRoughness) && std::isfinite(M.Roughness)) {
    // The inverse of the exporter's roughness = (2 / (n + 2)) ^ (1/4); OpenGL takes 0 .. 128.
    const double R = std::clamp<double>(M.Roughness, 0, 1);
    return static_cast<float>(R > 0 ? std::clamp(2 / std::pow(R, 4) - 2, 0.0, 128.0) : 128.0);
  }
  if ((M.Has & TModelMaterial::kShininess) && std::isfinite(M.Shininess))
    return std::clamp(M.Shininess, 0.0f, 128.0f);
  return 0;
}

void SetMaterial(TShape& Shape, const TModelMaterial* M) {
  std::array<float, 4> Diffuse{0.8f, 0.8f, 0.8f, 1}, Ambient{}, Specular{0, 0, 0, 1},
      Emission{0, 0, 0, 1};
  float Opacity = 1;
  if (M) {
    if (M->Has & TModelMaterial::kBaseColor)
      Diffuse = M->BaseColor;
    else if (M->Has & TModelMaterial::kDiffuse)
      Diffuse = M->Diffuse;
    Opacity = (M->Has & TModelMaterial::kOpacity) ? M->Opacity : Diffuse[3];
    Ambient = M->Ambient;
    if (!(M->Has & TModelMaterial::kAmbient) ||
        (Ambient[0] == 0 && Ambient[1] == 0 && Ambient[2] == 0))
      Ambient = Diffuse;
    if (M->Has & TModelMaterial::kSpecular) Specular = M->Specular;
    if (M->Has & TModelMaterial::kEmission) Emission = M->Emission;
    Shape.Shininess = Shininess(*M);
  } else {
    Ambient = Diffuse;
  }
  Shape.Ambient = {Ambient[0], Ambient[1], Ambient[2], 1};
  Shape.Diffuse = {Diffuse[0], Diffuse[1], Diffuse[2], 1};
  Shape.Specular = {Specular[0], Specular[1], Specular[2], 1};
  Shape.Emission = {Emission[0], Emission[1], Emission[2], 1};
  Shape.Opacity = std::isfinite(Opacity) ? std::clamp(Opacity, 0.0f, 1.0f) : 1.0f;
}

// Vertices, normals and facets of Mesh; Bake, when given, is applied to them (the node's
// transformation when the object cannot follow it). Faces of fewer than three corners are
// counted in Dropped.
void SetGeometry(TShape& Shape, const TModelMesh& Mesh, const TMat4* Bake, int& Dropped) {
  const bool HasNormals = !Mesh.Normals.empty();
  Shape.Vertices = std::make_unique<TVectorArray>();
  Shape.Normals = HasNormals ? std::make_unique<TVectorArray>() : nullptr;
  Shape.Facets = std::make_unique<TContainer>();
  TMat4 NormalM = Identity();
  if (Bake) {
    // The inverse transpose of the 3 x 3 part turns normals; its scale is undone below.
    const auto& M = *Bake;
    const double A = M[0][0], B = M[0][1], C = M[0][2], D = M[1][0], E = M[1][1], F = M[1][2],
                 G = M[2][0], H = M[2][1], I = M[2][2];
    NormalM[0] = {E * I - F * H, F * G - D * I, D * H - E * G, 0};
    NormalM[1] = {C * H - B * I, A * I - C * G, B * G - A * H, 0};
    NormalM[2] = {B * F - C * E, C * D - A * F, A * E - B * D, 0};
  }
  std::vector<TVec3> Points(Mesh.Vertices.size());
  Shape.Vertices->SetCapacity(static_cast<int32_t>(Mesh.Vertices.size()));
  for (std::size_t V = 0; V < Mesh.Vertices.size(); ++V) {
    const auto& P = Mesh.Vertices[V];
    Points[V] = Bake ? Apply(*Bake, {P[0], P[1], P[2]}) : TVec3{P[0], P[1], P[2]};
    const TVector3D Single3 = Single(Points[V]);
    Shape.Vertices->Add(&Single3);
    if (HasNormals) {
      const auto& N = Mesh.Normals[V];
      TVec3 Nv = Apply(NormalM, {N[0], N[1], N[2]});
      const double L = Length(Nv);
      if (Bake && L > 0) Nv = {Nv[0] / L, Nv[1] / L, Nv[2] / L};
      const TVector3D Ns = Single(Nv);
      Shape.Normals->Add(&Ns);
    }
  }
  int32_t Count = 0;
  Shape.Facets->SetCount(static_cast<int32_t>(Mesh.Faces.size()));
  for (const TModelFace& Face : Mesh.Faces) {
    const std::size_t Corners = Face.Corners.size();
    if (Corners < 3) {
      ++Dropped;
      continue;
    }
    auto Facet = std::make_unique<TFacet>();
    Facet->Indices = std::make_unique<TIntArray>();
    TVec3 Newell{0, 0, 0};
    for (std::size_t J = 0; J < Corners; ++J) {
      const auto K = static_cast<int32_t>(Face.Corners[J]);
      Facet->Indices->Add(&K);
      const TVec3& P = Points[Face.Corners[J]];
      const TVec3& Q = Points[Face.Corners[(J + 1) % Corners]];
      AddNewellShare(Newell, P, Q);
    }
    const double L = Length(Newell);
    Facet->Normal =
        L > 0 ? Single({Newell[0] / L, Newell[1] / L, Newell[2] / L}) : TVector3D{0, 0, 1};
    // Without normals of its own the model is lit flat, facet by facet.
    Facet->Flat = HasNormals ? 0 : 1;
    Shape.Facets->Items[static_cast<std::size_t>(Count++)] = std::move(Facet);
  }
  Shape.Facets->SetCount(Count);
}

// --- the camera ------------------------------------------------------------------------------

struct TBounds {
  TVec3 Lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, Hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  void Add(const TVec3& P) {
    for (std::size_t I = 0; I < 3; ++I) {
      Lo[I] = std::min(Lo[I], P[I]);
      Hi[I] = std::max(Hi[I], P[I]);
    }
  }
  bool Empty() const { return !(Lo[0] <= Hi[0]); }
  TVec3 Mid() const { return LerpV(Lo, Hi, 0.5); }
  double Radius() const {
    return std::max(Length({Hi[0] - Lo[0], Hi[1] - Lo[1], Hi[2] - Lo[2]}) / 2, 1e-3);
  }
};

// Where the shape's vertices lie in the world as it stands.
void AddWorld(const TShape& S, TBounds& B) {
  const TQuat Q = QuatOf({S.RotX, S.RotY, S.RotZ});
  const TMat3 R = MatrixOf(Q);
  for (int32_t I = 0; I < S.Vertices->Count; ++I) {
    TVector3D V{};
    S.Vertices->GetVector(I, V);
    B.Add(Placed(R, S.Position, S.Center, S.Scale, V));
  }
}

// A camera that sees the whole of B: 45 degrees high, from the front, a little above and to the
// right, looking at the middle.
std::unique_ptr<TCamera> FramingCamera(const TBounds& B) {
  auto C = std::make_unique<TCamera>();
  const TVec3 Mid = B.Mid();
  const double R = B.Radius();
  const double Distance = R / std::sin(22.5 * kRadian) * 1.1;
  const TVec3 Dir{0.35, 0.45, 0.82};
  const double L = Length(Dir);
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
// Gltf: the model was read by Assimp's glTF reader, which (in Assimp 5.2) gives the camera's
// position in world coordinates rather than its node's, and as its horizontal angle the vertical
// one times the aspect ratio. G is the placement of the camera's node.
std::unique_ptr<TCamera> CameraOf(const TModelCamera& Cam, const TMat4& G, const TBounds& B,
                                  bool Gltf) {
  const TVec3 Own = Gltf ? TVec3{0, 0, 0} : Cam.Position;
  const TVec3 Eye = Apply(G, Own);
  const TVec3 Ahead =
      Apply(G, {Own[0] + Cam.LookAt[0], Own[1] + Cam.LookAt[1], Own[2] + Cam.LookAt[2]});
  TVec3 Dir{Ahead[0] - Eye[0], Ahead[1] - Eye[1], Ahead[2] - Eye[2]};
  const double L = Length(Dir);
  if (!(L > 0) || !std::isfinite(L)) return nullptr;
  Dir = {Dir[0] / L, Dir[1] / L, Dir[2] / L};
  auto C = std::make_unique<TCamera>();
  C->Position = Single(Eye);
  // The point looked at: as far ahead as the model's middle is from the eye.
  const TVec3 Mid = B.Empty() ? TVec3{0, 0, 0} : B.Mid();
  const double Far = std::max(Length({Mid[0] - Eye[0], Mid[1] - Eye[1], Mid[2] - Eye[2]}), 1.0);
  C->Aux = Single({Eye[0] + Dir[0] * Far, Eye[1] + Dir[1] * Far, Eye[2] + Dir[2] * Far});
  // Assimp gives the horizontal angle; the scene keeps the vertical one.
  const double Aspect = Cam.Aspect > 0 && Cam.Aspect < 1e6 ? Cam.Aspect : 4.0 / 3.0;
  if (Cam.HorizontalFov > 0 && std::isfinite(Cam.HorizontalFov)) {
    C->FieldOfView =
        static_cast<float>((Gltf ? Cam.HorizontalFov / Aspect
                                 : 2 * std::atan(std::tan(Cam.HorizontalFov / 2.0) / Aspect)) /
                           kRadian);
  }
  if (Cam.Near > 0 && Cam.Far > Cam.Near && std::isfinite(Cam.Far)) {
    C->Near = static_cast<float>(Cam.Near);
    C->Far = static_cast<float>(Cam.Far);
  }
  C->Height = 480;
  C->Width = static_cast<int32_t>(std::lround(480 * Aspect));
  return C;
}

// --- the scene -------------------------------------------------------------------------------

class TImporter {
 public:
  TImporter(const TModelGraph& G, const TImportCaps& Caps, const TMotionChoice& Motion,
            std::vector<std::string>& Notes)
      : G_(G),
        Caps_(Caps),
        Notes_(Notes),
        Anims_(AnimationsOf(G, Motion.Take)),
        Timeline_(TimelineOf(Anims_, Motion.Step)) {
    NodeAnim_.resize(G.Nodes.size());
    for (std::size_t I = 0; I < G.Nodes.size(); ++I) {
      const auto It = Anims_.find(G.Nodes[I].Name);
      NodeAnim_[I] = It == Anims_.end() ? nullptr : &It->second;
    }
    Expand();
  }

  std::unique_ptr<TContainer> Objects() {
    for (std::size_t I = 0; I < Inst_.size(); ++I) Meshes(I);
    for (const TModelLight& L : G_.Lights) Light(L);
    auto C = std::make_unique<TContainer>();
    C->SetCount(static_cast<int32_t>(Made_.size()));
    for (std::size_t I = 0; I < Made_.size(); ++I) C->Items[I] = std::move(Made_[I]);
    if (Dropped_ > 0)
      Notes_.push_back(
          Counted(static_cast<int64_t>(Dropped_), "point or line", "points and lines") +
          " left out (not facets)");
    if (Paths_ > 0) Notes_.push_back(StepNote());
    return C;
  }

  // The camera of the first camera that can be made one, framing Bounds otherwise.
  std::unique_ptr<TCamera> Camera() {
    std::unique_ptr<TCamera> C;
    if (!G_.Cameras.empty()) {
      const TModelCamera& Cam = G_.Cameras.front();
      const std::size_t N = Named(Cam.Name);
      C = CameraOf(Cam, N == kNoInstance ? Identity() : GlobalAtStart(N), Bounds,
                   G_.Format == "gltf");
      if (N != kNoInstance && Inst_[N].Animated != kNoInstance)
        Notes_.push_back("camera \"" + Cam.Name +
                         "\": its animation is left out (the scene's camera does not move); it "
                         "stands as at the model's first key");
      if (G_.Cameras.size() > 1)
        Notes_.push_back("only the first of " + std::to_string(G_.Cameras.size()) +
                         " cameras taken");
    }
    return C ? std::move(C) : FramingCamera(Bounds);
  }

  TBounds Bounds;

 private:
  // Every way down the graph, depth first in the model's order, without recursion; throws
  // TImportError when the instances, their vertices or their keys pass the caps.
  void Expand() {
    if (G_.Nodes.empty()) return;
    std::size_t Vertices = 0, Keys = 0;
    std::vector<std::pair<uint32_t, std::size_t>> Todo{{0, kNoInstance}};
    while (!Todo.empty()) {
      const auto [Node, Parent] = Todo.back();
      Todo.pop_back();
      if (Inst_.size() >= Caps_.Nodes) throw TImportError(NodeCapMessage(Caps_.Nodes));
      const TModelNode& N = G_.Nodes[Node];
      for (const uint32_t M : N.Meshes) {
        Vertices += G_.Meshes[M].Vertices.size();
        for (const TModelFace& F : G_.Meshes[M].Faces) Vertices += F.Corners.size();
        if (Vertices > Caps_.Vertices)
          throw TImportError(
              CapMessage(Caps_.Vertices, "vertices and facet corners", "--max-vertices"));
      }
      if (NodeAnim_[Node]) {
        Keys += NodeAnim_[Node]->Keys();
        if (Keys > Caps_.Keys) throw TImportError(CapMessage(Caps_.Keys, "keys", "--max-keys"));
      }
      const std::size_t Own = Inst_.size();
      const TMat4 Local = N.Local;
      Inst_.push_back({Node, Parent,
                       Parent == kNoInstance ? Local : Mul(Inst_[Parent].Global, Local),
                       NodeAnim_[Node]         ? Own
                       : Parent == kNoInstance ? kNoInstance
                                               : Inst_[Parent].Animated});
      First_.try_emplace(N.Name, Own);
      // Last child first, so the first is taken next.
      for (std::size_t C = N.Children.size(); C-- > 0;) Todo.push_back({N.Children[C], Own});
    }
  }

  // The placement of instance I at the timeline's start: its own animation there, in its
  // parent as the parent stands.
  TMat4 GlobalAtStart(std::size_t I) const {
    const TChannel* A = Anim(I);
    const auto L = Local(I);
    if (!A || !L) return Inst_[I].Global;
    const double T = Timeline_.Start;
    const TTrs P{Sample(A->T, T, L->T, LerpV), Sample(A->R, T, L->R, Slerp),
                 Sample(A->S, T, L->S, LerpV)};
    return Mul(GlobalOf(Inst_[I].Parent), MatOf(P));
  }

  // The first instance of the node named Name, kNoInstance if none.
  std::size_t Named(const std::string& Name) const {
    const auto It = First_.find(Name);
    return It == First_.end() ? kNoInstance : It->second;
  }

  const std::string& NameOf(std::size_t I) const { return G_.Nodes[Inst_[I].Node].Name; }
  const TChannel* Anim(std::size_t I) const { return NodeAnim_[Inst_[I].Node]; }
  TMat4 GlobalOf(std::size_t I) const { return I == kNoInstance ? Identity() : Inst_[I].Global; }
  // Whether neither I nor any instance above it is animated.
  bool Still(std::size_t I) const { return I == kNoInstance || Inst_[I].Animated == kNoInstance; }
  std::optional<TTrs> Local(std::size_t I) const {
    return Decompose(G_.Nodes[Inst_[I].Node].Local);
  }

  // The exporter's object on a path, when N is its pivot: "X" (placing), "X rz", "X ry", "X rx"
  // (each only turning), "X pivot" (N: the pivot and the scale), under nodes that stand still.
  std::optional<TRig> ExportedChain(std::size_t N) const {
    const std::string& Own = NameOf(N);
    constexpr std::string_view kPivot = " pivot";
    if (Own.size() <= kPivot.size() || !Own.ends_with(kPivot)) return std::nullopt;
    const std::string X = Own.substr(0, Own.size() - kPivot.size());
    std::vector<std::size_t> Turning;
    std::size_t P = Inst_[N].Parent;
    for (const char* Axis : {" rx", " ry", " rz"}) {
      if (P == kNoInstance || NameOf(P) != X + Axis || G_.Nodes[Inst_[P].Node].Children.size() != 1)
        return std::nullopt;
      Turning.insert(Turning.begin(), P);
      P = Inst_[P].Parent;
    }
    if (P == kNoInstance || NameOf(P) != X) return std::nullopt;
    const auto Above = StillAbove(Inst_[P].Parent);
    if (!Above) return std::nullopt;
    const auto Pl = Local(P), Nl = Local(N);
    if (!Pl || !Nl || !ScaleOne(Pl->S) || !NoTurn(Nl->R)) return std::nullopt;
    TRig R{P, N, *Pl, *Nl, Anim(P), Anim(N), NameOf(P), NameOf(N), {}, *Above};
    if (R.OuterAnim)
      for (const auto& K : R.OuterAnim->S)
        if (!ScaleOne(K.second)) return std::nullopt;
    if (R.InnerAnim)
      for (const auto& K : R.InnerAnim->R)
        if (!NoTurn(K.second)) return std::nullopt;
    for (const std::size_t T : Turning) {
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
    // The placing node does not turn, nor does anything above, and each turner turns about its
    // own axis: the angles are the turners'.
    bool Turns = !NoTurn(Pl->R) || !NoTurn(Above->R);
    if (R.OuterAnim)
      for (const auto& K : R.OuterAnim->R) Turns = Turns || !NoTurn(K.second);
    bool OwnAxes = true;
    for (std::size_t K = 0; K < R.Turners.size(); ++K) {
      const std::size_t Axis = 2 - K;
      const auto About = [Axis](const TQuat& Q) {
        return std::abs(Q[(Axis + 1) % 3]) <= 1e-6 && std::abs(Q[(Axis + 2) % 3]) <= 1e-6;
      };
      OwnAxes = OwnAxes && About(R.Turners[K].Static);
      if (R.Turners[K].Anim)
        for (const auto& Key : R.Turners[K].Anim->R) OwnAxes = OwnAxes && About(Key.second);
    }
    R.PerAxis = !Turns && OwnAxes;
    return R;
  }

  // How the instance N that holds a mesh or light can be followed exactly, if it can: through
  // its parent (the parent placing and turning, N moving the pivot and scaling, as exported
  // scenes are built), or through N alone; either only when everything above stands still and
  // places without changing shapes, which is folded in.
  std::optional<TRig> RigOf(std::size_t N) const {
    if (auto Chain = ExportedChain(N)) return Chain;
    const std::size_t P = Inst_[N].Parent;
    if (P != kNoInstance) {
      if (const auto Above = StillAbove(Inst_[P].Parent)) {
        const auto Pl = Local(P), Nl = Local(N);
        const TChannel* Pa = Anim(P);
        const TChannel* Na = Anim(N);
        bool Fits = Pl && Nl && ScaleOne(Pl->S) && NoTurn(Nl->R);
        if (Fits && Pa)
          for (const auto& K : Pa->S) Fits = Fits && ScaleOne(K.second);
        if (Fits && Na)
          for (const auto& K : Na->R) Fits = Fits && NoTurn(K.second);
        if (Fits) return TRig{P, N, *Pl, *Nl, Pa, Na, NameOf(P), NameOf(N), {}, *Above};
      }
    }
    if (const auto Above = StillAbove(P)) {
      if (const auto Nl = Local(N))
        return TRig{N, N, *Nl, *Nl, Anim(N), Anim(N), NameOf(N), NameOf(N), {}, *Above};
    }
    return std::nullopt;
  }

  // The placement of instance I in the world when neither it nor anything above it is animated
  // and it keeps shapes (a move, a turn, one scale for all axes: an axis change, a unit).
  std::optional<TSimilarity> StillAbove(std::size_t I) const {
    if (!Still(I)) return std::nullopt;
    const TMat4 G = GlobalOf(I);
    if (NearlyIdentity(G)) return TSimilarity{};
    const auto P = Decompose(G);
    if (!P || !(P->S[0] > 0)) return std::nullopt;
    for (const std::size_t A : {1, 2})
      if (std::abs(P->S[A] - P->S[0]) > kExact * P->S[0]) return std::nullopt;
    return TSimilarity{P->T, P->R, P->S[0]};
  }

  void Meshes(std::size_t I) {
    const TModelNode& N = G_.Nodes[Inst_[I].Node];
    for (std::size_t K = 0; K < N.Meshes.size(); ++K) {
      const TModelMesh& Mesh = G_.Meshes[N.Meshes[K]];
      auto Shape = std::make_unique<TShape>();
      std::string Name = N.Name;
      if (N.Meshes.size() > 1) Name.append(" ").append(std::to_string(K + 1));
      const std::optional<TRig> Rig = RigOf(I);
      if (Rig) {
        Name = ObjectName(*Rig, Name);
        SetGeometry(*Shape, Mesh, nullptr, Dropped_);
      } else {
        const TMat4& G = Inst_[I].Global;
        if (const auto P = Decompose(G)) {
          TRig Fixed{I, I, *P, *P, nullptr, nullptr, N.Name, N.Name, {}, {}};
          Place(*Shape, PoseAt(Fixed, 0), AnglesOf(P->R));
          SetGeometry(*Shape, Mesh, nullptr, Dropped_);
        } else {
          Shape->Scale = {1, 1, 1};
          SetGeometry(*Shape, Mesh, &G, Dropped_);
        }
        Unfollowed(I, Name);
      }
      Shape->Name = ModelName(Name);
      SetMaterial(*Shape,
                  Mesh.Material < G_.Materials.size() ? &G_.Materials[Mesh.Material] : nullptr);
      if (Rig) Follow(*Shape, *Rig, Name);
      AddWorld(*Shape, Bounds);
      Made_.push_back(std::move(Shape));
    }
  }

  void Light(const TModelLight& L) {
    const std::size_t N = Named(L.Name);
    auto Lamp = std::make_unique<TLight>();
    std::string Name = L.Name;
    const std::optional<TRig> Rig = N != kNoInstance ? RigOf(N) : std::nullopt;
    const bool AtOrigin = L.Position[0] == 0 && L.Position[1] == 0 && L.Position[2] == 0;
    if (Rig && AtOrigin) {
      Name = ObjectName(*Rig, Name);
      Follow(*Lamp, *Rig, Name);
    } else {
      Lamp->Position = Single(Apply(GlobalOf(N), L.Position));
      if (N != kNoInstance) Unfollowed(N, Name);
    }
    if (!L.Point) Notes_.push_back("light \"" + Name + "\": not a point light, made one");
    Lamp->Name = ModelName(Name);
    Made_.push_back(std::move(Lamp));
  }

  // Places Obj as Rig stands at the start and gives it a path when the rig moves.
  void Follow(TSceneObj& Obj, const TRig& Rig, const std::string& Name) {
    const TPose P = PoseAt(Rig, Timeline_.Start);
    Place(Obj, P, AnglesAt(P, {0, 0, 0}));
    if (Rig.Channels().empty()) return;
    std::string Why;
    if (Points_ >= Caps_.Keys) throw TImportError(CapMessage(Caps_.Keys, "keys", "--max-keys"));
    TDeparture Off;
    double Size = 0;
    if (const auto* S = dynamic_cast<const TShape*>(&Obj))
      for (int32_t I = 0; S->Vertices && I < S->Vertices->Count; ++I) {
        TVector3D V{};
        S->Vertices->GetVector(I, V);
        Size = std::max(Size, Length(Double(V)));
      }
    const std::vector<TMarker> Points =
        PointsOf(Rig, Timeline_, Size, Caps_.Keys - Points_, Why, Off);
    Points_ += Points.size();
    if (!Why.empty()) Notes_.push_back("\"" + Name + "\": " + Why);
    if (Points.empty()) return;
    ++Paths_;
    if (Off.Length > Worst_.Length) Worst_.Length = Off.Length, WorstLength_ = Name;
    if (Off.Turn > Worst_.Turn) Worst_.Turn = Off.Turn, WorstTurn_ = Name;
    Obj.Mover = MakePath({Points});
    const TMarker& First = Points.front();
    Obj.Position = First.Position;
    Obj.Center = First.Center;
    Obj.RotX = First.Rotation.X;
    Obj.RotY = First.Rotation.Y;
    Obj.RotZ = First.Rotation.Z;
    if (auto* S = dynamic_cast<TShape*>(&Obj)) S->Scale = First.Scale;
  }

  // What the paths are made for, and how far they depart from the model between steps.
  std::string StepNote() const {
    std::string Note =
        "paths made for playback at steps of " + FloatText(static_cast<float>(Timeline_.Step)) +
        " s (--step), from the model's first key at " +
        FloatText(static_cast<float>(Timeline_.Start)) + " s: at every step as the model stands";
    if (Worst_.Length <= 1e-4 && Worst_.Turn <= 0.01) return Note;
    Note += "; between steps up to " + FloatText(static_cast<float>(Worst_.Length)) + " units";
    if (!WorstLength_.empty()) Note += " (\"" + WorstLength_ + "\")";
    Note += " and " + FloatText(static_cast<float>(Worst_.Turn)) + " degrees";
    if (!WorstTurn_.empty()) Note += " (\"" + WorstTurn_ + "\")";
    return Note + " away";
  }

  // Says so when the node, or a node above it, is animated though the object cannot follow.
  void Unfollowed(std::size_t I, const std::string& Name) {
    const std::size_t A = Inst_[I].Animated;
    if (A == kNoInstance) return;
    Notes_.push_back("\"" + Name + "\": the animation of node \"" + NameOf(A) +
                     "\" cannot be expressed as a path of this object, left out");
  }

  const TModelGraph& G_;
  const TImportCaps& Caps_;
  std::vector<std::string>& Notes_;
  std::map<std::string, TChannel> Anims_;
  std::vector<const TChannel*> NodeAnim_;  // by node index
  std::vector<TInstance> Inst_;
  std::map<std::string, std::size_t> First_;  // the first instance of each node name
  std::vector<std::unique_ptr<TStoredObj>> Made_;
  TTimeline Timeline_;
  std::size_t Points_ = 0;  // control points made, in all
  std::size_t Paths_ = 0;
  TDeparture Worst_;
  std::string WorstLength_, WorstTurn_;  // the objects that depart the most
  int Dropped_ = 0;
};

}  // namespace

TImported SceneOfModel(const TModelGraph& Model, const TImportCaps& Caps,
                       const TMotionChoice& Motion) {
  if (Model.Meshes.empty() || Model.Nodes.empty()) throw TImportError("the model holds no mesh");
  TImported R;
  TImporter Import(Model, Caps, Motion, R.Notes);
  auto Objects = Import.Objects();
  auto Camera = Import.Camera();
  R.Scene = std::make_unique<TScene>();
  R.Scene->First = std::move(Objects);
  R.Scene->Second = std::move(Camera);
  return R;
}

TImported ImportModel(const std::string& Path, const TImportOptions& Options) {
  TReaderLimits Limits = Options.Limits;
  Limits.MaxNodes = Options.Caps.Nodes;
  const TModelGraph Model =
      ReadModelIsolated(Path, Options.Reader.empty() ? FindModelReader() : Options.Reader, Limits);
  try {
    return SceneOfModel(Model, Options.Caps, Options.Motion);
  } catch (const TImportError& E) {
    throw HostError(Path + ": " + E.what());
  } catch (const Error& E) {
    // A path that cannot be made of the model's keys (too many, or refused by the plug-in).
    throw HostError(Path + ": a path of the model's animation cannot be made: " + E.what());
  } catch (const std::bad_alloc&) {
    throw HostError(Path + ": out of memory while making the scene of the model");
  }
}

}  // namespace kestrel
