#!/usr/bin/env bash
# Runs inside dbus-run-session (see scripts/test). Each section appends
# "<name> <passed> <failed>" to $RESULTS.
set -uo pipefail
cd "$ROOT"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

record() { echo "$1 $2 $3" >> "$RESULTS"; }

# An empty line on stdin (not zero bytes) or the daemon waits for a prompt.
if ! echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 ||
   ! gdbus wait --session --timeout 10 org.freedesktop.secrets >/dev/null 2>&1; then
  echo "test-session: the keyring service did not start" >&2
  record keyring 0 1
fi

# ---- native tests ----
log="$(mktemp)"
(cd build && ctest --output-on-failure -j"$JOBS" --timeout 600) 2>&1 | tee "$log"
total=$(sed -n 's/.*tests failed out of \([0-9]\+\).*/\1/p' "$log" | tail -n1)
nfail=$(sed -n 's/.* \([0-9]\+\) tests failed out of.*/\1/p' "$log" | tail -n1)
if [ -z "$total" ]; then
  record ctest 0 1
else
  record ctest $((total - nfail)) "$nfail"
fi
rm -f "$log"

# ---- fuzz smoke runs ----
bash "$ROOT/scripts/lib/fuzz-smoke.sh"

# ---- web tests ----
if [ -f web/package.json ] && grep -q '"test"' web/package.json; then
  log="$(mktemp)"
  (cd web && NO_COLOR=1 npx vitest run 2>&1) | tee "$log"
  status=${PIPESTATUS[0]}
  line=$(grep -E '^ +Tests +' "$log" | tail -n1)
  p=$(echo "$line" | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+')
  f=$(echo "$line" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+')
  p=${p:-0}; f=${f:-0}
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  record web "$p" "$f"
  rm -f "$log"
fi

# ---- end-to-end tests ----
if [ -x "$ROOT/e2e/run" ]; then
  bash "$ROOT/e2e/run"
fi
exit 0
