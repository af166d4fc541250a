// SPDX-License-Identifier: Apache-2.0
// glTF export and model import of kestrel-host: the files the program writes are checked by the
// Khronos glTF-Validator, read back with tinygltf and evaluated here (node transformations,
// linear keys, spherical interpolation) against what `kestrel-host play` gives; models written
// here in OBJ, PLY and STL, and converted by Assimp's exporter to FBX, Collada and GLB, are
// imported and compared with the points they were made of.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <tiny_gltf.h>

#include <array>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <set>
#include <sstream>

#include "Blender.h"
#include "GuiHost.h"
#include "host/files/SceneView.h"
#include "host/play/Demo.h"
#include "host/play/Play.h"
#include "sdk/Path.h"

namespace kestrel::test {
namespace {

[[maybe_unused]] auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiHostEnvironment);

using Json = nlohmann::json;
using Vec3 = std::array<double, 3>;
using Mat4 = std::array<std::array<double, 4>, 4>;  // row-major, column vectors

constexpr double kPi = std::numbers::pi;

// --- transformations, worked out on their own ------------------------------------------------

Mat4 Identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

Mat4 Mul(const Mat4& A, const Mat4& B) {
  Mat4 R{};
  for (int I = 0; I < 4; ++I)
    for (int J = 0; J < 4; ++J)
      for (int K = 0; K < 4; ++K) R[I][J] += A[I][K] * B[K][J];
  return R;
}

Vec3 Apply(const Mat4& M, const Vec3& P) {
  Vec3 R{};
  for (int I = 0; I < 3; ++I) R[I] = M[I][0] * P[0] + M[I][1] * P[1] + M[I][2] * P[2] + M[I][3];
  return R;
}

Mat4 Translate(const Vec3& T) {
  Mat4 M = Identity();
  for (int I = 0; I < 3; ++I) M[I][3] = T[I];
  return M;
}
Mat4 Scale(const Vec3& S) {
  Mat4 M = Identity();
  for (int I = 0; I < 3; ++I) M[I][I] = S[I];
  return M;
}
// Right-hand turn of Degrees about axis Axis (0 X, 1 Y, 2 Z), as glRotatef turns.
Mat4 Turn(int Axis, double Degrees) {
  const double C = std::cos(Degrees * kPi / 180), S = std::sin(Degrees * kPi / 180);
  const int A = (Axis + 1) % 3, B = (Axis + 2) % 3;
  Mat4 M = Identity();
  M[A][A] = C;
  M[A][B] = -S;
  M[B][A] = S;
  M[B][B] = C;
  return M;
}
// The unit quaternion (x, y, z, w) as a matrix.
Mat4 Quat(const std::array<double, 4>& Q) {
  const double X = Q[0], Y = Q[1], Z = Q[2], W = Q[3];
  Mat4 M = Identity();
  M[0] = {1 - 2 * (Y * Y + Z * Z), 2 * (X * Y - Z * W), 2 * (X * Z + Y * W), 0};
  M[1] = {2 * (X * Y + Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z - X * W), 0};
  M[2] = {2 * (X * Z - Y * W), 2 * (Y * Z + X * W), 1 - 2 * (X * X + Y * Y), 0};
  return M;
}

// What the drawing does with an object: T(Position) Rz Ry Rx T(-Center) S(Scale).
struct Pose {
  Vec3 Position{}, Center{}, Scale{1, 1, 1}, Rotation{};
};
Mat4 Placement(const Pose& P) {
  return Mul(Mul(Mul(Translate(P.Position), Turn(2, P.Rotation[2])),
                 Mul(Turn(1, P.Rotation[1]), Turn(0, P.Rotation[0]))),
             Mul(Translate({-P.Center[0], -P.Center[1], -P.Center[2]}), Scale(P.Scale)));
}

Vec3 V3(const TVector3D& V) { return {V.X, V.Y, V.Z}; }

double Distance(const Vec3& A, const Vec3& B) {
  return std::sqrt((A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) +
                   (A[2] - B[2]) * (A[2] - B[2]));
}
double Size(const Vec3& A) { return Distance(A, {0, 0, 0}); }

// The turn between the 3 x 3 parts of two rotation matrices, in degrees.
// The angle of the turn from A to B (their upper-left 3 x 3, orthonormal), from both its cosine
// and its sine: the cosine alone loses small angles to the rounding of single-precision
// matrices, as Blender's are.
double TurnBetween(const Mat4& A, const Mat4& B) {
  double R[3][3] = {};
  for (int I = 0; I < 3; ++I)
    for (int J = 0; J < 3; ++J)
      for (int K = 0; K < 3; ++K) R[I][J] += A[K][I] * B[K][J];
  const double Cos = (R[0][0] + R[1][1] + R[2][2] - 1) / 2;
  const double Sin = std::hypot(R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]) / 2;
  return std::atan2(Sin, Cos) * 180 / kPi;
}

// --- a glTF file, evaluated ------------------------------------------------------------------

class Gltf {
 public:
  explicit Gltf(const fs::path& File) {
    tinygltf::TinyGLTF Loader;
    std::string Err, Warn;
    const bool Binary = File.extension() == ".glb";
    Ok = Binary ? Loader.LoadBinaryFromFile(&M, &Err, &Warn, File.string())
                : Loader.LoadASCIIFromFile(&M, &Err, &Warn, File.string());
    Error = Err;
    Parents.assign(M.nodes.size(), -1);
    for (std::size_t N = 0; N < M.nodes.size(); ++N)
      for (int C : M.nodes[N].children) Parents[static_cast<std::size_t>(C)] = static_cast<int>(N);
  }

  std::vector<float> Floats(int Accessor) const {
    const tinygltf::Accessor& A = M.accessors[static_cast<std::size_t>(Accessor)];
    const tinygltf::BufferView& V = M.bufferViews[static_cast<std::size_t>(A.bufferView)];
    const std::size_t N =
        A.count *
        static_cast<std::size_t>(tinygltf::GetNumComponentsInType(static_cast<uint32_t>(A.type)));
    std::vector<float> F(N);
    std::memcpy(F.data(), M.buffers[0].data.data() + V.byteOffset + A.byteOffset, N * 4);
    return F;
  }

