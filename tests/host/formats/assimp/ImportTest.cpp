// SPDX-License-Identifier: Apache-2.0
// Import of models from strangers. Hostile models (tests/host/formats/assimp/models, and a few made
// here because they are large) go through the real kestrel-host and its confined reader: each is
// told of by name, exits 1 and writes nothing, or is read whole. The scene is made of graphs in
// this process, at the caps; the reader's answer is checked byte by byte; the reader's
// confinement holds against calls its reading never makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Core.h"
#include "FrmPath.h"
#include "HostEnvironment.h"
#include "Rotation.h"
#include "RunProgram.h"
#include "Scene3D.h"
#include "host/files/SceneView.h"
#include "host/formats/assimp/Import.h"
#include "host/formats/assimp/ModelWire.h"
#include "host/formats/assimp/Sandbox.h"
#include "sdk/Path.h"
#include "sdk/SceneFile.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new test::HostRegistryEnvironment);

bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string(Info->test_suite_name()) + "-" + Info->name();
    std::replace(Name.begin(), Name.end(), '/', '-');
    Dir = fs::temp_directory_path() / ("kestrel-import-" + std::to_string(getpid()) + "-" + Name);
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  Outcome Import(const std::vector<std::string>& Args, const Streams& Io = {}) {
    std::vector<std::string> Argv{KESTREL_HOST_EXE, "--plugin", KESTREL_PLUGIN_SO, "import"};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return RunProgram(std::move(Argv), ChildEnvironment(), Dir, Io, Dir);
  }

  fs::path Dir;
};

// --- hostile models through the host -----------------------------------------------------------

// Each fault of the in-process reader, now: one message naming the model, exit 1, nothing
// written. Fifo: the model's buffer is a FIFO in its folder, made here (git keeps none).
TEST_F(ImportTest, HostileModelsAreToldOfByNameAndWriteNothing) {
  struct Case {
    const char* File;
    std::vector<std::string> Options;
    const char* Says;
  };
  const Case Cases[] = {
      // Crashes Assimp's MD5 reader (SIGSEGV or SIGABRT, or a bad reading: what it finds in
      // memory it never wrote decides); refused by name unless asked for.
      {"crash.md5mesh", {}, ".md5mesh models (Doom 3 / MD5 Mesh) are not among the formats"},
      {"crash.md5mesh", {"--any-format"}, ""},
      // Spins for ever in Assimp's OpenGEX and PLY readers.
      {"hang.ogex", {}, ".ogex models (Open Game Engine Exchange) are not among the formats"},
      {"hang.ogex", {"--any-format", "--time-limit", "2"}, "the model reader stopped (it took "},
      {"hang.ply", {"--time-limit", "2"}, "the model reader stopped (it took longer than 2 s)"},
      // A buffer named by an absolute path, by a way up out of the folder, by a FIFO.
      {"passwd.gltf", {}, "could not open referenced file \"/etc/passwd\""},
      {"parent.gltf", {}, "could not open referenced file \"../../../"},
      {"fifo.gltf", {}, "could not open referenced file \"fifo.bin\""},
      // 41 nodes each listing the next twice: 2^41 - 1 nodes in the scene.
      {"dag.gltf",
       {},
       "the model has more than 200000 nodes once its shared parts are repeated (--max-nodes "
       "raises the cap)"},
      {"dag.gltf",
       {"--max-nodes", "4000000000000"},
       "the model reader stopped (it ran out of its 1024 MiB of memory)"},
  };
  for (const Case& C : Cases) {
    const fs::path Model = Dir / C.File;
    SCOPED_TRACE(Model.string() + (C.Options.empty() ? "" : " " + C.Options[0]));
    fs::copy_file(fs::path(KESTREL_MODELS_DIR) / C.File, Model,
                  fs::copy_options::overwrite_existing);
    if (std::string(C.File) == "fifo.gltf") {
      fs::remove(Dir / "fifo.bin");
      ASSERT_EQ(mkfifo((Dir / "fifo.bin").c_str(), 0600), 0);
    }
    const fs::path Out = Dir / "out.k3d";
    std::vector<std::string> Args = C.Options;
    Args.insert(Args.end(), {Model.string(), Out.string()});
    const Outcome R = Import(Args);
    EXPECT_EQ(R.Code, 1);
    EXPECT_TRUE(R.Err.starts_with("kestrel-host: " + Model.string() + ": ")) << R.Err;
    EXPECT_TRUE(Contains(R.Err, C.Says)) << R.Err;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
    EXPECT_FALSE(Contains(R.Err, "root:")) << R.Err;
    EXPECT_FALSE(fs::exists(Out));
    EXPECT_TRUE(R.Out.empty()) << R.Out;
  }
}

