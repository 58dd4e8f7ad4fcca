#!/usr/bin/env bash
# Builds everything and runs every suite: the native tests (plain and under ASan+UBSan) and the interface tests.
# Ends with one line "N passed, N failed" over all of them.
set -uo pipefail
cd "$(dirname "$0")/.."

# Each phase's wall time and the CPU time (user + system) of the processes it waited for, printed at the end.
phase_lines=()
phase_times=$(mktemp)
children_cpu() {  # sets cpu_cs: centiseconds of user + system time of the finished child processes so far
  times >"$phase_times"  # in this shell itself: in a subshell it would report the subshell's children
  cpu_cs=$(awk 'NR == 2 { gsub("s", ""); n = 0; for (i = 1; i <= 2; i++) { split($i, t, "m"); n += t[1] * 60 + t[2] }
                          printf "%d\n", n * 100 }' "$phase_times")
}
phase_begin() {
  phase_name=$1
  phase_wall0=$(date +%s%N)
  children_cpu
  phase_cpu0=$cpu_cs
}
phase_end() {
  local wall
  wall=$(( ($(date +%s%N) - phase_wall0) / 10000000 ))
  children_cpu
  phase_lines+=("$(awk -v n="$phase_name" -v w="$wall" -v c="$((cpu_cs - phase_cpu0))" \
    'BEGIN { printf "%-20s %8.1f s wall %8.1f s cpu", n, w / 100, c / 100 }')")
}
# Every failed test by name, listed again at the end, where a log's tail shows it.
failures=$(mktemp)
print_failures() {
  [ -s "$failures" ] || return 0
  echo "== failed tests"
  cat "$failures"
}
print_phases() {
  echo "== phases"
  printf '%s\n' "${phase_lines[@]}"
}

phase_begin setup
bash scripts/setup.sh || exit 1
phase_end
source scripts/tools_env.sh  # the interface's steps run with the Node.js the set-up chose

passed=0
failed=0
status=0

count_ctest() {  # reads a ctest log: "NN% tests passed, F tests failed out of T"
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$1"; then return 0; fi
    failed=$((failed + 1)); status=1; return 0
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
}

run_native() {  # preset [configure arguments]
  local preset=$1 log
  shift
  log=$(mktemp)
  echo "== native tests ($preset)"
  phase_begin "build $preset"
  if ! cmake --preset "$preset" "$@" >/dev/null || ! cmake --build --preset "$preset"; then
    phase_end
    echo "build failed ($preset)"
    echo "$preset: the build failed" >>"$failures"
    failed=$((failed + 1)); status=1
    return
  fi
  phase_end
  phase_begin "ctest $preset"
  ctest --preset "$preset" -j "$(nproc)" 2>&1 | tee "$log" |
    grep -vE '^ +[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' || true
  phase_end
  count_ctest "$log"
  sed -n '/The following tests FAILED:/,/^$/p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
    sed -E "s/^[[:space:]]+/$preset: /" >>"$failures"
  rm -f "$log"
}

echo "== checks"
phase_begin checks
if bash scripts/check.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); status=1
  echo "checks: scripts/check.sh failed" >>"$failures"
fi
phase_end

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_native ci
# The interface is built once, by the first build; the sanitizer build packs the same pages.
run_native asan -DTIDEWELL_UI_FROM="$PWD/build/ci"

if [ -f ui/package.json ]; then
  echo "== interface tests"
  phase_begin vitest
  log=$(mktemp)
  (cd ui && npx vitest run --reporter=default --reporter=json --outputFile=vitest-report.json) 2>&1 | tail -n 40
  if [ -f ui/vitest-report.json ]; then
    p=$(node -e 'console.log(require("./ui/vitest-report.json").numPassedTests)')
    # a run that failed without a failed test (an error outside the tests) counts as one failure
    f=$(node -e 'const r = require("./ui/vitest-report.json");
                 console.log(r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1))')
    passed=$((passed + p)); failed=$((failed + f))
    [ "$f" -eq 0 ] || status=1
    node -e 'for (const f of require("./ui/vitest-report.json").testResults)
               for (const t of f.assertionResults) if (t.status === "failed") console.log("vitest: " + t.fullName)' \
      >>"$failures"
    rm -f ui/vitest-report.json
  else
    failed=$((failed + 1)); status=1
  fi
  rm -f "$log"
  phase_end

  echo "== browser tests"
  phase_begin "browser tests"
  rm -f build/ui-e2e/results.json
  # The pages the native build made, served as they are (TIDEWELL_E2E_JOBS sets the number of workers).
  (cd ui && TIDEWELL_E2E_DIST="$PWD/../build/ci/ui-dist" npm run --silent e2e -- --no-build) 2>&1 | tail -n 40
  if [ -f build/ui-e2e/results.json ]; then
    p=$(node -e 'console.log(require("./build/ui-e2e/results.json").passed)')
    f=$(node -e 'console.log(require("./build/ui-e2e/results.json").failed)')
    node -e 'for (const r of require("./build/ui-e2e/results.json").results)
               if (!r.ok) console.log("browser: " + r.name + " — " + String(r.error).split("\n")[0])' >>"$failures"
    passed=$((passed + p)); failed=$((failed + f))
    [ "$f" -eq 0 ] || status=1
  else
    failed=$((failed + 1)); status=1
  fi
  phase_end
fi

print_failures
print_phases
rm -f "$phase_times" "$failures"
echo "$passed passed, $failed failed"
exit $status
