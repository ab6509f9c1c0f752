#!/usr/bin/env bash
# Starts a program on the current X display and waits (up to a minute) for a window of the
# given class (WM_CLASS, what a desktop entry's StartupWMClass names), whatever its title, to
# carry an icon (_NET_WM_ICON). Stops the program either way; its output is shown on failure.
# Usage: scripts/lib/window-icon-check.sh CLASS PROGRAM [ARG...]
set -uo pipefail
class="${1:?usage: window-icon-check.sh CLASS PROGRAM [ARG...]}"
shift
log="$(mktemp)"
"$@" >"$log" 2>&1 &
pid=$!
status=1
for _ in $(seq 1 120); do
  # xwininfo lists each window as: 0x... "title": ("instance" "class") ...
  for id in $(xwininfo -root -tree 2>/dev/null | grep -F "\"$class\")" | awk '{print $1}'); do
    if xprop -id "$id" _NET_WM_ICON 2>/dev/null | grep -q '^_NET_WM_ICON(CARDINAL)'; then
      echo "window-icon-check: the window of class $class ($id) shows its icon"
      status=0
      break 2
    fi
  done
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
if [ "$status" -ne 0 ]; then
  echo "window-icon-check: no window of class $class showed an icon; the program wrote:" >&2
  cat "$log" >&2
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
rm -f "$log"
exit "$status"
