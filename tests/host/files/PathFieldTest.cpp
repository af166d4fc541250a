// SPDX-License-Identifier: Apache-2.0
// A field added to the path's stored form travels through every consumer with no edit of
// theirs. The path here is this test's own class: the plug-in's path with one float more in its
// form, registered as "TPath" in this process as a host links the plug-in's record. The host
// API makes, reads and changes it, the loader and its check take it whole, dump shows the
// field, export animates the path and play moves the object as the plug-in's path does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "FrmPath.h"
#include "MemoryStream.h"
#include "StreamFixture.h"
#include "host/files/Inspect.h"
#include "host/files/SceneView.h"
#include "host/formats/gltf/Export.h"
#include "host/play/Play.h"
#include "sdk/Path.h"
#include "sdk/SceneFile.h"

namespace {

using namespace kestrel;
using kestrel::test::TOwnDirectory;

const StoredForm& PlusForm();

// The plug-in's path with a field added: its member, and its name in the form.
class TPathPlus : public TPath {
 public:
  void Load(TStoreFile& F) override { LoadParts(F, *this, PlusForm()); }
  void Save(TStoreFile& F) const override { SaveParts(F, *this, PlusForm()); }
  void Assign(const TStoredObj& Source) override {
    if (const auto* P = dynamic_cast<const TPathPlus*>(&Source)) AssignParts(*P, *this, PlusForm());
  }
  float Speed = 0.75f;
};

const StoredForm& PlusForm() {
  static const StoredForm Form(
      "TPath", &MoverForm(),
      {PathForm().Parts[0], PathForm().Parts[1], BlockPart<&TPathPlus::Speed>("extra", {"Speed"})});
  return Form;
}

TStoredRec PlusRec{"TPath", &MakeStored<TPathPlus>, nullptr};

std::vector<TMarker> Points() {
  std::vector<TMarker> P(3, DefaultMarker);
  P[1].Position = {4, 0, 0};
  P[2].Position = {4, 2, 0};
  P[2].Rotation = {0, 90, 0};
  return P;
}

// A scene of one lamp on Mover.
std::unique_ptr<TScene> SceneOn(std::unique_ptr<TStoredObj> Mover) {
  auto Lamp = std::make_unique<TLight>();
  Lamp->Name = "lamp";
  Lamp->Mover = std::move(Mover);
  auto Objects = std::make_unique<TContainer>();
  Objects->SetCount(1);
  Objects->Items[0] = std::move(Lamp);
  auto Scene = std::make_unique<TScene>();
  Scene->First = std::move(Objects);
  Scene->Second = std::make_unique<TCamera>();
  return Scene;
}

class PathFieldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterCoreClasses();
    RegisterSceneClasses();
    RegisterStoredClass(PlusRec);
    AddStoredForm(PlusForm());
    CaptureReports("");
  }
  TOwnDirectory Dir_;
};

TEST_F(PathFieldTest, TheHostApiMakesReadsAndChangesAPathWithTheFieldKept) {
  std::unique_ptr<TStoredObj> Slot = MakePath({Points(), 1, 2, 0.5f});
  auto* Made = dynamic_cast<TPathPlus*>(Slot.get());
  ASSERT_NE(Made, nullptr) << "made by the registry's record";
  EXPECT_EQ(Made->Speed, 0.75f) << "the field as the class's factory makes it";
  const std::vector<uint8_t> Stored = SavedBytes(Made);
  float Last = 0;
  std::memcpy(&Last, Stored.data() + Stored.size() - 4, 4);
  EXPECT_EQ(Last, 0.75f) << "stored after the playback state";

  Made->Speed = 2.5f;
  std::optional<TPathView> View = ReadPath(Slot.get());
  ASSERT_TRUE(View.has_value());
  EXPECT_EQ(View->Points.size(), 3u);
  EXPECT_EQ(View->Current, 1);
  EXPECT_EQ(View->Next, 2);
  EXPECT_EQ(View->Elapsed, 0.5f);
  View->Points.pop_back();
  View->Next = 0;
  ChangePath(Slot, *View);
  const auto* Changed = dynamic_cast<const TPathPlus*>(Slot.get());
  ASSERT_NE(Changed, nullptr);
  EXPECT_EQ(Changed->Speed, 2.5f) << "a field the view does not hold comes along";
  EXPECT_EQ(ReadPath(Changed)->Points.size(), 2u);
  EXPECT_EQ(ReadPath(Changed)->Next, 0);
}

TEST_F(PathFieldTest, LoadDumpExportAndPlayTakeThePathWhole) {
  std::unique_ptr<TStoredObj> Path = MakePath({Points()});
  dynamic_cast<TPathPlus&>(*Path).Speed = 2.5f;
  SaveScene("plus.k3d", SceneOn(std::move(Path)).get());

  // Load: whole, with the field, and the loader's check finds nothing amiss.
  const TSceneFile File = LoadScene("plus.k3d");
  const TSceneView View = SceneOf(File);
  const auto* Lamp = dynamic_cast<const TLight*>(View.Objects->GetItem(0));
  ASSERT_NE(Lamp, nullptr);
  const auto* Loaded = dynamic_cast<const TPathPlus*>(Lamp->Mover.get());
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->Speed, 2.5f);

  // Dump: the field by its name and value, no problem.
  TPlugin Plugin;
  Plugin.Path = "this process";
  Plugin.PathRec = &PlusRec;
  std::ostringstream Dump;
  const TDumpSummary S = DumpFile(Plugin, "plus.k3d", DumpFormat::Text, Dump);
  EXPECT_EQ(S.Problems, 0) << S.FirstLines;
  EXPECT_NE(Dump.str().find("Speed"), std::string::npos) << Dump.str();
  EXPECT_NE(Dump.str().find("2.5"), std::string::npos) << Dump.str();

  // Export: the path animated, nothing left out.
  const TGltfFile Gltf = ExportGltf(View, {});
  EXPECT_TRUE(Gltf.Notes.Empty()) << Gltf.Notes.Lines().front();
  MemoryWriter Written;
  ASSERT_TRUE(WriteGltf(Gltf, Written.File()));
  const std::vector<uint8_t> Bytes = Written.Bytes();
  EXPECT_NE(std::string(Bytes.begin(), Bytes.end()).find("\"animations\""), std::string::npos);

  // Play: the object moves as on the plug-in's own path with the same points.
  auto List = std::make_unique<TArray>(static_cast<int32_t>(sizeof(TMarker)));
  for (const TMarker& M : Points()) List->Add(&M);
  std::unique_ptr<TScene> Plain = SceneOn(std::make_unique<TPath>(std::move(List)));
  std::ostringstream Played, Expected;
  Play(MovedObjects(*View.Objects), 8, 0.375f, PlayFormat::Csv, Played);
  Play(MovedObjects(dynamic_cast<const TContainer&>(*Plain->First)), 8, 0.375f, PlayFormat::Csv,
       Expected);
  EXPECT_EQ(Played.str(), Expected.str());
  EXPECT_NE(Played.str().find("\n8,0,"), std::string::npos) << Played.str();
}

}  // namespace