  std::vector<uint32_t> Indices(int Accessor) const {
    const tinygltf::Accessor& A = M.accessors[static_cast<std::size_t>(Accessor)];
    const tinygltf::BufferView& V = M.bufferViews[static_cast<std::size_t>(A.bufferView)];
    EXPECT_EQ(A.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
    std::vector<uint32_t> I(A.count);
    std::memcpy(I.data(), M.buffers[0].data.data() + V.byteOffset + A.byteOffset, A.count * 4);
    return I;
  }

  int Node(const std::string& Name) const {
    for (std::size_t N = 0; N < M.nodes.size(); ++N)
      if (M.nodes[N].name == Name) return static_cast<int>(N);
    return -1;
  }

  // The node's own transformation at time T: its T, R and S, each replaced by what an
  // animation channel gives at T (every animation loops over its own keys).
  Mat4 Local(int Node, double T) const {
    const tinygltf::Node& N = M.nodes[static_cast<std::size_t>(Node)];
    std::vector<double> Tr = N.translation, Ro = N.rotation, Sc = N.scale;
    if (Tr.empty()) Tr = {0, 0, 0};
    if (Ro.empty()) Ro = {0, 0, 0, 1};
    if (Sc.empty()) Sc = {1, 1, 1};
    for (const tinygltf::Animation& A : M.animations) {
      double Period = 0;
      for (const auto& S : A.samplers)
        Period = std::max(Period, M.accessors[static_cast<std::size_t>(S.input)].maxValues[0]);
      const double At = Period > 0 ? std::fmod(T, Period) : 0;
      for (const tinygltf::AnimationChannel& C : A.channels) {
        if (C.target_node != Node) continue;
        const tinygltf::AnimationSampler& S = A.samplers[static_cast<std::size_t>(C.sampler)];
        EXPECT_EQ(S.interpolation, "LINEAR");
        const std::vector<float> In = Floats(S.input), Out = Floats(S.output);
        const std::size_t W = Out.size() / In.size();
        std::size_t K = 0;
        while (K + 2 < In.size() && In[K + 1] <= At) ++K;
        const double U = std::clamp((At - In[K]) / (In[K + 1] - In[K]), 0.0, 1.0);
        std::vector<double> V(W);
        if (C.target_path == "rotation") {
          std::array<double, 4> A0, B0;
          for (std::size_t I = 0; I < 4; ++I) A0[I] = Out[K * 4 + I], B0[I] = Out[K * 4 + 4 + I];
          double Dot = 0;
          for (std::size_t I = 0; I < 4; ++I) Dot += A0[I] * B0[I];
          if (Dot < 0)
            for (double& X : B0) X = -X, Dot = -Dot;
          Dot = std::abs(Dot);
          const double Th = std::acos(std::min(Dot, 1.0));
          double L = 0;
          for (std::size_t I = 0; I < 4; ++I) {
            V[I] = Th < 1e-9
                       ? (1 - U) * A0[I] + U * B0[I]
                       : (std::sin((1 - U) * Th) * A0[I] + std::sin(U * Th) * B0[I]) / std::sin(Th);
            L += V[I] * V[I];
          }
          for (double& X : V) X /= std::sqrt(L);
          Ro = V;
        } else {
          for (std::size_t I = 0; I < W; ++I)
            V[I] = (1 - U) * Out[K * W + I] + U * Out[K * W + W + I];
          (C.target_path == "translation" ? Tr : Sc) = V;
        }
      }
    }
    return Mul(Mul(Translate({Tr[0], Tr[1], Tr[2]}), Quat({Ro[0], Ro[1], Ro[2], Ro[3]})),
               Scale({Sc[0], Sc[1], Sc[2]}));
  }

  // Where the first animation ends: its longest sampler's last key time; without animations,
  // never.
  double FirstAnimationEnd() const {
    if (M.animations.empty()) return HUGE_VAL;
    double End = 0;
    for (const auto& S : M.animations[0].samplers)
      End = std::max(End, M.accessors[static_cast<std::size_t>(S.input)].maxValues[0]);
    return End;
  }

  Mat4 World(int Node, double T) const {
    Mat4 W = Identity();
    for (int N = Node; N >= 0; N = Parents[static_cast<std::size_t>(N)]) W = Mul(Local(N, T), W);
    return W;
  }

  // The mesh's vertex positions, in the mesh's own coordinates, in triangle order.
  std::vector<Vec3> Corners(int Mesh) const {
    std::vector<Vec3> C;
    for (const tinygltf::Primitive& P : M.meshes[static_cast<std::size_t>(Mesh)].primitives) {
      const std::vector<float> Pos = Floats(P.attributes.at("POSITION"));
      for (uint32_t I : Indices(P.indices))
        C.push_back({Pos[I * 3], Pos[I * 3 + 1], Pos[I * 3 + 2]});
    }
    return C;
  }

  tinygltf::Model M;
  bool Ok = false;
  std::string Error;
  std::vector<int> Parents;
};

// --- scenes ----------------------------------------------------------------------------------

// A scene of random shapes, lights and paths. Damaged adds the cases drawing passes over (a
// corner outside Vertices, a null facet, a facet without Indices, smooth facets without
// Normals) and a control point with travel time 0. The paths are played a little before the
// scene is returned, so that they are stored in the middle of a stretch. Travel times and steps
// are sixteenths, so that the single-precision time of the path's own Step adds them exactly and
// the frame times of a test are exact.
std::unique_ptr<TScene> RandomScene(uint32_t Seed, bool Damaged) {
  std::mt19937 Rng(Seed);
  const auto U = [&Rng](double Lo, double Hi) {
    return static_cast<float>(std::uniform_real_distribution<double>(Lo, Hi)(Rng));
  };
  const auto I = [&Rng](int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(Rng); };
  const auto Vec = [&U](double Lo, double Hi) {
    return TVector3D{U(Lo, Hi), U(Lo, Hi), U(Lo, Hi)};
  };
  auto Objects = std::make_unique<TContainer>();
  const int Shapes = I(1, 3), Lights = I(0, 2);
  for (int K = 0; K < Shapes + Lights; ++K) {
    std::unique_ptr<TSceneObj> Obj;
    if (K < Shapes) {
      auto S = std::make_unique<TShape>();
      S->Vertices = std::make_unique<TVectorArray>();
      const int N = I(4, 12);
      for (int V = 0; V < N; ++V) {
        const TVector3D P = Vec(-2, 2);
        S->Vertices->Add(&P);
      }
      const bool Normals = !Damaged || I(0, 1) == 1;
      if (Normals) {
        S->Normals = std::make_unique<TVectorArray>();
        for (int V = 0; V < N; ++V) {
          const TVector3D P = Vec(-1, 1);
          S->Normals->Add(&P);
        }
      }
      S->Facets = std::make_unique<TContainer>();
      const int F = I(2, 8);
      S->Facets->SetCount(F);
      for (int J = 0; J < F; ++J) {
        if (Damaged && J == 1) continue;  // a null slot
        auto Facet = std::make_unique<TFacet>();
        Facet->Normal = Vec(-1, 1);
        Facet->Flat = static_cast<uint8_t>(I(0, 1));
        if (!(Damaged && J == 2)) {
          Facet->Indices = std::make_unique<TIntArray>();
          const int C = I(3, 6);
          for (int Q = 0; Q < C; ++Q) {
            const int32_t Index = Damaged && Q == 1 ? N + 5 : I(0, N - 1);
            Facet->Indices->Add(&Index);
          }
        }
        S->Facets->Items[static_cast<std::size_t>(J)] = std::move(Facet);
      }
      S->Diffuse = {U(0, 1), U(0, 1), U(0, 1), 1};
      S->Ambient = {U(0, 0.3), U(0, 0.3), U(0, 0.3), 1};
      S->Specular = {U(0, 1), U(0, 1), U(0, 1), 1};
      S->Emission = {U(0, 0.5), U(0, 0.5), U(0, 0.5), 1};
      S->Shininess = U(0, 128);
      S->Opacity = I(0, 1) ? 1.0f : U(0.2, 0.9);
      // A shape as new ones start, with no size at all, among the damaged.
      S->Scale = Damaged && K == 0 ? TVector3D{0, 0, 0} : Vec(0.5, 2);
      Obj = std::move(S);
    } else {
      Obj = std::make_unique<TLight>();
    }
    Obj->Position = Vec(-5, 5);
    Obj->Center = Vec(-1, 1);
    Obj->RotX = U(-180, 360), Obj->RotY = U(-180, 360), Obj->RotZ = U(-180, 360);
    const std::string Name = (K < Shapes ? "Фигура " : "Лампа ") + std::to_string(K);
    Obj->Name = Utf8ToCp1251(Name);
    if (I(0, 3) > 0) {
      std::vector<TMarker> Points(static_cast<std::size_t>(I(2, 5)), DefaultMarker);
      for (std::size_t P = 0; P < Points.size(); ++P) {
        TMarker& M = Points[P];
        M.Position = Vec(-5, 5);
        M.Center = Vec(-1, 1);
        M.Scale = Vec(0.3, 2.5);
        M.Rotation = Vec(-400, 400);
        M.Time = Damaged && P == 1 ? 0 : static_cast<float>(I(5, 32)) / 16;
      }
      Obj->Mover = MakePath({Points});
      // Stored part-way along.
      auto* Mover = dynamic_cast<TMover*>(Obj->Mover.get());
      Mover->Target = Obj.get();
      for (int Step = I(0, 7); Step > 0; --Step) Mover->Step(3.0f / 16);
      Mover->Target = nullptr;
    }
    Objects->SetCount(Objects->Count + 1);
    Objects->Items[static_cast<std::size_t>(Objects->Count - 1)] = std::move(Obj);
  }
  auto Camera = std::make_unique<TCamera>();
  Camera->Position = Vec(-10, 10);
  Camera->Position.Z = 15;
  Camera->FieldOfView = U(20, 90);
  Camera->Width = I(100, 1000);
  Camera->Height = I(100, 1000);
  auto Scene = std::make_unique<TScene>();
  Scene->First = std::move(Objects);
  Scene->Second = std::move(Camera);
  return Scene;
}

// The poses of a scene's objects by name: after each of Frames rounds of Dt as `play` prints
// them for the moved objects; the stored fields for the others.
struct Track {
  std::vector<Pose> Frames;
};
std::map<std::string, Track> Played(const fs::path& Scene, int Frames, double Dt,
                                    const fs::path& Dir) {
  std::ostringstream DtText;
  DtText.precision(17);
  DtText << Dt;
  const Outcome R = Host({"play", Scene.string(), "--frames", std::to_string(Frames), "--dt",
                          DtText.str(), "--format", "json"},
                         Dir);
  EXPECT_EQ(R.Code, 0) << R.Err;
  std::map<std::string, Track> T;
  const TSceneFile File = LoadScene(Scene.string());
  const TSceneView View = SceneOf(File);
  for (int32_t I = 0; I < View.Objects->Count; ++I) {
    const auto* O =
        dynamic_cast<const TSceneObj*>(View.Objects->Items[static_cast<std::size_t>(I)].get());
    if (!O) continue;
    Pose P{V3(O->Position), V3(O->Center), {1, 1, 1}, {O->RotX, O->RotY, O->RotZ}};
    if (const auto* S = dynamic_cast<const TShape*>(O)) P.Scale = V3(S->Scale);
    T[Cp1251ToUtf8(O->Name)].Frames.assign(static_cast<std::size_t>(Frames), P);
  }
  const Json J = Json::parse(R.Out);
  for (const Json& F : J["frames"]) {
    const auto K = F["frame"].get<std::size_t>() - 1;
    for (const Json& O : F["objects"]) {
      Pose& P = T[O["name"].get<std::string>()].Frames[K];
      const auto Get = [](const Json& A) {
        return Vec3{A[0].get<double>(), A[1].get<double>(), A[2].get<double>()};
      };
      P.Position = Get(O["position"]);
      P.Center = Get(O["center"]);
      if (!O["scale"].is_null()) P.Scale = Get(O["scale"]);
      P.Rotation = Get(O["rotation"]);
    }
  }
  return T;
}

// The corners of a shape's facets as glTF triangles hold them: each facet's sound corners, cut
// into a fan from the first.
std::vector<Vec3> FanCorners(const TShape& S) {
  std::vector<Vec3> C;
  for (int32_t F = 0; S.Facets && F < S.Facets->Count; ++F) {
    const auto* Facet =
        dynamic_cast<const TFacet*>(S.Facets->Items[static_cast<std::size_t>(F)].get());
    if (!Facet || !Facet->Indices) continue;
    std::vector<Vec3> P;
    for (int32_t J = 0; J < Facet->Indices->Count; ++J) {
      const int32_t K = Facet->Indices->GetInt(J);
      if (K < 0 || K >= S.Vertices->Count) continue;
      TVector3D V{};
      S.Vertices->GetVector(K, V);
      P.push_back(V3(V));
    }
    for (std::size_t J = 1; P.size() >= 3 && J + 1 < P.size(); ++J)
      C.insert(C.end(), {P[0], P[J], P[J + 1]});
  }
  return C;
}

// What a round trip compares of an object: a shape's fan corners, or else its origin.
std::vector<Vec3> CornersOrOrigin(const TShape* S) {
  return S ? FanCorners(*S) : std::vector<Vec3>{{0, 0, 0}};
}

// A scene's objects by their names in UTF-8.
std::map<std::string, const TSceneObj*> ObjectsByName(const TSceneView& View) {
  std::map<std::string, const TSceneObj*> Named;
  for (int32_t I = 0; I < View.Objects->Count; ++I) {
    const auto* O =
        dynamic_cast<const TSceneObj*>(View.Objects->Items[static_cast<std::size_t>(I)].get());
    Named[Cp1251ToUtf8(O->Name)] = O;
  }
  return Named;
}

class GltfTest : public GuiHostTest {
 protected:
  // Writes Scene to Name.k3d in Dir.
  fs::path Save(const TScene& Scene, const std::string& Name) {
    const fs::path P = Dir / (Name + ".k3d");
    SaveScene(P.string(), &Scene);
    return P;
  }

