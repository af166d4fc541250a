// SPDX-License-Identifier: Apache-2.0
// Mutated models of every supported format through the real kestrel-host and its confined
// reader: whatever a mutant does to Assimp, the host ends with 0 (and a scene file that reads
// back whole) or 1 (one message naming the model, and nothing written), within the reader's
// time limit and a margin. KESTREL_IMPORT_MUTANTS sets the mutants per format (default 40).
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Core.h"
#include "FrmPath.h"
#include "HostEnvironment.h"
#include "RunProgram.h"
#include "Scene3D.h"
#include "host/files/SceneView.h"
#include "sdk/SceneFile.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new test::HostRegistryEnvironment);

constexpr int kTimeLimit = 3;  // seconds the reader may take, as --time-limit gives it

// A box with a material and a turning animation-free hierarchy, as OBJ with its .mtl.
void WriteBox(const fs::path& Dir) {
  WriteText(Dir / "box.mtl", "newmtl Blue\nKd 0.2 0.4 0.6\nNs 50\n");
  WriteText(Dir / "box.obj",
            "mtllib box.mtl\no Box\nv 1 2 3\nv 3 2 3\nv 3 3 3\nv 1 3 3\nv 1 2 4\nv 3 2 4\n"
            "v 3 3 4\nv 1 3 4\nvn 0 0 1\nusemtl Blue\nf 1//1 4//1 3//1 2//1\nf 5 6 7 8\n"
            "f 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n");
}

