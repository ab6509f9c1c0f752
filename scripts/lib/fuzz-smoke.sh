#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and sanitizers into build-fuzz/ and runs each for a
# short time (PELMIRAN_FUZZ_SECONDS, default 20). Seeds come from native/fuzz/corpus/<target>/.
set -uo pipefail
cd "$ROOT"
shopt -s nullglob
sources=(native/fuzz/*_fuzz.cpp)
[ ${#sources[@]} -eq 0 ] && exit 0
seconds="${PELMIRAN_FUZZ_SECONDS:-20}"
record() { echo "$1 $2 $3" >> "$RESULTS"; }

if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELMIRAN_FUZZ=ON -DPELMIRAN_TESTS=OFF -DPELMIRAN_BENCH=OFF -DPELMIRAN_GUI=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null || { record fuzz 0 1; exit 0; }
fi
targets=()
for s in "${sources[@]}"; do targets+=("$(basename "$s" .cpp)"); done
if ! cmake --build build-fuzz -j"$JOBS" --target "${targets[@]}"; then
  record fuzz 0 1
  exit 0
fi
p=0; f=0
for t in "${targets[@]}"; do
  corpus="$(mktemp -d)"
  seeds=()
  [ -d "native/fuzz/corpus/$t" ] && seeds=("native/fuzz/corpus/$t")
  echo "fuzz: $t for ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1 "build-fuzz/bin/$t" -max_total_time="$seconds" -rss_limit_mb=2048 \
       -timeout=10 -print_final_stats=0 "$corpus" "${seeds[@]}" > "build-fuzz/$t.log" 2>&1; then
    p=$((p + 1))
  else
    f=$((f + 1))
    echo "fuzz: $t FAILED; last lines of build-fuzz/$t.log:"
    tail -n 40 "build-fuzz/$t.log"
  fi
  rm -rf "$corpus"
done
record fuzz "$p" "$f"
