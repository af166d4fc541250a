// SPDX-License-Identifier: Apache-2.0
// kestrel-host end to end. resave: a well-formed file comes out as it went in.
#include "HostFixture.h"

namespace {

using namespace kestrel::test;

using HostResave = HostTest;

TEST_F(HostResave, AWellFormedFileComesOutByteForByte) {
  // Makes out/demo.k3d, which the first case reads, so a failure here ends the test.
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  struct Case {
    std::string Name;
    Bytes File;
  };
  Stream Bare, Nested, Empty;
  // The two numbers multiply to the length of the raw bytes: 3 x 2 = 6.
  Bare.Frame("TArray").I32(3).I32(2).Raw({9, 8, 7, 6, 5, 4});
  // The count of 3 covers a null, an empty container and a scene with both its slots null.
  Nested.Frame("TContainer").I32(3).Null().Frame("TContainer").I32(0).Frame("TScene").Null().Null();
  // The first slot holds a container of no objects, the second, the camera's, a null.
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
    // Without the previous case's copy, the bytes compared below can only come from this run.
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

}  // namespace
