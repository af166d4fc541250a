// SPDX-License-Identifier: Apache-2.0
// The path mover's own objects linked without the start code of libkestrel.so: its exports are
// all there and it loads, but its registry never gets the core's and the scene's classes, so it
// cannot read the control point list of any path, not even one it wrote. The host must refuse
// it as the plug-in at fault, not call every scene damaged.
