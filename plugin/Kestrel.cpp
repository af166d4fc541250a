// SPDX-License-Identifier: Apache-2.0
// The library's main block: what runs when libkestrel.so is loaded and unloaded.
//
// Only the exports of Kestrel.h are visible to the host (kestrel.map); everything else, the
// core and scene classes included, is hidden, so the library's registry and error settings are
// its own even in a host that links the same core.
#include "Kestrel.h"

#include <cfenv>
#include <cstdlib>
#include <string_view>

#include "Core.h"
#include "ErrorBox.h"
#include "FrmPath.h"
#include "Scene3D.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

#if defined(__i386__) || defined(__x86_64__)
// x87: all six exceptions masked, 64-bit significand, round to nearest.
constexpr unsigned short kX87ControlWord = 0x133F;
// MXCSR: the six exception masks (bits 7..12); rounding (13..14), flush-to-zero (15) and
// denormals-are-zero (6) cleared, so single and double math round to nearest on full IEEE
// numbers, as the x87 word asks of its own.
constexpr unsigned kMxcsrMasks = 0x1F80;
constexpr unsigned kMxcsrModes = 0x6000 | 0x8000 | 0x0040;
#endif

// No floating-point operation of the library may fault: a division by zero gives an infinity,
// an invalid operation a NaN. The setting holds for the thread that loads the library, the
// host's user-interface thread, and is not restored at unload.
void SetUpFloatingPoint() {
  std::fenv_t Discarded;
  feholdexcept(&Discarded);  // clears the flags and masks every exception, x87 and SSE
  fedisableexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
#if defined(__i386__) || defined(__x86_64__)
  // x86-64 does its float and double math in SSE; the x87 word still governs long double.
  const unsigned short Word = kX87ControlWord;
  __asm__ volatile("fldcw %0" : : "m"(Word));
  _mm_setcsr((_mm_getcsr() & ~kMxcsrModes) | kMxcsrMasks);
#endif
}

// Set once the library's static objects, the records' names among them, have been destroyed.
// At dlclose the stop below runs first and the destructors after it; at process exit the
// destructors run first (they are exit handlers, and the stop is called after every handler),
// and then there is nothing left to release.
bool StaticsGone = false;
void MarkStaticsGone() { StaticsGone = true; }

// A host may choose where the library's reports go before it loads it: KESTREL_ERROR_LOG names
// the error log (unset: "errors.txt" in the current directory; set but empty: no log at all),
// and KESTREL_ERROR_BOX set to "0" turns the error box off. A host that reads the log back can
// so tell each report once, in its own way, without a stray file or raw lines on standard error.
void TakeErrorSettingsFromHost() {
  if (const char* Log = std::getenv("KESTREL_ERROR_LOG")) {
    if (*Log)
      ErrorLogName = Log;
    else
      LogErrorsToFile = false;
  }
  if (const char* Box = std::getenv("KESTREL_ERROR_BOX"); Box && std::string_view(Box) == "0")
    ShowErrorBox = false;
}

}  // namespace

namespace kestrel {

// Runs before dlopen returns. The core's and the scene's records are constant-initialized, so
// they are complete here even though this library's own objects start before the archives'.
__attribute__((constructor)) void StartLibrary() {
  SetUpFloatingPoint();
  std::atexit(MarkStaticsGone);
  RegisterCoreClasses();
  RegisterSceneClasses();
  TakeErrorSettingsFromHost();
  // PathRec stays out of this registry: it is the host's to link.
  // Errors met inside the library show as real message boxes in a GUI host. Installing makes
  // no Qt call, so it is safe here, before any application object exists.
  kestrel::InstallQtErrorBox();
}

// Runs at dlclose, or at process exit after the static destructors. Nothing is unregistered;
// the records stay linked with empty names.
__attribute__((destructor)) void StopLibrary() {
  if (StaticsGone) return;
  ReleasePathName();
  kestrel::ReleaseSceneNames();
  ReleaseCoreNames();
}

}  // namespace kestrel
