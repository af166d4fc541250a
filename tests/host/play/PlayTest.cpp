// SPDX-License-Identifier: Apache-2.0
// Play's three formats, byte for byte, against rows formatted the plain way: through ostreams,
// FloatText and a JSON tree per row. Movers of the test's own put edge values in every field.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/base/FloatText.h"
#include "host/base/Json.h"
#include "host/base/Printable.h"
#include "host/play/Play.h"

using namespace kestrel;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Negative zero and the NaNs are why results are compared as text: -0.0f equals 0.0f and a NaN
// equals nothing, so comparing the floats would miss a lost sign or fail on equal rows.
const float kEdges[] = {0.0f,
                        -0.0f,
                        1.0f,
                        -2.5f,
                        0.1f,
                        1e-5f,
                        1.5e-4f,
                        123456.7f,
                        1e7f,
                        16777216.0f,
                        1e30f,
                        std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::min(),
                        std::numeric_limits<float>::denorm_min(),
                        -1.17549435e-38f,
                        kInf,
                        -kInf,
                        std::numeric_limits<float>::quiet_NaN(),
                        -std::numeric_limits<float>::quiet_NaN(),
                        359.99997f,
                        -0.33333334f};
constexpr std::size_t kEdgeCount = sizeof kEdges / sizeof kEdges[0];

// Sets each of its target's fields to the next edge value, a different one per object.
class TEdgeMover : public TMover {
 public:
  // A start may be any number, since Next_ only grows and is reduced modulo the 21 edge values on
  // use. Start 14 gives a shape's first step entries 14 to 20 and then 0 to 4.
  explicit TEdgeMover(std::size_t Start) : Next_(Start) {}
  // The time step is ignored, so the values depend only on the start and the number of steps
  // taken. Braced lists and comma expressions evaluate left to right, which fixes the field each
  // value lands in. Target is dereferenced unchecked and must be set first.
  void Step(float) override {
    const auto V = [this] { return kEdges[Next_++ % kEdgeCount]; };
    Target->Position = {V(), V(), V()};
    Target->Center = {V(), V(), V()};
    Target->RotX = V(), Target->RotY = V(), Target->RotZ = V();
    // Only shapes have a scale, so a shape uses twelve values a step and any other object nine.
    if (auto* S = dynamic_cast<TShape*>(Target)) S->Scale = {V(), V(), V()};
  }

 private:
  std::size_t Next_;
};

// The rows as they were formatted before play formatted into one buffer.
std::string Triple(const TVector3D& V) {
  return std::string("(")
      .append(FloatText(V.X))
      .append(", ")
      .append(FloatText(V.Y))
      .append(", ")
      .append(FloatText(V.Z))
      .append(")");
}
Json TripleJson(const TVector3D& V) {
  return Json::array({FloatJson(V.X), FloatJson(V.Y), FloatJson(V.Z)});
}

// Builds the expected text and moves the objects as it goes, so it needs a scene that has not been
// played yet.
std::string PlainPlay(const std::vector<TMoved>& Moved, int64_t Frames, float Dt,
                      PlayFormat Format) {
  std::ostringstream Out;
  if (Format == PlayFormat::Csv) Out << "frame,index,name,px,py,pz,cx,cy,cz,sx,sy,sz,rx,ry,rz\n";
  if (Format == PlayFormat::Json)
    Out << "{\"format\":1,\"dt\":" << FloatJson(Dt).dump() << ",\"frames\":[";
  for (int64_t K = 1; K <= Frames; ++K) {
    // Stepping comes before writing: frame 1 shows the objects after one step, and their starting
    // state is never written.
    StepRound(Moved, Dt);
    if (Format == PlayFormat::Text) Out << "frame " << K << '\n';
    Json Objects = Json::array();
    for (const TMoved& M : Moved) {
      const TSceneObj& O = *M.Object;
      // Names are held in Windows-1251 and converted once here; each format then does its own
      // quoting or escaping on the UTF-8 text.
      const std::string Name = Cp1251ToUtf8(O.Name);
      const auto* Shape = dynamic_cast<const TShape*>(&O);
      const TVector3D Rotation{O.RotX, O.RotY, O.RotZ};
      if (Format == PlayFormat::Text) {
        Out << "  [" << M.Index << "] " << ShownUtf8(Name) << ": position " << Triple(O.Position)
            << " center " << Triple(O.Center);
        if (Shape) Out << " scale " << Triple(Shape->Scale);
        Out << " rotation " << Triple(Rotation) << '\n';
      } else if (Format == PlayFormat::Csv) {
        const auto F = [&](const TVector3D& V) {
          Out << ',' << FloatText(V.X) << ',' << FloatText(V.Y) << ',' << FloatText(V.Z);
        };
        Out << K << ',' << M.Index << ',' << CsvField(Name);
        F(O.Position), F(O.Center);
        if (Shape) {
          F(Shape->Scale);
        } else {
          // F puts a comma before each value, so three bare commas leave sx, sy and sz empty and
          // keep the rotation in columns 13 to 15.
          Out << ",,,";
        }
        F(Rotation);
        Out << '\n';
      } else {
        Json J;
        J["index"] = M.Index;
        J["name"] = Name;
        J["position"] = TripleJson(O.Position);
        J["center"] = TripleJson(O.Center);
        // An object without a scale keeps the key, with null as its value.
        J["scale"] = Shape ? TripleJson(Shape->Scale) : Json();
        J["rotation"] = TripleJson(Rotation);
        Objects.push_back(J);
      }
    }
    if (Format == PlayFormat::Json) {
      Json Frame;
      Frame["frame"] = K;
      // Moving is fine because Objects is created anew for each frame.
      Frame["objects"] = std::move(Objects);
      Out << (K > 1 ? "," : "") << Frame.dump();
    }
  }
  if (Format == PlayFormat::Json) Out << "]}\n";
  return Out.str();
}

