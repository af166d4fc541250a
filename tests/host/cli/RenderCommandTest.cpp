// SPDX-License-Identifier: Apache-2.0
// kestrel-host end to end. render: a frame a file, at the size asked, in its place.
#include "HostFixture.h"

namespace {

using namespace kestrel::test;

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

// Counts in words: one frame, two frames.
TEST_F(HostRender, TellsCountsInTheFormOfTheCount) {
  WriteBytes(Dir / "s.k3d", SmallScene());
  struct Case {
    std::string Frames, Rendered, Holds;
  };
  const Case Cases[] = {
      {"1", "rendered 1 frame of 16x16", "holds 1 frame of an earlier run"},
      {"2", "rendered 2 frames of 16x16", "holds 2 frames of an earlier run"},
  };
  for (const Case& C : Cases) {
    const std::string To = "r" + C.Frames;
    const std::vector<std::string> Args = {"render", "s.k3d", "--out",    To,
                                           "--size", "16x16", "--frames", C.Frames};
    const Outcome R = H(Args);
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_TRUE(Contains(R.Out, C.Rendered)) << R.Out;
    const Outcome Again = H(Args);
    EXPECT_EQ(Again.Code, 2);
    EXPECT_TRUE(Contains(Again.Err, C.Holds)) << Again.Err;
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

}  // namespace
