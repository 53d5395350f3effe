#!/usr/bin/env bash
# Runs a QN test file through the builtins' runner inside a new temporary
# folder (removed afterwards), so that the file builtins only ever touch
# what the test itself made.
#   run_in_temp.sh QN HARNESS FILE
set -u
absolute() { (cd "$(dirname "$1")" && printf '%s/%s' "$(pwd)" "$(basename "$1")"); }
qn=$(absolute "$1")
harness=$(absolute "$2")
file=$(absolute "$3")
runner=$(dirname "$harness")/run_qn_test.sh
dir=$(mktemp -d "${TMPDIR:-/tmp}/keldar-files.XXXXXX") || exit 1
# A search list of the test's own, so that Load's QNPATH search is seen.
qnpath=$(mktemp -d "${TMPDIR:-/tmp}/keldar-qnpath.XXXXXX") || exit 1
trap 'rm -rf -- "$dir" "$qnpath"' EXIT
export QNPATH="$qnpath"
cd "$dir" || exit 1
KELDAR_QN="$qn" KELDAR_TEST_VAR="from the runner" "$runner" "$qn" "$harness" "$file"
