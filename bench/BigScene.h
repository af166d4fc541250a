// SPDX-License-Identifier: Apache-2.0
// The scene files of the host benchmarks, built from the scene classes and written with
// WriteObject. A path is written in its stored form (its control point list, then Current, Next
// and Elapsed) by a stand-in of the path class: the generator links none of the plug-in's code.
// The caller registers the core and scene classes first.
#pragma once

#include <string>

namespace kestrel::bench {

// A TScene of a 600 x 600 quad mesh (361,201 vertices, 360,000 facets) on a path of 4 points
// and 5,000 cubes (24 vertices, 6 facets) on paths of 4 points, and a camera: about 38 MB.
// Times > 1: that many times the cubes (the mesh once), for costs measured at several sizes.
bool WriteBigScene(const std::string& Path, int Times = 1);

// Levels TScene frames nested through First, each with a null Second: 14 bytes a level.
bool WriteDeepScene(const std::string& Path, long Levels);

}  // namespace kestrel::bench
