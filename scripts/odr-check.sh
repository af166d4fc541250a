#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The One Definition Rule across the whole program: kestrel-host and the plug-in built with
# link-time optimisation, where GCC compares every type and inline function that more than one
# file defines (-Wodr). Any such warning fails. Only those two are built, without tests.
#   bash scripts/odr-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-lto}
jobs=$(nproc 2>/dev/null || echo 2)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF -DKESTREL_BUILD_FUZZ=OFF \
  "-DCMAKE_CXX_FLAGS=-flto=auto -Wodr" \
  "-DCMAKE_EXE_LINKER_FLAGS=-flto=auto -Wodr" "-DCMAKE_MODULE_LINKER_FLAGS=-flto=auto -Wodr" \
  >/dev/null
log="$dir/odr-check.log"
# Linked afresh, so that the warnings of the link are seen on every run.
rm -f "$dir/host/kestrel-host" "$dir/plugin/libkestrel.so"
cmake --build "$dir" -j "$jobs" --target kestrel-host kestrel 2>&1 | tee "$log" >/dev/null
if grep -E -- '-Wodr|One Definition Rule' "$log"; then
  echo "odr-check: the program defines something twice, differently (above)" >&2
  exit 1
fi
echo "odr-check: kestrel-host and libkestrel.so link with no ODR warning"
