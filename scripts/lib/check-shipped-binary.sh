#!/usr/bin/env bash
# Checks a build of pelmiran that a user runs or installs: none of the test hooks' names (nor
# a crash point's step name) is in the binary, and each test-only option is refused with the
# usage line and a non-zero status. The step names are read from the crash points' header
# (by default the one of this tree).
# Usage: scripts/lib/check-shipped-binary.sh BINARY [CRASH_POINTS_HEADER]
set -uo pipefail
bin="${1:?usage: check-shipped-binary.sh BINARY [CRASH_POINTS_HEADER]}"
header="${2:-$(dirname "$0")/../../native/src/fs_util/crash_points.h}"
status=0
hooks=(PELMIRAN_CRASH_AT --automation --runtime-settings --trust-bundle pelmiran_test
  pelmiran_echo pelmiran_emit pelmiran_print __PELMIRAN_E2E__ set_trust_bundle_text_for_tests
  use_trust_bundle_for_tests automation-started)
if [ -f "$header" ]; then
  # Each step is a dotted name: inline constexpr std::string_view kBackupCopied = "backup.copied";
  mapfile -t steps < <(grep -oE '"[a-z_]+(\.[a-z_]+)+"' "$header" | tr -d '"' | sort -u)
  [ "${#steps[@]}" -gt 0 ] || { echo "check-shipped-binary: no step names in $header" >&2; exit 1; }
  hooks+=("${steps[@]}")
else
  echo "check-shipped-binary: no crash points header at $header" >&2
  exit 1
fi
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
