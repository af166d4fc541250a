#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# kestrel-host's play, resave, dump --json and export (.glb and .gltf, with their sizes and key
# counts) of the big scene beside the bare program (bare_scene: one ReadObject, the Steps, one
# WriteObject; for resave also beside the same saving whole, as the host does), and every
# command on a file of
# 800,000 nested TScene frames: wall time and peak resident memory (/usr/bin/time, Debian
# package time), the median of RUNS runs each, with the ratios to the bare program. Output goes
# to a file in a temporary directory, as a user's redirection would take it.
#   bench/host-vs-bare.sh [BUILD_DIR] [RUNS]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BENCH=$(cd "$(dirname "$0")" && pwd)
RUNS=${2:-3}
HOST="$BUILD/host/kestrel-host"
PLUGIN="$BUILD/plugin/libkestrel.so"
BARE="$BUILD/bench/bare_scene"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
"$BUILD/bench/make_big_scene" big big.k3d
"$BUILD/bench/make_big_scene" deep deep.k3d 800000
echo "big.k3d: $(stat -c %s big.k3d) bytes; deep.k3d: $(stat -c %s deep.k3d) bytes"

# measure NAME CMD...: median seconds and KiB of RUNS runs; standard output to out.txt,
# standard error to err.txt (of the last run).
measure() {
  local name=$1
  shift
  local times=() mems=()
  for _ in $(seq "$RUNS"); do
    # Each run starts with nothing left to write back. Otherwise the last run's output is still
    # on its way to the disk, competing with this one, and a program that replaces the copy it
    # wrote a moment ago drops pages the file system has not yet placed (3 ms for 38 MB) where
    # replacing a file on disk frees its blocks (20 ms).
    sync
    /usr/bin/time -o time.txt -f "%e %M" "$@" >out.txt 2>err.txt || true
    read -r t m < <(tail -n 1 time.txt)
    times+=("$t")
    mems+=("$m")
  done
  T=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((RUNS + 1) / 2))p")
  M=$(printf '%s\n' "${mems[@]}" | sort -g | sed -n "$(((RUNS + 1) / 2))p")
  printf '%-34s %8.2f s %9.1f MiB  stdout %8d lines  stderr %4d lines\n' "$name" "$T" \
    "$(awk "BEGIN { print $M / 1024 }")" "$(wc -l <out.txt)" "$(wc -l <err.txt)"
}
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

measure "bare: read, 10 rounds of steps" "$BARE" "$PLUGIN" big.k3d 10
BT=$T BM=$M
measure "host: play --frames 10" "$HOST" --plugin "$PLUGIN" play big.k3d --frames 10
echo "  play / bare: time $(ratio "$T" "$BT")x, memory $(ratio "$M" "$BM")x (goal 1.25x, 1.5x)"
measure "bare: read, write" "$BARE" "$PLUGIN" big.k3d 0 bare-copy.k3d
BT=$T BM=$M
measure "host: resave" "$HOST" --plugin "$PLUGIN" resave big.k3d host-copy.k3d
HT=$T HM=$M
echo "  resave / bare: time $(ratio "$T" "$BT")x, memory $(ratio "$M" "$BM")x (goal 1.25x, 1.5x)"
# A second baseline, beside the first: the bare program saving as the host does, whole or not
# at all (a temporary file beside the copy, synced to disk, renamed over it).
measure "bare: read, write whole" "$BARE" "$PLUGIN" big.k3d 0 bare-whole.k3d whole
echo "  resave / bare writing whole: time $(ratio "$HT" "$T")x, memory $(ratio "$HM" "$M")x"
cmp -s bare-copy.k3d host-copy.k3d && echo "  both copies equal the input: $(cmp -s big.k3d host-copy.k3d && echo yes || echo NO)"
measure "bare: read" "$BARE" "$PLUGIN" big.k3d 0
BT=$T BM=$M
measure "host: dump --json" "$HOST" --plugin "$PLUGIN" dump --json big.k3d
echo "  dump --json / bare read: time $(ratio "$T" "$BT")x, memory $(ratio "$M" "$BM")x (goal 2x, flat)"
measure "host: dump" "$HOST" --plugin "$PLUGIN" dump big.k3d
for ext in glb gltf; do
  measure "host: export big.$ext" "$HOST" --plugin "$PLUGIN" export big.k3d "big.$ext"
  echo "  export .$ext / bare read: time $(ratio "$T" "$BT")x, memory $(ratio "$M" "$BM")x (goal 5x, 2x)"
  echo "  $(python3 "$BENCH/gltf-keys.py" "big.$ext")"
done
echo "800,000 nested frames (goal: under 3 s and 200 MiB, at most 100 lines of diagnostics):"
measure "host: play deep.k3d" "$HOST" --plugin "$PLUGIN" play deep.k3d
measure "host: resave deep.k3d" "$HOST" --plugin "$PLUGIN" resave deep.k3d deep-copy.k3d
measure "host: render deep.k3d" "$HOST" --plugin "$PLUGIN" render deep.k3d --out frames
measure "host: dump deep.k3d" "$HOST" --plugin "$PLUGIN" dump deep.k3d
measure "host: dump --json deep.k3d" "$HOST" --plugin "$PLUGIN" dump --json deep.k3d