  // The demo scene and sound random scenes, as files.
  std::vector<fs::path> SoundScenes() {
    std::vector<fs::path> P{Save(*MakeDemoScene(), "demo")};
    for (uint32_t Seed = 1; Seed <= 6; ++Seed)
      P.push_back(Save(*RandomScene(Seed, false), "sound" + std::to_string(Seed)));
    return P;
  }
};

constexpr double kRelative = 1e-4;

void ExpectNear(const Vec3& Got, const Vec3& Want, const std::string& What) {
  EXPECT_LE(Distance(Got, Want), kRelative * std::max(1.0, Size(Want)))
      << What << ": (" << Got[0] << ", " << Got[1] << ", " << Got[2] << ") vs (" << Want[0] << ", "
      << Want[1] << ", " << Want[2] << ")";
}

// --- the tests -------------------------------------------------------------------------------

TEST_F(GltfTest, ValidatorFindsNoErrorsOrWarnings) {
  if (std::system("command -v node >/dev/null 2>&1") != 0 ||
      !fs::exists(fs::path(KESTREL_GLTF_VALIDATOR).parent_path() /
                  "node_modules/gltf-validator/package.json"))
    GTEST_SKIP() << "the glTF validator is not installed: `bash scripts/gltf-validator.sh` "
                    "installs it (node and npm, then the validator into "
                    "tests/gltf-validator/node_modules); `bash scripts/dev.sh deps` does too";
  std::vector<fs::path> Scenes = SoundScenes();
  for (uint32_t Seed = 1; Seed <= 8; ++Seed)
    Scenes.push_back(Save(*RandomScene(Seed, true), "damaged" + std::to_string(Seed)));
  std::string Files;
  int N = 0;
  for (const fs::path& S : Scenes) {
    for (const char* Ext : {".gltf", ".glb"}) {
      const fs::path Out = fs::path(S).replace_extension(Ext);
      const Outcome R = Host({"export", S.string(), Out.string()}, Dir);
      ASSERT_EQ(R.Code, 0) << R.Err;
      Files += " '" + Out.string() + "'";
      ++N;
    }
  }
  const fs::path Report = Dir / "report.jsonl";
  ASSERT_EQ(
      std::system(
          ("node '" KESTREL_GLTF_VALIDATOR "'" + Files + " > '" + Report.string() + "'").c_str()),
      0)
      << "the validator did not run; bash scripts/gltf-validator.sh installs it";
  std::ifstream In(Report);
  std::string Line;
  int Seen = 0;
  while (std::getline(In, Line)) {
    const Json J = Json::parse(Line);
    EXPECT_EQ(J["errors"], 0) << J.dump(1);
    EXPECT_EQ(J["warnings"], 0) << J.dump(1);
    ++Seen;
  }
  EXPECT_EQ(Seen, N);
}

// The exported file, evaluated at the frame times, places every vertex where `play` puts it,
// and turns every object as `play`'s three angles turn it.
TEST_F(GltfTest, ExportedAnimationFollowsPlay) {
  constexpr int kFrames = 150;
  constexpr double kDt = 1.0 / 16;
  constexpr int kFineFrames = 512 * 8;
  constexpr double kFineDt = 1.0 / 512;
  int Checked = 0;
  for (const fs::path& Scene : SoundScenes()) {
    for (const bool PerPath : {false, true}) {
      const fs::path Out = fs::path(Scene).replace_extension(
          (PerPath ? "-apart" : "") + std::string(Checked % 2 ? ".gltf" : ".glb"));
      std::vector<std::string> Args{"export", Scene.string(), Out.string()};
      if (PerPath) Args.push_back("--animation-per-path");
      const Outcome R = Host(Args, Dir);
      ASSERT_EQ(R.Code, 0) << R.Err;
      const Gltf G(Out);
      ASSERT_TRUE(G.Ok) << G.Error;
      // The scene's one animation follows every path up to its end, where a path whose loop
      // does not fit it a whole number of times starts again; each path's own loops for ever.
      const double End = PerPath ? HUGE_VAL : G.FirstAnimationEnd();
      const std::map<std::string, Track> Poses = Played(Scene, kFrames, kDt, Dir);
      const std::map<std::string, Track> Fine = Played(Scene, kFineFrames, kFineDt, Dir);
      const TSceneFile File = LoadScene(Scene.string());
      const TSceneView View = SceneOf(File);
      for (int32_t I = 0; I < View.Objects->Count; ++I) {
        const auto* O =
            dynamic_cast<const TSceneObj*>(View.Objects->Items[static_cast<std::size_t>(I)].get());
        const std::string Name = Cp1251ToUtf8(O->Name);
        const int Outer = G.Node(Name), Inner = G.Node(Name + " pivot");
        ASSERT_GE(Outer, 0) << Name;
        ASSERT_GE(Inner, 0) << Name;
        const auto* S = dynamic_cast<const TShape*>(O);
        std::vector<Vec3> Local{{0, 0, 0}};
        if (S) {
          const int Mesh = G.M.nodes[static_cast<std::size_t>(Inner)].mesh;
          ASSERT_GE(Mesh, 0);
          Local = G.Corners(Mesh);
          // The mesh is the shape's facets, triangle by triangle.
          const std::vector<Vec3> Want = FanCorners(*S);
          ASSERT_EQ(Local.size(), Want.size()) << Name;
          for (std::size_t K = 0; K < Want.size(); ++K)
            ExpectNear(Local[K], Want[K], Name + " corner");
        }
        for (int F = 0; F < kFrames && (F + 1) * kDt < End; ++F) {
          const double T = (F + 1) * kDt;
          const Pose& P = Poses.at(Name).Frames[static_cast<std::size_t>(F)];
          const Mat4 Want = Placement(P), Got = G.World(Inner, T);
          for (const Vec3& V : Local)
            ExpectNear(Apply(Got, V), Apply(Want, S ? V : Vec3{0, 0, 0}),
                       Out.filename().string() + " " + Name + " frame " + std::to_string(F + 1));
        }
        // The turn, also between the rotation keys: at 1/512 s apart. The pivot's parent carries
        // the whole turn and no scale.
        const int Turner = G.Parents[static_cast<std::size_t>(Inner)];
        for (int F = 0; F < kFineFrames && (F + 1) * kFineDt < End; ++F) {
          const double T = (F + 1) * kFineDt;
          const Pose& P = Fine.at(Name).Frames[static_cast<std::size_t>(F)];
          const Mat4 Turned =
              Mul(Mul(Turn(2, P.Rotation[2]), Turn(1, P.Rotation[1])), Turn(0, P.Rotation[0]));
          EXPECT_LE(TurnBetween(G.World(Turner, T), Turned), 0.01) << Name << " frame " << F + 1;
        }
        ++Checked;
      }
    }
  }
  EXPECT_GT(Checked, 20);
}

// Blender, which interpolates a rotation's four components one by one rather than along the
// sphere, plays the exported scene as `play` does: every vertex within 1e-3, every turn within
// 0.01 degrees, every object in the one animation Blender plays.
TEST_F(GltfTest, BlenderPlaysTheExportAsPlayDoes) {
  if (!BlenderProgram())
    GTEST_SKIP() << "blender is not installed (scripts/dev.sh deps installs it)";
  constexpr double kDt = 1.0 / 32;
  int Checked = 0;
  for (const fs::path& Scene : SoundScenes()) {
    const fs::path Out = fs::path(Scene).replace_extension(Checked % 2 ? ".gltf" : ".glb");
    const Outcome R = Host({"export", Scene.string(), Out.string()}, Dir);
    ASSERT_EQ(R.Code, 0) << R.Err;
    const Gltf G(Out);
    ASSERT_TRUE(G.Ok) << G.Error;
    // Blender holds the last key after the animation's end; a viewer loops it.
    const int Frames = std::max(1, static_cast<int>(G.FirstAnimationEnd() / kDt));
    std::string Why;
    const std::optional<BlenderSamples> B = SampleInBlender(Out, kDt, kDt, Frames, Dir, Why);
    ASSERT_TRUE(B) << Why;
    const std::map<std::string, Track> Poses = Played(Scene, Frames, kDt, Dir);
    const TSceneFile File = LoadScene(Scene.string());
    const TSceneView View = SceneOf(File);
    for (int32_t I = 0; I < View.Objects->Count; ++I) {
      const auto* O =
          dynamic_cast<const TSceneObj*>(View.Objects->Items[static_cast<std::size_t>(I)].get());
      const std::string Name = Cp1251ToUtf8(O->Name);
      const int Inner = G.Node(Name + " pivot");
      ASSERT_GE(Inner, 0) << Name;
      ASSERT_TRUE(B->Objects.count(Name + " pivot")) << Name;
      const BlenderObject& Pivot = B->Objects.at(Name + " pivot");
      // The pivot's parent carries the whole turn and no scale.
      ASSERT_TRUE(B->Objects.count(Pivot.Parent)) << Name;
      const BlenderObject& Turner = B->Objects.at(Pivot.Parent);
      const auto* S = dynamic_cast<const TShape*>(O);
      const std::vector<Vec3> Local =
          S ? G.Corners(G.M.nodes[static_cast<std::size_t>(Inner)].mesh) : std::vector<Vec3>{{}};
      double Far = 0, Turned = 0;
      for (int F = 0; F < Frames; ++F) {
        const Pose& P = Poses.at(Name).Frames[static_cast<std::size_t>(F)];
        const Mat4 Want = Placement(P);
        const Mat4& Got = Pivot.World[static_cast<std::size_t>(F)];
        for (const Vec3& V : Local) {
          const Vec3 At = Apply(Want, S ? V : Vec3{0, 0, 0});
          // A light's node may carry a turn of Blender's own; only its place counts.
          Far = std::max(Far, Distance(S ? Apply(Got, V) : Apply(Got, {0, 0, 0}), At));
        }
        const Mat4 Angles =
            Mul(Mul(Turn(2, P.Rotation[2]), Turn(1, P.Rotation[1])), Turn(0, P.Rotation[0]));
        Turned = std::max(Turned, TurnBetween(Turner.World[static_cast<std::size_t>(F)], Angles));
      }
      EXPECT_LE(Far, 1e-3) << Out.filename() << " " << Name;
      EXPECT_LE(Turned, 0.01) << Out.filename() << " " << Name;
      ++Checked;
    }
  }
  EXPECT_GT(Checked, 10);
}

TEST_F(GltfTest, ExportKeepsNamesMaterialsCameraAndLights) {
  const fs::path Scene = Save(*MakeDemoScene(), "demo");
  const fs::path Out = Dir / "demo.gltf";
  ASSERT_EQ(Host({"export", Scene.string(), Out.string()}, Dir).Code, 0);
  const Gltf G(Out);
  ASSERT_TRUE(G.Ok) << G.Error;
  ASSERT_GE(G.Node("Куб"), 0);
  ASSERT_GE(G.Node("Лампа"), 0);
  ASSERT_EQ(G.M.materials.size(), 1u);
  const auto& Pbr = G.M.materials[0].pbrMetallicRoughness;
  EXPECT_NEAR(Pbr.baseColorFactor[0], 0.9, 1e-6);
  EXPECT_NEAR(Pbr.baseColorFactor[1], 0.45, 1e-6);
  EXPECT_NEAR(Pbr.baseColorFactor[3], 1, 1e-6);
  EXPECT_EQ(G.M.materials[0].alphaMode, "OPAQUE");
  EXPECT_NEAR(Pbr.roughnessFactor, std::pow(2.0 / 42, 0.25), 1e-6);
  ASSERT_EQ(G.M.lights.size(), 1u);
  EXPECT_EQ(G.M.lights[0].type, "point");
  // As bright at the point the camera looks at, (0, 0, 0), as the host's unfading lamp from
  // where the lamp stands, (3.5, 3, 3).
  // where the lamp stands, (3.5, 3, 3): Blender takes I candela as a lamp of 4 pi I / 683
  // watts, which shows a facing white surface d away as bright as P / (4 pi^2 d^2).
  const double D2 = 3.5 * 3.5 + 3 * 3 + 3 * 3;
  EXPECT_NEAR(4 * kPi * G.M.lights[0].intensity / 683 / (4 * kPi * kPi * D2), 1, 1e-9);
  // One animation moves both objects, so that a viewer which plays the first moves the whole
  // scene; the light's scale is never animated.
  ASSERT_EQ(G.M.animations.size(), 1u);
  std::set<std::string> Moved;
  for (const auto& C : G.M.animations[0].channels) {
    const std::string& Node = G.M.nodes[static_cast<std::size_t>(C.target_node)].name;
    Moved.insert(Node.substr(0, Node.find(' ')));
    if (Node == "Лампа pivot") {
      EXPECT_NE(C.target_path, "scale");
    }
  }
  EXPECT_EQ(Moved, (std::set<std::string>{"Куб", "Лампа"}));
  // Or an animation per path, named after its object.
  const fs::path Apart = Dir / "apart.glb";
  ASSERT_EQ(Host({"export", "--animation-per-path", Scene.string(), Apart.string()}, Dir).Code, 0);
  const Gltf Each(Apart);
  ASSERT_TRUE(Each.Ok) << Each.Error;
  ASSERT_EQ(Each.M.animations.size(), 2u);
  EXPECT_EQ(Each.M.animations[0].name, "Куб");
  EXPECT_EQ(Each.M.animations[1].name, "Лампа");
  // The camera at (0, 2.5, 10) looks at the origin, 45 degrees high, 640 x 480.
  ASSERT_EQ(G.M.cameras.size(), 1u);
  EXPECT_NEAR(G.M.cameras[0].perspective.yfov, 45 * kPi / 180, 1e-6);
  EXPECT_NEAR(G.M.cameras[0].perspective.aspectRatio, 640.0 / 480, 1e-6);
  EXPECT_NEAR(G.M.cameras[0].perspective.znear, 0.5, 1e-6);
  EXPECT_NEAR(G.M.cameras[0].perspective.zfar, 100, 1e-6);
  const Mat4 Cam = G.World(G.Node("Camera"), 0);
  ExpectNear(Apply(Cam, {0, 0, 0}), {0, 2.5, 10}, "eye");
  const Vec3 Ahead = Apply(Cam, {0, 0, -std::sqrt(100 + 6.25)});
  ExpectNear(Ahead, {0, 0, 0}, "looks at");
  EXPECT_NEAR(Apply(Cam, {0, 1, 0})[1] - 2.5, std::cos(std::atan(2.5 / 10)), 1e-6);  // up is up
}

// A scene of one shape turning by Degrees in one stretch.
std::unique_ptr<TScene> SpinningScene(float Degrees) {
  auto Objects = std::make_unique<TContainer>();
  auto Light = std::make_unique<TLight>();
  Light->Name = "Spin";
  std::vector<TMarker> Points(2, DefaultMarker);
  Points[1].Rotation.Z = Degrees;
  Light->Mover = MakePath({Points});
  Objects->SetCount(1);
  Objects->Items[0] = std::move(Light);
  auto Scene = std::make_unique<TScene>();
  Scene->First = std::move(Objects);
  return Scene;
}

std::size_t LinesOf(const std::string& Text, const std::string& Part) {
  std::size_t N = 0;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) N += Contains(Line, Part);
  return N;
}