// Shapes and lights with names that each format has to quote or escape, each with a mover
// that starts at its own place in the edge values.
struct Scene {
  // Objects owns the scene objects that the entries of Moved refer to, so a Scene must outlive any
  // use of its Moved.
  TContainer Objects;
  std::vector<TMoved> Moved;

  explicit Scene(const std::vector<std::string>& Names) {
    Objects.SetCount(static_cast<int32_t>(Names.size()));
    for (std::size_t I = 0; I < Names.size(); ++I) {
      std::unique_ptr<TSceneObj> Obj;
      // With the nine names used below, objects 1, 4 and 7 are lights and the rest shapes, so rows
      // with and without a scale mix in each frame.
      if (I % 3 == 1) {
        Obj = std::make_unique<TLight>();
      } else {
        Obj = std::make_unique<TShape>();
      }
      Obj->Name = Names[I];
      // Both step sizes, 12 and 9, and the 21 edge values are multiples of 3, so a mover's X
      // fields only meet every third edge. Starts 0, 7 and 14 leave remainders 0, 1 and 2, which
      // spreads all the edges over X, Y and Z.
      Obj->Mover = std::make_unique<TEdgeMover>(I * 7);
      Objects.Items[I] = std::move(Obj);
    }
    // Collected last, once every object is in place with its mover.
    Moved = MovedObjects(Objects);
  }
};

std::string Played(const std::vector<TMoved>& Moved, int64_t Frames, float Dt, PlayFormat Format) {
  std::ostringstream Out;
  Play(Moved, Frames, Dt, Format, Out);
  return Out.str();
}

TEST(Play, EachFormatIsByteForByteThePlainFormatting) {
  const std::vector<std::string> Names = {
      Utf8ToCp1251("Куб"),
      "with, \"both\"",
      " lead",
      "",
      "tab\there\nline\r\x01\x1f\b\f \\ \x7f",
      Utf8ToCp1251("Ящик №5 € «ёлка»"),
      std::string("nul\0inside", 10),
      std::string(255, '\xE9'),
      "\x98",  // the one byte Windows-1251 has no character for
  };
  struct Case {
    int64_t Frames;
    float Dt;
  };
  // Zero frames leaves just what surrounds the rows. The movers ignore the step, so the infinite
  // and NaN ones chiefly try the dt field of the JSON header.
  const Case Cases[] = {{0, 0.1f}, {1, 0.25f}, {7, -1e-3f},
                        {3, kInf}, {2, -kInf}, {2, std::numeric_limits<float>::quiet_NaN()}};
  for (const PlayFormat Format : {PlayFormat::Text, PlayFormat::Csv, PlayFormat::Json}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE("format " + std::to_string(static_cast<int>(Format)) + ", " +
                   std::to_string(C.Frames) + " frames of " + FloatText(C.Dt));
      Scene A(Names), B(Names);  // each played from the same start
      const std::string Got = Played(A.Moved, C.Frames, C.Dt, Format);
      EXPECT_EQ(Got, PlainPlay(B.Moved, C.Frames, C.Dt, Format));
      // Equal texts could still both be malformed, so the result must also parse.
      if (Format == PlayFormat::Json) {
        EXPECT_TRUE(Json::accept(Got)) << Got;
      }
    }
  }
}

// Every 4093rd bit pattern and the edges: play's text of each single is the JSON tree's.
TEST(Play, JsonFloatsAreTheTreesOwn) {
  std::vector<float> Values(std::begin(kEdges), std::end(kEdges));
  // The counter is 64 bits wide because a 32-bit one would wrap round and never reach the limit.
  // This adds about 1.05 million patterns.
  for (uint64_t B = 0; B < (uint64_t{1} << 32); B += 4093)
    Values.push_back(std::bit_cast<float>(static_cast<uint32_t>(B)));
  std::size_t Wrong = 0;
  for (const float V : Values) {
    if (!std::isfinite(V)) continue;
    char Text[32];
    // The return value marks where the text ends, so the buffer needs no terminator.
    const std::string Got(Text, JsonFloatChars(Text, V));
    const std::string Want = Json(V).dump();
    // Each mismatch is counted but only the first ten are printed; the total is checked after the
    // loop.
    if (Got != Want && ++Wrong <= 10) ADD_FAILURE() << Got << " instead of " << Want;
  }
  EXPECT_EQ(Wrong, 0u);
}

// Text gives three bare frame lines, CSV its header alone, and JSON three frames with empty object
// arrays. One list can serve both runs as there is nothing to move.
TEST(Play, NoMovedObjectGivesTheFramesAlone) {
  const std::vector<TMoved> None;
  for (const PlayFormat Format : {PlayFormat::Text, PlayFormat::Csv, PlayFormat::Json})
    EXPECT_EQ(Played(None, 3, 0.5f, Format), PlainPlay(None, 3, 0.5f, Format));
}

}  // namespace
