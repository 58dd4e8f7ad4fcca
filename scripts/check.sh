#!/usr/bin/env bash
# The tree's own checks: the C++ sources formatted as .clang-format says, the interface formatted as prettier says,
# its types (tsc) and its lint (eslint). Exits non-zero when any fails, after running them all.
# As a pre-commit hook: ln -s ../../scripts/check.sh .git/hooks/pre-commit
set -uo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

status=0
step() {  # name command...: runs one check, says how it ended
  local name=$1
  shift
  if "$@"; then
    echo "check: $name: ok"
  else
    echo "check: $name: FAILED"
    status=1
  fi
}

cxx_format() {
  git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c' | xargs -0 -r -n 64 -P "$(nproc)" clang-format --dry-run -Werror
}
step "C++ formatting (clang-format)" cxx_format

if [ -f ui/package.json ]; then
  if [ -f scripts/tools_env.sh ]; then source scripts/tools_env.sh; fi
  ui() { (cd ui && "$@"); }
  step "interface formatting (prettier)" ui npx --no-install prettier --check --log-level warn .
  step "interface types (tsc)" ui npx --no-install tsc --noEmit
  step "interface lint (eslint)" ui npx --no-install eslint .
fi

exit $status