// Whatever a scene holds, the export's keys, file and messages stay bounded: a turn of any size
// in one stretch is keyed at most 1,024 times an axis, and said once with how far clients may
// stray; many objects of one name get names of their own; their problems are told as the other
// commands' are, the first 20 and a count.
TEST_F(GltfTest, ExportIsBoundedWhateverTheScene) {
  const struct {
    float Degrees;
    bool Wild;  // keys 180 degrees apart or more, which no client can follow
  } Cases[] = {{1e9f, true}, {3e38f, true}, {5e4f, false}};
  for (const auto& C : Cases) {
    const fs::path Scene = Save(*SpinningScene(C.Degrees), "spin");
    const fs::path Out = Dir / "spin.glb";
    const Outcome R = Host({"export", Scene.string(), Out.string()}, Dir);
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(LinesOf(R.Err, "keys are capped at 1024 an axis"), 1u) << R.Err;
    EXPECT_EQ(Contains(R.Err, "stray from its turn by up to 180°"), C.Wild)
        << C.Degrees << ": " << R.Err;
    const Gltf G(Out);
    ASSERT_TRUE(G.Ok) << G.Error;
    ASSERT_EQ(G.M.animations.size(), 1u);
    // Two stretches, there and back.
    for (const auto& S : G.M.animations[0].samplers)
      EXPECT_LE(G.M.accessors[static_cast<std::size_t>(S.input)].count, 2 * 1024u + 1) << C.Degrees;
  }

  // 20,000 lights of one name, each on a path whose travel times add up to 0.
  constexpr int kLights = 20000;
  auto Objects = std::make_unique<TContainer>();
  std::vector<TMarker> Still(2, DefaultMarker);
  Still[0].Time = Still[1].Time = 0;
  Objects->SetCount(kLights);
  for (auto& Slot : Objects->Items) {
    auto Light = std::make_unique<TLight>();
    Light->Name = Utf8ToCp1251("Лампа");
    Light->Mover = MakePath({Still});
    Slot = std::move(Light);
  }
  TScene Many;
  Many.First = std::move(Objects);
  const fs::path Scene = Save(Many, "many");
  const fs::path Out = Dir / "many.gltf";
  const Outcome R = Host({"export", Scene.string(), Out.string()}, Dir);
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(LinesOf(R.Err, "the path's travel times add up to 0"), 20u) << R.Err;
  EXPECT_EQ(LinesOf(R.Err, "... and " + std::to_string(kLights - 20) + " more problems"), 1u)
      << R.Err;
  const Gltf G(Out);
  ASSERT_TRUE(G.Ok) << G.Error;
  std::set<std::string> Names;
  for (const tinygltf::Node& N : G.M.nodes) Names.insert(N.name);
  EXPECT_EQ(Names.size(), G.M.nodes.size()) << "every node's name is its own";
  EXPECT_GE(G.Node("Лампа (20000)"), 0);
}

