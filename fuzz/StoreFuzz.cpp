// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes read as one framed object through a registry of every core and scene class;
// whatever is read must survive saving, loading and copying unchanged.
#include "FuzzSupport.h"
#include "LoadBound.h"
#include "Scene3D.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  static const bool Ready = [] {
    RegisterCoreClasses();
    RegisterSceneClasses();
    kestrel::fuzz::QuietReports();
    return true;
  }();
  (void)Ready;
  auto F = kestrel::fuzz::MemoryFile(Data, Size);
  TStoreFile S{F.get()};
  std::unique_ptr<TStoredObj> Obj;
  {
    kestrel::fuzz::LoadBound Bound(F.get(), Size);
    Obj = ReadObject(S);
  }
  if (Obj) kestrel::fuzz::CheckRoundTrip(Obj.get());
  return 0;
}
