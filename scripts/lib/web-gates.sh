#!/usr/bin/env bash
# The page's static gates, the web side of what format-check.sh and the IncludeLayers ctest are
# for the native side. Four checks, each one passed or failed, recorded together as
# "web-gates <passed> <failed>" in $RESULTS:
#   eslint         web/eslint.config.js (typescript-eslint, the rules of hooks), no warning allowed
#   tsc            the strict type check of web/tsconfig.json
#   prettier       the layout of web/src and e2e/ (.prettierrc.json at the root);
#                  `web/node_modules/.bin/prettier --write web/src e2e` lays the files out
#   import-layers  app/ -> components/ -> lib/, and inside components/workstation/ composition
#                  -> shell -> views -> matter store -> ui with contracts/ open to all; no upward
#                  import, no circle, no product module importing a test
#                  (scripts/lib/import-layers.py)
# Each failing check prints what it found; the others still run.
set -uo pipefail
ROOT="${ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}"
cd "$ROOT"
record() { if [ -n "${RESULTS:-}" ]; then echo "$1 $2 $3" >> "$RESULTS"; fi; }

BIN="$ROOT/web/node_modules/.bin"
passed=0
failed=0
check() {
  local name="$1"; shift
  local out
  if out="$("$@" 2>&1)"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'web-gates: %s failed:\n%s\n' "$name" "$out" >&2
  fi
}

if [ ! -x "$BIN/eslint" ] || [ ! -x "$BIN/prettier" ] || [ ! -x "$BIN/tsc" ]; then
  echo "web-gates: web/node_modules is incomplete (scripts/install runs npm ci)" >&2
  record web-gates 0 1
  exit 1
fi

# The type check reads the generated runtime validators, which the page build writes; write
# them here too so the gate does not depend on a build having run.
(cd web && node scripts/compile-runtime-schemas.mjs >/dev/null) || {
  echo "web-gates: the runtime protocol validators did not compile" >&2
  record web-gates 0 1
  exit 1
}

check eslint bash -c "cd web && '$BIN/eslint' --max-warnings 0 src"
check tsc bash -c "cd web && '$BIN/tsc' --noEmit -p tsconfig.json"
check prettier "$BIN/prettier" --check --log-level warn \
  'web/src/**/*.{ts,tsx,mts,css}' 'e2e/**/*.{mjs,mts,js,ts}'
check import-layers python3 scripts/lib/import-layers.py "$ROOT"

record web-gates "$passed" "$failed"
[ "$failed" -eq 0 ]