TEST_F(GltfTest, ExportAndImportRefuseBadOutputsAndWriteNothing) {
  const fs::path Scene = Save(*MakeDemoScene(), "demo");
  const Outcome R = Host({"export", Scene.string(), (Dir / "demo.obj").string()}, Dir);
  EXPECT_EQ(R.Code, 2);
  EXPECT_TRUE(Contains(R.Err, ".gltf or .glb")) << R.Err;
  const Outcome Missing =
      Host({"export", (Dir / "none.k3d").string(), (Dir / "x.glb").string()}, Dir);
  EXPECT_EQ(Missing.Code, 1);
  EXPECT_FALSE(fs::exists(Dir / "demo.obj"));
  EXPECT_FALSE(fs::exists(Dir / "x.glb"));
  // Neither command writes over its own input.
  const Bytes Before = ReadBytes(Scene);
  fs::copy(Scene, Dir / "demo.glb");
  EXPECT_EQ(Host({"export", (Dir / "demo.glb").string(), (Dir / "demo.glb").string()}, Dir).Code,
            2);
  EXPECT_EQ(Host({"import", Scene.string(), Scene.string()}, Dir).Code, 2);
  EXPECT_EQ(ReadBytes(Scene), Before);
}

// Importing an exported scene gives the same triangles at the same places at every frame time.
TEST_F(GltfTest, RoundTripKeepsGeometryAndMotion) {
  constexpr int kFrames = 120;
  constexpr double kDt = 1.0 / 16;
  int Checked = 0;
  for (const fs::path& Scene : SoundScenes()) {
    for (const bool PerPath : {false, true}) {
      const fs::path Out = fs::path(Scene).replace_extension(
          (PerPath ? "-apart" : "") + std::string(Checked % 2 ? ".gltf" : ".glb"));
      std::vector<std::string> Args{"export", Scene.string(), Out.string()};
      if (PerPath) Args.push_back("--animation-per-path");
      ASSERT_EQ(Host(Args, Dir).Code, 0);
      // What the scene's one animation holds of a path whose loop does not fit it a whole number
      // of times ends with it; an animation per path holds the whole loop.
      const double End = PerPath ? HUGE_VAL : Gltf(Out).FirstAnimationEnd();
      const fs::path Back = Dir / (Out.stem().string() + "-back.k3d");
      const Outcome R = Host({"import", Out.string(), Back.string(), "--step", "0.0625"}, Dir);
      ASSERT_EQ(R.Code, 0) << R.Err;
      const auto A = Played(Scene, kFrames, kDt, Dir), B = Played(Back, kFrames, kDt, Dir);
      const TSceneFile Fa = LoadScene(Scene.string()), Fb = LoadScene(Back.string());
      const TSceneView Va = SceneOf(Fa), Vb = SceneOf(Fb);
      ASSERT_EQ(Va.Objects->Count, Vb.Objects->Count);
      std::map<std::string, const TSceneObj*> Imported = ObjectsByName(Vb);
      for (int32_t I = 0; I < Va.Objects->Count; ++I) {
        const auto* O =
            dynamic_cast<const TSceneObj*>(Va.Objects->Items[static_cast<std::size_t>(I)].get());
        const std::string Name = Cp1251ToUtf8(O->Name);
        ASSERT_TRUE(Imported.count(Name)) << Name;
        const auto* Sa = dynamic_cast<const TShape*>(O);
        const auto* Sb = dynamic_cast<const TShape*>(Imported[Name]);
        ASSERT_EQ(Sa != nullptr, Sb != nullptr) << Name;
        const std::vector<Vec3> Ca = CornersOrOrigin(Sa), Cb = CornersOrOrigin(Sb);
        ASSERT_EQ(Ca.size(), Cb.size()) << Name;
        for (int F = 0; F < kFrames && (F + 1) * kDt < End; ++F) {
          const Mat4 Ma = Placement(A.at(Name).Frames[static_cast<std::size_t>(F)]);
          const Mat4 Mb = Placement(B.at(Name).Frames[static_cast<std::size_t>(F)]);
          for (std::size_t K = 0; K < Ca.size(); ++K)
            ExpectNear(Apply(Mb, Cb[K]), Apply(Ma, Ca[K]),
                       Name + " frame " + std::to_string(F + 1));
        }
        if (Sa) {
          EXPECT_NEAR(Sb->Diffuse[0], Sa->Diffuse[0], 1e-6) << Name;
          EXPECT_NEAR(Sb->Opacity, Sa->Opacity, 1e-6) << Name;
          EXPECT_NEAR(Sb->Shininess, std::min(Sa->Shininess, 128.0f),
                      1e-2 * std::max(1.0f, Sa->Shininess))
              << Name;
        }
        ++Checked;
      }
      // The camera comes back: the same eye, the same direction, the same angle.
      const TCamera& Ca = *Va.Camera;
      const TCamera& Cb = *Vb.Camera;
      ExpectNear(V3(Cb.Position), V3(Ca.Position), "eye");
      EXPECT_NEAR(Cb.FieldOfView, Ca.FieldOfView, 1e-3);
      const auto Look = [](const TCamera& C) {
        const Vec3 D{C.Aux.X - C.Position.X, C.Aux.Y - C.Position.Y, C.Aux.Z - C.Position.Z};
        return Vec3{D[0] / Size(D), D[1] / Size(D), D[2] / Size(D)};
      };
      ExpectNear(Look(Cb), Look(Ca), "looks along");
    }
  }
  EXPECT_GT(Checked, 20);
}

