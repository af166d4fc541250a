// SPDX-License-Identifier: Apache-2.0
// The walk and the loader read arbitrary bytes alike: a host's registry (every core and scene
// class and "TPath") loads them with ReadObject, telling what it reads, and the walk reads them
// without making anything. Both must end at the same byte, the walk's problems must be the
// loader's reports in the same order (which the observer of the load hears as well), and every
// frame, field and array must come alike.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrmPath.h"
#include "FuzzSupport.h"
#include "MemoryStream.h"
#include "WalkLog.h"

namespace {

std::vector<std::string>* Capture = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  static const bool Ready = [] {
    kestrel::fuzz::RegisterHostClasses(PathRec);
    kestrel::AddStoredForm(PathForm());
    kestrel::fuzz::QuietReports([](const std::string& M) {
      if (Capture) Capture->push_back(M);
    });
    return true;
  }();
  (void)Ready;
  const std::span<const uint8_t> Bytes(Data, Size);

  std::vector<std::string> Reports;
  kestrel::fuzz::EventLog Loaded;
  int64_t LoadEnd = 0;
  {
    kestrel::MemoryReader In(Bytes);
    TStoreFile F{In.File()};
    Capture = &Reports;
    auto Obj = kestrel::ReadObjectObserved(F, Loaded);
    Capture = nullptr;
    LoadEnd = static_cast<int64_t>(ftello(In.File()));
  }

  kestrel::fuzz::EventLog Walked;
  kestrel::WalkOutcome R;
  {
    kestrel::MemoryReader In(Bytes);
    TStoreFile F{In.File()};
    std::vector<std::string> Stray;  // the walk reports nothing through the error box
    Capture = &Stray;
    R = kestrel::WalkObject(F, Walked);
    Capture = nullptr;
    if (!Stray.empty()) __builtin_trap();
  }
  // Every reading starts with the root frame, null or not.
  if (Walked.Lines.empty() || Loaded.Lines.empty()) __builtin_trap();
  if (std::getenv("KESTREL_WALK_LOG")) {
    for (const std::string& L : Walked.Lines) std::printf("W %s\n", L.c_str());
    for (const std::string& L : Loaded.Lines) std::printf("L %s\n", L.c_str());
    for (const std::string& L : Walked.Reports) std::printf("WR %s\n", L.c_str());
    for (const std::string& L : Reports) std::printf("LR %s\n", L.c_str());
    std::printf("load end %lld\n", static_cast<long long>(LoadEnd));
    std::fflush(stdout);
    std::printf("end %lld, %zu reports\n", static_cast<long long>(R.End), Reports.size());
  }
  if (R.End != LoadEnd) __builtin_trap();
  if (Walked.Reports != Reports) __builtin_trap();
  if (Loaded.Reports != Reports) __builtin_trap();  // the observer hears every report
  if (Walked.Lines != Loaded.Lines) __builtin_trap();
  return 0;
}
