#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fuzzing with libFuzzer (clang-14, ASan + UBSan, -fno-sanitize-recover=all).
#   bash scripts/fuzz.sh ci [SECONDS]            each target briefly on a scratch copy of its
#                                                corpus; any finding fails (default 60 s each)
#   bash scripts/fuzz.sh campaign HOURS [JOBS]   a long run per target (HOURS may be a fraction,
#                                                JOBS parallel workers, default half the cores);
#                                                then the committed corpus is replaced by the
#                                                minimised union of the old one and what grew
#   bash scripts/fuzz.sh seeds                   rewrite the seed corpus from the generator
# Findings land in a temporary folder named on failure; a fixed one goes to
# fuzz/regressions/<target>/, where every test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
targets=(store host textnum walk import)
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256)

build_fuzz() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTREL_FUZZ=ON -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target "${targets[@]/%/_fuzz}"
}

# The corpora a target starts from beyond its own: the walk reads what the loaders read.
seeds_of() {
  case "$1" in
    walk) echo "$root/fuzz/corpus/store $root/fuzz/regressions/store $root/fuzz/corpus/host" ;;
    *) echo "" ;;
  esac
}

# run TARGET SECONDS WORKERS CORPUS_DIR: fuzzes into CORPUS_DIR (seeded with the committed
# corpus and the past findings) and prints "TARGET EXECUTIONS SECONDS" last.
run() {
  local t=$1 secs=$2 workers=$3 corpus=$4 out log
  out=$(mktemp -d)
  log="$out/fuzz.log"
  mkdir -p "$corpus"
  # The committed corpus, the past findings and the seeds of other targets, where they exist: a
  # target with no finding yet has no regressions folder, which libFuzzer would refuse.
  local inputs=() d
  for d in "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t" $(seeds_of "$t"); do
    if [ -d "$d" ]; then inputs+=("$d"); fi
  done
  # libFuzzer exits non-zero on any finding and writes the input into $out.
  # Inputs up to 4 KiB: every stored form fits many times over, and the large past findings
  # would otherwise raise the fuzzer's own limit and slow it down.
  if ! (cd "$out" && "$root/build-fuzz/fuzz/${t}_fuzz" -fork="$workers" -max_total_time="$secs" \
        "${limits[@]}" -max_len=4096 -print_final_stats=1 "$corpus" "${inputs[@]}" \
        >"$log" 2>&1); then
    tail -n 40 "$log" >&2
    echo "fuzz target $t found a failure; inputs in $out:" >&2
    ls "$out" >&2
    return 1
  fi
  # The fork mode's last status line: "#<executions>: cov: ... time: <seconds>s ...".
  local last
  last=$(grep -E '^#[0-9]+:' "$log" | tail -n 1)
  echo "$t $(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last") $(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<<"$last")"
  rm -rf "$out"
}

# merge TARGET GROWN_DIR: the committed corpus becomes the generator's seeds plus a minimal
# set of files that keeps the coverage of the seeds, the old corpus and GROWN_DIR.
merge() {
  local t=$1 grown=$2 merged
  merged=$(mktemp -d)
  (cd "$merged" && "$root/build-fuzz/fuzz/${t}_fuzz" -merge=1 "${limits[@]}" "$merged" \
      "$root/fuzz/corpus/$t" $(seeds_of "$t") "$grown" >/dev/null 2>&1)
  # libFuzzer names what it keeps by content; the named seeds stay under their own names.
  find "fuzz/corpus/$t" -type f ! -name '*.bin' -delete
  for s in "fuzz/corpus/$t"/*.bin; do [ -e "$s" ] || continue; rm -f "$merged/$(sha1sum "$s" | cut -d' ' -f1)"; done
  cp "$merged"/* "fuzz/corpus/$t/" 2>/dev/null || true
  rm -rf "$merged"
  echo "$t corpus: $(find "fuzz/corpus/$t" -type f | wc -l) files"
}

case "${1:-}" in
  ci)
    build_fuzz
    for t in "${targets[@]}"; do
      scratch=$(mktemp -d)
      run "$t" "${2:-60}" 2 "$scratch"
      rm -rf "$scratch"
    done
    ;;
  campaign)
    build_fuzz
    secs=$(awk -v h="${2:-1}" 'BEGIN { printf "%d", h * 3600 }')
    workers=${3:-$(( jobs > 1 ? jobs / 2 : 1 ))}
    echo "target executions seconds (workers: $workers)"
    for t in "${targets[@]}"; do
      grown=$(mktemp -d)
      run "$t" "$secs" "$workers" "$grown"
      merge "$t" "$grown"
      rm -rf "$grown"
    done
    ;;
  seeds)
    cmake -S . -B build >/dev/null && cmake --build build -j "$jobs" --target make_corpus
    ./build/fuzz/make_corpus fuzz
    ;;
  *) echo "usage: bash scripts/fuzz.sh ci [SECONDS] | campaign HOURS [JOBS] | seeds" >&2; exit 2 ;;
esac
