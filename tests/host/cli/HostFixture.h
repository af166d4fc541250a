// SPDX-License-Identifier: Apache-2.0
// kestrel-host end to end, shared by the tests of each command: the built program run against
// the built libkestrel.so in a fresh directory per test, and the files and figures they check.
//
// Expected values are worked out here from first principles: scene files are spelled out byte
// by byte, the play trace is computed from the control points with the interpolation formula,
// and where the cube must appear in an image comes from the camera by plain projection.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RunProgram.h"

namespace kestrel::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;

// --- running the host ------------------------------------------------------------------------

// The environment of this process without KESTREL_PLUGIN, with the NAME=VALUE entries of Extra.
inline std::vector<std::string> Environment(const std::vector<std::string>& Extra) {
  return ChildEnvironment({"KESTREL_PLUGIN"}, Extra);
}

// Runs kestrel-host with Args in the directory Cwd; standard output and error are captured.
inline Outcome Host(const std::vector<std::string>& Args, const fs::path& Cwd,
                    const std::vector<std::string>& ExtraEnv = {}, const Streams& Io = {}) {
  std::vector<std::string> Argv{KESTREL_HOST_EXE};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  return RunProgram(std::move(Argv), Environment(ExtraEnv), Cwd, Io, Cwd);
}

// Args with the built plug-in named in front.
inline std::vector<std::string> WithPlugin(std::vector<std::string> Args) {
  Args.insert(Args.begin(), {"--plugin", KESTREL_PLUGIN_SO});
  return Args;
}

inline std::string Fixture(const std::string& Missing) {
  return std::string(KESTREL_FIXTURE_DIR) + "/libhost_fixture_no_" + Missing + ".so";
}

inline bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

// A fresh directory per test, removed afterwards.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string(Info->test_suite_name()) + "-" + Info->name();
    std::replace(Name.begin(), Name.end(), '/', '-');
    Dir =
        fs::temp_directory_path() / ("kestrel-host-test-" + std::to_string(getpid()) + "-" + Name);
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  Outcome H(const std::vector<std::string>& Args, const Streams& Io = {}) {
    return Host(WithPlugin(Args), Dir, {}, Io);
  }
  std::string P(const std::string& Name) const { return (Dir / Name).string(); }

  fs::path Dir;
};

// --- spelling stored files out ---------------------------------------------------------------

// A stream under construction that remembers where each frame starts.
struct Stream {
  Bytes B;
  std::vector<std::pair<std::string, std::size_t>> Frames;

  Stream& I32(int32_t V) {
    const auto U = static_cast<uint32_t>(V);
    for (int S = 0; S < 32; S += 8) B.push_back(static_cast<uint8_t>(U >> S));
    return *this;
  }
  Stream& F32(float V) {
    uint32_t U;
    std::memcpy(&U, &V, 4);
    return I32(static_cast<int32_t>(U));
  }
  Stream& Vec(float X, float Y, float Z) { return F32(X).F32(Y).F32(Z); }
  Stream& U8(uint8_t V) {
    B.push_back(V);
    return *this;
  }
  Stream& Raw(const Bytes& R) {
    B.insert(B.end(), R.begin(), R.end());
    return *this;
  }
  Stream& Str(const std::string& S) {
    I32(static_cast<int32_t>(S.size()));
    return Raw(Bytes(S.begin(), S.end()));
  }
  // An object frame's class name; its payload follows.
  Stream& Frame(const std::string& Class) {
    Frames.emplace_back(Class, B.size());
    return Str(Class);
  }
  Stream& Null() { return I32(0); }
  std::size_t At(std::size_t FrameIndex) const { return Frames.at(FrameIndex).second; }
};

// Windows-1251 for the Cyrillic letters of the test's names (А..я are C0..FF).
inline std::string Cp1251(const std::u32string& Text) {
  std::string S;
  for (const char32_t C : Text) {
    if (C < 0x80)
      S += static_cast<char>(C);
    else if (C >= 0x410 && C <= 0x44F)
      S += static_cast<char>(0xC0 + (C - 0x410));
    else
      ADD_FAILURE() << "no Windows-1251 letter for U+" << std::hex << static_cast<int>(C);
  }
  return S;
}

