// A million nested frames, read on whatever stack the program gets (its test runs it under
// `ulimit -s 1024`): the reader stops at the nesting bound and reports, and tearing the result
// down does not recurse either. Then a million nested containers built in memory, torn down on
// the same stack: destructions nest up to kestrel::kMaxDisposeDepth deep, no deeper. Exit
// status 0 when all of that holds.
#include <cstdio>
#include <memory>

#include "StreamFixture.h"

int main() {
  RegisterCoreClasses();
  LogErrorsToFile = false;
  long Reports = 0;
  static long* Count = &Reports;
  kestrel::SetErrorBox([](const std::string&) { ++*Count; });

  const kestrel::test::Bytes Frames = kestrel::test::NestedContainers(1000000);
  std::FILE* File = std::tmpfile();
  if (!File || std::fwrite(Frames.data(), 1, Frames.size(), File) != Frames.size()) return 2;
  std::rewind(File);
  TStoreFile F{File};
  auto Obj = ReadObject(F);
  const int Depth = kestrel::test::NestingDepth(Obj.get());
  Obj.reset();
  std::fclose(File);
  std::printf("read %d levels of 1000000, %ld reports\n", Depth, Reports);

  auto Root = std::make_unique<TContainer>();
  TContainer* Leaf = Root.get();
  for (int I = 0; I < 1000000; ++I) {
    Leaf->SetCount(1);
    auto Inner = std::make_unique<TContainer>();
    TContainer* Next = Inner.get();
    Leaf->Items[0] = std::move(Inner);
    Leaf = Next;
  }
  Root.reset();  // overflows the stack if the nesting is not bounded
  std::printf("tore down 1000000 levels built in memory\n");
  return Depth == kestrel::kMaxObjectDepth && Reports > 0 ? 0 : 1;
}
