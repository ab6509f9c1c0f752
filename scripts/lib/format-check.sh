#!/usr/bin/env bash
# Checks that every native C++ file is laid out as the committed .clang-format says (the
# clang-format of scripts/install). Lists each file that differs and appends
# "format <passed> <failed>" to $RESULTS: one check, failed when any file differs.
# `clang-format -i --style=file <file>` lays a file out.
set -uo pipefail
cd "$ROOT"
record() { if [ -n "${RESULTS:-}" ]; then echo "$1 $2 $3" >> "$RESULTS"; fi; }
if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is missing (scripts/install adds it)" >&2
  record format 0 1
  exit 1
fi
mapfile -d '' files < <(find native -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
# One run over every file; each misformatted file gives "<file>:<line>:<col>: error: ...".
out="$(clang-format --style=file --dry-run --Werror "${files[@]}" 2>&1)"
status=$?
mapfile -t bad < <(printf '%s\n' "$out" | sed -n 's/^\(native\/[^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
if [ "$status" -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
  printf 'format: clang-format failed:\n%s\n' "$out" >&2
  record format 0 1
  exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
  echo "format: these files differ from .clang-format (clang-format -i --style=file <file>):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  record format 0 1
  exit 1
fi
record format 1 0
