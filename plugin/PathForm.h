// SPDX-License-Identifier: Apache-2.0
// The stored form of the path mover, apart from its code: the one description of what a path
// stores, which the plug-in's TPath loads, saves and copies by, and which a host's walks and the
// public path API (sdk/Path.h) read and write paths by. A host links this description, never
// the path's code: every path in a host's scene is the plug-in's own.
#pragma once

#include "Stored.h"

// The stored form of TPath: its list ("TArray" of TMarker items, 100 bytes each), then the
// 12-byte playback state (Current, Next, Elapsed). Made once, on the first call.
const kestrel::StoredForm& PathForm();
