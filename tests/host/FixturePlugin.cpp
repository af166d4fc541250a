// SPDX-License-Identifier: Apache-2.0
// A library that looks like a mover plug-in but lacks one of its four exports (the one named by
// KESTREL_FIXTURE_OMIT_<export>), so that the host's refusal of it can be seen. The exports it
// has would never be called: the host resolves all four before calling any.
#include <cstdint>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef KESTREL_FIXTURE_OMIT_GetName
FIXTURE_EXPORT void GetName(unsigned char* Result) { Result[0] = 0; }
#endif
#ifndef KESTREL_FIXTURE_OMIT_GetMoverKind
FIXTURE_EXPORT int32_t GetMoverKind() { return 0; }
#endif
#ifndef KESTREL_FIXTURE_OMIT_GetStoredRec
FIXTURE_EXPORT void* GetStoredRec() { return nullptr; }
#endif
#ifndef KESTREL_FIXTURE_OMIT_MoverDialog
FIXTURE_EXPORT void MoverDialog(void*) {}
#endif
