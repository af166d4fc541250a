// SPDX-License-Identifier: Apache-2.0
// Support of the hardening tests: a host's registry, the seed files of the fuzz corpus with
// the fields the generator recorded, loads from exactly-sized files, a counting error box and
// the soundness every loaded object must have.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FrmPath.h"
#include "FuzzSupport.h"
#include "HostRegistry.h"
#include "Scene3D.h"

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;

// One field the seed generator recorded (see fuzz/MakeCorpus.cpp): a stored length or count
// at At (4 bytes), or an array item; [At, End) is taken as a whole by the reader.
struct Field {
  std::size_t At;
  std::string Kind;
  std::size_t End;
  bool IsLength() const { return Kind != "item"; }
};

struct Seed {
  std::string Name;
  Bytes Data;
  std::vector<Field> Fields;
};

// Every seed with an offsets file; the host's corpus holds them all.
inline std::vector<Seed> LoadSeeds() {
  const std::filesystem::path Root = KESTREL_FUZZ_DIR;
  std::vector<Seed> Seeds;
  for (const auto& E : std::filesystem::directory_iterator(Root / "offsets")) {
    Seed S;
    S.Name = E.path().stem().string();
    std::ifstream Data(Root / "corpus" / "host" / (S.Name + ".bin"), std::ios::binary);
    S.Data.assign(std::istreambuf_iterator<char>(Data), std::istreambuf_iterator<char>());
    std::ifstream Offsets(E.path());
    for (Field F; Offsets >> F.At >> F.Kind >> F.End;) S.Fields.push_back(F);
    Seeds.push_back(std::move(S));
  }
  std::sort(Seeds.begin(), Seeds.end(),
            [](const Seed& A, const Seed& B) { return A.Name < B.Name; });
  return Seeds;
}

inline const std::vector<Seed>& Seeds() {
  static const std::vector<Seed> All = LoadSeeds();
  return All;
}

inline std::vector<std::string> SeedNames() {
  std::vector<std::string> Names;
  for (const Seed& S : Seeds()) Names.push_back(S.Name);
  return Names;
}

inline const Seed& SeedNamed(const std::string& Name) {
  for (const Seed& S : Seeds())
    if (S.Name == Name) return S;
  throw std::runtime_error("no seed " + Name);
}

// A test name for a seed ("moving-scene" -> "moving_scene").
inline std::string TestName(const testing::TestParamInfo<std::string>& Info) {
  std::string N = Info.param;
  for (char& C : N)
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  return N;
}

// Counts the reports without allocating, so that it can run inside allocation watches.
struct ReportCount {
  long All = 0;
  long ReadErrors = 0;
};
inline ReportCount& Counted() {
  static ReportCount C;
  return C;
}
inline void CountReports() {
  LogErrorsToFile = false;
  ShowErrorBox = true;
  Counted() = {};
  SetErrorBox([](const std::string& M) {
    ++Counted().All;
    if (M == msg::ReadError.View()) ++Counted().ReadErrors;
  });
}

// One framed object read from a file that holds exactly B.
inline std::unique_ptr<TStoredObj> LoadBytes(const Bytes& B) {
  auto File = fuzz::MemoryFile(B.data(), B.size());
  TStoreFile S{File.get()};
  return ReadObject(S);
}

// What a sound object loaded from Size bytes satisfies, whatever the bytes: every array and
// container keeps 0 <= Count <= Capacity and holds no more than the file could fill, a name no
// more than the file held, and saving, loading and copying it changes nothing. Gives a
// description of the first breach, or "".
inline std::string Unsound(const TStoredObj* Obj, std::size_t Size) {
  std::string Why;
  const std::function<void(const TStoredObj*)> Walk = [&](const TStoredObj* O) {
    if (!O || !Why.empty()) return;
    if (const auto* A = dynamic_cast<const TArray*>(O)) {
      if (A->Count < 0 || A->Count > A->Capacity || (A->Capacity > 0) != (A->Data != nullptr) ||
          int64_t{A->Capacity} * A->ItemSize > static_cast<int64_t>(Size))
        Why = "array Count " + std::to_string(A->Count) + ", Capacity " +
              std::to_string(A->Capacity) + ", ItemSize " + std::to_string(A->ItemSize);
    } else if (const auto* C = dynamic_cast<const TContainer*>(O)) {
      if (C->Count < 0 || C->Count > C->Capacity ||
          static_cast<std::size_t>(C->Capacity) != C->Items.size() ||
          int64_t{C->Capacity} * 4 > static_cast<int64_t>(Size))
        Why = "container Count " + std::to_string(C->Count) + ", Capacity " +
              std::to_string(C->Capacity);
      for (int32_t I = 0; I < C->Count && Why.empty(); ++I) Walk(C->Items[std::size_t(I)].get());
    } else if (const auto* S = dynamic_cast<const TScene*>(O)) {
      Walk(S->First.get());
      Walk(S->Second.get());
    } else if (const auto* Fa = dynamic_cast<const TFacet*>(O)) {
      Walk(Fa->Indices.get());
    } else if (const auto* P = dynamic_cast<const TPath*>(O)) {
      if (P->Markers && P->Markers->ItemSize != static_cast<int32_t>(sizeof(TMarker)))
        Why = "a path kept a list of item size " + std::to_string(P->Markers->ItemSize);
      Walk(P->Markers.get());
    }
    if (const auto* Thing = dynamic_cast<const TSceneObj*>(O)) {
      if (Thing->Name.size() > TSceneObj::kMaxNameLength || Thing->Name.size() > Size)
        Why = "a name of " + std::to_string(Thing->Name.size()) + " bytes";
      Walk(Thing->Mover.get());
      if (const auto* Shape = dynamic_cast<const TShape*>(O)) {
        Walk(Shape->Vertices.get());
        Walk(Shape->Normals.get());
        Walk(Shape->Facets.get());
      }
    }
  };
  Walk(Obj);
  if (!Why.empty()) return Why;
  const Bytes First = fuzz::Saved(Obj);
  if (fuzz::Saved(LoadBytes(First).get()) != First) return "a reload saves other bytes";
  if (fuzz::Saved(CloneObject(Obj).get()) != First) return "a copy saves other bytes";
  return "";
}

}  // namespace kestrel::test
