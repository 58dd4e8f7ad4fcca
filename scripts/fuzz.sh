#!/usr/bin/env bash
# Runs the libFuzzer targets for a given time each, a few at a time, and prints executions and crashes per target.
#   scripts/fuzz.sh [seconds per target, default 600] [targets at once, default 3] [target ...]
# Builds the `fuzz` preset first. Each target grows its own working corpus under build/fuzz/work/<target> (the
# seeds in fuzz/<target>/corpus are read, never written); crash, timeout and out-of-memory inputs land in
# build/fuzz/artifacts/<target>/. Copy a crash input into fuzz/<target>/corpus/ once it is fixed, so the test
# suite replays it. Exits non-zero when any target found something.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=${2:-3}
shift $(( $# > 2 ? 2 : $# ))

bash scripts/setup.sh || exit 1
# libFuzzer's engine comes from clang's runtime library.
if ! compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null; then
  echo "installing: libclang-rt-14-dev"
  apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libclang-rt-14-dev ||
    exit 1
fi
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j"$jobs" || exit 1

out=build/fuzz
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:malloc_context_size=20
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

run_one() {  # target
  local t=$1
  mkdir -p "$out/work/$t" "$out/artifacts/$t" "$out/logs"
  "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" "$out/work/$t" "fuzz/$t/corpus" \
    >"$out/logs/$t.log" 2>&1
  echo $? >"$out/logs/$t.rc"
}

echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time (logs in $out/logs)"
for t in "${targets[@]}"; do
  rm -f "$out/logs/$t.rc"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$t" &
done
wait

status=0
printf '%-18s %14s %8s %8s %10s %6s\n' target executions exec/s crashes peak_rss exit
for t in "${targets[@]}"; do
  log=$out/logs/$t.log
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  speed=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  rss=$(sed -nE 's/^stat::peak_rss_mb: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  found=$(find "$out/artifacts/$t" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \
    -o -name 'slow-unit-*' \) | wc -l)
  rc=$(cat "$out/logs/$t.rc" 2>/dev/null || echo '?')
  printf '%-18s %14s %8s %8s %8sMB %6s\n' "$t" "${execs:-?}" "${speed:-?}" "$found" "${rss:-?}" "$rc"
  if [ "$found" -ne 0 ] || [ "$rc" != 0 ]; then status=1; fi
done
exit $status
