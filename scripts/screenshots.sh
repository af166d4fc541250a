#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Shows the control point dialog, the route dialog and the viewer window in real X11 windows on
# a virtual screen (Xvfb) and writes docs/marker-dialog.png, docs/route-dialog.png,
# docs/viewer.png, docs/viewer-route.png and docs/viewer-menu.png.
#   bash scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
command -v xvfb-run >/dev/null || { echo "needs xvfb-run (Debian package xvfb)" >&2; exit 1; }
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target dialog_shots viewer_shots -j "$(nproc 2>/dev/null || echo 2)"
# 96 dpi, as the dialogs' pixel layout assumes; X11, whatever the caller's environment says.
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 \
  xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$dir/tests/dialog_shots" docs
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 \
  xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$dir/tests/host/viewer_shots" docs