// Random scenes whose paths jump: each path read with Next two points past Current (or, on two
// points, at Current itself), stored part-way along a stretch.
std::unique_ptr<TScene> JumpingScene(uint32_t Seed) {
  std::unique_ptr<TScene> Scene = RandomScene(Seed, false);
  auto* Objects = dynamic_cast<TContainer*>(Scene->First.get());
  for (int32_t I = 0; I < Objects->Count; ++I) {
    auto* O = dynamic_cast<TSceneObj*>(Objects->Items[static_cast<std::size_t>(I)].get());
    std::optional<TPathView> P = ReadPath(O->Mover.get());
    if (!P) continue;
    const auto N = static_cast<int32_t>(P->Points.size());
    P->Next = N == 2 ? P->Current : (P->Current + 2) % N;
    P->Elapsed = P->Points[static_cast<std::size_t>(P->Current)].Time / 2;
    ChangePath(O->Mover, *P);
  }
  return Scene;
}

// The loop length of each path of a scene, by object name.
std::map<std::string, double> Periods(const fs::path& Scene) {
  std::map<std::string, double> P;
  const TSceneFile File = LoadScene(Scene.string());
  const TSceneView View = SceneOf(File);
  for (int32_t I = 0; I < View.Objects->Count; ++I) {
    const auto* O =
        dynamic_cast<const TSceneObj*>(View.Objects->Items[static_cast<std::size_t>(I)].get());
    double Sum = 0;
    for (const TMarker& M : PathPoints(O->Mover.get())) Sum += M.Time;
    if (Sum > 0) P[Cp1251ToUtf8(O->Name)] = Sum;
  }
  return P;
}

// Export, import at the step the scene is played at, and play give back every object: every
// corner within 1e-4 units and every turn within 0.01 degrees at every step, through three loops,
// jumps and stored playback positions included. An animation per path loops as its path does;
// the scene's one animation holds every path whole when their loops fit it, and is compared
// through three of its loops then, through one otherwise (past its end, a path whose loop does
// not fit it starts again with it).
TEST_F(GltfTest, ExportImportPlayGivesBackEveryObject) {
  constexpr double kDt = 1.0 / 16;
  std::vector<fs::path> Scenes = SoundScenes();
  for (uint32_t Seed = 1; Seed <= 4; ++Seed)
    Scenes.push_back(Save(*JumpingScene(Seed), "jumping" + std::to_string(Seed)));
  int Checked = 0, Looped = 0;
  for (const fs::path& Scene : Scenes) {
    const std::map<std::string, double> Period = Periods(Scene);
    for (const bool PerPath : {false, true}) {
      const fs::path Out = fs::path(Scene).replace_extension(PerPath ? "-apart.glb" : ".gltf");
      std::vector<std::string> Args{"export", Scene.string(), Out.string()};
      if (PerPath) Args.push_back("--animation-per-path");
      ASSERT_EQ(Host(Args, Dir).Code, 0);
      double Span = 0;
      bool Fits = true;
      if (PerPath) {
        for (const auto& [Name, P] : Period) Span = std::max(Span, P);
      } else {
        Span = Gltf(Out).FirstAnimationEnd();
        for (const auto& [Name, P] : Period)
          Fits = Fits && std::abs(Span / P - std::round(Span / P)) < 1e-6;
      }
      if (Period.empty()) continue;
      // Steps up to three loops, or those before the one animation's end.
      const int Frames = std::min(2000, Fits ? static_cast<int>(std::floor(3 * Span / kDt + 1e-9))
                                             : static_cast<int>(std::ceil(Span / kDt - 1e-9)) - 1);
      Looped += Fits;
      const fs::path Back = Dir / (Out.stem().string() + "-back.k3d");
      const Outcome R = Host({"import", Out.string(), Back.string(), "--step", "0.0625"}, Dir);
      ASSERT_EQ(R.Code, 0) << R.Err;
      const auto A = Played(Scene, Frames, kDt, Dir), B = Played(Back, Frames, kDt, Dir);
      const TSceneFile Fa = LoadScene(Scene.string()), Fb = LoadScene(Back.string());
      const TSceneView Va = SceneOf(Fa), Vb = SceneOf(Fb);
      ASSERT_EQ(Va.Objects->Count, Vb.Objects->Count);
      std::map<std::string, const TSceneObj*> Imported = ObjectsByName(Vb);
      for (int32_t I = 0; I < Va.Objects->Count; ++I) {
        const auto* O =
            dynamic_cast<const TSceneObj*>(Va.Objects->Items[static_cast<std::size_t>(I)].get());
        const std::string Name = Cp1251ToUtf8(O->Name);
        ASSERT_TRUE(Imported.count(Name)) << Name;
        const auto* Sa = dynamic_cast<const TShape*>(O);
        const auto* Sb = dynamic_cast<const TShape*>(Imported[Name]);
        const std::vector<Vec3> Ca = CornersOrOrigin(Sa), Cb = CornersOrOrigin(Sb);
        ASSERT_EQ(Ca.size(), Cb.size()) << Name;
        double Far = 0, Turned = 0;
        for (int F = 0; F < Frames; ++F) {
          const Pose& Pa = A.at(Name).Frames[static_cast<std::size_t>(F)];
          const Pose& Pb = B.at(Name).Frames[static_cast<std::size_t>(F)];
          const Mat4 Ma = Placement(Pa), Mb = Placement(Pb);
          for (std::size_t K = 0; K < Ca.size(); ++K)
            Far = std::max(Far, Distance(Apply(Mb, Cb[K]), Apply(Ma, Ca[K])));
          const auto Turned3 = [](const Pose& P) {
            return Mul(Mul(Turn(2, P.Rotation[2]), Turn(1, P.Rotation[1])), Turn(0, P.Rotation[0]));
          };
          Turned = std::max(Turned, TurnBetween(Turned3(Pa), Turned3(Pb)));
        }
        EXPECT_LE(Far, 1e-4) << Out.filename() << " " << Name << " over " << Frames << " steps";
        EXPECT_LE(Turned, 0.01) << Out.filename() << " " << Name;
        ++Checked;
      }
    }
  }
  EXPECT_GT(Checked, 30);
  EXPECT_GT(Looped, 8);
}