// The seed of Format in Dir: its file name.
std::string MakeSeed(const std::string& Format, const fs::path& Dir) {
  WriteBox(Dir);
  if (Format == "obj") return "box.obj";
  if (Format == "ply") {
    WriteText(Dir / "seed.ply",
              "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
              "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
              "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 1\n3 0 1 2\n3 0 2 3\n");
    return "seed.ply";
  }
  if (Format == "ply-be") {
    std::string P =
        "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty float x\nproperty float "
        "y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\n"
        "end_header\n";
    const float V[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (float F : V) {
      uint32_t U;
      std::memcpy(&U, &F, 4);
      for (int S = 24; S >= 0; S -= 8) P += static_cast<char>(U >> S);
    }
    P += '\3';
    for (int I = 0; I < 3; ++I) P += std::string("\0\0\0", 3) + static_cast<char>(I);
    WriteText(Dir / "seed.ply", P);
    return "seed.ply";
  }
  if (Format == "stl") {
    WriteText(Dir / "seed.stl",
              "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 "
              "0\nendloop\nendfacet\nendsolid t\n");
    return "seed.stl";
  }
  // The others through Assimp's exporters, from the box.
  Assimp::Importer Reader;
  const aiScene* Box = Reader.ReadFile((Dir / "box.obj").string(), 0);
  if (!Box) return {};
  const struct {
    const char* Format;
    const char* Id;
    const char* File;
  } Exports[] = {{"dae", "collada", "seed.dae"},
                 {"fbx", "fbxa", "seed.fbx"},
                 {"glb", "glb2", "seed.glb"},
                 {"gltf", "gltf2", "seed.gltf"}};
  for (const auto& E : Exports)
    if (Format == E.Format) {
      Assimp::Exporter Writer;
      if (Writer.Export(Box, E.Id, (Dir / E.File).string()) != AI_SUCCESS) return {};
      return E.File;
    }
  return {};
}

// A mutant of Seed: bytes flipped, set to edge values, cut out, repeated or the file cut short,
// one to four times.
std::string Mutant(std::string S, std::mt19937& Random) {
  const auto Below = [&](std::size_t N) { return N == 0 ? 0 : Random() % N; };
  for (std::size_t Times = 1 + Below(4); Times > 0 && !S.empty(); --Times) {
    const std::size_t At = Below(S.size());
    const std::size_t Len = 1 + Below(std::min<std::size_t>(16, S.size() - At));
    switch (Below(6)) {
      case 0:
        S[At] = static_cast<char>(S[At] ^ (1 << Below(8)));
        break;
      case 1: {
        static const char kEdges[] = {'\0', '\xff', '\x7f', '\x80', '9', '-', '{', '}'};
        for (std::size_t I = 0; I < Len; ++I) S[At + I] = kEdges[Below(sizeof kEdges)];
        break;
      }
      case 2:
        S.erase(At, Len);
        break;
      case 3:
        S.insert(At, S.substr(At, Len));
        break;
      case 4:
        S.resize(At);
        break;
      default:
        for (std::size_t I = 0; I < Len; ++I) S[At + I] = static_cast<char>(Random());
    }
  }
  return S;
}

std::size_t MutantsPerFormat() {
  const char* N = std::getenv("KESTREL_IMPORT_MUTANTS");
  return N && *N ? std::strtoul(N, nullptr, 10) : 40;
}

class ImportMutation : public ::testing::TestWithParam<std::string> {};

TEST_P(ImportMutation, EndsWithASceneOrOneMessageAndWritesNothingOnFailure) {
  const std::string Format = GetParam();
  const fs::path Dir =
      fs::temp_directory_path() / ("kestrel-mutants-" + std::to_string(getpid()) + "-" + Format);
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  const std::string Seed = MakeSeed(Format, Dir);
  ASSERT_FALSE(Seed.empty()) << "no seed of " << Format;
  std::ifstream In(Dir / Seed, std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(In)), {});
  std::mt19937 Random(static_cast<uint32_t>(std::hash<std::string>()(Format)));
  std::size_t Read = 0, Refused = 0, Stopped = 0;
  double Longest = 0;
  const fs::path Model = Dir / Seed, Out = Dir / "out.k3d";
  for (std::size_t I = 0; I < MutantsPerFormat(); ++I) {
    const std::string M = Mutant(Bytes, Random);
    WriteText(Model, M);
    fs::remove(Out);
    const auto Start = std::chrono::steady_clock::now();
    const Outcome R =
        RunProgram({KESTREL_HOST_EXE, "--plugin", KESTREL_PLUGIN_SO, "import", "--time-limit",
                    std::to_string(kTimeLimit), Model.string(), Out.string()},
                   ChildEnvironment(), Dir, {}, Dir);
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    Longest = std::max(Longest, Seconds);
    const std::string Trace = "mutant " + std::to_string(I) + " of " + Format + ": " + R.Err;
    ASSERT_TRUE(R.Code == 0 || R.Code == 1) << Trace;
    // The reader's limit, and time for the host to make the scene.
    EXPECT_LT(Seconds, kTimeLimit + 10) << Trace;
    if (R.Code == 0) {
      ++Read;
      EXPECT_NO_THROW(SceneOf(LoadScene(Out.string()))) << Trace;
      continue;
    }
    EXPECT_FALSE(fs::exists(Out)) << Trace;
    EXPECT_EQ(R.Err.rfind("kestrel-host: " + Model.string() + ": ", 0), 0u) << Trace;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << Trace;
    ++(R.Err.find("the model reader stopped") != std::string::npos ? Stopped : Refused);
  }
  std::printf("%s: %zu mutants: %zu read, %zu refused, %zu stopped the reader; longest %.2f s\n",
              Format.c_str(), MutantsPerFormat(), Read, Refused, Stopped, Longest);
  fs::remove_all(Dir);
}

INSTANTIATE_TEST_SUITE_P(SupportedFormats, ImportMutation,
                         ::testing::Values("obj", "ply", "ply-be", "stl", "dae", "fbx", "glb",
                                           "gltf"),
                         [](const auto& Info) {
                           std::string N = Info.param;
                           std::replace(N.begin(), N.end(), '-', '_');
                           return N;
                         });

}  // namespace
}  // namespace kestrel::test
