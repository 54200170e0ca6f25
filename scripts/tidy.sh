#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over src/ with the release build's compile commands.
# The release build must have been built once, so that the window's generated headers exist:
#   cmake --preset release && cmake --build --preset release && bash scripts/tidy.sh
# Extra arguments go to run-clang-tidy, e.g. `bash scripts/tidy.sh src/crawler/` or `-fix`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
if [[ ! -f $build/compile_commands.json ]]; then
  echo "tidy.sh: $build/compile_commands.json is missing; run 'cmake --preset release' first" >&2
  exit 2
fi
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy) || {
  echo "tidy.sh: run-clang-tidy not found (Debian package clang-tidy)" >&2
  exit 2
}
jobs=$(nproc)
paths=("$@")
# Only our sources: the build folder holds generated files under src/ too.
[[ ${#paths[@]} -gt 0 ]] || paths=("^$PWD/src/")
# run-clang-tidy exits 0 even when checks report; fail when any warning was printed.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# The compile commands are GCC's; clang-tidy does not know every warning option there.
"$tidy" -p "$build" -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option "${paths[@]}" 2>&1 \
  | sed 's/\x1b\[[0-9;]*m//g' | tee "$out" | grep -vE '^[0-9]+ warnings( and [0-9]+ errors?)? generated\.$' || true
if grep -qE ': (warning|error):' "$out"; then
  echo "tidy.sh: clang-tidy reported findings" >&2
  exit 1
fi
echo "tidy.sh: clean"