// The buffer of a glTF model, in a file of its own beside it.
nlohmann::json GltfWithBuffer(const fs::path& Dir, const std::vector<float>& Buffer) {
  std::ofstream(Dir / "buffer.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(Buffer.data()),
             static_cast<std::streamsize>(Buffer.size() * sizeof(float)));
  nlohmann::json G;
  G["asset"] = {{"version", "2.0"}};
  G["buffers"] = {{{"uri", "buffer.bin"}, {"byteLength", Buffer.size() * sizeof(float)}}};
  return G;
}

// A view and accessor over Count items of Type (floats) at float Offset; gives its index.
int Accessor(nlohmann::json& G, std::size_t Offset, std::size_t Count, const char* Type,
             std::size_t Width, const std::vector<float>& Min = {},
             const std::vector<float>& Max = {}) {
  const std::size_t View = G["bufferViews"].size();
  G["bufferViews"].push_back(
      {{"buffer", 0}, {"byteOffset", Offset * 4}, {"byteLength", Count * Width * 4}});
  nlohmann::json A = {
      {"bufferView", View}, {"componentType", 5126}, {"count", Count}, {"type", Type}};
  if (!Min.empty()) A["min"] = Min;
  if (!Max.empty()) A["max"] = Max;
  G["accessors"].push_back(A);
  return static_cast<int>(G["accessors"].size() - 1);
}

// A triangle in the first nine floats of the buffer, as mesh 0.
void AddTriangle(nlohmann::json& G) {
  const int Pos = Accessor(G, 0, 3, "VEC3", 3, {0, 0, 0}, {1, 1, 0});
  G["meshes"] = {{{"primitives", {{{"attributes", {{"POSITION", Pos}}}}}}}};
}

const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

