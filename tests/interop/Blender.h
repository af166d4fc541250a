// SPDX-License-Identifier: Apache-2.0
// Blender as a client in tests: a model opened by Blender's own importer, headless, and the
// world matrices of its objects at given times, as Blender plays them (blender_sample.py beside
// this file does the work inside Blender); and a scene keyframed in Blender, exported by its own
// exporters, with Blender's view of it (blender_keyframed.py). Define KESTREL_BLENDER_SAMPLE and
// KESTREL_BLENDER_KEYFRAMED as those scripts' paths.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace kestrel::test {

using BlenderMatrix = std::array<std::array<double, 4>, 4>;  // row-major, column vectors

struct BlenderObject {
  std::string Parent;                // empty at the top
  std::string Kind;                  // Blender's object type: MESH, EMPTY, LIGHT, CAMERA, ...
  std::vector<BlenderMatrix> World;  // one per sampled time
};

struct BlenderSamples {
  double Fps = 0;
  std::vector<double> Times;
  std::map<std::string, BlenderObject> Objects;  // by Blender's object name
};

// The blender program on PATH, or nothing where it is not installed.
inline std::optional<std::filesystem::path> BlenderProgram() {
  const char* Path = std::getenv("PATH");
  std::istringstream Dirs(Path ? Path : "");
  for (std::string Dir; std::getline(Dirs, Dir, ':');) {
    const std::filesystem::path P = std::filesystem::path(Dir) / "blender";
    if (!Dir.empty() && access(P.c_str(), X_OK) == 0) return P;
  }
  return std::nullopt;
}

// Blender's view of Model at T0, T0 + Dt, ... (Count times). Scratch holds the files of the
// run. Nothing when Blender did not run or failed; Why then holds what it said.
inline std::optional<BlenderSamples> SampleInBlender(const std::filesystem::path& Model, double T0,
                                                     double Dt, int Count,
                                                     const std::filesystem::path& Scratch,
                                                     std::string& Why) {
  const std::optional<std::filesystem::path> Blender = BlenderProgram();
  if (!Blender) return Why = "blender is not installed", std::nullopt;
  const std::filesystem::path Out = Scratch / (Model.filename().string() + ".blender.json");
  const auto Text = [](double V) {
    std::ostringstream S;
    S.precision(17);
    S << V;
    return S.str();
  };
  const Outcome R = RunProgram({Blender->string(), "-b", "--factory-startup", "--python-exit-code",
                                "1", "--python", KESTREL_BLENDER_SAMPLE, "--", Model.string(),
                                Out.string(), Text(T0), Text(Dt), std::to_string(Count)},
                               ChildEnvironment(), Scratch);
  if (R.Code != 0 || !std::filesystem::exists(Out))
    return Why = "blender exited with " + std::to_string(R.Code) + ":\n" + R.Out + R.Err,
           std::nullopt;
  const nlohmann::json J = nlohmann::json::parse(Slurp(Out));
  BlenderSamples S;
  S.Fps = J["fps"].get<double>();
  S.Times = J["times"].get<std::vector<double>>();
  for (const auto& [Name, O] : J["objects"].items()) {
    BlenderObject& B = S.Objects[Name];
    if (!O["parent"].is_null()) B.Parent = O["parent"].get<std::string>();
    B.Kind = O["kind"].get<std::string>();
    for (const nlohmann::json& M : O["matrices"]) {
      BlenderMatrix W{};
      for (std::size_t K = 0; K < 16; ++K) W[K / 4][K % 4] = M[K].get<double>();
      B.World.push_back(W);
    }
  }
  return S;
}

// The scene blender_keyframed.py keys, as Blender plays it on its whole frames.
struct BlenderScene {
  double Fps = 0;
  std::vector<int> Frames;
  struct Object {
    std::string Kind;
    std::vector<std::array<double, 3>> Vertices;  // a mesh's, in its own coordinates
    std::vector<BlenderMatrix> World;             // one per frame, +Z up
  };
  std::map<std::string, Object> Objects;
};

// Keys the scene of blender_keyframed.py in Blender and exports it into Out (scene.gltf,
// scene.glb, scene.fbx, scene.dae). Nothing when Blender did not run or failed; Why then holds
// what it said.
inline std::optional<BlenderScene> KeyframedInBlender(const std::filesystem::path& Out,
                                                      std::string& Why) {
  const std::optional<std::filesystem::path> Blender = BlenderProgram();
  if (!Blender) return Why = "blender is not installed", std::nullopt;
  const Outcome R = RunProgram({Blender->string(), "-b", "--factory-startup", "--python-exit-code",
                                "1", "--python", KESTREL_BLENDER_KEYFRAMED, "--", Out.string()},
                               ChildEnvironment(), Out);
  const std::filesystem::path Truth = Out / "truth.json";
  if (R.Code != 0 || !std::filesystem::exists(Truth))
    return Why = "blender exited with " + std::to_string(R.Code) + ":\n" + R.Out + R.Err,
           std::nullopt;
  const nlohmann::json J = nlohmann::json::parse(Slurp(Truth));
  BlenderScene S;
  S.Fps = J["fps"].get<double>();
  S.Frames = J["frames"].get<std::vector<int>>();
  for (const auto& [Name, O] : J["objects"].items()) {
    BlenderScene::Object& B = S.Objects[Name];
    B.Kind = O["kind"].get<std::string>();
    for (const nlohmann::json& V : O["vertices"])
      B.Vertices.push_back({V[0].get<double>(), V[1].get<double>(), V[2].get<double>()});
    for (const nlohmann::json& M : O["matrices"]) {
      BlenderMatrix W{};
      for (std::size_t K = 0; K < 16; ++K) W[K / 4][K % 4] = M[K].get<double>();
      B.World.push_back(W);
    }
  }
  return S;
}

}  // namespace kestrel::test
