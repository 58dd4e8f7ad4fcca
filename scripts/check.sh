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

# The formatting is that of this clang-format major version (Debian 12's); another formats some lines otherwise.
clang_format_major=14

cxx_sources() {  # every C++ source of the tree, NUL-separated: the tracked ones, or outside a checkout the tree's own
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
    git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c'
  else
    find . \( -path ./build -o -path ./.tools -o -path ./.git -o -name node_modules -o -path ./ui/dist \) -prune -o \
      -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) -print0
  fi
}
cxx_format() {
  local version major
  if ! version=$(clang-format --version 2>/dev/null); then
    echo "clang-format not found: clang-format $clang_format_major is expected"
    return 1
  fi
  major=$(sed -nE 's/.*clang-format version ([0-9]+).*/\1/p' <<<"$version")
  if [ "$major" != "$clang_format_major" ]; then
    echo "clang-format $clang_format_major expected, found: $version"
    return 1
  fi
  cxx_sources | xargs -0 -r -n 64 -P "$(nproc)" clang-format --dry-run -Werror
}
step "C++ formatting (clang-format $clang_format_major)" cxx_format

if [ -f ui/package.json ]; then
  if [ -f scripts/tools_env.sh ]; then source scripts/tools_env.sh; fi
  ui() { (cd ui && "$@"); }
  step "interface formatting (prettier)" ui npx --no-install prettier --check --log-level warn .
  step "interface types (tsc)" ui npx --no-install tsc --noEmit
  step "interface lint (eslint)" ui npx --no-install eslint .
fi

exit $status