// A control point as the host and the plug-in share it.
struct Point {
  float Position[3];
  float Center[3];
  float Scale[3];
  float Rotation[3];
  float Time;
  std::string Name;  // Windows-1251
};

// The 100-byte stored record of a control point.
inline Bytes MarkerBytes(const Point& M) {
  Stream S;
  for (const float* V : {M.Position, M.Center, M.Scale, M.Rotation}) S.Vec(V[0], V[1], V[2]);
  S.F32(M.Time);
  S.U8(static_cast<uint8_t>(M.Name.size()));  // 52: the name's length byte
  S.Raw(Bytes(M.Name.begin(), M.Name.end()));
  S.Raw(Bytes(47 - M.Name.size(), 0));  // the unused rest of the name field
  EXPECT_EQ(S.B.size(), 100u);
  return S.B;
}

// The payload of a path: its list framed as a TArray of 100-byte records, then the playback.
inline void PathPayload(Stream& S, const std::vector<Point>& Points, int32_t Current, int32_t Next,
                        float Elapsed) {
  S.Frame("TArray").I32(static_cast<int32_t>(Points.size())).I32(100);
  for (const Point& M : Points) S.Raw(MarkerBytes(M));
  S.I32(Current).I32(Next).F32(Elapsed);
}

// The 37-byte placement block, the name and the mover of a scene object are written by the
// caller; this writes the first two.
inline void Placement(Stream& S, std::array<float, 3> Pos, std::array<float, 3> Center,
                      std::array<float, 3> Rot, uint8_t Flags, const std::string& Name) {
  S.Vec(Pos[0], Pos[1], Pos[2]).Vec(Center[0], Center[1], Center[2]);
  S.F32(Rot[0]).F32(Rot[1]).F32(Rot[2]).U8(Flags).Str(Name);
}

// --- the demo scene as documented ------------------------------------------------------------

inline const std::vector<Point>& DemoCubePoints() {
  static const std::vector<Point> P = {
      {{-2.5f, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f, Cp1251(U"Старт")},
      {{0, 1.5f, -1}, {0, 0, 0}, {1.5f, 1.5f, 1.5f}, {0, 90, 0}, 1.0f, Cp1251(U"Вверх")},
      {{2.5f, 0, 0}, {0, 0, 0}, {1, 1, 1}, {45, 180, 0}, 1.0f, Cp1251(U"Вправо")},
      {{0, -1.2f, 1}, {0, 0, 0}, {0.6f, 0.6f, 0.6f}, {0, 270, 30}, 1.0f, Cp1251(U"Вниз")},
  };
  return P;
}

inline const std::vector<Point>& DemoLampPoints() {
  static const std::vector<Point> P = {
      {{3.5f, 3, 3}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.5f, Cp1251(U"Вправо")},
      {{-3.5f, 3, 3}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.5f, Cp1251(U"Старт")},
      {{0, 4, -3}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f, Cp1251(U"Вверх")},
  };
  return P;
}

// The demo camera: at (0, 2.5, 10) looking at the origin, 45 degrees high, 640 x 480.
inline constexpr float kEye[3] = {0, 2.5f, 10};
inline constexpr float kFieldOfView = 45;
inline constexpr int kWidth = 640, kHeight = 480;
inline constexpr int kDemoFrames = 40;
inline constexpr float kDemoDt = 0.1f;

// --- the play trace, from the control points -------------------------------------------------

struct State {
  float Position[3], Center[3], Scale[3], Rotation[3];
};

// Frame k (from 1) of a path that starts at Current, Next, Elapsed: Elapsed grows by Dt in
// single precision; when it reaches the current point's time the path moves on one point (at
// most once a step) and the time of the point left is taken off; then every component is
// (1 - t) a + t b with t = Elapsed / time of the current point, in double, rounded once.
inline std::vector<State> Trace(const std::vector<Point>& Pts, float Dt, int Frames,
                                int Current = 0, int Next = 1, float Elapsed = 0) {
  const int N = static_cast<int>(Pts.size());
  std::vector<State> Out;
  for (int K = 1; K <= Frames; ++K) {
    Elapsed = Elapsed + Dt;
    const float Left = Pts[static_cast<std::size_t>(Current)].Time;
    if (Elapsed >= Left) {
      Current = (Current + 1) % N;
      Next = (Next + 1) % N;
      Elapsed = Elapsed - Left;
    }
    const Point& A = Pts[static_cast<std::size_t>(Current)];
    const Point& B = Pts[static_cast<std::size_t>(Next)];
    const float T = Elapsed / A.Time;
    // Without a finite weight the target shows the next point.
    const auto Mix = [&](float X, float Y) {
      if (!std::isfinite(T)) return Y;
      return static_cast<float>((1.0L - T) * X + static_cast<long double>(T) * Y);
    };
    State S;
    for (int C = 0; C < 3; ++C) {
      S.Position[C] = Mix(A.Position[C], B.Position[C]);
      S.Center[C] = Mix(A.Center[C], B.Center[C]);
      S.Scale[C] = Mix(A.Scale[C], B.Scale[C]);
      S.Rotation[C] = Mix(A.Rotation[C], B.Rotation[C]);
    }
    Out.push_back(S);
  }
  return Out;
}

inline std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> L;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) L.push_back(Line);
  return L;
}