TEST_F(ImportTest, SevenThousandNestedNodesAreWalkedWithoutRecursion) {
  nlohmann::json G = GltfWithBuffer(Dir, kTriangle);
  AddTriangle(G);
  constexpr int kDepth = 7000;
  for (int I = 0; I < kDepth; ++I) {
    nlohmann::json N = {{"translation", {0.001, 0, 0}}};
    if (I + 1 < kDepth)
      N["children"] = {I + 1};
    else
      N["mesh"] = 0;
    G["nodes"].push_back(N);
  }
  G["scenes"] = {{{"nodes", {0}}}};
  WriteText(Dir / "deep.gltf", G.dump());
  const Outcome R = Import({"deep.gltf", "deep.k3d"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  const TSceneFile File = LoadScene((Dir / "deep.k3d").string());
  const TSceneView V = SceneOf(File);
  ASSERT_EQ(V.Objects->Count, 1);
  const auto* S = dynamic_cast<const TShape*>(V.Objects->Items[0].get());
  ASSERT_NE(S, nullptr);
  // Every step of the way adds up.
  EXPECT_NEAR(S->Position.X, kDepth * 0.001, 1e-3);
}

// 80,000 keys of one straight motion thin to its two ends (and the way back to the start).
TEST_F(ImportTest, EightyThousandKeysInALineThinToTheirEnds) {
  constexpr std::size_t kKeys = 80000;
  std::vector<float> Buffer = kTriangle;
  for (std::size_t K = 0; K < kKeys; ++K) Buffer.push_back(static_cast<float>(K) / 30);
  for (std::size_t K = 0; K < kKeys; ++K)
    Buffer.insert(Buffer.end(), {static_cast<float>(K) / 30, 0, 0});
  nlohmann::json G = GltfWithBuffer(Dir, Buffer);
  AddTriangle(G);
  const int Times = Accessor(G, 9, kKeys, "SCALAR", 1, {0}, {(kKeys - 1) / 30.0f});
  const int Moves = Accessor(G, 9 + kKeys, kKeys, "VEC3", 3);
  G["nodes"] = {{{"name", "Бегун"}, {"mesh", 0}}};
  G["scenes"] = {{{"nodes", {0}}}};
  nlohmann::json Anim;
  Anim["samplers"].push_back({{"input", Times}, {"output", Moves}});
  Anim["channels"].push_back({{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}});
  G["animations"].push_back(Anim);
  WriteText(Dir / "run.gltf", G.dump());
  const Outcome R = Import({"run.gltf", "run.k3d"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  const TSceneFile File = LoadScene((Dir / "run.k3d").string());
  const TSceneView V = SceneOf(File);
  ASSERT_EQ(V.Objects->Count, 1);
  const auto* S = dynamic_cast<const TSceneObj*>(V.Objects->Items[0].get());
  ASSERT_TRUE(IsPath(S->Mover.get()));
  EXPECT_EQ(PathPoints(S->Mover.get()).size(), 2u);
}

// Sparse accessors, as gltf-transform writes zero-filled arrays: a mesh's positions (zeros but
// for one vertex, without a view of their own) and an animation's output (a view of zeros, one
// key replaced) are read with their replacements; a model that needs meshopt's compression is
// refused saying how to write one without it.
TEST_F(ImportTest, SparseAccessorsAreReadAndMeshoptIsRefusedByName) {
  // The key times 0, 1, 2; nine zeros; vertex or key 1 (index 1, a byte) becomes (2, 0, 0).
  std::vector<float> Buffer = {0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Buffer.push_back(0);
  const uint8_t One = 1;
  std::memcpy(&Buffer.back(), &One, 1);
  Buffer.insert(Buffer.end(), {2, 0, 0});
  nlohmann::json G = GltfWithBuffer(Dir, Buffer);
  const int Times = Accessor(G, 0, 3, "SCALAR", 1, {0}, {2});
  const int Zeros = Accessor(G, 3, 3, "VEC3", 3);
  // Views of the sparse indices (one byte) and values (one VEC3).
  G["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", 12 * 4}, {"byteLength", 1}});
  G["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", 13 * 4}, {"byteLength", 12}});
  const nlohmann::json Sparse = {
      {"count", 1},
      {"indices", {{"bufferView", G["bufferViews"].size() - 2}, {"componentType", 5121}}},
      {"values", {{"bufferView", G["bufferViews"].size() - 1}}}};
  G["accessors"][static_cast<std::size_t>(Zeros)]["sparse"] = Sparse;
  G["accessors"].push_back({{"componentType", 5126},
                            {"count", 3},
                            {"type", "VEC3"},
                            {"min", {0, 0, 0}},
                            {"max", {2, 0, 0}},
                            {"sparse", Sparse}});
  const std::size_t Positions = G["accessors"].size() - 1;
  G["meshes"] = {{{"primitives", {{{"attributes", {{"POSITION", Positions}}}}}}}};
  G["nodes"] = {{{"name", "n"}, {"mesh", 0}}};
  G["scenes"] = {{{"nodes", {0}}}};
  nlohmann::json Anim;
  Anim["samplers"].push_back({{"input", Times}, {"output", Zeros}});
  Anim["channels"].push_back({{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}});
  G["animations"].push_back(Anim);
  WriteText(Dir / "sparse.gltf", G.dump());
  const Outcome R = Import({"sparse.gltf", "sparse.k3d", "--step", "0.5"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  const TSceneFile File = LoadScene((Dir / "sparse.k3d").string());
  const TSceneView V = SceneOf(File);
  const auto* S = dynamic_cast<const TShape*>(V.Objects->Items[0].get());
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->Vertices->Count, 3);
  TVector3D P{};
  S->Vertices->GetVector(1, P);
  EXPECT_EQ(P.X, 2);
  float Reach = 0;
  for (const TMarker& M : PathPoints(S->Mover.get()))
    Reach = std::max({Reach, M.Position.X, -M.Center.X});
  EXPECT_EQ(Reach, 2);

  G["extensionsUsed"] = {"EXT_meshopt_compression"};
  G["extensionsRequired"] = {"EXT_meshopt_compression"};
  WriteText(Dir / "meshopt.gltf", G.dump());
  const Outcome M = Import({"meshopt.gltf", "meshopt.k3d"});
  EXPECT_EQ(M.Code, 1);
  EXPECT_TRUE(Contains(M.Err, "compressed with EXT_meshopt_compression, which import cannot read"))
      << M.Err;
  EXPECT_FALSE(fs::exists(Dir / "meshopt.k3d"));
}

// The scene alone on standard output, byte for byte what a file gets; the summary on standard
// error.
TEST_F(ImportTest, StandardOutputHoldsOnlyTheScene) {
  WriteText(Dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_EQ(Import({"t.obj", "t.k3d"}).Code, 0);
  const Outcome R = Import({"t.obj", "-"}, {{}, Dir / "piped.k3d"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(Slurp(Dir / "piped.k3d"), Slurp(Dir / "t.k3d"));
  EXPECT_EQ(R.Err, "-: a TScene of 1 object and a camera\n");
}

// --- the scene of a graph ----------------------------------------------------------------------

constexpr std::array<std::array<double, 4>, 4> kIdentity = {
    {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// A root over Children nodes, each with the one mesh (Vertices vertices, one facet of all of
// them) and a channel of Keys position keys.
TModelGraph Star(std::size_t Children, std::size_t Vertices, std::size_t Keys) {
  TModelGraph G;
  G.Nodes.push_back({"root", kIdentity, {}, {}});
  TModelMesh M;
  TModelFace F;
  for (std::size_t V = 0; V < Vertices; ++V) {
    M.Vertices.push_back({static_cast<float>(V), static_cast<float>(V * V % 7), 0});
    F.Corners.push_back(static_cast<uint32_t>(V));
  }
  M.Faces.push_back(F);
  G.Meshes.push_back(M);
  TModelAnimation A;
  A.TicksPerSecond = 1;
  for (std::size_t C = 0; C < Children; ++C) {
    const std::string Name = "n" + std::to_string(C);
    G.Nodes[0].Children.push_back(static_cast<uint32_t>(C + 1));
    G.Nodes.push_back({Name, kIdentity, {0}, {}});
    TModelChannel Ch;
    Ch.Node = Name;
    for (std::size_t K = 0; K < Keys; ++K)
      Ch.Positions.push_back({double(K), {double(K * K % 5), 0, 0}});
    if (Keys > 0) A.Channels.push_back(Ch);
  }
  G.Animations.push_back(A);
  return G;
}

// Each cap at its count, one below it and one above: the scene is made up to the cap and
// refused past it, naming the cap and its option.
TEST(ImportCaps, EachCapHoldsAtItsCountAndRefusesPastIt) {
  struct Case {
    const char* What;
    std::size_t TImportCaps::*Cap;
    std::size_t Count;  // what the model holds of it
    const char* Says;
  };
  // 6 nodes (the root and 5 children), 5 x (4 vertices + 4 corners), 5 x 3 keys.
  const Case Cases[] = {
      {"nodes", &TImportCaps::Nodes, 6,
       "the model has more than 5 nodes once its shared parts are repeated (--max-nodes raises "
       "the cap)"},
      {"vertices", &TImportCaps::Vertices, 40,
       "the model has more than 39 vertices and facet corners once its shared parts are repeated "
       "(--max-vertices raises the cap)"},
      {"keys", &TImportCaps::Keys, 15,
       "the model has more than 14 keys once its shared parts are repeated (--max-keys raises the "
       "cap)"},
  };
  const TModelGraph G = Star(5, 4, 3);
  for (const Case& C : Cases) {
    for (const std::size_t Cap : {C.Count - 1, C.Count, C.Count + 1}) {
      SCOPED_TRACE(std::string(C.What) + " capped at " + std::to_string(Cap));
      TImportCaps Caps;
      Caps.*C.Cap = Cap;
      if (Cap < C.Count) {
        try {
          SceneOfModel(G, Caps);
          ADD_FAILURE() << "made past the cap";
        } catch (const TImportError& E) {
          EXPECT_EQ(std::string(E.what()), C.Says);
        }
      } else {
        const TImported R = SceneOfModel(G, Caps);
        EXPECT_EQ(dynamic_cast<const TContainer*>(R.Scene->First.get())->Count, 5);
      }
    }
  }
}

// A node listed twice under its parent, and again under a node listed twice: one object per
// way down, each placed by its own way.
TEST(ImportCaps, SharedNodesStandOncePerWayDown) {
  TModelGraph G = Star(0, 3, 0);
  G.Nodes[0].Children = {1, 1};
  auto Shift = kIdentity;
  Shift[0][3] = 1;
  G.Nodes.push_back({"twice", Shift, {}, {2, 2}});
  G.Nodes.push_back({"leaf", Shift, {0}, {}});
  const TImported R = SceneOfModel(G, {});
  const auto* Objects = dynamic_cast<const TContainer*>(R.Scene->First.get());
  ASSERT_EQ(Objects->Count, 4);
  for (int32_t I = 0; I < 4; ++I) {
    const auto* S = dynamic_cast<const TShape*>(Objects->Items[static_cast<std::size_t>(I)].get());
    // The outer node places, the inner one's shift is the centre it turns about.
    EXPECT_FLOAT_EQ(S->Position.X - S->Center.X, 2) << "object " << I;
  }
  TImportCaps Caps;
  Caps.Nodes = 6;
  EXPECT_THROW(SceneOfModel(G, Caps), TImportError);
}

// --- the motion of a graph ---------------------------------------------------------------------

using Keys3 = std::vector<std::pair<double, std::array<double, 3>>>;

// A root over one node "n" with the one mesh, moved by Positions (seconds), in animation Name.
TModelGraph Mover(const Keys3& Positions, const std::string& Name = "Take") {
  TModelGraph G = Star(1, 3, 0);
  G.Animations[0].Name = Name;
  G.Animations[0].Channels.push_back({"n0", Positions, {}, {}});
  return G;
}

// The first object of a made scene.
TSceneObj& FirstObject(const TImported& R) {
  const auto* Objects = dynamic_cast<const TContainer*>(R.Scene->First.get());
  return *dynamic_cast<TSceneObj*>(Objects->Items[0].get());
}

// Where the object's origin stands (it does not turn) after each of Frames steps of Dt, as
// play steps it.
std::vector<TVector3D> Played(TSceneObj& O, float Dt, int Frames) {
  auto* M = dynamic_cast<TMover*>(O.Mover.get());
  std::vector<TVector3D> P;
  for (int F = 0; F < Frames; ++F) {
    M->Target = &O;
    M->Step(Dt);
    P.push_back({O.Position.X - O.Center.X, O.Position.Y - O.Center.Y, O.Position.Z - O.Center.Z});
  }
  M->Target = nullptr;
  return P;
}

// X of a motion along X given by its keys, at T: linear between keys; at a time two keys share
// (within the rounding of singles, as a jump is written), the later one.
double KeyedX(const Keys3& K, double T) {
  if (T <= K.front().first) return K.front().second[0];
  for (std::size_t I = K.size() - 1; I-- > 0;)
    if (T >= K[I].first - 1e-6) {
      if (K[I + 1].first <= K[I].first + 1e-6) return K[I + 1].second[0];
      const double U = std::min(1.0, (T - K[I].first) / (K[I + 1].first - K[I].first));
      return K[I].second[0] + (K[I + 1].second[0] - K[I].second[0]) * U;
    }
  return K.back().second[0];
}

double Sum(const std::vector<TMarker>& Points) {
  double S = 0;
  for (const TMarker& M : Points) S += M.Time;
  return S;
}

std::string Joined(const std::vector<std::string>& Notes) {
  std::string J;
  for (const std::string& N : Notes) J += N + "\n";
  return J;
}

// Motions that broke on import, each played at the step it was made for, for three loops: at
// every step the object stands where the model has it, never beyond the model's reach, and the
// loop lasts from the model's first key to its last.
TEST(ImportMotion, EveryStepStandsWhereTheModelDoes) {
  const auto Hair = [](double T) { return double(std::nextafter(float(T), 2 * float(T))); };
  struct Case {
    const char* What;
    Keys3 Keys;
    float Step;
    double Period;
  };
  std::vector<Case> Cases = {
      // A jump, as export writes one: two keys one representable time apart.
      {"a jump",
       {{0, {0, 0, 0}}, {1, {1, 0, 0}}, {Hair(1), {5, 0, 0}}, {2, {0, 0, 0}}},
       0.0625f,
       2},
      {"a jump at the default step",
       {{0, {0, 0, 0}}, {1.5, {1, 0, 0}}, {Hair(1.5), {5, 0, 0}}, {3, {0, 0, 0}}},
       0.1f,
       3},
      // Starting at Blender's frame 1, with keys a frame apart, played at its 24 frames a second.
      {"a frame late", {}, 1.0f / 24, 3},
      // Keys 5 ms apart (200 frames a second) played at 0.1 s.
      {"short stretches", {}, 0.1f, 2},
      // The end comes back to the start but for the rounding of the file's singles.
      {"a loop closed but for rounding",
       {{0, {0.1, 0, 0}}, {1, {3, 0, 0}}, {2, {0.1 + 1e-6, 0, 0}}},
       0.1f,
       2},
  };
  for (int F = 1; F <= 73; ++F)
    Cases[2].Keys.push_back({F / 24.0, {3 * std::sin((F - 1) * 2 * M_PI / 72), 0, 0}});
  for (int K = 0; K <= 400; ++K)
    Cases[3].Keys.push_back({K * 0.005, {3 * std::sin(K * 2 * M_PI / 400 * 7), 0, 0}});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const TImported R = SceneOfModel(Mover(C.Keys), {}, {C.Step, ""});
    TSceneObj& O = FirstObject(R);
    ASSERT_TRUE(IsPath(O.Mover.get()));
    const std::vector<TMarker> Points = PathPoints(O.Mover.get());
    EXPECT_NEAR(Sum(Points), C.Period, 1e-5);
    for (const TMarker& M : Points) EXPECT_GE(M.Time, C.Step * (1 - 1e-6));
    const double Start = C.Keys.front().first;
    const int Frames = static_cast<int>(std::lround(3 * C.Period / C.Step));
    const std::vector<TVector3D> P = Played(O, C.Step, Frames);
    for (int F = 0; F < Frames; ++F) {
      const double T = std::fmod((F + 1) * double(C.Step), C.Period);
      EXPECT_NEAR(P[static_cast<std::size_t>(F)].X, KeyedX(C.Keys, Start + T), 1e-4)
          << "step " << F + 1;
    }
    EXPECT_FALSE(Contains(Joined(R.Notes), "ends elsewhere")) << Joined(R.Notes);
    EXPECT_TRUE(Contains(Joined(R.Notes), "paths made for playback at steps of "))
        << Joined(R.Notes);
  }
}

// Still nodes above the animated one that only turn and scale alike along every axis (Collada's
// Z_UP, an FBX file's unit) are folded into its path: played, the object stands where the
// model's whole chain puts it.
TEST(ImportMotion, AStillTurnAndScaleAboveAreFoldedIn) {
  const double C = std::cos(M_PI / 4), S = std::sin(M_PI / 4);
  struct Case {
    const char* What;
    std::array<std::array<double, 4>, 4> Root;
  };
  const Case Cases[] = {
      {"Z up made Y up", {{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}}},
      {"centimetres in metres, turned and moved",
       {{{0.01 * C, -0.01 * S, 0, 1}, {0.01 * S, 0.01 * C, 0, 2}, {0, 0, 0.01, 3}, {0, 0, 0, 1}}}},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.What);
    TModelGraph G = Mover({{0, {0, 0, 0}}, {1, {4, 0, 2}}, {2, {0, 0, 0}}});
    G.Nodes[0].Local = K.Root;
    // The node turns too, a quarter turn about Y and back.
    G.Animations[0].Channels[0].Rotations = {
        {0, {0, 0, 0, 1}}, {1, {0, std::sin(M_PI / 4), 0, std::cos(M_PI / 4)}}, {2, {0, 0, 0, 1}}};
    const TImported R = SceneOfModel(G, {}, {0.25f, ""});
    EXPECT_FALSE(Contains(Joined(R.Notes), "cannot be expressed")) << Joined(R.Notes);
    TSceneObj& O = FirstObject(R);
    ASSERT_TRUE(IsPath(O.Mover.get()));
    auto* M = dynamic_cast<TMover*>(O.Mover.get());
    const auto* Shape = dynamic_cast<TShape*>(&O);
    for (int F = 1; F <= 8; ++F) {
      M->Target = &O;
      M->Step(0.25f);
      // The mesh's corner (1, 0, 0) as the model places it at the step's time.
      const double T = F * 0.25, U = T <= 1 ? T : 2 - T;
      const double Angle = U * M_PI / 2;
      const std::array<double, 3> Local{4 * U + std::cos(Angle), 0, 2 * U - std::sin(Angle)};
      std::array<double, 3> Want{};
      for (std::size_t I = 0; I < 3; ++I)
        Want[I] = K.Root[I][0] * Local[0] + K.Root[I][1] * Local[1] + K.Root[I][2] * Local[2] +
                  K.Root[I][3];
      // And as the object stands: T(Position) Rz Ry Rx T(-Center) S(Scale).
      const TQuat Q = QuatOf({O.RotX, O.RotY, O.RotZ});
      const TMat3 Turn = MatrixOf(Q);
      const std::array<double, 3> L{Shape->Scale.X - O.Center.X, -O.Center.Y, -O.Center.Z};
      for (std::size_t I = 0; I < 3; ++I) {
        const double Got =
            (&O.Position.X)[I] + Turn[I][0] * L[0] + Turn[I][1] * L[1] + Turn[I][2] * L[2];
        EXPECT_NEAR(Got, Want[I], 1e-4) << "step " << F << " axis " << I;
      }
    }
  }
}

// Each node follows its own take ("node|nodeAction"), else the first that moves it, or the take
// named; a name the model lacks is refused, saying so.
TEST(ImportMotion, ATakeIsChosenByName) {
  TModelGraph G = Mover({{0, {0, 0, 0}}, {1, {1, 0, 0}}, {2, {0, 0, 0}}}, "n0|OtherAction");
  TModelAnimation Own = G.Animations[0];
  Own.Name = "n0|n0Action";
  Own.Channels[0].Positions = {{0, {0, 0, 0}}, {1, {2, 0, 0}}, {2, {0, 0, 0}}};
  G.Animations.push_back(Own);
  struct Case {
    std::string Take;
    double Reach;  // the farthest X the path takes the object to
  };
  const Case Cases[] = {{"", 2}, {"OtherAction", 1}, {"n0|OtherAction", 1}, {"n0|n0Action", 2}};
  for (const Case& C : Cases) {
    SCOPED_TRACE("take \"" + C.Take + "\"");
    const TImported R = SceneOfModel(G, {}, {0.5f, C.Take});
    double Reach = 0;
    for (const TMarker& M : PathPoints(FirstObject(R).Mover.get()))
      Reach = std::max(Reach, double(-M.Center.X));
    EXPECT_NEAR(Reach, C.Reach, 1e-6);
  }
  try {
    SceneOfModel(G, {}, {0.5f, "Missing"});
    ADD_FAILURE() << "made with a take the model lacks";
  } catch (const TImportError& E) {
    EXPECT_EQ(std::string(E.what()), "the model holds no animation or take named \"Missing\"");
  }
}

// --- the reader's answer -----------------------------------------------------------------------

TModelGraph Sample() {
  TModelGraph G = Star(2, 3, 2);
  G.Format = "gltf";
  G.Meshes[0].Normals.assign(3, {0, 0, 1});
  TModelMaterial M;
  M.Has = TModelMaterial::kDiffuse | TModelMaterial::kRoughness;
  M.Diffuse = {0.1f, 0.2f, 0.3f, 1};
  M.Roughness = 0.5f;
  G.Materials.push_back(M);
  G.Lights.push_back({"lamp", false, {1, 2, 3}});
  G.Cameras.push_back({"eye", {0, 0, 5}, {0, 0, -1}, 0.8, 1.5, 0.1, 100});
  G.Animations[0].Channels[0].Rotations.push_back({0.5, {0, 0, 0, 1}});
  G.Animations[0].Channels[1].Scales.push_back({0.25, {2, 2, 2}});
  return G;
}

TEST(ModelWire, AModelAndARefusalComeBackAsTheyWent) {
  const TModelGraph G = Sample();
  const std::string Bytes = EncodeModel(G);
  const TReaderAnswer A = DecodeAnswer(Bytes);
  ASSERT_TRUE(A.Model);
  // The checked answer encodes to the same bytes: nothing was lost or changed on the way.
  EXPECT_EQ(EncodeModel(*A.Model), Bytes);
  EXPECT_EQ(A.Model->Nodes.size(), 3u);
  EXPECT_EQ(A.Model->Cameras[0].Far, 100);
  const TReaderAnswer No = DecodeAnswer(EncodeRefusal("nothing here"));
  EXPECT_FALSE(No.Model);
  EXPECT_EQ(No.Refusal, "nothing here");
}

// Every kind of damage is found before anything is made, and said with its byte.
TEST(ModelWire, DamageIsFoundAndPlaced) {
  struct Case {
    const char* What;
    std::function<std::string()> Bytes;
    const char* Says;
  };
  const std::string Good = EncodeModel(Sample());
  // Offset of the node count: the mark (8), the kind (1), the format ("gltf": 4 + 4).
  constexpr std::size_t kNodeCount = 8 + 1 + 4 + 4;
  const auto With = [](auto Change) {
    TModelGraph G = Sample();
    Change(G);
    return EncodeModel(G);
  };
  const Case Cases[] = {
      {"empty", [] { return std::string(); }, "at byte 0: cut short"},
      {"another mark", [&] { return "X" + Good.substr(1); },
       "at byte 0: no model reader's mark at the start"},
      {"kind 3", [&] { return Good.substr(0, 8) + '\3' + Good.substr(9); },
       "at byte 9: an answer of kind 3"},
      {"cut", [&] { return Good.substr(0, Good.size() - 5); }, "1 keys claimed, more than"},
      {"one byte more", [&] { return Good + "x"; }, "bytes after the end mark"},
      {"2^32 - 1 nodes",
       [&] {
         return Good.substr(0, kNodeCount) + "\xff\xff\xff\xff" + Good.substr(kNodeCount + 4);
       },
       "at byte 21: 4294967295 nodes claimed, more than the bytes left hold"},
      {"a child before its parent",
       [&] { return With([](TModelGraph& G) { G.Nodes[1].Children = {1}; }); },
       "node 1 has child 1 of 3"},
      {"a child past the nodes",
       [&] { return With([](TModelGraph& G) {
               G.Nodes[0].Children = {1, 3};
             }); },
       "node 0 has child 3 of 3"},
      {"a mesh past the meshes",
       [&] { return With([](TModelGraph& G) { G.Nodes[2].Meshes = {1}; }); },
       "node 2 has mesh 1 of 1"},
      {"a corner past the vertices",
       [&] { return With([](TModelGraph& G) { G.Meshes[0].Faces[0].Corners[2] = 3; }); },
       "a corner at vertex 3 of 3"},
      {"a name past its cap",
       [&] {
         return EncodeRefusal("").substr(0, 9) + std::string("\x01\x10\0\0", 4) +
                std::string(kMaxWireName + 1, 'a') + "END\n";
       },
       "at byte 13: a text of 4097 bytes"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    try {
      DecodeAnswer(C.Bytes());
      ADD_FAILURE() << "taken";
    } catch (const TWireError& E) {
      EXPECT_TRUE(Contains(E.what(), C.Says)) << E.what();
    }
  }
}

// --- the reader's confinement ------------------------------------------------------------------

// Runs Act in a child confined to Dir; gives how it ended (exit code, or 128 + signal).
int Confined(const fs::path& Dir, const std::function<int()>& Act) {
  const pid_t Pid = fork();
  if (Pid == 0) {
    const int D = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    try {
      ConfineToReading(D);
    } catch (...) {
      _exit(99);
    }
    // Straight to the kernel: a sanitizer's _exit asks for more than the filter lets through.
    syscall(SYS_exit_group, Act());
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

TEST_F(ImportTest, TheConfinedReaderReadsItsFolderAndNothingElse) {
  WriteText(Dir / "model.obj", "v 0 0 0\n");
  const auto Opens = [](const std::string& Path) {
    return [Path] {
      const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
      return Fd >= 0 ? 0 : errno == EACCES ? 13 : 1;
    };
  };
  const bool Landlock =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
  struct Case {
    const char* What;
    std::function<int()> Act;
    int Ends;
  };
  const Case Cases[] = {
      {"reads the model", Opens((Dir / "model.obj").string()), 0},
      {"reads outside its folder", Opens("/etc/passwd"), Landlock ? 13 : 0},
      {"opens to write", [&] { return open((Dir / "new").c_str(), O_WRONLY | O_CREAT, 0600) >= 0; },
       128 + SIGSYS},
      {"makes a socket", [] { return socket(AF_INET, SOCK_STREAM, 0) >= 0; }, 128 + SIGSYS},
      {"maps code",
       [] {
         return mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
                MAP_FAILED;
       },
       128 + SIGSYS},
      {"starts a program", [] { return execl("/bin/true", "true", nullptr); }, 128 + SIGSYS},
      {"makes a pipe",
       [] {
         int P[2];
         return pipe(P) == 0 ? 0 : 1;
       },
       128 + SIGSYS},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Confined(Dir, C.Act), C.Ends);
  }
  EXPECT_FALSE(fs::exists(Dir / "new"));
}

}  // namespace
}  // namespace kestrel::test
