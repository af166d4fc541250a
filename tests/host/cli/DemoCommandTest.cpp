// SPDX-License-Identifier: Apache-2.0
// kestrel-host end to end. demo: the demo scene written, played and drawn.
#include "HostFixture.h"

namespace {

using namespace kestrel::test;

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

}  // namespace