// A scene keyframed in Blender (linear and Bezier keys, an object that does not loop, a camera,
// a point light), exported by Blender as glTF, GLB, FBX and Collada, imported at Blender's frame
// step and played for three loops: on every whole frame, every corner and the light within 1e-4
// units of where Blender itself puts them; the camera where it stands on the first frame.
TEST_F(GltfTest, BlenderKeyframedScenesPlayAsInBlender) {
  if (!BlenderProgram())
    GTEST_SKIP() << "blender is not installed (scripts/dev.sh deps installs it)";
  std::string Why;
  const std::optional<BlenderScene> B = KeyframedInBlender(Dir, Why);
  ASSERT_TRUE(B) << Why;
  ASSERT_EQ(B->Fps, 24);
  const int Loop = static_cast<int>(B->Frames.size()) - 1;  // frame 73 is frame 1 again
  const std::string Step = "0.041666666666666664";
  // Blender's +Z up as the files give it, +Y up: (x, y, z) -> (x, z, -y).
  const Mat4 YUp = {{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}};
  for (const char* File : {"scene.gltf", "scene.glb", "scene.fbx", "scene.dae"}) {
    SCOPED_TRACE(File);
    const fs::path Back = Dir / (std::string(File) + ".k3d");
    const Outcome R = Host({"import", (Dir / File).string(), Back.string(), "--step", Step}, Dir);
    ASSERT_EQ(R.Code, 0) << R.Err;
    // What is not carried over is said: the camera's motion, the way back of what does not loop.
    EXPECT_TRUE(Contains(R.Err, "camera \"Camera\": its animation is left out")) << R.Err;
    EXPECT_TRUE(Contains(R.Err, "\"Once\": the animation ends elsewhere than it starts")) << R.Err;
    const int Frames = 3 * Loop;
    const std::map<std::string, Track> Played_ = Played(Back, Frames, 1.0 / 24, Dir);
    const TSceneFile F = LoadScene(Back.string());
    const TSceneView V = SceneOf(F);
    std::map<std::string, const TSceneObj*> Imported = ObjectsByName(V);
    int Checked = 0;
    for (const auto& [Name, Truth] : B->Objects) {
      if (Truth.Kind == "CAMERA") {
        ASSERT_NE(V.Camera, nullptr);
        const Mat4 W = Mul(YUp, Truth.World[0]);
        ExpectNear(V3(V.Camera->Position), Apply(W, {0, 0, 0}), "the camera");
        continue;
      }
      ASSERT_TRUE(Imported.count(Name)) << Name << ": " << R.Err;
      const TSceneObj* O = Imported[Name];
      const auto* S = dynamic_cast<const TShape*>(O);
      ASSERT_EQ(S != nullptr, Truth.Kind == "MESH") << Name;
      std::vector<Vec3> Own{{0, 0, 0}};
      if (S) {
        Own.clear();
        for (int32_t K = 0; K < S->Vertices->Count; ++K) {
          TVector3D P{};
          S->Vertices->GetVector(K, P);
          Own.push_back(V3(P));
        }
      }
      const std::vector<Vec3> Theirs = S ? Truth.Vertices : std::vector<Vec3>{{0, 0, 0}};
      double Far = 0;
      for (int K = 0; K <= Frames; ++K) {
        const Pose P = K == 0 ? Pose{V3(O->Position),
                                     V3(O->Center),
                                     S ? V3(S->Scale) : Vec3{1, 1, 1},
                                     {O->RotX, O->RotY, O->RotZ}}
                              : Played_.at(Name).Frames[static_cast<std::size_t>(K - 1)];
        const Mat4 Ours = Placement(P);
        const Mat4 Blenders = Mul(YUp, Truth.World[static_cast<std::size_t>(K % Loop)]);
        // Each of Blender's points has one of ours on it, and the other way round.
        const auto Nearest = [](const Vec3& X, const std::vector<Vec3>& Ys) {
          double D = HUGE_VAL;
          for (const Vec3& Y : Ys) D = std::min(D, Distance(X, Y));
          return D;
        };
        std::vector<Vec3> A, Bs;
        for (const Vec3& X : Own) A.push_back(Apply(Ours, X));
        for (const Vec3& X : Theirs) Bs.push_back(Apply(Blenders, X));
        for (const Vec3& X : A) Far = std::max(Far, Nearest(X, Bs));
        for (const Vec3& X : Bs) Far = std::max(Far, Nearest(X, A));
      }
      EXPECT_LE(Far, 1e-4) << Name;
      ++Checked;
    }
    EXPECT_EQ(Checked, 4);
  }
}

// --- import ----------------------------------------------------------------------------------

// The corners of a scene's shapes in the world as the scene stands (no playback).
std::vector<Vec3> WorldCorners(const TSceneView& V, int& Shapes, int& Flat, int& Facets) {
  std::vector<Vec3> C;
  Shapes = Flat = Facets = 0;
  for (int32_t I = 0; I < V.Objects->Count; ++I) {
    const auto* S =
        dynamic_cast<const TShape*>(V.Objects->Items[static_cast<std::size_t>(I)].get());
    if (!S) continue;
    ++Shapes;
    const Mat4 M =
        Placement({V3(S->Position), V3(S->Center), V3(S->Scale), {S->RotX, S->RotY, S->RotZ}});
    for (int32_t F = 0; F < S->Facets->Count; ++F) {
      const auto* Facet =
          dynamic_cast<const TFacet*>(S->Facets->Items[static_cast<std::size_t>(F)].get());
      ++Facets;
      Flat += Facet->Flat != 0;
      EXPECT_GE(Facet->Indices->Count, 3);
      for (int32_t J = 0; J < Facet->Indices->Count; ++J) {
        TVector3D P{};
        S->Vertices->GetVector(Facet->Indices->GetInt(J), P);
        C.push_back(Apply(M, V3(P)));
      }
    }
  }
  return C;
}

// Whether every point of A lies on a point of B and the other way round.
bool SamePoints(const std::vector<Vec3>& A, const std::vector<Vec3>& B) {
  const auto Covered = [](const std::vector<Vec3>& X, const std::vector<Vec3>& Y) {
    for (const Vec3& P : X) {
      bool Found = false;
      for (const Vec3& Q : Y) Found = Found || Distance(P, Q) <= 1e-4 * std::max(1.0, Size(P));
      if (!Found) return false;
    }
    return true;
  };
  return !A.empty() && Covered(A, B) && Covered(B, A);
}

// A box from (1, 2, 3) to (3, 3, 4) in six quads, without normals, in a blue material.
const std::vector<Vec3> kBox = {{1, 2, 3}, {3, 2, 3}, {3, 3, 3}, {1, 3, 3},
                                {1, 2, 4}, {3, 2, 4}, {3, 3, 4}, {1, 3, 4}};

void WriteBoxObj(const fs::path& Dir) {
  WriteText(Dir / "box.mtl", "newmtl Blue\nKd 0.2 0.4 0.6\nNs 50\n");
  std::string Obj = "mtllib box.mtl\no Ящик\n";
  for (const Vec3& V : kBox)
    Obj += "v " + std::to_string(V[0]) + " " + std::to_string(V[1]) + " " + std::to_string(V[2]) +
           "\n";
  Obj += "usemtl Blue\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
  WriteText(Dir / "box.obj", Obj);
}

// The formats Assimp reads, each made here: written as text, or converted from the box by
// Assimp's exporter.
TEST_F(GltfTest, ImportsEveryFormatAsShapesWithMaterialAndCamera) {
  WriteBoxObj(Dir);
  // A pyramid over the square (0,0,0)-(2,2,0) with its top at (1, 1, 2).
  const std::vector<Vec3> Pyramid = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 2}};
  WriteText(Dir / "pyramid.ply",
            "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
            "property float z\nelement face 5\nproperty list uchar int vertex_indices\n"
            "end_header\n0 0 0\n2 0 0\n2 2 0\n0 2 0\n1 1 2\n4 0 3 2 1\n3 0 1 4\n3 1 2 4\n"
            "3 2 3 4\n3 3 0 4\n");
  const std::vector<Vec3> Tetra = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  WriteText(Dir / "tetra.stl",
            "solid tetra\n"
            "facet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 0 1 0\nvertex 1 0 "
            "0\nendloop\nendfacet\n"
            "facet normal 0 -1 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 "
            "1\nendloop\nendfacet\n"
            "facet normal -1 0 0\nouter loop\nvertex 0 0 0\nvertex 0 0 1\nvertex 0 1 "
            "0\nendloop\nendfacet\n"
            "facet normal 0.577 0.577 0.577\nouter loop\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 "
            "1\nendloop\nendfacet\n"
            "endsolid tetra\n");
  {
    Assimp::Importer Reader;
    const aiScene* Box = Reader.ReadFile((Dir / "box.obj").string(), 0);
    ASSERT_NE(Box, nullptr) << Reader.GetErrorString();
    Assimp::Exporter Writer;
    for (const auto& [Id, Name] : std::vector<std::pair<std::string, std::string>>{
             {"collada", "box.dae"}, {"fbxa", "box.fbx"}, {"glb2", "box.glb"}})
      ASSERT_EQ(Writer.Export(Box, Id, (Dir / Name).string()), AI_SUCCESS)
          << Writer.GetErrorString();
  }
  // Assimp's exporter states centimetres whatever the units are: the box is in metres.
  {
    std::string Fbx = Slurp(Dir / "box.fbx");
    const std::string Unit = "\"UnitScaleFactor\", \"double\", \"Number\", \"\", ";
    const std::size_t At = Fbx.find(Unit);
    ASSERT_NE(At, std::string::npos);
    Fbx.replace(At + Unit.size(), 1, "100");
    WriteText(Dir / "box.fbx", Fbx);
  }
  struct Case {
    std::string File;
    const std::vector<Vec3>* Points;
    int Facets;
    bool Flat;  // no normals in the model
    bool Blue;
  };
  const Case Cases[] = {
      {"box.obj", &kBox, 6, true, true},      {"pyramid.ply", &Pyramid, 5, true, false},
      {"tetra.stl", &Tetra, 4, false, false}, {"box.dae", &kBox, 6, true, true},
      {"box.fbx", &kBox, 6, true, true},      {"box.glb", &kBox, 6, true, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    const fs::path Out = Dir / (C.File + ".k3d");
    const Outcome R = Host({"import", (Dir / C.File).string(), Out.string()}, Dir);
    ASSERT_EQ(R.Code, 0) << R.Err;
    const TSceneFile File = LoadScene(Out.string());
    const TSceneView V = SceneOf(File);
    int Shapes = 0, Flat = 0, Facets = 0;
    const std::vector<Vec3> World = WorldCorners(V, Shapes, Flat, Facets);
    EXPECT_EQ(Shapes, 1);
    EXPECT_TRUE(SamePoints(World, *C.Points));
    // Facets stay polygons where the format keeps them; formats that cut them give triangles.
    EXPECT_GE(Facets, C.Facets);
    EXPECT_EQ(Flat, C.Flat ? Facets : 0);
    const auto* S = dynamic_cast<const TShape*>(V.Objects->Items[0].get());
    if (C.Blue) {
      EXPECT_NEAR(S->Diffuse[0], 0.2, 1e-4);
      EXPECT_NEAR(S->Diffuse[1], 0.4, 1e-4);
      EXPECT_NEAR(S->Diffuse[2], 0.6, 1e-4);
    }
    EXPECT_EQ(S->Opacity, 1);
    // The camera sees every corner.
    ASSERT_NE(V.Camera, nullptr);
    const Vec3 Eye = V3(V.Camera->Position), Aim = V3(V.Camera->Aux);
    const Vec3 Ahead{Aim[0] - Eye[0], Aim[1] - Eye[1], Aim[2] - Eye[2]};
    for (const Vec3& P : World) {
      const Vec3 To{P[0] - Eye[0], P[1] - Eye[1], P[2] - Eye[2]};
      const double Cos =
          (To[0] * Ahead[0] + To[1] * Ahead[1] + To[2] * Ahead[2]) / Size(To) / Size(Ahead);
      EXPECT_LT(std::acos(std::min(Cos, 1.0)) * 180 / kPi, V.Camera->FieldOfView / 2);
      EXPECT_GT(Size(To), V.Camera->Near);
      EXPECT_LT(Size(To), V.Camera->Far);
    }
  }
  // The box's name survives in its own alphabet.
  const TSceneFile Obj = LoadScene((Dir / "box.obj.k3d").string());
  EXPECT_EQ(
      Cp1251ToUtf8(dynamic_cast<const TSceneObj*>(SceneOf(Obj).Objects->Items[0].get())->Name),
      "Ящик");
}

