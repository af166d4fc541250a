// SPDX-License-Identifier: Apache-2.0
// What the parts of the host API share among themselves; not installed.
#pragma once

namespace kestrel {

// Makes the path's stored form known in this module by its class name, for the walks of paths
// and of files, unless a form of that name is known already (Path.cpp).
void KnowPathForm();

// CaptureReports(""), unless CaptureReports was called before (SceneFile.cpp).
void CaptureReportsOnce();

}  // namespace kestrel
