#!/usr/bin/env bash
# Builds everything and runs every suite: the native tests (plain and under ASan+UBSan) and the interface tests.
# Ends with one line "N passed, N failed" over all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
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

run_native() {  # preset
  local preset=$1 log
  log=$(mktemp)
  echo "== native tests ($preset)"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset"; then
    echo "build failed ($preset)"
    failed=$((failed + 1)); status=1
    return
  fi
  ctest --preset "$preset" 2>&1 | tee "$log" | grep -vE '^ +[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' || true
  count_ctest "$log"
  rm -f "$log"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_native ci
run_native asan

if [ -f ui/package.json ]; then
  echo "== interface tests"
  log=$(mktemp)
  (cd ui && npx vitest run --reporter=default --reporter=json --outputFile=vitest-report.json) 2>&1 | tail -n 40
  if [ -f ui/vitest-report.json ]; then
    p=$(node -e 'const r=require("./ui/vitest-report.json");console.log(r.numPassedTests)')
    f=$(node -e 'const r=require("./ui/vitest-report.json");console.log(r.numFailedTests + (r.success?0:(r.numFailedTests?0:1)))')
    passed=$((passed + p)); failed=$((failed + f))
    [ "$f" -eq 0 ] || status=1
    rm -f ui/vitest-report.json
  else
    failed=$((failed + 1)); status=1
  fi
  rm -f "$log"

  echo "== browser tests"
  rm -f build/ui-e2e/results.json
  (cd ui && npm run --silent e2e) 2>&1 | tail -n 40
  if [ -f build/ui-e2e/results.json ]; then
    p=$(node -e 'console.log(require("./build/ui-e2e/results.json").passed)')
    f=$(node -e 'console.log(require("./build/ui-e2e/results.json").failed)')
    passed=$((passed + p)); failed=$((failed + f))
    [ "$f" -eq 0 ] || status=1
  else
    failed=$((failed + 1)); status=1
  fi
fi

echo "$passed passed, $failed failed"
exit $status