TEST_F(GltfTest, ImportRefusesWhatHoldsNoMeshAndWritesNothing) {
  static constexpr char kGarbage[] = "glTF\x02\0\0\0garbage, not a model";
  WriteText(Dir / "garbage.glb", std::string(kGarbage, sizeof kGarbage - 1));
  WriteText(
      Dir / "empty.gltf",
      R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}], "nodes": [{"name": "n"}]})");
  WriteText(Dir / "nothing.obj", "# no vertices, no faces\n");
  for (const char* Name : {"missing.obj", "garbage.glb", "empty.gltf", "nothing.obj"}) {
    SCOPED_TRACE(Name);
    const fs::path Out = Dir / (std::string(Name) + ".k3d");
    const Outcome R = Host({"import", (Dir / Name).string(), Out.string()}, Dir);
    EXPECT_EQ(R.Code, 1);
    EXPECT_TRUE(Contains(R.Err, Name)) << R.Err;
    EXPECT_FALSE(fs::exists(Out));
  }
}

// A glTF model made here with an animation of its own: keys become control points and key
// intervals travel times; an animation that ends elsewhere than it starts is said, and one the
// object cannot follow (a scaled, moving parent of a turned mesh) is left out and said.
TEST_F(GltfTest, ImportTurnsNodeAnimationsIntoPathsWhereTheyFit) {
  for (const bool Fits : {true, false}) {
    SCOPED_TRACE(Fits ? "fits" : "does not fit");
    tinygltf::Model M;
    M.asset.version = "2.0";
    M.buffers.emplace_back();
    auto& B = M.buffers[0].data;
    const auto View = [&](const std::vector<float>& F, int Type, int Target, bool Bounds) {
      tinygltf::BufferView V;
      V.buffer = 0;
      V.byteOffset = B.size();
      V.byteLength = F.size() * 4;
      V.target = Target;
      const auto* P = reinterpret_cast<const unsigned char*>(F.data());
      B.insert(B.end(), P, P + F.size() * 4);
      M.bufferViews.push_back(V);
      tinygltf::Accessor A;
      A.bufferView = static_cast<int>(M.bufferViews.size() - 1);
      A.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
      A.type = Type;
      A.count = F.size() / static_cast<std::size_t>(
                               tinygltf::GetNumComponentsInType(static_cast<uint32_t>(Type)));
      if (Bounds) {
        const auto W = F.size() / A.count;
        A.minValues.assign(W, 1e30);
        A.maxValues.assign(W, -1e30);
        for (std::size_t I = 0; I < F.size(); ++I) {
          A.minValues[I % W] = std::min<double>(A.minValues[I % W], F[I]);
          A.maxValues[I % W] = std::max<double>(A.maxValues[I % W], F[I]);
        }
      }
      M.accessors.push_back(A);
      return static_cast<int>(M.accessors.size() - 1);
    };
    tinygltf::Primitive P;
    P.attributes["POSITION"] =
        View({0, 0, 0, 1, 0, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER, true);
    P.mode = TINYGLTF_MODE_TRIANGLES;
    tinygltf::Mesh Mesh;
    Mesh.primitives.push_back(P);
    M.meshes.push_back(Mesh);
    tinygltf::Node Parent, Child;
    Parent.name = "Тележка";
    Parent.children = {1};
    Child.name = "Кузов";
    Child.mesh = 0;
    if (!Fits) {
      Parent.scale = {2, 2, 2};
      Child.rotation = {0, 0, std::sin(0.5), std::cos(0.5)};
    }
    M.nodes = {Parent, Child};
    M.scenes.push_back({});
    M.scenes[0].nodes = {0};
    tinygltf::Animation A;
    tinygltf::AnimationSampler S;
    S.input = View({0, 1, 3}, TINYGLTF_TYPE_SCALAR, 0, true);
    S.output = View({0, 0, 0, 1, 0, 0, 1, 2, 0}, TINYGLTF_TYPE_VEC3, 0, false);
    S.interpolation = "LINEAR";
    A.samplers.push_back(S);
    tinygltf::AnimationChannel C;
    C.sampler = 0;
    C.target_node = 0;
    C.target_path = "translation";
    A.channels.push_back(C);
    M.animations.push_back(A);
    const fs::path Model = Dir / "cart.gltf";
    tinygltf::TinyGLTF Writer;
    ASSERT_TRUE(Writer.WriteGltfSceneToFile(&M, Model.string(), false, true, true, false));

    const fs::path Out = Dir / "cart.k3d";
    const Outcome R = Host({"import", Model.string(), Out.string()}, Dir);
    ASSERT_EQ(R.Code, 0) << R.Err;
    const TSceneFile File = LoadScene(Out.string());
    const TSceneView V = SceneOf(File);
    ASSERT_EQ(V.Objects->Count, 1);
    const auto* Shape = dynamic_cast<const TShape*>(V.Objects->Items[0].get());
    if (!Fits) {
      EXPECT_EQ(Shape->Mover, nullptr);
      EXPECT_TRUE(Contains(R.Err, "cannot be expressed")) << R.Err;
      // Placed as it stands at the start: the parent's scale and the child's turn baked in.
      int Shapes = 0, Flat = 0, Facets = 0;
      const std::vector<Vec3> World = WorldCorners(V, Shapes, Flat, Facets);
      const double C1 = 2 * std::cos(1.0), S1 = 2 * std::sin(1.0);
      EXPECT_TRUE(SamePoints(World, {{0, 0, 0}, {C1, S1, 0}, {-S1, C1, 0}}));
      continue;
    }
    EXPECT_EQ(Cp1251ToUtf8(Shape->Name), "Кузов");
    EXPECT_TRUE(Contains(R.Err, "ends elsewhere than it starts")) << R.Err;
    // The path: the three keys, 1 s and 2 s apart, then back to the start.
    const auto Rows = Played(Out, 4, 0.5, Dir).at("Кузов").Frames;
    ExpectNear(Rows[0].Position, {0.5, 0, 0}, "0.5 s");
    ExpectNear(Rows[1].Position, {1, 0, 0}, "1 s");
    ExpectNear(Rows[3].Position, {1, 1, 0}, "2 s");
  }
}

}  // namespace
}  // namespace kestrel::test
