#!/usr/bin/env bash
# Fuzzing with libFuzzer (clang-14, ASan + UBSan).
#   bash scripts/fuzz.sh ci [SECONDS]     each target briefly on a scratch copy of its corpus;
#                                         any finding fails (default 60 s per target)
#   bash scripts/fuzz.sh campaign HOURS   a long run per target that grows the committed corpus
#   bash scripts/fuzz.sh seeds            rewrite the seed corpus from the generator
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
targets=(store host)

build_fuzz() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTREL_FUZZ=ON -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target "${targets[@]/%/_fuzz}"
}

# run TARGET SECONDS CORPUS_DIR
run() {
  local t=$1 secs=$2 corpus=$3 out
  out=$(mktemp -d)
  mkdir -p "$corpus"
  # Findings land in $out; libFuzzer exits non-zero on any of them.
  (cd "$out" && "$OLDPWD/build-fuzz/fuzz/${t}_fuzz" -max_total_time="$secs" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1 \
      "$corpus" "$OLDPWD/fuzz/corpus/$t") || {
    echo "fuzz target $t found a failure; inputs in $out:" >&2
    ls "$out" >&2
    return 1
  }
}

case "${1:-}" in
  ci)
    build_fuzz
    for t in "${targets[@]}"; do
      scratch=$(mktemp -d)
      run "$t" "${2:-60}" "$scratch"
    done
    ;;
  campaign)
    build_fuzz
    secs=$(( ${2:-1} * 3600 ))
    for t in "${targets[@]}"; do run "$t" "$secs" "fuzz/corpus/$t"; done
    ;;
  seeds)
    cmake -S . -B build >/dev/null && cmake --build build -j "$jobs" --target make_corpus
    ./build/fuzz/make_corpus fuzz/corpus/store fuzz/corpus/host
    cp fuzz/corpus/store/* fuzz/corpus/host/
    ;;
  *) echo "usage: bash scripts/fuzz.sh ci [SECONDS] | campaign HOURS | seeds" >&2; exit 2 ;;
esac
