# shellcheck shell=bash
# What every packaging check shares: a work folder removed at exit, and fail, which reports a failure
# and counts it so that a check can report them all before it exits.
# Sourced.

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