// CSV fields of one line, with quoted fields unquoted.
inline std::vector<std::string> CsvFields(const std::string& Line) {
  std::vector<std::string> F(1);
  bool Quoted = false;
  for (std::size_t I = 0; I < Line.size(); ++I) {
    const char C = Line[I];
    if (Quoted) {
      if (C == '"' && I + 1 < Line.size() && Line[I + 1] == '"')
        F.back() += '"', ++I;
      else if (C == '"')
        Quoted = false;
      else
        F.back() += C;
    } else if (C == '"') {
      Quoted = true;
    } else if (C == ',') {
      F.emplace_back();
    } else {
      F.back() += C;
    }
  }
  return F;
}

inline std::optional<float> ToFloat(const std::string& S) {
  float V = 0;
  const auto [P, Ec] = std::from_chars(S.data(), S.data() + S.size(), V);
  if (Ec != std::errc() || P != S.data() + S.size()) return std::nullopt;
  return V;
}

// The shortest text of a single, as play must print it.
inline std::string Shortest(float V) {
  if (std::isnan(V)) return "nan";
  char Buf[32];
  return std::string(Buf, std::to_chars(Buf, Buf + 32, V).ptr);
}

struct Expect {
  int Index;
  std::string Name;  // UTF-8
  std::vector<State> Trace;
  bool HasScale;
};

// Checks play's CSV against traces: one row per frame and moved object, in container order.
inline void CheckCsv(const std::string& Csv, const std::vector<Expect>& Objects, int Frames) {
  const std::vector<std::string> Lines = SplitLines(Csv);
  ASSERT_EQ(Lines.size(), 1 + static_cast<std::size_t>(Frames) * Objects.size());
  EXPECT_EQ(Lines[0], "frame,index,name,px,py,pz,cx,cy,cz,sx,sy,sz,rx,ry,rz");
  std::size_t Row = 1;
  for (int K = 1; K <= Frames; ++K) {
    for (const Expect& O : Objects) {
      const std::vector<std::string> F = CsvFields(Lines[Row++]);
      ASSERT_EQ(F.size(), 15u) << Lines[Row - 1];
      EXPECT_EQ(F[0], std::to_string(K));
      EXPECT_EQ(F[1], std::to_string(O.Index));
      EXPECT_EQ(F[2], O.Name);
      const State& S = O.Trace[static_cast<std::size_t>(K - 1)];
      const float* Want[4] = {S.Position, S.Center, S.Scale, S.Rotation};
      for (int G = 0; G < 4; ++G) {
        for (int C = 0; C < 3; ++C) {
          const std::string& Got = F[static_cast<std::size_t>(3 + 3 * G + C)];
          if (G == 2 && !O.HasScale) {
            EXPECT_EQ(Got, "") << "an object without Scale has empty scale columns";
            continue;
          }
          EXPECT_EQ(Got, Shortest(Want[G][C]))
              << "frame " << K << " object " << O.Index << " column " << 3 + 3 * G + C;
        }
      }
    }
  }
}

