// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Scene3D.h"
#include "StreamFixture.h"

namespace {

using kestrel::test::Bytes;
using kestrel::test::Cat;
using kestrel::test::Reports;

// Parentheses select the vector's count-and-value constructor. Braces would ask for a list of
// single bytes instead, so keep this form here and in Fill.
Bytes Zeros(std::size_t N) { return Bytes(N, 0); }
Bytes Fill(std::size_t N, uint8_t Value) { return Bytes(N, Value); }
// N bytes counting up from First.
Bytes Seq(uint8_t First, std::size_t N) {
  // The cast to uint8_t makes the count wrap at 256. Seq(0x20, 255) runs 20 .. FF in its first 224
  // bytes and goes on with 00 .. 1E in the other 31.
  Bytes B(N);
  for (std::size_t I = 0; I < N; ++I) B[I] = static_cast<uint8_t>(First + I);
  return B;
}

// Turns bytes into text, sixteen to a line, so that a failed EXPECT_EQ on two streams prints a
// readable line-by-line difference rather than two long vectors. Both sides of a comparison go
// through this function, so the trailing space or newline does no harm.
std::string Hex(const Bytes& B) {
  std::string S;
  // Two hex digits and the terminating null need three chars, and snprintf is given the real size,
  // so it cannot write past the buffer.
  char Two[4];
  for (std::size_t I = 0; I < B.size(); ++I) {
    std::snprintf(Two, sizeof Two, "%02X", B[I]);
    S += Two;
    S += (I % 16 == 15) ? '\n' : ' ';
  }
  return S;
}

// A mover as a plug-in would add one: registered, without a payload of its own.
class TTestMover : public TMover {
 public:
  // The frame in a stream carries this name, and loading finds the factory by it. It therefore has
  // to match the name in TestMoverRec, or a saved mover could not be read back.
  const char* ClassName() const override { return "TTestMover"; }
};
// The registry is walked from record to record by pointer, so the record must outlive every
// lookup. Namespace scope gives it that lifetime.
TStoredRec TestMoverRec{
    "TTestMover", []() -> std::unique_ptr<TStoredObj> { return std::make_unique<TTestMover>(); },
    nullptr};

// What ReadFramed hands back: the loaded object, owned by the caller, and the stream size minus
// the read position. Left is 0 when the read used up the stream exactly; a positive value means
// that bytes were left unread.
struct ReadResult {
  std::unique_ptr<TStoredObj> Obj;
  int64_t Left;  // bytes the read left behind
};

// Fixture that makes the stored classes known before the tests run and gives them a way to read an
// object from literal bytes. Feed, F, Position and Framed come from the StreamTest base.
class SceneTest : public kestrel::test::StreamTest {
 protected:
  static void SetUpTestSuite() {
    // A function-local static runs its initializer once per process, so the registration stays a
    // single event even if the test framework enters the suite setup again, as it does when tests
    // are repeated.
    static const bool Once = [] {
      // The test mover first, so that the library's nine records stand in front of it.
      RegisterStoredClass(TestMoverRec);
      // Each new record goes to the front of the list, so the order of these calls fixes what
      // RegistryOrderAndNames sees: the scene classes, registered last, come out first.
      RegisterCoreClasses();
      RegisterSceneClasses();
      return true;
    }();
    (void)Once;
  }

