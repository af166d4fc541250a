// kestrel-host end to end: the built program run against the built libkestrel.so.
//
// Expected values are worked out here from first principles: scene files are spelled out byte
// by byte, the play trace is computed from the control points with the interpolation formula,
// and where the cube must appear in an image comes from the camera by plain projection.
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

namespace {

using namespace kestrel::test;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;

// --- running the host ------------------------------------------------------------------------

Bytes ReadBytes(const fs::path& P) {
  const std::string S = Slurp(P);
  return Bytes(S.begin(), S.end());
}

void WriteBytes(const fs::path& P, const Bytes& B) {
  std::ofstream Out(P, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
}

// The environment of this process without KESTREL_PLUGIN, with the NAME=VALUE entries of Extra.
std::vector<std::string> Environment(const std::vector<std::string>& Extra) {
  return ChildEnvironment({"KESTREL_PLUGIN"}, Extra);
}

// Runs kestrel-host with Args in the directory Cwd; standard output and error are captured.
Outcome Host(const std::vector<std::string>& Args, const fs::path& Cwd,
             const std::vector<std::string>& ExtraEnv = {}, const Streams& Io = {}) {
  std::vector<std::string> Argv{KESTREL_HOST_EXE};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  return RunProgram(std::move(Argv), Environment(ExtraEnv), Cwd, Io, Cwd);
}

// Args with the built plug-in named in front.
std::vector<std::string> WithPlugin(std::vector<std::string> Args) {
  Args.insert(Args.begin(), {"--plugin", KESTREL_PLUGIN_SO});
  return Args;
}

std::string Fixture(const std::string& Missing) {
  return std::string(KESTREL_FIXTURE_DIR) + "/libhost_fixture_no_" + Missing + ".so";
}

bool Contains(const std::string& Text, const std::string& Part) {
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
std::string Cp1251(const std::u32string& Text) {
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
Bytes MarkerBytes(const Point& M) {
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
void PathPayload(Stream& S, const std::vector<Point>& Points, int32_t Current, int32_t Next,
                 float Elapsed) {
  S.Frame("TArray").I32(static_cast<int32_t>(Points.size())).I32(100);
  for (const Point& M : Points) S.Raw(MarkerBytes(M));
  S.I32(Current).I32(Next).F32(Elapsed);
}

// The 37-byte placement block, the name and the mover of a scene object are written by the
// caller; this writes the first two.
void Placement(Stream& S, std::array<float, 3> Pos, std::array<float, 3> Center,
               std::array<float, 3> Rot, uint8_t Flags, const std::string& Name) {
  S.Vec(Pos[0], Pos[1], Pos[2]).Vec(Center[0], Center[1], Center[2]);
  S.F32(Rot[0]).F32(Rot[1]).F32(Rot[2]).U8(Flags).Str(Name);
}

// --- the demo scene as documented ------------------------------------------------------------

const std::vector<Point>& DemoCubePoints() {
  static const std::vector<Point> P = {
      {{-2.5f, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f, Cp1251(U"Старт")},
      {{0, 1.5f, -1}, {0, 0, 0}, {1.5f, 1.5f, 1.5f}, {0, 90, 0}, 1.0f, Cp1251(U"Вверх")},
      {{2.5f, 0, 0}, {0, 0, 0}, {1, 1, 1}, {45, 180, 0}, 1.0f, Cp1251(U"Вправо")},
      {{0, -1.2f, 1}, {0, 0, 0}, {0.6f, 0.6f, 0.6f}, {0, 270, 30}, 1.0f, Cp1251(U"Вниз")},
  };
  return P;
}

const std::vector<Point>& DemoLampPoints() {
  static const std::vector<Point> P = {
      {{3.5f, 3, 3}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.5f, Cp1251(U"Вправо")},
      {{-3.5f, 3, 3}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.5f, Cp1251(U"Старт")},
      {{0, 4, -3}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f, Cp1251(U"Вверх")},
  };
  return P;
}

// The demo camera: at (0, 2.5, 10) looking at the origin, 45 degrees high, 640 x 480.
constexpr float kEye[3] = {0, 2.5f, 10};
constexpr float kFieldOfView = 45;
constexpr int kWidth = 640, kHeight = 480;
constexpr int kDemoFrames = 40;
constexpr float kDemoDt = 0.1f;

// --- the play trace, from the control points -------------------------------------------------

struct State {
  float Position[3], Center[3], Scale[3], Rotation[3];
};

// Frame k (from 1) of a path that starts at Current, Next, Elapsed: Elapsed grows by Dt in
// single precision; when it reaches the current point's time the path moves on one point (at
// most once a step) and the time of the point left is taken off; then every component is
// (1 - t) a + t b with t = Elapsed / time of the current point, in double, rounded once.
std::vector<State> Trace(const std::vector<Point>& Pts, float Dt, int Frames, int Current = 0,
                         int Next = 1, float Elapsed = 0) {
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

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> L;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) L.push_back(Line);
  return L;
}

// CSV fields of one line, with quoted fields unquoted.
std::vector<std::string> CsvFields(const std::string& Line) {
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

std::optional<float> ToFloat(const std::string& S) {
  float V = 0;
  const auto [P, Ec] = std::from_chars(S.data(), S.data() + S.size(), V);
  if (Ec != std::errc() || P != S.data() + S.size()) return std::nullopt;
  return V;
}

// The shortest text of a single, as play must print it.
std::string Shortest(float V) {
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
void CheckCsv(const std::string& Csv, const std::vector<Expect>& Objects, int Frames) {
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

std::optional<Image> ReadPng(const fs::path& Path) {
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
std::pair<double, double> Project(const float P[3]) {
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
double ProjectedRadius(const float P[3], float Radius) {
  const double D[3] = {P[0] - kEye[0], P[1] - kEye[1], P[2] - kEye[2]};
  const double Distance = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
  return Radius / (Distance * std::tan(kFieldOfView / 2 * M_PI / 180)) * kHeight / 2;
}

// --- cases -----------------------------------------------------------------------------------

using HostCli = HostTest;

struct UsageCase {
  std::vector<std::string> Args;
  int Code;
  std::string OutHas;  // on stdout ("" for nothing at all)
  std::string ErrHas;  // on stderr ("" for nothing at all)
};

TEST_F(HostCli, ConventionsOfTheCommandLine) {
  WriteBytes(Dir / "a.k3d", Bytes{0, 0, 0, 0});
  const UsageCase Cases[] = {
      {{"--help"}, 0, "Usage", ""},
      {{"--version"}, 0, "kestrel-host 0.", ""},
      {{"play", "--help"}, 0, "--frames", ""},
      {{"render", "--help"}, 0, "--size", ""},
      {{"--help"}, 0, "Exit status: 0", ""},
      {{}, 2, "", "subcommand"},
      {{"fly"}, 2, "", "unknown command \"fly\""},
      {{"plya", "a.k3d"}, 2, "", "unknown command \"plya\"; did you mean \"play\"?"},
      {{"rendr", "a.k3d"}, 2, "", "did you mean \"render\"?"},
      {{"play", "a.k3d", "--frmes", "3"},
       2,
       "",
       "unknown option \"--frmes\"; did you mean \"--frames\"?"},
      {{"play", "a.k3d", "--fromat=csv"},
       2,
       "",
       "unknown option \"--fromat\"; did you mean \"--format\"?"},
      {{"play", "a.k3d", "b.k3d"}, 2, "", "unexpected argument \"b.k3d\""},
      {{"play"}, 2, "", "FILE"},
      {{"play", "a.k3d", "--frames", "-1"}, 2, "", "--frames"},
      {{"play", "a.k3d", "--frames", "many"}, 2, "", "--frames"},
      {{"play", "a.k3d", "--dt", "fast"}, 2, "", "fast"},
      {{"play", "a.k3d", "--dt", "0.1x"}, 2, "", "0.1x"},
      {{"play", "a.k3d", "--format", "xml"}, 2, "", "xml"},
      {{"play", "a.k3d", "--dt", "nan"}, 2, "", "not a finite number"},
      {{"play", "a.k3d", "--dt", "inf"}, 2, "", "not a finite number"},
      {{"play", "a.k3d", "--dt", "-inf"}, 2, "", "not a finite number"},
      {{"render", "a.k3d", "--out", "d", "--dt", "NaN"}, 2, "", "not a finite number"},
      {{"render", "a.k3d", "--out", "d", "--size", "16384x16384"},
       2,
       "",
       "larger than OpenGL can draw"},
      {{"render", "a.k3d", "--out", "d", "--frames", "3", "--end", "4"}, 2, "", "--end"},
      {{"render", "a.k3d", "--out", "d", "--start", "5", "--end", "4"}, 2, "", "--start 5"},
      {{"render", "a.k3d", "--out", "d", "--quiet", "--progress"}, 2, "", "--progress"},
      {{"render", "a.k3d"}, 2, "", "--out"},
      {{"render", "a.k3d", "--out", "d", "--size", "0x10"}, 2, "", "0x10"},
      {{"render", "a.k3d", "--out", "d", "--size", "640"}, 2, "", "640"},
      {{"resave", "a.k3d"}, 2, "", "OUT"},
      {{"edit", "-", "--object", "a"}, 2, "", "edit: FILE \"-\" cannot be saved back"},
      {{"resave", "a.k3d", "a.k3d"}, 2, "", "a.k3d"},
      {{"resave", "a.k3d", "./a.k3d"}, 2, "", "a.k3d"},
  };
  for (const UsageCase& C : Cases) {
    std::string Shown;
    for (const std::string& A : C.Args) Shown += A + " ";
    const Outcome R = H(C.Args);
    EXPECT_EQ(R.Code, C.Code) << Shown << "\n" << R.Err;
    if (C.OutHas.empty()) {
      EXPECT_EQ(R.Out, "") << Shown;
    } else {
      EXPECT_TRUE(Contains(R.Out, C.OutHas)) << Shown << " stdout: " << R.Out;
    }
    if (C.ErrHas.empty()) {
      EXPECT_EQ(R.Err, "") << Shown;
    } else {
      EXPECT_TRUE(Contains(R.Err, C.ErrHas)) << Shown << " stderr: " << R.Err;
      EXPECT_EQ(R.Err.rfind("kestrel-host: ", 0), 0u)
          << "every message names the program: " << R.Err;
      EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << "one line: " << R.Err;
    }
  }
  EXPECT_EQ(ReadBytes(Dir / "a.k3d"), (Bytes{0, 0, 0, 0})) << "no usage error touches the input";
  EXPECT_FALSE(fs::exists(Dir / "d")) << "a refused render makes no folder";
}

using HostPlugin = HostTest;

TEST_F(HostPlugin, RefusesALibraryThatLacksAnExport) {
  WriteBytes(Dir / "not-a-library.so", Bytes{'h', 'e', 'l', 'l', 'o'});
  struct Case {
    std::string Library;
    bool ThroughEnvironment;
    std::string ErrHas;
  };
  const Case Cases[] = {
      {Fixture("GetName"), false, "GetName"},
      {Fixture("GetMoverKind"), false, "GetMoverKind"},
      {Fixture("GetStoredRec"), false, "GetStoredRec"},
      {Fixture("MoverDialog"), false, "MoverDialog"},
      {Fixture("GetStoredRec"), true, "GetStoredRec"},
      {P("not-a-library.so"), false, "cannot load"},
      {P("nowhere.so"), false, "cannot load"},
  };
  for (const Case& C : Cases) {
    const std::vector<std::string> Args = {"demo", "--out", "out"};
    std::vector<std::string> Full = Args;
    if (!C.ThroughEnvironment) Full.insert(Full.begin(), {"--plugin", C.Library});
    const Outcome R =
        Host(Full, Dir,
             C.ThroughEnvironment ? std::vector<std::string>{"KESTREL_PLUGIN=" + C.Library}
                                  : std::vector<std::string>{});
    EXPECT_EQ(R.Code, 1) << C.Library;
    EXPECT_TRUE(Contains(R.Err, C.ErrHas)) << R.Err;
    EXPECT_TRUE(Contains(R.Err, C.Library)) << "the message names the library: " << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_FALSE(fs::exists(Dir / "out")) << "nothing is done with a refused plug-in";
  }
}

TEST_F(HostPlugin, FindsTheBuiltLibraryWithoutBeingTold) {
  const Outcome R = Host({"demo", "--out", "out"}, Dir);
  ASSERT_EQ(R.Code, 0) << R.Err;
  // The mover's display name comes from the library, in UTF-8.
  EXPECT_TRUE(Contains(R.Out, "Произвольный маршрут (kind 0)")) << R.Out;
  const std::string From = " from ";
  const auto At = R.Out.find(From);
  ASSERT_NE(At, std::string::npos);
  const std::string Path = R.Out.substr(At + From.size(), R.Out.find('\n', At) - At - From.size());
  EXPECT_TRUE(fs::equivalent(Path, KESTREL_PLUGIN_SO)) << Path;
}

using HostDemo = HostTest;

TEST_F(HostDemo, WritesALoadableSceneAndImagesThatShowTheCube) {
  const Outcome R = H({"demo", "--out", "out"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err, "") << "no progress bar when standard error is not a terminal";
  EXPECT_TRUE(Contains(R.Out, "40 frames")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "Куб")) << R.Out;
  EXPECT_FALSE(fs::exists(Dir / "errors.txt")) << "the host keeps no error log unless asked";

  // The scene: a TScene whose First is a container of two objects, the paths as documented.
  const Bytes Scene = ReadBytes(Dir / "out/demo.k3d");
  Stream Head;
  Head.Frame("TScene").Frame("TContainer").I32(2).Frame("TShape");
  ASSERT_GE(Scene.size(), Head.B.size());
  EXPECT_TRUE(std::equal(Head.B.begin(), Head.B.end(), Scene.begin()));
  for (const auto* Points : {&DemoCubePoints(), &DemoLampPoints()}) {
    Stream List;
    PathPayload(List, *Points, 0, 1, 0);
    Bytes Want(List.B.begin(), List.B.end());
    EXPECT_NE(std::search(Scene.begin(), Scene.end(), Want.begin(), Want.end()), Scene.end())
        << "the file holds the documented path";
  }
  const Outcome Dump = H({"dump", "out/demo.k3d", "--json"});
  ASSERT_EQ(Dump.Code, 0) << Dump.Err;
  const Json D = Json::parse(Dump.Out);
  EXPECT_TRUE(D["errors"].empty());
  EXPECT_EQ(D["root"]["end"], Scene.size());
  EXPECT_EQ(D["root"]["Second"]["Width"], kWidth);

  // The frames: the cube's centre, where the path puts it, is covered by the lit cube; the
  // corners show the background.
  const std::vector<State> Cube = Trace(DemoCubePoints(), kDemoDt, kDemoFrames);
  std::optional<Image> First = ReadPng(Dir / "out/frame-0001.png");
  ASSERT_TRUE(First);
  const uint8_t* Bg = First->At(0, 0);
  for (const int K : {1, 5, 10, 15, 20, 25, 30, 35, 40}) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "out/frame-%04d.png", K);
    const std::optional<Image> Img = ReadPng(Dir / Name);
    ASSERT_TRUE(Img) << Name;
    ASSERT_EQ(Img->Width, kWidth);
    ASSERT_EQ(Img->Height, kHeight);
    for (const auto& [X, Y] :
         {std::pair{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}})
      EXPECT_TRUE(std::equal(Bg, Bg + 3, Img->At(X, Y))) << Name << " corner " << X << "," << Y;
    // The cube (half edge 1, scaled) lies between the spheres about its centre of radius
    // Scale and Scale * sqrt(3): inside the first the image shows it, outside the second only
    // the background (or the lamp's white cross) is left.
    const State& S = Cube[static_cast<std::size_t>(K - 1)];
    const auto [CX, CY] = Project(S.Position);
    const double Inner = 0.8 * ProjectedRadius(S.Position, S.Scale[0]);
    const double Outer = 1.2 * ProjectedRadius(S.Position, S.Scale[0] * std::sqrt(3.0f));
    for (int A = 0; A < 16; ++A) {
      const double Cos = std::cos(A * M_PI / 8), Sin = std::sin(A * M_PI / 8);
      for (const double R : {0.0, Inner}) {
        const int X = static_cast<int>(std::lround(CX + R * Cos));
        const int Y = static_cast<int>(std::lround(CY + R * Sin));
        const uint8_t* Px = Img->At(X, Y);
        const int Diff =
            std::abs(Px[0] - Bg[0]) + std::abs(Px[1] - Bg[1]) + std::abs(Px[2] - Bg[2]);
        EXPECT_GT(Diff, 12) << Name << ": no cube at (" << X << ", " << Y << ")";
        EXPECT_GT(Px[0], Px[2]) << Name << ": the orange cube is redder than blue at (" << X << ", "
                                << Y << ")";
      }
      const int X = static_cast<int>(std::lround(CX + Outer * Cos));
      const int Y = static_cast<int>(std::lround(CY + Outer * Sin));
      if (X < 0 || Y < 0 || X >= kWidth || Y >= kHeight) continue;
      const uint8_t* Px = Img->At(X, Y);
      const bool Lamp = Px[0] > 200 && Px[1] > 200 && Px[2] > 200;
      EXPECT_TRUE(std::equal(Bg, Bg + 3, Px) || Lamp)
          << Name << ": the cube reaches out to (" << X << ", " << Y << ")";
    }
  }

  // The contact sheet: 40 thumbnails a quarter of the size, 8 to a row, 2 pixels apart.
  const std::optional<Image> Sheet = ReadPng(Dir / "out/contact-sheet.png");
  ASSERT_TRUE(Sheet);
  EXPECT_EQ(Sheet->Width, 8 * 160 + 9 * 2);
  EXPECT_EQ(Sheet->Height, 5 * 120 + 6 * 2);
  EXPECT_NE(std::adjacent_find(Sheet->Rgb.begin(), Sheet->Rgb.end(), std::not_equal_to<>()),
            Sheet->Rgb.end())
      << "the sheet is not blank";
}

using HostRender = HostTest;

TEST_F(HostRender, DrawsOneImagePerFrameAtTheSizeAsked) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  struct Case {
    std::string Dt;
    bool SameFrames;  // whether frames 1 and 2 show the same scene
  };
  for (const Case& C : {Case{"0", true}, Case{"0.5", false}}) {
    fs::remove_all(Dir / "r");
    const Outcome R = H({"render", "out/demo.k3d", "--out", "r", "--frames", "2", "--dt", C.Dt,
                         "--size", "320x200"});
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_TRUE(Contains(R.Out, "rendered 2 frames of 320x200")) << R.Out;
    const std::optional<Image> A = ReadPng(Dir / "r/frame-0001.png");
    const std::optional<Image> B = ReadPng(Dir / "r/frame-0002.png");
    ASSERT_TRUE(A && B);
    EXPECT_EQ(A->Width, 320);
    EXPECT_EQ(A->Height, 200);
    EXPECT_FALSE(fs::exists(Dir / "r/frame-0003.png"));
    EXPECT_EQ(A->Rgb == B->Rgb, C.SameFrames) << "dt " << C.Dt;
  }
}

// Frames are encoded while the next is drawn: each file still holds the same bytes on every
// run, frame k is the scene after k steps whatever the number of frames, and a frame that
// cannot be written stops the run with every frame before it written and none after it.
TEST_F(HostRender, EachFrameIsTheSameFileOnEveryRunAndInItsPlace) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const auto Render = [&](const std::string& To, int Frames) {
    return H({"render", "out/demo.k3d", "--out", To, "--frames", std::to_string(Frames), "--dt",
              "0.3", "--size", "160x120", "--force"});
  };
  const auto Name = [](int K) {
    char N[32];
    std::snprintf(N, sizeof N, "frame-%04d.png", K);
    return std::string(N);
  };
  for (const auto& [To, Frames] : {std::pair{"a", 12}, {"b", 12}, {"c", 5}}) {
    const Outcome R = Render(To, Frames);
    ASSERT_EQ(R.Code, 0) << To << ": " << R.Err;
  }
  for (int K = 1; K <= 12; ++K) {
    const Bytes A = ReadBytes(Dir / "a" / Name(K));
    ASSERT_FALSE(A.empty()) << Name(K);
    EXPECT_EQ(A, ReadBytes(Dir / "b" / Name(K))) << Name(K) << " differs between two runs";
    if (K <= 5) {
      EXPECT_EQ(A, ReadBytes(Dir / "c" / Name(K))) << Name(K) << " of a shorter run";
    }
    if (K > 1) {
      EXPECT_NE(A, ReadBytes(Dir / "a" / Name(K - 1))) << "frames " << K - 1 << ", " << K;
    }
  }

  fs::create_directories(Dir / "d" / Name(4));  // frame 4 cannot be written over
  const Outcome R = Render("d", 12);
  EXPECT_EQ(R.Code, 1);
  EXPECT_TRUE(Contains(R.Err, Name(4))) << R.Err;
  for (int K = 1; K <= 3; ++K)
    EXPECT_EQ(ReadBytes(Dir / "d" / Name(K)), ReadBytes(Dir / "a" / Name(K))) << Name(K);
  for (int K = 5; K <= 12; ++K) EXPECT_FALSE(fs::exists(Dir / "d" / Name(K))) << Name(K);
}

using HostPlay = HostTest;

TEST_F(HostPlay, DemoSceneFollowsTheTraceOfItsControlPoints) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const Outcome R = H({"play", "out/demo.k3d", "--frames", "90", "--dt", "0.1", "--format", "csv"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  CheckCsv(R.Out,
           {{0, "Куб", Trace(DemoCubePoints(), 0.1f, 90), true},
            {1, "Лампа", Trace(DemoLampPoints(), 0.1f, 90), false}},
           90);

  // The other formats carry the same numbers.
  const Outcome J =
      H({"play", "out/demo.k3d", "--frames", "3", "--dt", "0.25", "--format", "json"});
  ASSERT_EQ(J.Code, 0) << J.Err;
  const Json Doc = Json::parse(J.Out);
  const std::vector<State> Cube = Trace(DemoCubePoints(), 0.25f, 3);
  ASSERT_EQ(Doc["frames"].size(), 3u);
  for (std::size_t K = 0; K < 3; ++K) {
    const Json& O = Doc["frames"][K]["objects"];
    ASSERT_EQ(O.size(), 2u);
    EXPECT_EQ(O[0]["name"], "Куб");
    for (int C = 0; C < 3; ++C) {
      EXPECT_EQ(O[0]["position"][C].get<float>(), Cube[K].Position[C]);
      EXPECT_EQ(O[0]["scale"][C].get<float>(), Cube[K].Scale[C]);
    }
    EXPECT_TRUE(O[1]["scale"].is_null()) << "a light has no scale";
  }
  const Outcome T = H({"play", "out/demo.k3d", "--frames", "1"});
  ASSERT_EQ(T.Code, 0) << T.Err;
  const State S = Trace(DemoCubePoints(), 0.1f, 1)[0];
  EXPECT_TRUE(Contains(T.Out, "frame 1\n  [0] Куб: position (" + Shortest(S.Position[0]) + ", " +
                                  Shortest(S.Position[1]) + ", " + Shortest(S.Position[2]) + ")"))
      << T.Out;
}

// A scene of one shape on a two-point path that starts at a given place, and one still light.
// With an ItemSize other than 100 the list holds that many zero bytes per point instead.
Bytes PathScene(const std::vector<Point>& Points, int32_t Current, int32_t Next, float Elapsed,
                const std::string& Name, int32_t ItemSize = 100) {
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

TEST_F(HostPlay, StepsFromWhereTheStoredPathStands) {
  const Point P0{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1, ""};
  const Point P1{{10, -4, 2}, {1, 2, 3}, {3, 3, 3}, {350, 10, -90}, 2, ""};
  const Point P2{{-6, 8, 1}, {0, 0, 0}, {0.5f, 2, 1}, {0, 0, 720}, 0.75f, ""};
  struct Case {
    std::string Dt;
    int Frames;
    std::vector<Point> Points;
    int32_t Current, Next;
    float Elapsed;
    std::string Name;     // as stored, Windows-1251
    std::string CsvName;  // as play gives it
  };
  const Case Cases[] = {
      {"0.5", 8, {P0, P1}, 0, 1, 0, "a", "a"},
      {"0.1", 40, {P0, P1, P2}, 2, 0, 0.5f, Cp1251(U"Ящик"), "Ящик"},
      {"5", 4, {P0, P1}, 0, 1, 0, "big step", "big step"},
      {"-0.25", 6, {P0, P1}, 1, 0, 1, "back", "back"},
      {"1e-3", 30, {P0, P1, P2}, 0, 1, 0, "with, comma", "with, comma"},
      {"0.3", 10, {P0, P1, P2}, 0, 0, 0, "\"quoted\"", "\"quoted\""},
  };
  for (const Case& C : Cases) {
    WriteBytes(Dir / "s.k3d", PathScene(C.Points, C.Current, C.Next, C.Elapsed, C.Name));
    const Outcome R =
        H({"play", "s.k3d", "--frames", std::to_string(C.Frames), "--dt", C.Dt, "--format", "csv"});
    ASSERT_EQ(R.Code, 0) << C.Dt << ": " << R.Err;
    const float Dt = *ToFloat(C.Dt);
    SCOPED_TRACE("dt " + C.Dt);
    CheckCsv(R.Out,
             {{0, C.CsvName, Trace(C.Points, Dt, C.Frames, C.Current, C.Next, C.Elapsed), true}},
             C.Frames);
  }
  // The CSV quotes names as CSV does.
  WriteBytes(Dir / "s.k3d", PathScene({P0, P1}, 0, 1, 0, "with, \"both\""));
  const Outcome R = H({"play", "s.k3d", "--frames", "1", "--format", "csv"});
  EXPECT_TRUE(Contains(R.Out, "\n1,0,\"with, \"\"both\"\"\",")) << R.Out;
}

// --- resave and dump -------------------------------------------------------------------------

// A file with every class of the scene model and the path mover, each field set to something
// that is not its default.
struct EveryClass {
  Bytes B;
  std::map<std::string, std::size_t> At;  // where each named frame starts
};

EveryClass EveryClassFile() {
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

using HostResave = HostTest;

TEST_F(HostResave, AWellFormedFileComesOutByteForByte) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  struct Case {
    std::string Name;
    Bytes File;
  };
  Stream Bare, Nested, Empty;
  Bare.Frame("TArray").I32(3).I32(2).Raw({9, 8, 7, 6, 5, 4});
  Nested.Frame("TContainer").I32(3).Null().Frame("TContainer").I32(0).Frame("TScene").Null().Null();
  Empty.Frame("TScene").Frame("TContainer").I32(0).Null();
  const Case Cases[] = {
      {"demo scene", ReadBytes(Dir / "out/demo.k3d")},
      {"every class", EveryClassFile().B},
      {"a bare array", Bare.B},
      {"containers in a container", Nested.B},
      {"an empty scene without camera", Empty.B},
      {"a null object", Bytes{0, 0, 0, 0}},
  };
  for (const Case& C : Cases) {
    WriteBytes(Dir / "in.k3d", C.File);
    fs::remove(Dir / "copy.k3d");
    const Outcome R = H({"resave", "in.k3d", "copy.k3d"});
    EXPECT_EQ(R.Code, 0) << C.Name << ": " << R.Err;
    EXPECT_EQ(ReadBytes(Dir / "copy.k3d"), C.File) << C.Name;
    EXPECT_EQ(ReadBytes(Dir / "in.k3d"), C.File) << C.Name << ": the input is left alone";
  }
  // Nothing of the temporary file stays behind.
  for (const auto& E : fs::directory_iterator(Dir))
    EXPECT_NE(E.path().filename().string().front(), '.') << E.path();
}

using HostDump = HostTest;

TEST_F(HostDump, ShowsEveryFrameAtItsOffset) {
  const EveryClass E = EveryClassFile();
  WriteBytes(Dir / "all.k3d", E.B);
  const Outcome R = H({"dump", "all.k3d", "--json"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  const Json D = Json::parse(R.Out);
  const Json& Root = D["root"];
  const Json& Objects = Root["First"];
  const Json& Shape = Objects["Items"][0];
  struct Case {
    std::string Frame;
    const Json& Node;
    std::string Class;
  };
  const Case Cases[] = {
      {"scene", Root, "TScene"},
      {"objects", Objects, "TContainer"},
      {"shape", Shape, "TShape"},
      {"path", Shape["Mover"], "TPath"},
      {"markers", Shape["Mover"]["Markers"], "TArray"},
      {"vertices", Shape["Vertices"], "TVectorArray"},
      {"facets", Shape["Facets"], "TContainer"},
      {"facet", Shape["Facets"]["Items"][0], "TFacet"},
      {"indices", Shape["Facets"]["Items"][0]["Indices"], "TIntArray"},
      {"light", Objects["Items"][1], "TLight"},
      {"array", Objects["Items"][3], "TArray"},
      {"empty scene", Objects["Items"][4], "TScene"},
      {"camera", Root["Second"], "TCamera"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(C.Node["offset"], E.At.at(C.Frame)) << C.Frame;
    EXPECT_EQ(C.Node["class"], C.Class) << C.Frame;
  }
  EXPECT_TRUE(Objects["Items"][2]["class"].is_null());
  EXPECT_EQ(Objects["Items"][2]["offset"], E.At.at("null"));
  EXPECT_EQ(Root["end"], E.B.size());
  // Stored fields, names in UTF-8.
  EXPECT_EQ(Shape["Name"], "Ящик");
  EXPECT_EQ(Shape["Flags"], 0x82);
  EXPECT_EQ(Shape["Mover"]["Markers"]["Items"][1]["Name"], "Точка");
  EXPECT_EQ(Shape["Mover"]["Current"], 1);
  EXPECT_EQ(Shape["Mover"]["Elapsed"], 0.25);
  EXPECT_EQ(Shape["Facets"]["Items"][0]["Indices"]["Items"], Json::parse("[0, 1, 2]"));
  EXPECT_EQ(Shape["Opacity"], 0.75);
  EXPECT_EQ(Root["Second"]["Width"], 800);
  EXPECT_EQ(Root["Second"]["Flag"], 7);
  EXPECT_TRUE(D["errors"].empty());
  EXPECT_TRUE(D["problems"].empty());

  // The text form names the same frames at the same offsets.
  const Outcome T = H({"dump", "all.k3d"});
  ASSERT_EQ(T.Code, 0) << T.Err;
  EXPECT_TRUE(Contains(T.Out, "@0.." + std::to_string(E.B.size()) + " TScene")) << T.Out;
  EXPECT_TRUE(Contains(T.Out, "Mover: @" + std::to_string(E.At.at("path")) + "..")) << T.Out;
  EXPECT_TRUE(Contains(T.Out, "Name: Ящик")) << T.Out;
}

TEST_F(HostDump, ListsTheReadErrorsOfATruncatedFile) {
  const EveryClass E = EveryClassFile();
  const std::string ReadError = "Ошибка чтения файла";
  struct Case {
    std::string Where;
    std::size_t Keep;  // bytes left of the file
  };
  const Case Cases[] = {
      {"inside the first class name", 7},
      {"after the container count", E.At.at("shape")},
      {"inside the shape's name", E.At.at("shape") + 10 + 37 + 4 + 3},
      {"inside the control points", E.At.at("markers") + 10 + 8 + 150},
      {"inside the indices", E.At.at("indices") + 13 + 8 + 6},
      {"inside the light's parameters", E.At.at("null") - 5},
      {"inside the camera", E.B.size() - 1},
  };
  for (const Case& C : Cases) {
    const Bytes Cut(E.B.begin(), E.B.begin() + static_cast<std::ptrdiff_t>(C.Keep));
    WriteBytes(Dir / "cut.k3d", Cut);
    const Outcome R = H({"dump", "cut.k3d", "--json"});
    EXPECT_EQ(R.Code, 1) << C.Where;
    EXPECT_TRUE(Contains(R.Err, "cut.k3d")) << C.Where << ": " << R.Err;
    const Json D = Json::parse(R.Out);
    ASSERT_FALSE(D["errors"].empty()) << C.Where;
    EXPECT_EQ(D["errors"][0], ReadError) << C.Where;
    for (const Json& M : D["errors"])
      EXPECT_TRUE(M == ReadError || Contains(M.get<std::string>(), "незарегистрированного"))
          << C.Where << ": " << M;
    ASSERT_FALSE(D["problems"].empty()) << C.Where;
    EXPECT_TRUE(Contains(D["problems"][0]["text"], "the file ends inside")) << C.Where;
    EXPECT_LE(D["problems"][0]["offset"].get<std::size_t>(), C.Keep) << C.Where;
    EXPECT_EQ(D["root"]["offset"], 0);
    EXPECT_EQ(ReadBytes(Dir / "cut.k3d"), Cut) << "dump writes nothing";
  }
}

// --- files that cannot be used ---------------------------------------------------------------

using HostBadFile = HostTest;

TEST_F(HostBadFile, EveryCommandRefusesItByName) {
  fs::create_directories(Dir / "folder.k3d");
  WriteBytes(Dir / "empty.k3d", {});
  WriteBytes(Dir / "garbage.k3d", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  const Bytes Scene = PathScene({{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1, ""},
                                 {{1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1, ""}},
                                0, 1, 0, "s");
  WriteBytes(Dir / "short.k3d", Bytes(Scene.begin(), Scene.end() - 20));
  // Damage only the plug-in meets: it reports it, and the host tells it.
  WriteBytes(Dir / "points.k3d", PathScene({{}, {}}, 0, 1, 0, "s", 50));
  Bytes Longer = Scene;
  Longer.push_back(0);
  WriteBytes(Dir / "longer.k3d", Longer);
  Stream Foreign;
  Foreign.Frame("TScene").Frame("TWidget").I32(0).Null();
  WriteBytes(Dir / "foreign.k3d", Foreign.B);
  Stream Light;
  Light.Frame("TLight");
  Placement(Light, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, "alone");
  Light.Null().Raw(Bytes(72, 0));
  WriteBytes(Dir / "light.k3d", Light.B);

  struct FileCase {
    std::string Name;
    std::string ErrHas;
    bool DumpShowsIt;  // dump reads it as far as it goes
  };
  const FileCase Files[] = {
      {"missing.k3d", "cannot open", false},
      {"folder.k3d", "not a regular file", false},
      {"empty.k3d", "empty", false},
      {"garbage.k3d", "damaged", true},
      {"short.k3d", "damaged", true},
      {"longer.k3d", "bytes follow the object", true},
      {"foreign.k3d", "TWidget", true},
      // The plug-in's own report of the list it refused, read back from its log.
      {"points.k3d", "Неверный размер элемента массива 50", true},
  };
  for (const FileCase& F : Files) {
    const std::string File = F.Name;
    const std::vector<std::vector<std::string>> Commands = {
        {"play", File},
        {"render", File, "--out", "frames", "--frames", "1"},
        {"resave", File, "copy.k3d"},
        {"dump", File},
    };
    const Bytes Before = fs::is_regular_file(Dir / File) ? ReadBytes(Dir / File) : Bytes{};
    for (const auto& Args : Commands) {
      const Outcome R = H(Args);
      EXPECT_EQ(R.Code, 1) << Args[0] << " " << File << ": " << R.Err;
      EXPECT_TRUE(Contains(R.Err, File)) << Args[0] << " names the file: " << R.Err;
      EXPECT_TRUE(Contains(R.Err, F.ErrHas)) << Args[0] << " " << File << ": " << R.Err;
      if (Args[0] == "dump" && F.DumpShowsIt) {
        EXPECT_TRUE(Contains(R.Out, "@0..")) << "dump shows what the file holds: " << R.Out;
      } else {
        EXPECT_EQ(R.Out, "") << Args[0] << " " << File;
      }
      if (fs::is_regular_file(Dir / File)) {
        EXPECT_EQ(ReadBytes(Dir / File), Before) << Args[0] << " leaves the input alone";
      }
      EXPECT_FALSE(fs::exists(Dir / "copy.k3d")) << "resave writes nothing for " << File;
      EXPECT_FALSE(fs::exists(Dir / "frames")) << "render writes nothing for " << File;
    }
  }

  // A whole file that is not a scene: play and render say what it holds.
  for (const std::string Command : {"play", "render"}) {
    const Outcome R = Command == "play" ? H({"play", "light.k3d"})
                                        : H({"render", "light.k3d", "--out", "frames"});
    EXPECT_EQ(R.Code, 1) << Command;
    EXPECT_TRUE(Contains(R.Err, "light.k3d: not a scene: it holds a TLight \"alone\"")) << R.Err;
  }
}

// Reports of the plug-in (which reads a path's control points with its own code) reach the user
// once, through the host, and no file appears unless asked for.
TEST_F(HostBadFile, ThePluginsReportsAreToldOnceAndLeaveNoFile) {
  WriteBytes(Dir / "points.k3d", PathScene({{}, {}}, 0, 1, 0, "s", 50));
  const std::string Report = "Неверный размер элемента массива 50";
  const auto Times = [](const std::string& Text, const std::string& Part) {
    std::size_t N = 0;
    for (auto At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
    return N;
  };
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"play", "points.k3d"},
                                               {"resave", "points.k3d", "copy.k3d"},
                                               {"render", "points.k3d", "--out", "frames"},
                                               {"dump", "points.k3d"}}) {
    const Outcome R = H(Args);
    EXPECT_EQ(R.Code, 1) << Args[0];
    EXPECT_EQ(Times(R.Err, Report), 1u) << Args[0] << " tells it once: " << R.Err;
    EXPECT_FALSE(fs::exists(Dir / "errors.txt")) << Args[0] << " leaves no errors.txt";
  }
  // Asked for a log, the host writes the plug-in's report there too, once, as the core does.
  const Outcome L = H({"--error-log", "log.txt", "play", "points.k3d"});
  EXPECT_EQ(L.Code, 1);
  EXPECT_EQ(Times(L.Err, Report), 1u) << L.Err;
  EXPECT_EQ(Slurp(Dir / "log.txt"), Cp1251(U"Неверный размер элемента массива 50") + "\r\n");
  EXPECT_FALSE(fs::exists(Dir / "errors.txt"));
}

// Floods of damage: the commands that refuse a file tell the first 20 problems and how many
// more there were; a branch nested beyond the bound is one problem, however deep it goes.
TEST_F(HostBadFile, FloodsOfProblemsAreBounded) {
  Stream Many;
  Many.Frame("TScene").Frame("TContainer").I32(1000);
  for (int I = 0; I < 1000; ++I) Many.Str("TNo");  // unregistered: the payload is not read
  Many.Null();
  WriteBytes(Dir / "many.k3d", Many.B);
  constexpr int kLevels = 800000;
  Stream Deep;
  for (int I = 0; I < kLevels; ++I) Deep.Str("TScene");
  for (int I = 0; I <= kLevels; ++I) Deep.Null();
  WriteBytes(Dir / "deep.k3d", Deep.B);

  struct Case {
    std::string File;
    std::size_t Told;   // problem lines
    std::string More;   // the line that counts the rest ("" for none)
    std::string First;  // the first problem says
  };
  const Case Cases[] = {
      {"many.k3d", 20, "... and 980 more problems", "Чтение незарегистрированного объекта TNo"},
      {"deep.k3d", 1, "", "Слишком глубокая вложенность объекта TScene"},
  };
  for (const Case& C : Cases) {
    for (const std::vector<std::string>& Args : {std::vector<std::string>{"play", C.File},
                                                 {"resave", C.File, "copy.k3d"},
                                                 {"render", C.File, "--out", "frames"},
                                                 {"dump", C.File}}) {
      const Outcome R = H(Args);
      const std::string What = Args[0] + " " + C.File;
      EXPECT_EQ(R.Code, 1) << What;
      const std::vector<std::string> Lines = SplitLines(R.Err);
      ASSERT_EQ(Lines.size(), 1 + C.Told + (C.More.empty() ? 0 : 1)) << What << ": " << R.Err;
      EXPECT_TRUE(Contains(Lines[1], C.First)) << What << ": " << Lines[1];
      if (!C.More.empty()) {
        EXPECT_EQ(Lines.back(), "  " + C.More) << What;
      }
    }
  }
  // dump shows every problem on standard output, and the deep branch as one frame refused.
  const Outcome D = H({"dump", "many.k3d", "--json"});
  const Json J = Json::parse(D.Out);
  EXPECT_EQ(J["problems"].size(), 1000u);
  EXPECT_EQ(J["errors"].size(), 1000u);
  const Outcome Deepest = H({"dump", "deep.k3d", "--json"});
  const Json K = Json::parse(Deepest.Out);
  EXPECT_EQ(K["problems"].size(), 1u);
  EXPECT_EQ(K["root"]["end"], Deep.B.size()) << "the refused branch is read past whole";
  EXPECT_EQ(K["trailing"], 0);
}

// Bytes after the root frame: no loader looks at them; every command finds them.
TEST_F(HostBadFile, BytesAfterTheObjectAreFound) {
  const EveryClass E = EveryClassFile();
  Bytes Longer = E.B;
  Longer.insert(Longer.end(), {1, 2, 3});
  WriteBytes(Dir / "longer.k3d", Longer);
  const Outcome P = H({"play", "longer.k3d"});
  EXPECT_EQ(P.Code, 1);
  EXPECT_TRUE(
      Contains(P.Err, "at byte " + std::to_string(E.B.size()) + ": 3 bytes follow the object"))
      << P.Err;
  const Outcome D = H({"dump", "longer.k3d", "--json"});
  EXPECT_EQ(D.Code, 1);
  const Json J = Json::parse(D.Out);
  EXPECT_EQ(J["trailing"], 3);
  EXPECT_EQ(J["root"]["end"], E.B.size());
  ASSERT_EQ(J["problems"].size(), 1u);
  EXPECT_EQ(J["problems"][0]["offset"], E.B.size());
  EXPECT_TRUE(J["errors"].empty()) << "the loader itself reports nothing";
}

// What the loader takes without a report but would not write back as stored: dump names it as
// normalised, and the file is not damaged.
TEST_F(HostDump, NamesNormalisedFields) {
  Stream S;
  S.Frame("TScene").Frame("TContainer").I32(2);
  const std::size_t Light = S.B.size();
  S.Frame("TLight");
  S.Vec(0, 0, 0).Vec(0, 0, 0).F32(0).F32(0).F32(0).U8(0);
  const std::size_t Name = S.B.size();
  S.I32(-5);  // a negative name length: read as the empty name
  S.Null().Raw(Bytes(72, 0));
  const std::size_t Slot = S.B.size();
  S.I32(-1);  // a negative class name length: read as a null frame
  S.Null();
  WriteBytes(Dir / "n.k3d", S.B);

  const Outcome D = H({"dump", "n.k3d", "--json"});
  ASSERT_EQ(D.Code, 0) << "normalised is not damaged: " << D.Err;
  const Json J = Json::parse(D.Out);
  EXPECT_TRUE(J["problems"].empty());
  ASSERT_EQ(J["normalised"].size(), 2u) << J["normalised"].dump();
  EXPECT_EQ(J["normalised"][0]["offset"], Name);
  EXPECT_EQ(J["normalised"][0]["field"], "Name");
  EXPECT_EQ(J["normalised"][1]["offset"], Slot);
  EXPECT_EQ(J["root"]["First"]["Items"][0]["offset"], Light);
  EXPECT_EQ(J["root"]["First"]["Items"][0]["Name"], "");
  EXPECT_TRUE(J["root"]["First"]["Items"][1]["class"].is_null());
  const Outcome T = H({"dump", "n.k3d"});
  EXPECT_TRUE(Contains(T.Out, "normalised: 2\n  at byte " + std::to_string(Name) + ": Name: "))
      << T.Out;

  // The other commands take the file; resave writes the lengths as 0, as Save does.
  EXPECT_EQ(H({"play", "n.k3d"}).Code, 0);
  ASSERT_EQ(H({"resave", "n.k3d", "copy.k3d"}).Code, 0);
  Bytes Want = S.B;
  for (const std::size_t At : {Name, Slot}) std::fill_n(Want.begin() + static_cast<long>(At), 4, 0);
  EXPECT_EQ(ReadBytes(Dir / "copy.k3d"), Want);
}

// The text form is written as the walk goes, and holds what the JSON form holds: every frame
// with its offsets and class, every field value.
TEST_F(HostDump, TextAndJsonShowTheSameTree) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const EveryClass E = EveryClassFile();
  WriteBytes(Dir / "all.k3d", E.B);
  for (const std::string File : {"all.k3d", "out/demo.k3d"}) {
    const Outcome J = H({"dump", File, "--json"});
    const Outcome T = H({"dump", File});
    ASSERT_EQ(J.Code, 0) << J.Err;
    ASSERT_EQ(T.Code, 0) << T.Err;
    const Json D = Json::parse(J.Out);
    std::size_t Frames = 0;
    std::function<void(const Json&)> Visit = [&](const Json& Node) {
      if (Node.is_object() && Node.contains("offset") && Node.contains("class")) {
        ++Frames;
        const std::string Range = "@" + std::to_string(Node["offset"].get<int64_t>()) + ".." +
                                  std::to_string(Node["end"].get<int64_t>()) + " ";
        const std::string Class =
            Node["class"].is_null() ? "null" : Node["class"].get<std::string>();
        EXPECT_TRUE(Contains(T.Out, Range + Class)) << File << ": " << Range << Class;
      }
      if (Node.is_structured())
        for (const Json& Child : Node) Visit(Child);
    };
    Visit(D["root"]);
    EXPECT_GT(Frames, 10u) << File;
    EXPECT_TRUE(Contains(T.Out, "holds:  " + D["holds"].get<std::string>())) << T.Out;
  }
}

TEST_F(HostBadFile, ErrorsGoToALogOnlyWhenAsked) {
  WriteBytes(Dir / "garbage.k3d", Bytes{3, 0, 0, 0, 'T', 'N', 'o'});
  EXPECT_EQ(H({"dump", "garbage.k3d"}).Code, 1);
  EXPECT_FALSE(fs::exists(Dir / "errors.txt")) << "no log in the working directory by default";
  EXPECT_EQ(H({"--error-log", "log.txt", "dump", "garbage.k3d"}).Code, 1);
  // The core's log: each message in Windows-1251, then CR LF.
  EXPECT_EQ(Slurp(Dir / "log.txt"), Cp1251(U"Чтение незарегистрированного объекта ") + "TNo\r\n");
}

// --- writers that keep what they replace -----------------------------------------------------

using HostWrite = HostTest;

// A small sound scene and the bytes resave gives for it.
Bytes SmallScene(const std::string& Name = "s") {
  return PathScene({{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1, ""},
                    {{1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1, ""}},
                   0, 1, 0, Name);
}

// The names in Dir that start with ".": temporaries left behind.
std::vector<std::string> Hidden(const fs::path& Dir) {
  std::vector<std::string> H;
  for (const auto& E : fs::directory_iterator(Dir)) {
    const std::string N = E.path().filename().string();
    if (N.front() == '.') H.push_back(N);
  }
  return H;
}

TEST_F(HostWrite, FollowsALinkAndRefusesWhatIsNoRegularFile) {
  const Bytes Scene = SmallScene();
  WriteBytes(Dir / "in.k3d", Scene);
  WriteBytes(Dir / "real.k3d", {1, 2, 3});
  fs::create_symlink("real.k3d", Dir / "link.k3d");
  fs::create_symlink("link.k3d", Dir / "chain.k3d");
  fs::create_symlink("new.k3d", Dir / "dangling.k3d");
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
  fs::create_directories(Dir / "folder");
  fs::create_symlink("/dev/null", Dir / "null-link");
  struct Case {
    std::string Out;
    fs::path Written;    // where the scene must land ("" for nowhere)
    std::string ErrHas;  // for a refusal
  };
  const Case Cases[] = {
      {"link.k3d", "real.k3d", ""},
      {"chain.k3d", "real.k3d", ""},
      {"dangling.k3d", "new.k3d", ""},
      {"fifo", "", "fifo: not a regular file but a FIFO"},
      {"folder", "", "folder: not a regular file but a directory"},
      {"null-link", "", "null-link: not a regular file but a character device"},
      {"/dev/null", "", "/dev/null: not a regular file but a character device"},
      {"missing/x.k3d", "", "No such file or directory"},
  };
  for (const Case& C : Cases) {
    WriteBytes(Dir / "real.k3d", {1, 2, 3});
    const Outcome R = H({"resave", "in.k3d", C.Out});
    if (C.Written.empty()) {
      EXPECT_EQ(R.Code, 1) << C.Out;
      EXPECT_TRUE(Contains(R.Err, C.ErrHas)) << C.Out << ": " << R.Err;
    } else {
      EXPECT_EQ(R.Code, 0) << C.Out << ": " << R.Err;
      EXPECT_EQ(ReadBytes(Dir / C.Written), Scene) << C.Out;
      EXPECT_TRUE(fs::is_symlink(Dir / C.Out)) << C.Out << ": the link stays";
    }
  }
  EXPECT_EQ(fs::status(Dir / "fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
  EXPECT_TRUE(Hidden(Dir).empty());

  // "-" is standard output; the note of what was written goes to standard error.
  const Outcome R = H({"resave", "in.k3d", "-"});
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out, std::string(Scene.begin(), Scene.end()));
  EXPECT_TRUE(Contains(R.Err, "kestrel-host: wrote standard output")) << R.Err;
}

TEST_F(HostWrite, KeepsModeAndOwnerAndGivesANewFileTheUmasksMode) {
  WriteBytes(Dir / "in.k3d", SmallScene());
  WriteBytes(Dir / "private.k3d", {1});
  ASSERT_EQ(chmod(P("private.k3d").c_str(), 0600), 0);
  // Another owner can only be given by root; as another user the owner case is left out.
  const bool Root = geteuid() == 0;
  if (Root) {
    ASSERT_EQ(chown(P("private.k3d").c_str(), 12345, 23456), 0);
  }
  const mode_t Old = umask(027);
  const Outcome A = H({"resave", "in.k3d", "private.k3d"});
  const Outcome B = H({"resave", "in.k3d", "fresh.k3d"});
  umask(Old);
  ASSERT_EQ(A.Code, 0) << A.Err;
  ASSERT_EQ(B.Code, 0) << B.Err;
  struct stat St {};
  ASSERT_EQ(stat(P("private.k3d").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
  if (Root) {
    EXPECT_EQ(St.st_uid, 12345u);
    EXPECT_EQ(St.st_gid, 23456u);
  }
  ASSERT_EQ(stat(P("fresh.k3d").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u) << "0666 less the umask 027";
  EXPECT_EQ(ReadBytes(Dir / "private.k3d"), SmallScene());
}

TEST_F(HostWrite, NamesUpToTheLimitAndLeftoversOfKilledWriters) {
  WriteBytes(Dir / "in.k3d", SmallScene());
  // Temporaries of writers that no longer run are removed by the next write into the folder;
  // one of a process that runs (this one) stays.
  const std::string Dead = ".kestrel-999999999-abcdef.tmp";
  const std::string Alive = ".kestrel-" + std::to_string(getpid()) + "-abcdef.tmp";
  WriteBytes(Dir / Dead, {1});
  WriteBytes(Dir / Alive, {2});
  for (const std::size_t Length : {248u, 254u, 255u}) {
    const std::string Name = std::string(Length - 4, 'n') + ".k3d";
    const Outcome R = H({"resave", "in.k3d", Name});
    EXPECT_EQ(R.Code, 0) << Length << ": " << R.Err;
    EXPECT_EQ(ReadBytes(Dir / Name), SmallScene()) << Length;
  }
  EXPECT_EQ(Hidden(Dir), std::vector<std::string>{Alive});
}

// The path of the file that descriptor Fd of process Pid has open, or "".
std::string OpenFile(pid_t Pid, const std::string& Fd) {
  std::error_code Ec;
  const fs::path Target = fs::read_symlink("/proc/" + std::to_string(Pid) + "/fd/" + Fd, Ec);
  return Ec ? std::string() : Target.string();
}

TEST_F(HostWrite, AKilledWriterLeavesTheOldFileAndNoTemporary) {
  // A scene of 64 MiB takes long enough to write that the host can be caught at it.
  Stream Big;
  Big.Frame("TArray").I32(64).I32(1 << 20).Raw(Bytes(std::size_t{64} << 20, 9));
  WriteBytes(Dir / "big.k3d", Big.B);
  for (const int Signal : {SIGTERM, SIGINT, SIGKILL}) {
    WriteBytes(Dir / "out.k3d", {1, 2, 3});
    std::vector<std::string> Argv = WithPlugin({"resave", "big.k3d", "out.k3d"});
    Argv.insert(Argv.begin(), KESTREL_HOST_EXE);
    std::vector<std::string> Env = Environment({});
    const std::vector<char*> A = CStrings(Argv), E = CStrings(Env);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&Actions, Dir.c_str());
    pid_t Pid = 0;
    ASSERT_EQ(posix_spawn(&Pid, A[0], &Actions, nullptr, A.data(), E.data()), 0);
    posix_spawn_file_actions_destroy(&Actions);
    // Caught once it holds its temporary in this folder open (unnamed: "#N (deleted)").
    bool Caught = false;
    for (int Poll = 0; Poll < 200000 && !Caught; ++Poll) {
      std::error_code Ec;
      for (fs::directory_iterator It("/proc/" + std::to_string(Pid) + "/fd", Ec), End;
           !Ec && It != End && !Caught; It.increment(Ec)) {
        const std::string Open = OpenFile(Pid, It->path().filename().string());
        Caught = Open.rfind(Dir.string() + "/", 0) == 0 && !Contains(Open, "big.k3d");
      }
      if (waitpid(Pid, nullptr, WNOHANG) == Pid) break;
      usleep(100);
    }
    if (Caught) kill(Pid, Signal);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    ASSERT_TRUE(Caught) << "the host finished before it was seen writing";
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << "signal " << Signal;
    EXPECT_EQ(ReadBytes(Dir / "out.k3d"), (Bytes{1, 2, 3})) << "signal " << Signal;
    EXPECT_TRUE(Hidden(Dir).empty()) << "signal " << Signal;
  }
}

// A tmpfs of 64 KiB, mounted for the test where this process may mount (root), else skipped.
class HostFullDisk : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Disk = Dir / "disk";
    fs::create_directories(Disk);
    if (geteuid() != 0 ||
        std::system(
            ("mount -t tmpfs -o size=64k tmpfs " + Disk.string() + " 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights)";
    Mounted = true;
  }
  void TearDown() override {
    if (Mounted) std::system(("umount " + Disk.string()).c_str());
    HostTest::TearDown();
  }
  // Fills the disk but for about Left bytes.
  void Fill(std::size_t Left) {
    struct statvfs V {};
    ASSERT_EQ(statvfs(Disk.c_str(), &V), 0);
    const std::size_t Free = static_cast<std::size_t>(V.f_bavail) * V.f_frsize;
    WriteBytes(Disk / "filler", Bytes(Free > Left ? Free - Left : 0, 7));
  }
  fs::path Disk;
  bool Mounted = false;
};

TEST_F(HostFullDisk, KeepsTheOldSceneAndTheOldFrame) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  // A scene larger than what is left: resave fails and the old file is whole.
  Stream Big;
  Big.Frame("TArray").I32(1).I32(40000).Raw(Bytes(40000, 5));
  WriteBytes(Dir / "big.k3d", Big.B);
  WriteBytes(Disk / "old.k3d", {1, 2, 3});
  WriteBytes(Disk / "frame-0001.png", {4, 5, 6});
  Fill(2048);
  const Outcome R = H({"resave", "big.k3d", "disk/old.k3d"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_TRUE(Contains(R.Err, "disk/old.k3d: cannot write")) << R.Err;
  EXPECT_EQ(ReadBytes(Disk / "old.k3d"), (Bytes{1, 2, 3}));
  // A frame that does not fit: the old one stays as it was.
  const Outcome F = H({"render", "out/demo.k3d", "--out", "disk", "--frames", "1", "--force"});
  EXPECT_EQ(F.Code, 1);
  EXPECT_TRUE(Contains(F.Err, "frame-0001.png")) << F.Err;
  EXPECT_EQ(ReadBytes(Disk / "frame-0001.png"), (Bytes{4, 5, 6}));
  EXPECT_TRUE(Hidden(Disk).empty());
}

TEST_F(HostWrite, FramesReplaceALinkAndEarlierRunsNeedForce) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  fs::create_directories(Dir / "r");
  WriteBytes(Dir / "victim.txt", {'v'});
  fs::create_symlink("../victim.txt", Dir / "r/frame-0002.png");
  WriteBytes(Dir / "r/frame-0003.png", {'o', 'l', 'd'});
  const Outcome Refused = H({"render", "out/demo.k3d", "--out", "r", "--frames", "2"});
  EXPECT_EQ(Refused.Code, 2);
  EXPECT_TRUE(Contains(Refused.Err, "--force")) << Refused.Err;
  EXPECT_FALSE(fs::exists(Dir / "r/frame-0001.png")) << "nothing is drawn";

  const Outcome R = H({"render", "out/demo.k3d", "--out", "r", "--frames", "2", "--force"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "removed 1 frames of an earlier run")) << R.Out;
  EXPECT_EQ(ReadBytes(Dir / "victim.txt"), Bytes{'v'}) << "a frame is never written through a link";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Dir / "r/frame-0002.png")));
  EXPECT_TRUE(ReadPng(Dir / "r/frame-0002.png"));
  EXPECT_FALSE(fs::exists(Dir / "r/frame-0003.png")) << "a stale frame of the earlier run goes";
  EXPECT_TRUE(Hidden(Dir / "r").empty());
}

// --- input, output and messages --------------------------------------------------------------

using HostIo = HostTest;

TEST_F(HostIo, EveryCommandThatWritesDataChecksItsOutput) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const std::vector<std::vector<std::string>> Commands = {
      {"dump", "out/demo.k3d"},
      {"dump", "out/demo.k3d", "--json"},
      {"play", "out/demo.k3d"},
      {"play", "out/demo.k3d", "--format", "json"},
      {"resave", "out/demo.k3d", "copy.k3d"},
      {"resave", "out/demo.k3d", "-"},
      {"render", "out/demo.k3d", "--out", "r", "--frames", "1"},
      {"demo", "--out", "again"},
      {"--help"},
  };
  for (const auto& Args : Commands) {
    const Outcome R = H(Args, {.In = {}, .Out = "/dev/full"});
    EXPECT_EQ(R.Code, 1) << Args[0] << ": " << R.Err;
    EXPECT_TRUE(Contains(R.Err, "kestrel-host: cannot write to standard output")) << R.Err;
  }
}

TEST_F(HostIo, StandardInputIsAFileOfItsOwn) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"play", "X", "--format", "csv"}, {"dump", "X", "--json"}}) {
    std::vector<std::string> FromFile = Args, FromStdin = Args;
    FromFile[1] = "out/demo.k3d";
    FromStdin[1] = "-";
    const Outcome A = H(FromFile);
    const Outcome B = H(FromStdin, {.In = Dir / "out/demo.k3d", .Out = {}});
    ASSERT_EQ(B.Code, 0) << B.Err;
    if (Args[0] == "play") {
      EXPECT_EQ(B.Out, A.Out);
    } else {
      Json Ja = Json::parse(A.Out), Jb = Json::parse(B.Out);
      EXPECT_EQ(Jb["file"], "-");
      EXPECT_EQ(Jb["root"], Ja["root"]);
    }
  }
  // resave as a filter: standard input to standard output.
  const Outcome Filter = H({"resave", "-", "-"}, {.In = Dir / "out/demo.k3d", .Out = {}});
  ASSERT_EQ(Filter.Code, 0) << Filter.Err;
  EXPECT_EQ(Filter.Out, Slurp(Dir / "out/demo.k3d"));
  WriteBytes(Dir / "cut.k3d", Bytes{3, 0, 0, 0, 'T'});
  const Outcome Cut = H({"play", "-"}, {.In = Dir / "cut.k3d", .Out = {}});
  EXPECT_EQ(Cut.Code, 1);
  EXPECT_TRUE(Contains(Cut.Err, "standard input: damaged scene file")) << Cut.Err;
  WriteBytes(Dir / "none", {});
  EXPECT_TRUE(Contains(H({"dump", "-"}, {.In = Dir / "none", .Out = {}}).Err,
                       "standard input: the file is empty"));
}

// Standard input as a pipe: read as it comes, in one pass; dump still tells every offset.
TEST_F(HostIo, APipeIsReadAsItComes) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const Bytes Scene = ReadBytes(Dir / "out/demo.k3d");
  Bytes Longer = Scene;
  Longer.insert(Longer.end(), {7, 7});
  WriteBytes(Dir / "longer.k3d", Longer);
  WriteBytes(Dir / "points.k3d", PathScene({{}, {}}, 0, 1, 0, "s", 50));
  // Through cat, so that the host's standard input is a pipe.
  const auto Piped = [&](const std::string& File, const std::string& Args) {
    const std::string Command = "cat '" + P(File) + "' | '" KESTREL_HOST_EXE "' --plugin '" +
                                KESTREL_PLUGIN_SO "' " + Args + " >'" + P("out.txt") + "' 2>'" +
                                P("err.txt") + "'";
    const int Status = std::system(Command.c_str());
    Outcome R;
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    R.Out = Slurp(Dir / "out.txt");
    R.Err = Slurp(Dir / "err.txt");
    return R;
  };
  const Outcome Play = Piped("out/demo.k3d", "play - --frames 1 --format csv");
  EXPECT_EQ(Play.Code, 0) << Play.Err;
  EXPECT_EQ(Play.Out, H({"play", "out/demo.k3d", "--frames", "1", "--format", "csv"}).Out);
  const Outcome Tail = Piped("longer.k3d", "play -");
  EXPECT_EQ(Tail.Code, 1);
  EXPECT_TRUE(Contains(Tail.Err, "2 bytes follow the object")) << Tail.Err;
  const Outcome Points = Piped("points.k3d", "resave - copy.k3d");
  EXPECT_EQ(Points.Code, 1);
  EXPECT_TRUE(Contains(Points.Err, "Неверный размер элемента массива 50")) << Points.Err;
  EXPECT_FALSE(fs::exists(Dir / "copy.k3d"));
  const Outcome Dump = Piped("longer.k3d", "dump --json -");
  EXPECT_EQ(Dump.Code, 1);
  const Json J = Json::parse(Dump.Out);
  EXPECT_EQ(J["root"]["end"], Scene.size());
  EXPECT_EQ(J["size"], Longer.size());
  EXPECT_EQ(J["trailing"], 2);
  EXPECT_EQ(J["root"], Json::parse(H({"dump", "out/demo.k3d", "--json"}).Out)["root"]);
}

TEST_F(HostIo, TextFromAFileReachesTheTerminalEscaped) {
  const std::string Name = "a\nb\r\x1b[31mred\x07\\";
  const std::string Shown = "a\\x0Ab\\x0D\\x1B[31mred\\x07\\x5C";
  WriteBytes(Dir / "s.k3d", SmallScene(Name));
  const Outcome Play = H({"play", "s.k3d", "--frames", "1"});
  ASSERT_EQ(Play.Code, 0) << Play.Err;
  EXPECT_TRUE(Contains(Play.Out, "[0] " + Shown + ": position")) << Play.Out;
  const Outcome Dump = H({"dump", "s.k3d"});
  ASSERT_EQ(Dump.Code, 0) << Dump.Err;
  EXPECT_TRUE(Contains(Dump.Out, "Name: " + Shown + "\n")) << Dump.Out;
  for (const std::string& Out : {Play.Out, Dump.Out}) {
    EXPECT_EQ(Out.find_first_of("\r\x1b\x07"), std::string::npos);
  }
  // The data formats carry the name whole, in their own quoting.
  const Outcome Json1 = H({"play", "s.k3d", "--frames", "1", "--format", "json"});
  EXPECT_EQ(Json::parse(Json1.Out)["frames"][0]["objects"][0]["name"], Name);
  // An unknown class of a long and hostile name: the problem line is cut and escaped as the
  // core's own message is.
  Stream Odd;
  Odd.Frame("TScene").Frame(std::string(100, 'Z') + "\x1b").Null();
  WriteBytes(Dir / "odd.k3d", Odd.B);
  const Outcome O = H({"dump", "odd.k3d"});
  EXPECT_EQ(O.Code, 1);
  EXPECT_EQ((O.Out + O.Err).find('\x1b'), std::string::npos) << O.Out << O.Err;
  EXPECT_TRUE(Contains(O.Err, "\"" + std::string(64, 'Z') + "...\"")) << O.Err;
  // Escaped once, where the message is made.
  Stream Esc;
  Esc.Frame("TScene").Frame("T\x1bX").Null();
  WriteBytes(Dir / "esc.k3d", Esc.B);
  const Outcome E = H({"dump", "esc.k3d"});
  EXPECT_TRUE(Contains(E.Out, "T\\x1BX")) << E.Out;
  EXPECT_TRUE(Contains(E.Err, "\"T\\x1BX\"")) << E.Err;
  EXPECT_FALSE(Contains(E.Out + E.Err, "\\x5Cx")) << "not escaped twice: " << E.Err;
}

// --- the plug-in file ------------------------------------------------------------------------

TEST_F(HostPlugin, RefusesATruncatedLibraryAndOneThatCannotReadItsPaths) {
  const Bytes Whole = ReadBytes(KESTREL_PLUGIN_SO);
  WriteBytes(Dir / "half.so",
             Bytes(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Whole.size() / 2)));
  WriteBytes(Dir / "short.so", Bytes(Whole.begin(), Whole.end() - 1));
  WriteBytes(Dir / "header.so", Bytes(Whole.begin(), Whole.begin() + 100));
  WriteBytes(Dir / "s.k3d", SmallScene());
  struct Case {
    std::string Library;
    std::string ErrHas;
  };
  const Case Cases[] = {
      {P("half.so"), "truncated"},
      {P("short.so"), "truncated"},
      {P("header.so"), "damaged"},
      {std::string(KESTREL_FIXTURE_DIR) + "/libhost_fixture_no_classes.so",
       "the plug-in is at fault"},
  };
  for (const Case& C : Cases) {
    const Outcome R = Host({"--plugin", C.Library, "play", "s.k3d"}, Dir);
    EXPECT_EQ(R.Code, 1) << C.Library << ": " << R.Err;
    EXPECT_TRUE(Contains(R.Err, "kestrel-host: ")) << R.Err;
    EXPECT_TRUE(Contains(R.Err, C.ErrHas)) << R.Err;
    EXPECT_TRUE(Contains(R.Err, C.Library)) << R.Err;
    EXPECT_FALSE(Contains(R.Err, "damaged scene")) << "the scene is not blamed: " << R.Err;
  }
}

// --- render ----------------------------------------------------------------------------------

TEST_F(HostRender, DrawsARangeWithProgressOrQuietly) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const Outcome All =
      H({"render", "out/demo.k3d", "--out", "all", "--frames", "3", "--size", "64x48"});
  ASSERT_EQ(All.Code, 0) << All.Err;
  const Outcome Part = H({"render", "out/demo.k3d", "--out", "part", "--start", "2", "--end", "3",
                          "--size", "64x48", "--progress"});
  ASSERT_EQ(Part.Code, 0) << Part.Err;
  EXPECT_FALSE(fs::exists(Dir / "part/frame-0001.png"));
  for (const char* F : {"frame-0002.png", "frame-0003.png"})
    EXPECT_EQ(ReadPng(Dir / "part" / F)->Rgb, ReadPng(Dir / "all" / F)->Rgb) << F;
  EXPECT_TRUE(Contains(Part.Err, "kestrel-host: rendering: 2 of 2 frames\n")) << Part.Err;
  const Outcome Quiet = H({"render", "out/demo.k3d", "--out", "quiet", "--frames", "2", "--quiet"});
  EXPECT_EQ(Quiet.Code, 0);
  EXPECT_EQ(Quiet.Out + Quiet.Err, "");
  EXPECT_TRUE(fs::exists(Dir / "quiet/frame-0002.png"));
}

TEST_F(HostRender, DrawsValuesOpenGlWouldRefuseClamped) {
  // A shape's shininess outside 0 to 128, and a camera whose field of view is the smallest
  // denormal: each alone made OpenGL refuse the frame.
  struct Case {
    std::string What;
    float Shininess, FieldOfView;
  };
  const Case Cases[] = {
      {"shininess 200", 200, 90}, {"shininess -1", -1, 90}, {"field of view 1e-45", 0, 1e-45f}};
  for (const Case& C : Cases) {
    Bytes Scene = SmallScene();
    Stream Light;
    Light.Frame("TLight");
    const auto ShapeEnd = std::search(Scene.begin(), Scene.end(), Light.B.begin(), Light.B.end());
    ASSERT_NE(ShapeEnd, Scene.end());
    std::memcpy(&*(ShapeEnd - 5 * 4), &C.Shininess, 4);  // shininess, opacity, scale x y z
    // The camera block ends the file: near, far, field of view, then 69 bytes more.
    std::memcpy(&Scene[Scene.size() - 73], &C.FieldOfView, 4);
    WriteBytes(Dir / "odd.k3d", Scene);
    fs::remove_all(Dir / "r");
    const Outcome R = H({"render", "odd.k3d", "--out", "r", "--frames", "1", "--size", "32x32"});
    EXPECT_EQ(R.Code, 0) << C.What << ": " << R.Err;
    EXPECT_TRUE(ReadPng(Dir / "r/frame-0001.png")) << C.What;
    // The file keeps its values: only the drawing clamps them.
    EXPECT_EQ(H({"resave", "odd.k3d", "copy.k3d"}).Code, 0);
    EXPECT_EQ(ReadBytes(Dir / "copy.k3d"), Scene) << C.What;
  }
}

TEST(HostManual, IsMadeFromTheHelp) {
  const std::string Page = Slurp(KESTREL_MAN_PAGE);
  EXPECT_TRUE(Contains(Page, ".TH KESTREL-HOST \"1\"")) << Page.substr(0, 200);
  // Each command's own help is in it too.
  for (const char* Part : {"render", "resave", "Exit status", "\\-\\-plugin", "kestrel-host render",
                           "--progress", "kestrel-host play", "--format TEXT"})
    EXPECT_TRUE(Contains(Page, Part)) << Part;
}

}  // namespace