// --- images ----------------------------------------------------------------------------------

struct Image {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
  const uint8_t* At(int X, int Y) const {
    return &Rgb[(static_cast<std::size_t>(Y) * static_cast<std::size_t>(Width) +
                 static_cast<std::size_t>(X)) *
                3];
  }
};

inline std::optional<Image> ReadPng(const fs::path& Path) {
  png_image Png{};
  Png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&Png, Path.c_str())) return std::nullopt;
  Png.format = PNG_FORMAT_RGB;
  Image I;
  I.Width = static_cast<int>(Png.width);
  I.Height = static_cast<int>(Png.height);
  I.Rgb.resize(PNG_IMAGE_SIZE(Png));
  if (!png_image_finish_read(&Png, nullptr, I.Rgb.data(), 0, nullptr)) return std::nullopt;
  return I;
}

// Where a world point lands in the demo camera's image (pixels from the top left): the camera
// at kEye looks at the origin with +Y up; the image spans kFieldOfView vertically.
inline std::pair<double, double> Project(const float P[3]) {
  const double E[3] = {kEye[0], kEye[1], kEye[2]};
  double F[3] = {-E[0], -E[1], -E[2]};  // towards the origin
  const double FL = std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2]);
  for (double& C : F) C /= FL;
  // Side = F x (0, 1, 0), Up = Side x F.
  double S[3] = {-F[2], 0, F[0]};
  const double SL = std::sqrt(S[0] * S[0] + S[2] * S[2]);
  for (double& C : S) C /= SL;
  const double U[3] = {S[1] * F[2] - S[2] * F[1], S[2] * F[0] - S[0] * F[2],
                       S[0] * F[1] - S[1] * F[0]};
  const double D[3] = {P[0] - E[0], P[1] - E[1], P[2] - E[2]};
  const auto Dot = [](const double* A, const double* B) {
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
  };
  const double Depth = Dot(D, F);
  const double Half = std::tan(kFieldOfView / 2 * M_PI / 180);
  const double X = Dot(D, S) / (Depth * Half * kWidth / kHeight);
  const double Y = Dot(D, U) / (Depth * Half);
  return {(X + 1) / 2 * kWidth, (1 - Y) / 2 * kHeight};
}

// How many pixels a sphere of radius Radius about P spans in the demo camera's image, near
// enough for a sphere small against its distance.
inline double ProjectedRadius(const float P[3], float Radius) {
  const double D[3] = {P[0] - kEye[0], P[1] - kEye[1], P[2] - kEye[2]};
  const double Distance = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
  return Radius / (Distance * std::tan(kFieldOfView / 2 * M_PI / 180)) * kHeight / 2;
}

// A file with every class of the scene model and the path mover, each field set to something
// that is not its default.
struct EveryClass {
  Bytes B;
  std::map<std::string, std::size_t> At;  // where each named frame starts
};

