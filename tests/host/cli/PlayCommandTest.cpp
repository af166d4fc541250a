// SPDX-License-Identifier: Apache-2.0
// kestrel-host end to end. play: the moved objects, frame by frame, against the trace of their
// control points.
#include "HostFixture.h"

namespace {

using namespace kestrel::test;

using HostPlay = HostTest;

TEST_F(HostPlay, DemoSceneFollowsTheTraceOfItsControlPoints) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const Outcome R = H({"play", "out/demo.k3d", "--frames", "90", "--dt", "0.1", "--format", "csv"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  // Ninety steps of 0.1 make about 9 seconds, and both demo paths take 4 seconds a lap (1 + 1 + 1
  // + 1 and 1.5 + 1.5 + 1), so each wraps from its last point to its first twice.
  CheckCsv(R.Out,
           {{0, "Куб", Trace(DemoCubePoints(), 0.1f, 90), true},
            {1, "Лампа", Trace(DemoLampPoints(), 0.1f, 90), false}},
           90);

  // The other formats carry the same numbers.
  const Outcome J =
      H({"play", "out/demo.k3d", "--frames", "3", "--dt", "0.25", "--format", "json"});
  ASSERT_EQ(J.Code, 0) << J.Err;
  const Json Doc = Json::parse(J.Out);
  // Frame 3 reaches 0.75, still short of the first point's time of 1. In frame 1 the cube's x is
  // -2.5 + 0.25 x 2.5 = -1.875.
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
  // With neither --dt nor --format given, play must step by 0.1 and print text.
  const Outcome T = H({"play", "out/demo.k3d", "--frames", "1"});
  ASSERT_EQ(T.Code, 0) << T.Err;
  const State S = Trace(DemoCubePoints(), 0.1f, 1)[0];
  EXPECT_TRUE(Contains(T.Out, "frame 1\n  [0] Куб: position (" + Shortest(S.Position[0]) + ", " +
                                  Shortest(S.Position[1]) + ", " + Shortest(S.Position[2]) + ")"))
      << T.Out;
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
  // Two rows leave the range 0 to 1 of the weight. With dt 5 the first step moves on one point
  // only, leaving 5 - 1 = 4 of a time of 2: weight 2, so x = -1 x 10 + 2 x 0 = -10. With dt -0.25
  // Elapsed falls from 1 to -0.5 and the path never steps back. In the last row Current equals
  // Next, and as both advance together the shape jumps from point to point.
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
    // One object is expected: the light in PathScene has no mover, and a row for it would break
    // the line count in CheckCsv.
    CheckCsv(R.Out,
             {{0, C.CsvName, Trace(C.Points, Dt, C.Frames, C.Current, C.Next, C.Elapsed), true}},
             C.Frames);
  }
  // The CSV quotes names as CSV does.
  WriteBytes(Dir / "s.k3d", PathScene({P0, P1}, 0, 1, 0, "with, \"both\""));
  const Outcome R = H({"play", "s.k3d", "--frames", "1", "--format", "csv"});
  // CheckCsv compares names after unquoting them, so the quoting itself is checked on the raw
  // text.
  EXPECT_TRUE(Contains(R.Out, "\n1,0,\"with, \"\"both\"\"\",")) << R.Out;
}

}  // namespace
