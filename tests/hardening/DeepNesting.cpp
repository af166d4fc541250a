// SPDX-License-Identifier: Apache-2.0
// A million nested frames, read on whatever stack the program gets (its test runs it under
// `ulimit -s 1024`): the reader stops at the nesting bound, reports once and reads the refused
// branch past without recursion, and tearing the result down does not recurse either. Then a
// million nested containers built in memory, torn down on the same stack: destructions nest up
// to kestrel::kMaxDisposeDepth deep, no deeper. Exit status 0 when all of that holds.
#include <cstdio>
#include <memory>

#include "MemoryStream.h"
#include "StreamFixture.h"

int main() {
  RegisterCoreClasses();
  LogErrorsToFile = false;
  long Reports = 0;
  static long* Count = &Reports;
  kestrel::SetErrorBox([](const std::string&) { ++*Count; });

  const kestrel::test::Bytes Frames = kestrel::test::NestedContainers(1000000);
  const kestrel::UniqueFile File = kestrel::MemoryFile(Frames);
  if (!File) return 2;
  TStoreFile F{File.get()};
  auto Obj = ReadObject(F);
  const int Depth = kestrel::test::NestingDepth(Obj.get());
  // The refused branch is read past as a whole, without recursion: one report, and the
  // stream at its end.
  const bool AtEnd = ftello(File.get()) == static_cast<off_t>(Frames.size());
  Obj.reset();
  std::printf("read %d levels of 1000000, %ld reports, %s\n", Depth, Reports,
              AtEnd ? "at the end" : "not at the end");

  auto Root = kestrel::test::DeepContainer(1000000);
  Root.reset();  // overflows the stack if the nesting is not bounded
  std::printf("tore down 1000000 levels built in memory\n");
  return Depth == kestrel::kMaxObjectDepth && Reports == 1 && AtEnd ? 0 : 1;
}
