#!/usr/bin/env bash
# Checks a build of pelmiran that a user runs or installs: none of the test hooks' names is in
# the binary, and each test-only option is refused with the usage line and a non-zero status.
# Usage: scripts/lib/check-shipped-binary.sh BINARY
set -uo pipefail
bin="${1:?usage: check-shipped-binary.sh BINARY}"
status=0
hooks=(PELMIRAN_CRASH_AT --automation --runtime-settings --trust-bundle pelmiran_test
  pelmiran_echo pelmiran_emit pelmiran_print __PELMIRAN_E2E__ set_trust_bundle_text_for_tests
  use_trust_bundle_for_tests automation-started)
found="$(strings -a "$bin" | grep -F -o -e "${hooks[0]}" $(printf -- '-e %s ' "${hooks[@]:1}") | sort -u)"
if [ -n "$found" ]; then
  echo "check-shipped-binary: $bin holds test hook names:" $found >&2
  status=1
fi
for option in --automation --runtime-settings --trust-bundle; do
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" "$option" /dev/null 2>&1)"
  rc=$?
  if [ "$rc" -eq 0 ] || ! grep -q '^usage: pelmiran ' <<<"$out"; then
    echo "check-shipped-binary: '$bin $option' answered status $rc: $out" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "check-shipped-binary: $bin carries no test hook"
exit "$status"
