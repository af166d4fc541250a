// SPDX-License-Identifier: Apache-2.0
// Support shared by the fuzz targets: an input as a real file, a host's registry, a quiet error
// box, and the round trip every object read must survive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Core.h"
#include "MemoryStream.h"
#include "Scene3D.h"

namespace kestrel::fuzz {

using File = UniqueFile;

// The bytes as a regular in-memory file, so that readers see its size as they would on disk.
inline File MemoryFile(const uint8_t* Data, std::size_t Size) {
  return kestrel::MemoryFile(std::span<const uint8_t>(Data, Size));
}

// A host's registry: every core and scene class, and the path class of Path.
inline void RegisterHostClasses(TStoredRec& Path) {
  RegisterCoreClasses();
  RegisterSceneClasses();
  RegisterStoredClass(Path);
}

// Reports go to Box (by default nowhere), not shown or logged: a fuzz run makes millions of them.
inline void QuietReports(ErrorBoxFn Box = [](const std::string&) {}) {
  LogErrorsToFile = false;
  ShowErrorBox = true;
  SetErrorBox(Box);
}

// Save of Obj, framed, as bytes, written to a stream in memory: no file is made, so the round
// trip of every input stays cheap.
inline std::vector<uint8_t> Saved(const TStoredObj* Obj) { return SavedBytes(Obj); }

// What a load of Saved bytes gives must save to the same bytes, and so must a copy: a stored
// form that does not survive its own round trip loses data.
inline void CheckRoundTrip(const TStoredObj* Obj) {
  const std::vector<uint8_t> First = Saved(Obj);
  File F = MemoryFile(First.data(), First.size());
  TStoreFile S{F.get()};
  const auto Back = ReadObject(S);
  if (Saved(Back.get()) != First) __builtin_trap();
  const auto Copy = CloneObject(Obj);
  if (Saved(Copy.get()) != First) __builtin_trap();
}

}  // namespace kestrel::fuzz