inline EveryClass EveryClassFile() {
  Stream S;
  EveryClass E;
  const auto Mark = [&](const std::string& Key) { E.At[Key] = S.B.size(); };
  Mark("scene");
  S.Frame("TScene");
  Mark("objects");
  S.Frame("TContainer").I32(5);
  Mark("shape");
  S.Frame("TShape");
  Placement(S, {1, 2, 3}, {0.5f, 0, -0.5f}, {10, 20, 30}, 0x82, Cp1251(U"Ящик"));
  Mark("path");
  S.Frame("TPath");
  Mark("markers");
  PathPayload(S,
              {{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1, "p0"},
               {{4, 0, 0}, {1, 0, 0}, {2, 2, 2}, {0, 90, 0}, 2, Cp1251(U"Точка")}},
              1, 0, 0.25f);
  Mark("vertices");
  S.Frame("TVectorArray").I32(3).I32(12).Vec(0, 0, 0).Vec(1, 0, 0).Vec(0, 1, 0);
  S.Frame("TVectorArray").I32(3).I32(12).Vec(0, 0, 1).Vec(0, 0, 1).Vec(0, 0, 1);
  Mark("facets");
  S.Frame("TContainer").I32(2);
  Mark("facet");
  S.Frame("TFacet");
  Mark("indices");
  S.Frame("TIntArray").I32(3).I32(4).I32(0).I32(1).I32(2);
  S.Vec(0, 0, 1).U8(1);
  S.Null();  // an empty slot among the facets
  for (const float V : {0.1f, 0.2f, 0.3f, 1.0f, 0.4f, 0.5f,  0.6f,  1.0f, 0.7f, 0.8f, 0.9f,
                        1.0f, 0.0f, 0.1f, 0.0f, 1.0f, 25.0f, 0.75f, 2.0f, 2.0f, 2.0f})
    S.F32(V);
  Mark("light");
  S.Frame("TLight");
  Placement(S, {-1, 5, 2}, {0, 0, 0}, {0, 0, 45}, 0x04, "lamp");
  S.Null();
  Bytes Params(72);
  for (std::size_t I = 0; I < Params.size(); ++I) Params[I] = static_cast<uint8_t>(I + 1);
  S.Raw(Params);
  Mark("null");
  S.Null();
  Mark("array");
  S.Frame("TArray").I32(2).I32(3).Raw({1, 2, 3, 4, 5, 6});
  Mark("empty scene");
  S.Frame("TScene").Null().Null();
  Mark("camera");
  S.Frame("TCamera").F32(0.25f).F32(500).F32(60).Vec(1, 2, 3);
  Bytes Reserved(36);
  for (std::size_t I = 0; I < Reserved.size(); ++I) Reserved[I] = static_cast<uint8_t>(0xA0 + I);
  S.Raw(Reserved).Vec(4, 5, 6).I32(800).I32(600).U8(7);
  E.B = S.B;
  return E;
}

// A scene of one shape on a two-point path that starts at a given place, and one still light.
// With an ItemSize other than 100 the list holds that many zero bytes per point instead.
inline Bytes PathScene(const std::vector<Point>& Points, int32_t Current, int32_t Next,
                       float Elapsed, const std::string& Name, int32_t ItemSize = 100) {
  Stream S;
  S.Frame("TScene").Frame("TContainer").I32(2);
  S.Frame("TShape");
  Placement(S, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, Name);
  S.Frame("TPath");
  if (ItemSize == 100) {
    PathPayload(S, Points, Current, Next, Elapsed);
  } else {
    S.Frame("TArray").I32(static_cast<int32_t>(Points.size())).I32(ItemSize);
    S.Raw(Bytes(Points.size() * static_cast<std::size_t>(ItemSize), 0));
    S.I32(Current).I32(Next).F32(Elapsed);
  }
  S.Null().Null().Null();  // no vertices, normals or facets
  for (int I = 0; I < 21; ++I) S.F32(0);
  S.Frame("TLight");
  Placement(S, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, 0, "still");
  S.Null().Raw(Bytes(72, 0));
  S.Frame("TCamera").F32(0.1f).F32(1000).F32(90).Vec(0, 0, 0).Raw(Bytes(36, 0)).Vec(0, 0, 0);
  S.I32(640).I32(480).U8(0);
  return S.B;
}

// A small sound scene and the bytes resave gives for it.
inline Bytes SmallScene(const std::string& Name = "s") {
  return PathScene({{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1, ""},
                    {{1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1, ""}},
                   0, 1, 0, Name);
}

// The names in Dir that start with ".": temporaries left behind.
inline std::vector<std::string> Hidden(const fs::path& Dir) {
  std::vector<std::string> H;
  for (const auto& E : fs::directory_iterator(Dir)) {
    const std::string N = E.path().filename().string();
    if (N.front() == '.') H.push_back(N);
  }
  return H;
}

}  // namespace kestrel::test
