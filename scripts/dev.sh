#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# One entry point for a fresh Debian 12 machine:
#   bash scripts/dev.sh deps    install the Debian packages that are missing and the glTF
#                               validator the tests run (scripts/gltf-validator.sh)
#   bash scripts/dev.sh test    deps, then build and test twice, plain and ASan+UBSan, and run
#                               the threads' test under ThreadSanitizer
#   bash scripts/dev.sh demo    deps, then build and run the reference host's demo
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake g++ make pkg-config dpkg-dev file lintian libseccomp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libqt6opengl6-dev qt6-translations-l10n
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
  clang-14 libclang-rt-14-dev clang-format-14
  libcli11-dev nlohmann-json3-dev libpng-dev help2man libmpfr-dev
  libtinygltf-dev libassimp-dev assimp-utils nodejs npm
  libcereal-dev libboost-serialization-dev
  xvfb xauth fonts-dejavu-core fonts-dejavu-extra
  time gdb
  blender python3-numpy
  pybind11-dev python3-pybind11 python3-dev python3-pytest
)

jobs=$(nproc 2>/dev/null || echo 2)

install_deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    # A node.js from elsewhere brings its own npm, which Debian's npm package cannot join.
    [ "$p" = npm ] && command -v npm >/dev/null && continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  bash scripts/gltf-validator.sh
}

# build DIR [extra cmake args...]
build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {
  local dir=$1
  # The dialogs and message boxes run in real Qt without a display.
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  # A skipped test says why in its output, which ctest keeps to itself.
  local log="$dir/Testing/Temporary/LastTest.log"
  if [ -f "$log" ] && grep -q ': Skipped$' "$log"; then
    echo "why tests were skipped:"
    grep -A1 ': Skipped$' "$log" | grep -v '^--$'
  fi
}

case "${1:-}" in
  deps) install_deps ;;
  test)
    install_deps
    build build
    run_tests build
    build build-asan -DKESTREL_SANITIZE=ON
    # intercept_tls_get_addr=0: GCC 12's sanitizer runtime takes a thread's dynamic TLS block
    # for one of glibc before 2.25 whenever the block happens to start 16 bytes into a page, and
    # LeakSanitizer's tracer then crashes at exit ("Tracer caught signal 11") in a test that
    # passed. It strikes now and then in any test that opens a library with thread-local data
    # (the plug-in, Mesa's driver).
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_tests build-asan
    # Only what the threads' test needs: the core and scene libraries under ThreadSanitizer.
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=thread \
      -DKESTREL_BUILD_HOST=OFF -DKESTREL_BUILD_BENCH=OFF -DKESTREL_BUILD_FUZZ=OFF >/dev/null
    cmake --build build-tsan -j "$jobs" --target core_thread_test
    TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/core_thread_test
    ;;
  demo)
    install_deps
    build build
    ./build/host/kestrel-host demo --out "${2:-demo-out}"
    ;;
  *) echo "usage: bash scripts/dev.sh deps|test|demo" >&2; exit 2 ;;
esac
