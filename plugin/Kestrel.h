// SPDX-License-Identifier: Apache-2.0
// What libkestrel.so offers a host: four functions exported by name, found with dlsym.
//
// When dlopen returns, the library has started: floating point is set up on the loading
// thread (every exception masked; on x86 the x87 control word is 0x133F and SSE rounds to
// nearest without flushing denormals; Step computes in whatever mode the calling thread is in,
// and needs the masks, the rounding and the x87 precision kept), and the library's own registry
// holds the core and scene classes, and its errors show in a Qt message box whenever a QApplication
// runs on the calling thread (on standard error otherwise). The library's registry and error
// settings are its own; a host that links the same core has separate ones. The library's errors are
// also appended to its error log, "errors.txt" in the current directory. A host that wants them
// itself names another log in the environment variable KESTREL_ERROR_LOG before it loads the
// library, and may turn the box off with KESTREL_ERROR_BOX=0; it then reads the log (one
// Windows-1251 message and CR LF per report). KESTREL_ERROR_LOG set but empty means no log.
// Nothing here throws but MoverDialog, as it tells.
#pragma once

#include <cstdint>
#include <memory>

#include "Core.h"
#include "Cxx20.h"
#include "KestrelVersion.h"

#define KESTREL_EXPORT extern "C" __attribute__((visibility("default")))

// Writes the mover's display name as a short string: the length byte 20, then
// "Произвольный маршрут" in Windows-1251; exactly 21 bytes, nothing beyond them.
KESTREL_EXPORT void GetName(unsigned char* Result);
// The mover kind of the path mover: 0.
KESTREL_EXPORT int32_t GetMoverKind();
// The class-registry record of "TPath", the same one on every call and valid while the
// library is loaded. The host links it into its own registry by setting its Next.
KESTREL_EXPORT TStoredRec* GetStoredRec();
// Lets the user give a scene object a path, or edit its path, in the route dialog (modal, on
// the calling thread). Slot is the object's mover slot: null, or a TPath of this library (or of
// a class derived from it). The dialog works on a copy of the path's list; a null slot starts
// with two DefaultMarker. On "Ввод" the old mover is destroyed and Slot gets a new TPath that
// takes over the working list and starts at point 0 (Target null: the host sets it before
// every Step). On any other end Slot and its mover are untouched.
//  - A mover of another class: throws kestrel::InvalidTypecast (a std::bad_cast, what()
//    "Invalid class typecast") before anything is shown; Slot is untouched.
//  - A path without a list, or whose list does not hold 100-byte items (only a host that
//    builds one by hand has one: Load refuses such lists): opens like a null slot, with two
//    default points. A list of 100-byte items of a class derived from TArray is copied item by
//    item into a plain TArray.
//  - A copy of the list that cannot be made (reported by CloneObject): nothing is shown.
//  - A process without a QApplication gets one for the call. Without a display, with an
//    application object that has no widgets, or off the application's thread, the problem is
//    reported through ReportError and Slot is untouched.
// Both forms are released with deleteLater: they go when the host's event loop next runs, or
// at the end of the call if the call made the application. The one exception this export
// lets through is the invalid cast above.
KESTREL_EXPORT void MoverDialog(std::unique_ptr<TStoredObj>& Slot);

namespace kestrel {

// The exports as a host finds them with dlsym.
using GetNameFn = void (*)(unsigned char* Result);
using GetMoverKindFn = int32_t (*)();
using GetStoredRecFn = TStoredRec* (*)();
using MoverDialogFn = void (*)(std::unique_ptr<TStoredObj>& Slot);

// The length byte and the characters that GetName writes.
inline constexpr int kNameBytes = 21;

}  // namespace kestrel
