#!/bin/sh
# The demo shows warnings and errors only; QXSR_LOG and --verbose show more.
# Usage: test_log_level.sh path/to/qxsr_demo output-directory (run from the source tree)
set -u
demo=$1
out=$2
mkdir -p "$out"
info='could not get parameter id'
failed=0

run() { "$demo" --out "$out" --runs 1 "$@" 2>&1 >/dev/null; }

check() { # name, expect (yes|no), pattern, log
  if printf '%s\n' "$4" | grep -q -- "$3"; then found=yes; else found=no; fi
  if [ "$found" != "$2" ]; then
    echo "FAIL: $1: expected '$3' to be shown: $2"
    failed=1
  fi
}

log=$(run) || { echo "FAIL: the demo failed"; printf '%s\n' "$log"; exit 1; }
check "default" no "$info" "$log"
check "--verbose" yes "$info" "$(QXSR_LOG=error run --verbose)"
check "QXSR_LOG=info" yes "$info" "$(QXSR_LOG=info run)"
check "QXSR_LOG=error" no "$info" "$(QXSR_LOG=error run)"
check "QXSR_LOG=loud" yes "QXSR_LOG=loud is not one of" "$(QXSR_LOG=loud run)"
check "QXSR_LOG=loud" no "$info" "$(QXSR_LOG=loud run)"
exit $failed
