#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# with-xvfb.sh PROGRAM [ARGS...]: runs PROGRAM against an X server of its own (Xvfb, 24-bit
# 1024x768, 96 dpi) on the xcb platform, for tests that need real windows with OpenGL
# (QOpenGLWidget does not run on the offscreen platform). Xvfb picks a free display itself
# (-displayfd), so any number of these may run side by side. Listing a test program's tests
# needs no server.
set -eu
for arg in "$@"; do
  case $arg in --gtest_list_tests) exec "$@" ;; esac
done
command -v Xvfb >/dev/null || { echo "with-xvfb.sh: needs Xvfb (Debian package xvfb)" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-xvfb.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then
    # A server that has not gone within 5 s of being asked is made to.
    kill "$server" 2>/dev/null || true
    waited=0
    while kill -0 "$server" 2>/dev/null && [ $waited -lt 100 ]; do
      waited=$((waited + 1))
      sleep 0.05
    done
    kill -KILL "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$dir/display" \
  >"$dir/log" 2>&1 &
server=$!
# The server writes its display number once it accepts connections.
tries=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null || [ $tries -ge 200 ]; then
    echo "with-xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
display=$(cat "$dir/display")

status=0
env -u WAYLAND_DISPLAY DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@" || status=$?
exit $status
