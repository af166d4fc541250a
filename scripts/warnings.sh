#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Release builds of the libraries, the plug-in, the host and the Python module with GCC and
# with clang, every warning of -Wall -Wextra -Wpedantic an error: they must build without one.
# The tests, benchmarks and fuzz targets are built with warnings on by scripts/dev.sh test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
for compiler in g++:gcc clang++-14:clang-14; do
  cxx=${compiler%%:*} cc=${compiler##*:}
  dir=build-warnings-${cc%%-*}
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF \
    -DKESTREL_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "warnings: a Release build with $cxx gives none"
done
