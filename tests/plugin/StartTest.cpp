// SPDX-License-Identifier: Apache-2.0
// The library's start and stop, run in this program as they run in the library: the start
// has filled the registry and set up floating point before main.
#include <gtest/gtest.h>

#include <cfenv>
#include <string>
#include <vector>

#include "FrmPath.h"
#include "Kestrel.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace kestrel {
// The library's stop step (Kestrel.cpp), which the loader runs at unload.
void StopLibrary();
}  // namespace kestrel

namespace {

std::vector<std::string> RegistryNames() {
  std::vector<std::string> Names;
  for (const TStoredRec* Rec = RegistryHead; Rec; Rec = Rec->Next) Names.push_back(Rec->Name);
  return Names;
}

TEST(StartTest, TheRegistryHoldsTheCoreAndSceneClassesButNoPath) {
  EXPECT_EQ(RegistryNames(),
            (std::vector<std::string>{"TScene", "TShape", "TFacet", "TVectorArray", "TIntArray",
                                      "TLight", "TCamera", "TContainer", "TArray"}));
  EXPECT_EQ(kestrel::FindStoredClass("TPath"), nullptr);
  EXPECT_EQ(PathRec.Next, nullptr) << "the path's record is the host's to link";
}

TEST(StartTest, FloatingPointNeverFaults) {
  EXPECT_EQ(fegetexcept(), 0) << "every floating-point exception must be masked";
  EXPECT_EQ(fegetround(), FE_TONEAREST);
#if defined(__i386__) || defined(__x86_64__)
  unsigned short Word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(Word));
  EXPECT_EQ(Word & ~0x0040, 0x133F) << std::hex << Word;  // bit 6 is reserved and reads as 1
  const unsigned Csr = _mm_getcsr();
  EXPECT_EQ(Csr & 0x1F80u, 0x1F80u) << "SSE exception masks: " << std::hex << Csr;
  EXPECT_EQ(Csr & 0xE040u, 0u) << "SSE must round to nearest on full IEEE numbers: " << std::hex
                               << Csr;
#endif
  volatile float Zero = 0;
  EXPECT_EQ(1 / Zero, std::numeric_limits<float>::infinity());
  EXPECT_NE(Zero / Zero, Zero / Zero) << "0 / 0 must give NaN";
}

// Last: the names are gone afterwards.
TEST(StartTest, StopReleasesTheNamesAndKeepsTheRecordsLinked) {
  kestrel::StopLibrary();
  EXPECT_EQ(PathRec.Name, "");
  EXPECT_EQ(RegistryNames(), std::vector<std::string>(9, ""));
  EXPECT_EQ(ErrorLogName, "");
}

}  // namespace
