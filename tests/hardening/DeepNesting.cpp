// A million nested frames, read on whatever stack the program gets (its test runs it under
// `ulimit -s 1024`): the reader stops at the nesting bound and reports, and tearing the result
// down does not recurse either. Exit status 0 when all of that holds.
#include <cstdio>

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
  return Depth == kestrel::kMaxObjectDepth && Reports > 0 ? 0 : 1;
}