  // ReadObject over a file that holds exactly Stream.
  ReadResult ReadFramed(const Bytes& Stream) {
    Feed(Stream);
    // The read is a statement of its own, so Position() below is asked after it and measures what
    // was consumed. For kLightBytes, 141 bytes long, a complete read ends at 141 and gives Left 0.
    auto Obj = ReadObject(F);
    return {std::move(Obj), static_cast<int64_t>(Stream.size()) - Position()};
  }
};

// --- Objects of the stored-form cases, and their bytes ----------------------------------------

std::unique_ptr<TStoredObj> MakeLight() {
  // Every field gets a nonzero value, so a field that Save, Load or Assign leaves out shows up as
  // a difference in the bytes instead of hiding behind a default of zero.
  auto L = std::make_unique<TLight>();
  SetVector(L->Position, 1, 2, 3);
  SetVector(L->Center, 0.5f, 0.25f, -1);
  L->RotX = 90;
  L->RotY = -90;
  L->RotZ = 0.5f;
  // Bits 1 and 2 are set, and bit 0, the selection bit, stays clear. Loading drops that bit, so
  // with it set the reloaded light would save differently from kLightBytes and the shared round
  // trip in StoredForms could not hold.
  L->Flags = 0x06;
  L->Name = "Lamp";
  // A registered mover without a payload adds just its frame to the stream: a 4-byte length and
  // ten characters, 14 bytes in all. It shows that a nested object is found by name and that the
  // fields behind it stay in step.
  L->Mover = std::make_unique<TTestMover>();
  for (std::size_t I = 0; I < L->LightParams.size(); ++I) L->LightParams[I] = uint8_t(1 + I);
  return L;
}
// Written out by hand rather than produced by Save, so that it pins the format itself. Numbers are
// little-endian and floats are IEEE 754 singles: 90.0 is 0x42B40000 and appears as 00 00 B4 42.
// The total is 10 bytes of frame, 37 up to Flags, 8 of name, 14 of mover and 72 of parameters, 141
// in all.
const Bytes kLightBytes = Cat({
    {0x06, 0, 0, 0, 'T', 'L', 'i', 'g', 'h', 't'},  // frame: length 6, class name
    {0x00, 0x00, 0x80, 0x3F},                       // Position.X 1.0
    {0x00, 0x00, 0x00, 0x40},                       // Position.Y 2.0
    {0x00, 0x00, 0x40, 0x40},                       // Position.Z 3.0
    {0x00, 0x00, 0x00, 0x3F},                       // Center.X 0.5
    {0x00, 0x00, 0x80, 0x3E},                       // Center.Y 0.25
    {0x00, 0x00, 0x80, 0xBF},                       // Center.Z -1.0
    {0x00, 0x00, 0xB4, 0x42},                       // RotX 90.0
    {0x00, 0x00, 0xB4, 0xC2},                       // RotY -90.0
    {0x00, 0x00, 0x00, 0x3F},                       // RotZ 0.5
    {0x06},                                         // Flags, selection bit clear
    {0x04, 0, 0, 0, 'L', 'a', 'm', 'p'},            // Name: length 4, characters
    {0x0A, 0, 0, 0, 'T', 'T', 'e', 's', 't', 'M', 'o', 'v', 'e', 'r'},  // Mover: frame only
    Seq(0x01, 72),                                                      // LightParams 01 .. 48
});

// Builds a shape that nests three levels deep: shape, container, facet with its own index array.
// Normals and Mover are left null on purpose of contrast, so null and filled references stand side
// by side in one stream.
std::unique_ptr<TStoredObj> MakeShape() {
  auto S = std::make_unique<TShape>();
  SetVector(S->Position, -1, 0, 0);
  S->RotZ = 180;
  S->Vertices = std::make_unique<TVectorArray>();
  const TVector3D V0{1, 2, 3};
  const TVector3D V1{0.5f, 0.25f, -1};
  // Add takes the address of an item, and V0 and V1 are locals. DeepCopiesShareNothing and
  // StoredForms use the array after this function has returned, so the array must hold the items'
  // values and not their addresses.
  S->Vertices->Add(&V0);
  S->Vertices->Add(&V1);
  auto Facet = std::make_unique<TFacet>();
  Facet->Indices = std::make_unique<TIntArray>();
  const int32_t I0 = 0;
  const int32_t I1 = 1;
  Facet->Indices->Add(&I0);
  Facet->Indices->Add(&I1);
  SetVector(Facet->Normal, 0, 0, 1);
  Facet->Flat = 1;
  S->Facets = std::make_unique<TContainer>();
  // The count comes first, because it creates the slot that the next line fills. The move then
  // hands the facet to the container and leaves the local pointer empty, so all facet fields have
  // to be set before this point.
  S->Facets->SetCount(1);
  S->Facets->Items[0] = std::move(Facet);
  S->Ambient = {1, 0.5f, 0.25f, 1};
  S->Diffuse = {0.5f, 0.5f, 0.5f, 1};
  S->Specular = {1, 1, 1, 1};
  S->Emission = {0, 0, 0, 1};
  // Shininess, Opacity and Scale follow the four colours in the stream. Together they take 4 * 16
  // + 4 + 4 + 12 = 84 bytes, the size that the null-reference case below fills with zeros.
  S->Shininess = 2;
  S->Opacity = 0.5f;
  SetVector(S->Scale, 2, 3, 1);
  return S;
}
// A frame names a class but gives no payload size, so each class must read exactly the bytes it
// wrote; one byte too few or too many shifts every field behind it. A null reference is a frame
// with name length 0, that is, four zero bytes. DeepCopiesShareNothing cuts this constant at fixed
// offsets, so a change up to the Mover field must be carried over there.
const Bytes kShapeBytes = Cat({
    {0x06, 0, 0, 0, 'T', 'S', 'h', 'a', 'p', 'e'},  // frame: length 6, class name
    {0x00, 0x00, 0x80, 0xBF},                       // Position.X -1.0
    Zeros(8),                                       // Position.Y, Z 0
    Zeros(12),                                      // Center 0, 0, 0
    Zeros(8),                                       // RotX, RotY 0
    {0x00, 0x00, 0x34, 0x43},                       // RotZ 180.0
    {0x00},                                         // Flags
    {0, 0, 0, 0},                                   // Name: empty
    {0, 0, 0, 0},                                   // Mover: null
    // Vertices
    {0x0C, 0, 0, 0, 'T', 'V', 'e', 'c', 't', 'o', 'r', 'A', 'r', 'r', 'a', 'y'},
    {0x02, 0, 0, 0},                                                           // Count 2
    {0x0C, 0, 0, 0},                                                           // ItemSize 12
    {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40},  // (1, 2, 3)
    {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0xBF},  // (.5, .25, -1)
    {0, 0, 0, 0},                                                              // Normals: null
    // Facets
    {0x0A, 0, 0, 0, 'T', 'C', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r'},
    {0x01, 0, 0, 0},                                               // Count 1
    {0x06, 0, 0, 0, 'T', 'F', 'a', 'c', 'e', 't'},                 // slot 0
    {0x09, 0, 0, 0, 'T', 'I', 'n', 't', 'A', 'r', 'r', 'a', 'y'},  // Indices
    {0x02, 0, 0, 0},                                               // Count 2
    {0x04, 0, 0, 0},                                               // ItemSize 4
    {0x00, 0, 0, 0, 0x01, 0, 0, 0},                                // 0, 1
    {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F},              // Normal (0, 0, 1)
    {0x01},                                                        // Flat
    // Material block
    {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F},  // Ambient R 1, G .5
    {0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3F},  //         B .25, A 1
    {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F},  // Diffuse R .5, G .5
    {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F},  //         B .5, A 1
    {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F},  // Specular R 1, G 1
    {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F},  //          B 1, A 1
    Zeros(12),                                         // Emission R, G, B 0
    {0x00, 0x00, 0x80, 0x3F},                          //          A 1
    {0x00, 0x00, 0x00, 0x40},                          // Shininess 2
    {0x00, 0x00, 0x00, 0x3F},                          // Opacity .5
    {0x00, 0x00, 0x00, 0x40},                          // Scale.X 2
    {0x00, 0x00, 0x40, 0x40},                          // Scale.Y 3
    {0x00, 0x00, 0x80, 0x3F},                          // Scale.Z 1
});

// Reserved is filled with a rising pattern, 40 .. 63 in hex for its 36 bytes, so that a shifted or
// shortened copy of the block is noticed and not just a missing one.
std::unique_ptr<TStoredObj> MakeCamera() {
  auto C = std::make_unique<TCamera>();
  C->Near = 0.5f;
  C->Far = 2;
  C->FieldOfView = 90;
  SetVector(C->Position, 1, 2, 3);
  for (std::size_t I = 0; I < C->Reserved.size(); ++I) C->Reserved[I] = uint8_t(0x40 + I);
  SetVector(C->Aux, -1, 0.5f, 0.25f);
  C->Width = 800;
  C->Height = 600;
  C->Flag = 0x7F;
  return C;
}
// The camera's fields start right behind the frame, with no name or mover among them, unlike light
// and shape. Integers are little-endian: 800 is 0x320 and is stored as 20 03 00 00. The whole form
// is 92 bytes long.
const Bytes kCameraBytes = Cat({
    {0x07, 0, 0, 0, 'T', 'C', 'a', 'm', 'e', 'r', 'a'},  // frame: length 7, class name
    {0x00, 0x00, 0x00, 0x3F},                            // Near 0.5
    {0x00, 0x00, 0x00, 0x40},                            // Far 2
    {0x00, 0x00, 0xB4, 0x42},                            // FieldOfView 90
    {0x00, 0x00, 0x80, 0x3F},                            // Position.X 1
    {0x00, 0x00, 0x00, 0x40},                            // Position.Y 2
    {0x00, 0x00, 0x40, 0x40},                            // Position.Z 3
    Seq(0x40, 36),                                       // Reserved 40 .. 63
    {0x00, 0x00, 0x80, 0xBF},                            // Aux.X -1
    {0x00, 0x00, 0x00, 0x3F},                            // Aux.Y .5
    {0x00, 0x00, 0x80, 0x3E},                            // Aux.Z .25
    {0x20, 0x03, 0, 0},                                  // Width 800
    {0x58, 0x02, 0, 0},                                  // Height 600
    {0x7F},                                              // Flag
});

// First holds an integer array here, while the destruction tests put a container in it: the
// scene's two references are not tied to one class. Second stays null, so both kinds of reference
// are covered.
std::unique_ptr<TStoredObj> MakeScene() {
  auto S = std::make_unique<TScene>();
  auto Ints = std::make_unique<TIntArray>();
  const int32_t Seven = 7;
  Ints->Add(&Seven);
  S->First = std::move(Ints);
  return S;
}
const Bytes kSceneBytes = Cat({
    {0x06, 0, 0, 0, 'T', 'S', 'c', 'e', 'n', 'e'},                 // frame: length 6, class name
    {0x09, 0, 0, 0, 'T', 'I', 'n', 't', 'A', 'r', 'r', 'a', 'y'},  // First
    {0x01, 0, 0, 0},                                               // Count 1
    {0x04, 0, 0, 0},                                               // ItemSize 4
    {0x07, 0, 0, 0},                                               // 7
    {0, 0, 0, 0},                                                  // Second: null
});

// A camera as the factory makes it, with Position (X, Y, Z) given as bytes.
Bytes DefaultCameraBytes(const Bytes& Position) {
  // Position must be exactly 12 bytes, three floats, or the expected fields behind it move. The
  // value 0.1 has no exact float form; its nearest single is 0x3DCCCCCD, hence CD CC CC 3D.
  return Cat({
      {0x07, 0, 0, 0, 'T', 'C', 'a', 'm', 'e', 'r', 'a'},  // frame: length 7, class name
      {0xCD, 0xCC, 0xCC, 0x3D},                            // Near 0.1
      {0x00, 0x00, 0x7A, 0x44},                            // Far 1000
      {0x00, 0x00, 0xB4, 0x42},                            // FieldOfView 90
      Position,                                            // Position
      Zeros(36),                                           // Reserved
      Zeros(12),                                           // Aux
      {0x80, 0x02, 0, 0},                                  // Width 640
      {0xE0, 0x01, 0, 0},                                  // Height 480
      {0x00},                                              // Flag
  });
}

// A light that LightWithName describes, with Name still to be set.
std::unique_ptr<TLight> LightWithParams() {
  // Returns the concrete type, so callers can set Name without a cast. The fields not set here are
  // expected as zeros by LightWithName.
  auto L = std::make_unique<TLight>();
  for (std::size_t I = 0; I < L->LightParams.size(); ++I) L->LightParams[I] = uint8_t(1 + I);
  return L;
}

// --- Tests ------------------------------------------------------------------------------------

TEST_F(SceneTest, StoredForms) {
  // Expected is a reference to one of the namespace-level constants, which outlive the table. Make
  // is a plain function pointer, so each case builds its object only when its turn comes.
  struct Case {
    const char* Class;
    std::unique_ptr<TStoredObj> (*Make)();
    const Bytes& Expected;
  };
  const Case Cases[] = {
      {"TLight", MakeLight, kLightBytes},
      {"TShape", MakeShape, kShapeBytes},
      {"TCamera", MakeCamera, kCameraBytes},
      {"TScene", MakeScene, kSceneBytes},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Class);
    const auto Original = C.Make();
    // Comparing the hex text with a fixed constant tests Save on its own. A plain save-and-load
    // round trip would also pass if both sides had the same field in the wrong place.
    EXPECT_EQ(Hex(Framed(Original.get())), Hex(C.Expected)) << "Save writes the stored form";

    // The bytes fed are the constant, not what Save has just written, so a failure in Save does
    // not spread to the check of Load.
    const ReadResult Loaded = ReadFramed(C.Expected);
    ASSERT_NE(Loaded.Obj, nullptr);
    EXPECT_STREQ(Loaded.Obj->ClassName(), C.Class);
    EXPECT_EQ(Loaded.Left, 0) << "Load reads exactly the stored form";
    // Saving the loaded object again checks all its stored fields at once, without naming them one
    // by one for each class.
    EXPECT_EQ(Hex(Framed(Loaded.Obj.get())), Hex(C.Expected)) << "Load fills every field";

    // The clone is made from the object built in code and not from the loaded one, which keeps the
    // check of Assign independent of Load.
    const auto Copy = CloneObject(Original.get());
    ASSERT_NE(Copy, nullptr);
    EXPECT_EQ(Hex(Framed(Copy.get())), Hex(C.Expected)) << "Assign copies every field";
  }
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

// The expected names run from the newest registration to the oldest. The loop ends after these
// nine and does not look at what follows; the test mover, registered before them, stands further
// back.
TEST_F(SceneTest, RegistryOrderAndNames) {
  const char* const Expected[] = {"TScene", "TShape",  "TFacet",     "TVectorArray", "TIntArray",
                                  "TLight", "TCamera", "TContainer", "TArray"};
  const TStoredRec* Rec = RegistryHead;
  for (const char* Name : Expected) {
    // ASSERT rather than EXPECT: a list that is too short has to end the test here, before the
    // lines below follow a null pointer.
    ASSERT_NE(Rec, nullptr) << "missing " << Name;
    EXPECT_EQ(Rec->Name, Name);
    // Builds one object from each record and asks it for its name. A record paired with another
    // class's factory would keep the right name in the list but load the wrong object from a
    // stream.
    const auto Obj = Rec->Factory();
    ASSERT_NE(Obj, nullptr) << Name;
    EXPECT_STREQ(Obj->ClassName(), Name) << "the record's name is its class's stream name";
    Rec = Rec->Next;
  }
}

TEST_F(SceneTest, RegisteringTheClassesTwiceKeepsTheRegistry) {
  std::vector<const TStoredRec*> Before;
  // Keeps the addresses of the records, not their names, so the later comparison also notices a
  // second record that carries the same name.
  for (const TStoredRec* Rec = RegistryHead; Rec; Rec = Rec->Next) Before.push_back(Rec);
  RegisterCoreClasses();
  RegisterSceneClasses();
  std::vector<const TStoredRec*> After;
  // Linking a record that is already in the list could close the chain into a ring. The size limit
  // stops the walk one record past the old length: with ten records before, at most eleven are
  // collected, which is enough to make the comparison fail instead of running forever.
  for (const TStoredRec* Rec = RegistryHead; Rec && After.size() <= Before.size(); Rec = Rec->Next)
    After.push_back(Rec);
  EXPECT_EQ(After, Before) << "the same records, in the same order, and the list ends";
  EXPECT_EQ(kestrel::FindStoredClass("TNone"), nullptr);
  // Loading a light after the second registration shows that lookup by name still works, both for
  // the light and for the mover nested in it.
  const ReadResult R = ReadFramed(kLightBytes);
  EXPECT_NE(dynamic_cast<TLight*>(R.Obj.get()), nullptr);
  EXPECT_EQ(R.Left, 0);
}

TEST_F(SceneTest, SelectionIsSavedButNotLoadedAndIsCopied) {
  TLight L;
  // SetFlag takes a mask and can change several bits in one call. The result of 3 on the next line
  // shows that FlagSelected is bit 0.
  L.SetFlag(FlagSelected | 2, true);
  EXPECT_EQ(L.Flags, 3);
  const Bytes Stored = Framed(&L);
  // Guards the index below: 10 + 36 = 46, so the stream needs at least 47 bytes. The 36 comes from
  // nine floats of 4 bytes each: Position, Center and the three rotations.
  ASSERT_GT(Stored.size(), 46u);
  EXPECT_EQ(Stored[10 + 36], 0x03) << "Flags follow the frame (10 bytes) at offset 36";

  const ReadResult Loaded = ReadFramed(Stored);
  ASSERT_NE(Loaded.Obj, nullptr);
  const auto& Read = static_cast<const TSceneObj&>(*Loaded.Obj);
  // The stream holds 3 and the loaded object 2: the selection bit is dropped on load and the other
  // bit is kept.
  EXPECT_EQ(Read.Flags, 2);
  EXPECT_FALSE(Read.TestFlag(FlagSelected));

  // With bit 1 cleared, the selection bit is the only one left, so the clone's Flags can equal
  // FlagSelected only if copying carries over the very bit that loading drops.
  L.SetFlag(2, false);
  const auto Copy = CloneObject(&L);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(static_cast<const TSceneObj&>(*Copy).Flags, FlagSelected);
}

TEST_F(SceneTest, CameraDefaultsAndMoveBy) {
  // Goes through the registry's factory, the way a stream creates its objects, so the defaults
  // checked are those that a loaded object starts from.
  const auto Made = kestrel::FindStoredClass("TCamera")->Factory();
  const Bytes Defaults = DefaultCameraBytes(Zeros(12));
  EXPECT_EQ(Hex(Framed(Made.get())), Hex(Defaults));

  const ReadResult Loaded = ReadFramed(Defaults);
  ASSERT_NE(Loaded.Obj, nullptr);
  const auto& C = static_cast<const TCamera&>(*Loaded.Obj);
  // The literal is a float on purpose. The stored bytes are the single nearest to 0.1, and
  // comparing them with the double 0.1 would fail.
  EXPECT_EQ(C.Near, 0.1f);
  EXPECT_EQ(C.Far, 1000.0f);
  EXPECT_EQ(C.FieldOfView, 90.0f);
  EXPECT_EQ(C.Width, 640);
  EXPECT_EQ(C.Height, 480);

  TCamera Moved;
  Moved.MoveBy(1, 2, 3);
  EXPECT_EQ(Hex(Framed(&Moved)), Hex(DefaultCameraBytes({
                                     0x00, 0x00, 0x80, 0x3F,  // Position.X 1
                                     0x00, 0x00, 0x00, 0x40,  // Position.Y 2
                                     0x00, 0x00, 0x40, 0x40,  // Position.Z 3
                                 })))
      << "MoveBy changes Position only";

  // Marks one reserved byte and then resets the moved camera. Position.X goes from 1 back to 0
  // while the mark stays, so SetDefaults on a used object is not the same as making a new one.
  Moved.Reserved[5] = 0xAA;
  Moved.SetDefaults();
  EXPECT_EQ(Moved.Reserved[5], 0xAA) << "SetDefaults leaves Reserved alone";
  EXPECT_EQ(Moved.Position.X, 0.0f);
}

// A light's stored form with the given name field, LightParams 01 .. 48 and zeros elsewhere.
Bytes LightWithName(const Bytes& NameField) {
  // NameField brings its own 4-byte length, so a test can give a length that differs from what is
  // kept in memory. The 37 zeros are nine floats and the flag byte.
  return Cat({
      {0x06, 0, 0, 0, 'T', 'L', 'i', 'g', 'h', 't'},  // frame: length 6, class name
      Zeros(37),                                      // Position .. Flags
      NameField,                                      // Name
      {0, 0, 0, 0},                                   // Mover: null
      Seq(0x01, 72),                                  // LightParams
  });
}

TEST_F(SceneTest, LongNamesAreCutTo255) {
  // The kept and the dropped part use different letters, so the result shows that the first 255
  // bytes survive and not the last. The length 300 is 0x12C, stored as 2C 01 00 00.
  const ReadResult Loaded = ReadFramed(LightWithName(Cat({
      {0x2C, 0x01, 0, 0},  // length 300
      Fill(255, 'a'),
      Fill(45, 'b'),
  })));
  ASSERT_NE(Loaded.Obj, nullptr);
  const auto& L = static_cast<const TLight&>(*Loaded.Obj);
  EXPECT_EQ(L.Name, std::string(255, 'a'));
  EXPECT_EQ(Loaded.Left, 0) << "the whole name is consumed, the fields behind it stay in step";
  // The last parameter is the furthest point behind the name. If the 45 surplus bytes were not
  // skipped, they would be taken for the mover's frame and the parameters, and this would not be
  // 72.
  EXPECT_EQ(L.LightParams[71], 72);

  // The other direction: the name is set in memory, where nothing cuts it at assignment. The limit
  // applies when saving, which must write the length 255 (FF) and not 300, or a reader would
  // expect 45 bytes that are not there.
  const auto Long = LightWithParams();
  Long->Name = std::string(300, 'c');
  EXPECT_EQ(Hex(Framed(Long.get())), Hex(LightWithName(Cat({{0xFF, 0, 0, 0}, Fill(255, 'c')}))))
      << "a longer name set by code is saved as its first 255 bytes";
  // Copying applies the same limit, so a clone and a saved-and-loaded object end up with the same
  // name.
  const auto Copy = CloneObject(Long.get());
  EXPECT_EQ(static_cast<const TLight&>(*Copy).Name, std::string(255, 'c'));
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

// 255 is the longest name that is kept whole. The characters include a zero byte at index 224,
// which shows that the stored length decides where the name ends and not a terminator.
TEST_F(SceneTest, A255ByteNameRoundTrips) {
  const auto L = LightWithParams();
  const Bytes Chars = Seq(0x20, 255);  // bytes 20 .. FF (Cyrillic among them), then 00 .. 1E
  // Assigning by iterators keeps the zero byte and what follows it; assigning from a C string
  // would stop there.
  L->Name.assign(Chars.begin(), Chars.end());
  const Bytes Stored = Framed(L.get());
  EXPECT_EQ(Hex(Stored), Hex(LightWithName(Cat({{0xFF, 0, 0, 0}, Chars}))));
  const ReadResult Loaded = ReadFramed(Stored);
  ASSERT_NE(Loaded.Obj, nullptr);
  EXPECT_EQ(static_cast<const TLight&>(*Loaded.Obj).Name, L->Name);
}

TEST_F(SceneTest, NameLongerThanTheFileTakesWhatIsThere) {
  // The length is the largest value of a signed 32-bit integer, with four characters behind it.
  // The reader has to be limited by what the file holds and keep those four.
  const ReadResult Loaded = ReadFramed(Cat({
      {0x06, 0, 0, 0, 'T', 'L', 'i', 'g', 'h', 't'},  // frame: length 6, class name
      Zeros(37),                                      // Position .. Flags
      {0xFF, 0xFF, 0xFF, 0x7F},                       // name length 2147483647
      {'a', 'b', 'c', 'd'},                           // and the end of the file
  }));
  ASSERT_NE(Loaded.Obj, nullptr);
  EXPECT_EQ(static_cast<const TLight&>(*Loaded.Obj).Name, "abcd");
  // The assertion protects front(), which must not be called on an empty list. Only the first
  // report is compared, because the fields behind the name also find the file at its end and may
  // report as well.
  ASSERT_FALSE(Reports().empty());
  EXPECT_EQ(Reports().front(), kestrel::msg::ReadError.Str());
}

// Checks null references in four situations: in a new object, in its stored form, after loading
// and after cloning.
TEST_F(SceneTest, NullReferences) {
  struct Case {
    const char* Class;
    Bytes Expected;
    // A function pointer suffices because the lambdas in the table capture nothing. Each one casts
    // to the class named in its own case, so Class and lambda must be changed together.
    bool (*AllNull)(const TStoredObj&);
  };
  const Case Cases[] = {
      {"TShape",
       Cat({
           {0x06, 0, 0, 0, 'T', 'S', 'h', 'a', 'p', 'e'},  // frame: length 6, class name
           Zeros(37),                                      // Position .. Flags
           {0, 0, 0, 0},                                   // Name: empty
           {0, 0, 0, 0},                                   // Mover: null
           {0, 0, 0, 0},                                   // Vertices: null
           {0, 0, 0, 0},                                   // Normals: null
           {0, 0, 0, 0},                                   // Facets: null
           Zeros(84),                                      // material, Scale (0, 0, 0)
       }),
       [](const TStoredObj& O) {
         const auto& S = static_cast<const TShape&>(O);
         return !S.Mover && !S.Vertices && !S.Normals && !S.Facets;
       }},
      {"TFacet",
       Cat({
           {0x06, 0, 0, 0, 'T', 'F', 'a', 'c', 'e', 't'},  // frame: length 6, class name
           {0, 0, 0, 0},                                   // Indices: null
           Zeros(13),                                      // Normal, Flat
       }),
       [](const TStoredObj& O) { return !static_cast<const TFacet&>(O).Indices; }},
      {"TScene",
       Cat({
           {0x06, 0, 0, 0, 'T', 'S', 'c', 'e', 'n', 'e'},  // frame: length 6, class name
           {0, 0, 0, 0},                                   // First: null
           {0, 0, 0, 0},                                   // Second: null
       }),
       [](const TStoredObj& O) {
         const auto& S = static_cast<const TScene&>(O);
         return !S.First && !S.Second;
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Class);
    // The object comes from the factory and is saved as it is, so the zeros in the table also
    // state the default values: a new shape, for example, has Scale (0, 0, 0) until code sets it.
    const auto Made = kestrel::FindStoredClass(C.Class)->Factory();
    ASSERT_NE(Made, nullptr);
    EXPECT_TRUE(C.AllNull(*Made)) << "a new object holds no references";
    EXPECT_EQ(Hex(Framed(Made.get())), Hex(C.Expected));
    const ReadResult Loaded = ReadFramed(C.Expected);
    ASSERT_NE(Loaded.Obj, nullptr);
    EXPECT_TRUE(C.AllNull(*Loaded.Obj));
    EXPECT_EQ(Loaded.Left, 0);
    const auto Copy = CloneObject(Made.get());
    ASSERT_NE(Copy, nullptr);
    EXPECT_TRUE(C.AllNull(*Copy));
  }
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

TEST_F(SceneTest, DeepCopiesShareNothing) {
  auto Source = MakeShape();
  auto& S = static_cast<TShape&>(*Source);
  // MakeShape leaves the mover null, so one is added here to have every kind of owned object in
  // the comparison except Normals, which stays null and must stay null in the copy.
  S.Mover = std::make_unique<TTestMover>();
  const auto Copy = CloneObject(Source.get());
  ASSERT_NE(Copy, nullptr);
  const auto& C = static_cast<const TShape&>(*Copy);

  ASSERT_NE(C.Mover, nullptr);
  EXPECT_NE(C.Mover.get(), S.Mover.get()) << "the copy's mover must be its own object";
  EXPECT_STREQ(C.Mover->ClassName(), "TTestMover");
  ASSERT_NE(C.Vertices, nullptr);
  // Compares the storage blocks and not just the array objects: two separate arrays could still
  // point at the same data, and a change to one would then show in the other.
  EXPECT_NE(C.Vertices->Data.get(), S.Vertices->Data.get())
      << "the copy's vertices must not share storage with the source";
  EXPECT_EQ(C.Normals, nullptr);
  ASSERT_NE(C.Facets, nullptr);
  EXPECT_NE(C.Facets.get(), S.Facets.get());
  const auto* SourceFacet = static_cast<const TFacet*>(S.Facets->GetItem(0));
  // The dynamic_cast checks that the container cloned the facet as a TFacet, not merely that
  // something sits in slot 0.
  const auto* CopyFacet = dynamic_cast<const TFacet*>(C.Facets->GetItem(0));
  ASSERT_NE(CopyFacet, nullptr);
  EXPECT_NE(CopyFacet, SourceFacet) << "the copy's facets must be its own objects";
  ASSERT_NE(CopyFacet->Indices, nullptr);
  EXPECT_NE(CopyFacet->Indices->Data.get(), SourceFacet->Indices->Data.get())
      << "the copy's facet indices must not share storage with the source";

  // Changing the source afterwards leaves the copy as it was.
  const TVector3D Far{100, 100, 100};
  S.Vertices->SetItem(0, &Far);
  const int32_t Nine = 9;
  // SourceFacet points to a const facet, but Indices is an owning pointer, and constness does not
  // pass through it to the array, so the change is allowed.
  SourceFacet->Indices->SetItem(0, &Nine);
  S.Mover.reset();
  // From here on SourceFacet dangles, and after Source.reset() so does S. Neither may be used
  // below; what follows works on the copy alone.
  S.Facets.reset();
  Source.reset();
  // The expected bytes are kShapeBytes with the mover replaced. The first 10 + 37 + 4 = 51 bytes
  // run through the empty name, the 4-byte null mover is left out in favour of a 14-byte frame,
  // and the rest goes on at offset 55.
  EXPECT_EQ(Hex(Framed(Copy.get())),
            Hex(Cat({
                Bytes(kShapeBytes.begin(), kShapeBytes.begin() + 10 + 37 + 4),  // up to the name
                {0x0A, 0, 0, 0, 'T', 'T', 'e', 's', 't', 'M', 'o', 'v', 'e', 'r'},  // Mover
                Bytes(kShapeBytes.begin() + 10 + 37 + 8, kShapeBytes.end()),        // the rest
            })));
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

TEST_F(SceneTest, MoverStoresNothingAndCopiesNoTarget) {
  TMover Base;
  EXPECT_EQ(Hex(Framed(&Base)), Hex({0x06, 0, 0, 0, 'T', 'M', 'o', 'v', 'e', 'r'}))
      << "frame only, no payload";

  // Owner is declared before M, so it is destroyed after it, and the pointer in M stays valid for
  // M's whole life. Target does not own what it points to.
  TLight Owner;
  TTestMover M;
  M.Target = &Owner;
  M.Step(0.5f);
  const auto Copy = CloneObject(&M);
  ASSERT_NE(Copy, nullptr);
  const auto* CopyMover = dynamic_cast<const TMover*>(Copy.get());
  ASSERT_NE(CopyMover, nullptr);
  // Clearing the target in the copy matters because a mover belongs to one object: a cloned mover
  // that still named the old owner could outlive it and be left with a dangling pointer.
  EXPECT_EQ(CopyMover->Target, nullptr);
  EXPECT_EQ(M.Target, &Owner);
}

// A shape's stored form around the given Vertices, Normals and Facets frames.
Bytes ShapeWith(const Bytes& Arrays) {
  // Arrays must supply exactly three frames, in the order Vertices, Normals, Facets. The nonzero
  // Scale.Z in the last four bytes acts as a marker: it is read as 1 only if the three frames were
  // consumed to the byte.
  return Cat({
      {0x06, 0, 0, 0, 'T', 'S', 'h', 'a', 'p', 'e'},  // frame: length 6, class name
      Zeros(37),                                      // Position .. Flags
      {0, 0, 0, 0},                                   // Name: empty
      {0, 0, 0, 0},                                   // Mover: null
      Arrays,                                         // Vertices, Normals, Facets
      Zeros(80),                                      // material up to Scale.Z
      {0x00, 0x00, 0x80, 0x3F},                       // Scale.Z 1: read in step
  });
}
// An empty array still writes its item size, so the frame is 13 + 4 + 4 = 21 bytes. It serves as a
// valid object that can be put where another class is expected.
const Bytes kIntArrayFrame = {
    0x09, 0, 0, 0, 'T', 'I', 'n', 't', 'A', 'r', 'r', 'a', 'y',  // class name
    0,    0, 0, 0,                                               // Count 0
    0x04, 0, 0, 0,                                               // ItemSize 4
};
const Bytes kVectorArrayFrame = {
    0x0C, 0, 0, 0, 'T', 'V', 'e', 'c', 't', 'o', 'r', 'A', 'r', 'r', 'a', 'y',  // class name
    0,    0, 0, 0,                                                              // Count 0
    0x0C, 0, 0, 0,                                                              // ItemSize 12
};
const Bytes kNull = {0, 0, 0, 0};

TEST_F(SceneTest, FieldsOfAFixedClassRejectOtherClasses) {
  struct Case {
    const char* What;
    Bytes Stream;
    const char* Foreign;
    bool (*Check)(const TStoredObj&);  // the field is null, its neighbours were read
  };
  // In each case the wrong object is itself well formed, so it can be read in full and then
  // refused. The plain TArray has item size 12, the same as a vector array, and is refused all the
  // same: the class decides, not the item size.
  const Case Cases[] = {
      {"Vertices holding a TIntArray", ShapeWith(Cat({kIntArrayFrame, kVectorArrayFrame, kNull})),
       "TIntArray",
       [](const TStoredObj& O) {
         const auto& S = static_cast<const TShape&>(O);
         return !S.Vertices && S.Normals && S.Scale.Z == 1.0f;
       }},
      {"Normals holding a plain TArray",
       ShapeWith(Cat({
           kNull,
           {0x06, 0, 0, 0, 'T', 'A', 'r', 'r', 'a', 'y', 0, 0, 0, 0, 0x0C, 0, 0, 0},  // TArray
           kNull,
       })),
       "TArray",
       [](const TStoredObj& O) {
         const auto& S = static_cast<const TShape&>(O);
         return !S.Normals && S.Scale.Z == 1.0f;
       }},
      {"Facets holding a TVectorArray", ShapeWith(Cat({kNull, kNull, kVectorArrayFrame})),
       "TVectorArray",
       [](const TStoredObj& O) {
         const auto& S = static_cast<const TShape&>(O);
         return !S.Facets && S.Scale.Z == 1.0f;
       }},
      {"Indices holding a TVectorArray",
       Cat({
           {0x06, 0, 0, 0, 'T', 'F', 'a', 'c', 'e', 't'},  // frame: length 6, class name
           kVectorArrayFrame,                              // Indices
           Zeros(12),                                      // Normal
           {0x01},                                         // Flat
       }),
       "TVectorArray",
       [](const TStoredObj& O) {
         const auto& F = static_cast<const TFacet&>(O);
         return !F.Indices && F.Flat == 1;
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Each case expects exactly one report, so those of the case before must be gone.
    Reports().clear();
    const ReadResult Loaded = ReadFramed(C.Stream);
    ASSERT_NE(Loaded.Obj, nullptr);
    // The outer object survives: only the field with the wrong class becomes null, and the values
    // behind it keep their place.
    EXPECT_TRUE(C.Check(*Loaded.Obj));
    EXPECT_EQ(Loaded.Left, 0);
    ASSERT_EQ(Reports().size(), 1u);
    // The report ends with the name of the class that was found, not the one that was expected.
    EXPECT_EQ(Reports()[0], kestrel::msg::WrongClass.Str() + C.Foreign);
  }
}

TEST_F(SceneTest, GetIntCopiesAtMostOneInt) {
  struct Case {
    const char* What;
    Bytes Stream;  // a TIntArray frame
    int32_t Index;
    int32_t Expected;
  };
  const Bytes Name = {0x09, 0, 0, 0, 'T', 'I', 'n', 't', 'A', 'r', 'r', 'a', 'y'};
  // Two items of 4 bytes, 7 and 9. The same stream serves the valid index 1 and the two indexes
  // just outside the range, -1 and 2, which must give 0.
  const Bytes Fours = Cat({Name, {2, 0, 0, 0}, {4, 0, 0, 0}, {7, 0, 0, 0}, {9, 0, 0, 0}});
  const Case Cases[] = {
      {"item size 4", Fours, 1, 9},
      {"index -1", Fours, -1, 0},
      {"index Count", Fours, 2, 0},
      {"item size 8: the first 4 bytes",
       Cat({Name,
            {2, 0, 0, 0},
            {8, 0, 0, 0},  // Count 2, ItemSize 8
            {1, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA},
            {2, 0, 0, 0, 0xBB, 0xBB, 0xBB, 0xBB}}),
       1, 2},
      {"item size 2: the low bytes",
       Cat({Name, {2, 0, 0, 0}, {2, 0, 0, 0}, {0x34, 0x12}, {0x78, 0x56}}), 1, 0x5678},
  };
  // The item size comes from the stream, so a TIntArray can hold items that are not 4 bytes wide.
  // With size 8, index 1 starts at byte 8 and gives 2, without the BB bytes behind it. With size
  // 2, index 1 starts at byte 2, where 78 56 gives 0x5678 and the upper half must be 0.
  for (const Case& C : Cases) {
    const ReadResult Loaded = ReadFramed(C.Stream);
    ASSERT_NE(Loaded.Obj, nullptr) << C.What;
    EXPECT_EQ(static_cast<const TIntArray&>(*Loaded.Obj).GetInt(C.Index), C.Expected) << C.What;
  }
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

TEST_F(SceneTest, GetVectorCopiesAtMostOneVector) {
  // After lies directly behind V, so a copy longer than a vector would spill into it. With 16-byte
  // items, copying the whole item would put four FF bytes there.
  struct Guarded {
    TVector3D V;
    uint8_t After[8];  // must stay untouched
  };
  struct Case {
    const char* What;
    Bytes Stream;  // a TVectorArray frame
    int32_t Index;
    TVector3D Expected;  // V starts as (9, 9, 9)
  };
  const Bytes Name = {0x0C, 0, 0, 0, 'T', 'V', 'e', 'c', 't', 'o', 'r', 'A', 'r', 'r', 'a', 'y'};
  // One vector in the usual layout. Index 0 is valid, while -1 and 1 lie just outside and must
  // leave the caller's vector as it was, unlike GetInt, which answers with 0.
  const Bytes Twelves =
      Cat({Name,
           {1, 0, 0, 0},
           {12, 0, 0, 0},  // Count 1, ItemSize 12
           {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40}});  // (1, 2, 3)
  const Case Cases[] = {
      {"item size 12", Twelves, 0, {1, 2, 3}},
      {"index -1", Twelves, -1, {9, 9, 9}},
      {"index Count", Twelves, 1, {9, 9, 9}},
      {"item size 16: the first 12 bytes",
       Cat({Name,
            {1, 0, 0, 0},
            {16, 0, 0, 0},  // Count 1, ItemSize 16
            {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40},  // (1, 2, 3)
            {0xFF, 0xFF, 0xFF, 0xFF}}),
       0,
       {1, 2, 3}},
      {"item size 4: X only",
       Cat({Name, {1, 0, 0, 0}, {4, 0, 0, 0}, {0x00, 0x00, 0xA0, 0x40}}),  // 5.0
       0,
       {5, 9, 9}},
  };
  for (const Case& C : Cases) {
    const ReadResult Loaded = ReadFramed(C.Stream);
    ASSERT_NE(Loaded.Obj, nullptr) << C.What;
    // V starts with a value that no item contains, so an untouched component can be told from one
    // that was set to zero; After starts as zeros. With 4-byte items only X is replaced, giving
    // (5, 9, 9).
    Guarded G{{9, 9, 9}, {}};
    static_cast<const TVectorArray&>(*Loaded.Obj).GetVector(C.Index, G.V);
    EXPECT_EQ(G.V.X, C.Expected.X) << C.What;
    EXPECT_EQ(G.V.Y, C.Expected.Y) << C.What;
    EXPECT_EQ(G.V.Z, C.Expected.Z) << C.What;
    for (uint8_t B : G.After) EXPECT_EQ(B, 0) << C.What << ": nothing beyond V is written";
  }
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

}  // namespace

// --- destruction -----------------------------------------------------------------------------

// Objects that note when they are destroyed, and whether the objects they name are still in
// memory then.
std::vector<std::string>& Destroyed() {
  // The log is shared by all the tests that use it and is created on first use. Each test has to
  // clear it before it builds its objects.
  static std::vector<std::string> Log;
  return Log;
}
class TNoted : public TStoredObj {
 public:
  explicit TNoted(std::string Name) : Name_(std::move(Name)) {}
  // Members are destroyed after the destructor's body, so Name_ is still intact when it is copied
  // into the log.
  ~TNoted() override { Destroyed().push_back(Name_); }

 private:
  std::string Name_;
};
class TNotedCamera : public TCamera {
 public:
  ~TNotedCamera() override { Destroyed().push_back("camera"); }
};

// A shape whose memory, once given back, is noted as freed.
std::vector<const void*>& Freed() {
  // The addresses are kept for comparison only and must never be followed, since the memory behind
  // them has been given back.
  static std::vector<const void*> Blocks;
  return Blocks;
}
class TTrackedShape : public TShape {
 public:
  // Runs after all destructors of the object have finished, so an address in Freed means that the
  // memory is gone and not just that destruction has begun. As the destructor is virtual, deleting
  // through a TStoredObj pointer still reaches this function. The block is then passed on to the
  // base class's operator delete.
  static void operator delete(void* P, std::size_t Bytes) {
    Freed().push_back(P);
    TStoredObj::operator delete(P, Bytes);
  }
};
// A host's mover whose destructor reads its target, as a mover that puts its object back in
// place would.
class TReadingMover : public TMover {
 public:
  ~TReadingMover() override {
    // The address is looked up before Target is followed, so a target that was freed too early
    // gives a clear log entry instead of a read from released memory. Target must have been set,
    // because a null pointer would not be found in the list and would then be followed.
    const bool Gone = std::find(Freed().begin(), Freed().end(), Target) != Freed().end();
    Destroyed().push_back(Gone ? "mover: target freed"
                               : "mover: target at X " + std::to_string(Target->Position.X));
  }
};

TEST_F(SceneTest, DestructionGoesDepthFirstInSlotOrder) {
  Destroyed().clear();
  auto Inner = std::make_unique<TContainer>();
  Inner->SetCount(2);
  // The names mirror the positions: a and c are in the outer container, b0 and b1 inside the
  // container in slot 1. The expected log therefore shows that a slot's whole subtree goes before
  // the next slot, and that Scene's First goes before Second.
  Inner->Items[0] = std::make_unique<TNoted>("b0");
  Inner->Items[1] = std::make_unique<TNoted>("b1");
  auto Outer = std::make_unique<TContainer>();
  Outer->SetCount(3);
  Outer->Items[0] = std::make_unique<TNoted>("a");
  Outer->Items[1] = std::move(Inner);
  Outer->Items[2] = std::make_unique<TNoted>("c");
  auto Scene = std::make_unique<TScene>();
  Scene->First = std::move(Outer);
  Scene->Second = std::make_unique<TNotedCamera>();
  Scene.reset();
  EXPECT_EQ(Destroyed(), (std::vector<std::string>{"a", "b0", "b1", "c", "camera"}));
}

TEST_F(SceneTest, AMoverGoesWhileItsObjectIsStillThere) {
  // The owner alone, in a container, and in a container inside a scene.
  for (int Nesting = 0; Nesting < 3; ++Nesting) {
    SCOPED_TRACE("nesting " + std::to_string(Nesting));
    Destroyed().clear();
    // More than tidiness: the allocator may give a new shape the address of one freed in an
    // earlier round, and a stale entry would then make the living shape look freed.
    Freed().clear();
    auto Shape = std::make_unique<TTrackedShape>();
    Shape->Position.X = 7;
    auto Mover = std::make_unique<TReadingMover>();
    // The address is taken before the shape moves into Root and later into a container or scene.
    // Moving a unique_ptr hands over ownership and leaves the object where it is, so Target stays
    // right.
    Mover->Target = Shape.get();
    Shape->Mover = std::move(Mover);
    std::unique_ptr<TStoredObj> Root = std::move(Shape);
    // The steps build on each other: nesting 1 wraps the shape in a container, and nesting 2 also
    // puts that container into a scene.
    if (Nesting >= 1) {
      auto List = std::make_unique<TContainer>();
      List->SetCount(1);
      List->Items[0] = std::move(Root);
      Root = std::move(List);
    }
    if (Nesting >= 2) {
      auto Scene = std::make_unique<TScene>();
      Scene->First = std::move(Root);
      Root = std::move(Scene);
    }
    Root.reset();
    // The value 7 proves that the shape's fields could still be read when its mover went;
    // std::to_string prints a float with six decimals. The containers and the scene leave no
    // entry, so a single line is expected.
    EXPECT_EQ(Destroyed(), (std::vector<std::string>{"mover: target at X 7.000000"}));
    EXPECT_EQ(Freed().size(), 1u) << "the shape itself is freed, after its mover";
  }
}

TEST_F(SceneTest, TreesDeeperThanTheDisposeBoundTearDownInOrder) {
  // A chain of containers far deeper than kMaxDisposeDepth, each holding a noted object in
  // slot 0 and the next container in slot 1: the levels within the bound go depth-first; the
  // deeper ones wait for the outermost destruction and go after, in order too.
  constexpr int kLevels = 3 * kestrel::kMaxDisposeDepth + 10;
  Destroyed().clear();
  auto Root = std::make_unique<TContainer>();
  TContainer* Level = Root.get();
  for (int I = 0; I < kLevels; ++I) {
    Level->SetCount(2);
    Level->Items[0] = std::make_unique<TNoted>(std::to_string(I));
    auto Next = std::make_unique<TContainer>();
    // The raw pointer is taken before the move, which leaves Next empty. The loop steps down
    // through it, so the chain is built without recursion, and the last container stays empty.
    TContainer* Inner = Next.get();
    Level->Items[1] = std::move(Next);
    Level = Inner;
  }
  Root.reset();
  // At every level slot 0 goes before slot 1, so the numbers must come out rising, 0 to kLevels -
  // 1. Comparing the whole list also shows that no level is lost or destroyed twice where the
  // deferred part begins.
  std::vector<std::string> Want;
  for (int I = 0; I < kLevels; ++I) Want.push_back(std::to_string(I));
  EXPECT_EQ(Destroyed(), Want);
}
