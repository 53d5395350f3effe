#!/usr/bin/env bash
# Runs one QN test file through qn.
#   run_qn_test.sh QN HARNESS FILE   the harness and FILE on qn's standard
#                                    input; passes when every group line says
#                                    "0 failed" and the summary line is there
#   run_qn_test.sh QN --args FILE    qn FILE x / a b; checks what Arg gives
set -u
qn=$1
mode=$2
file=$3
if [[ $mode == --args ]]; then
  # (Arg 3) is an error value at the top level: qn says so with status 1.
  out=$("$qn" "$file" x / a b 2>&1)
  status=$?
  echo "$out"
  [[ $status == 1 ]] || { echo "qn exited with $status, not 1 for the error value of (Arg 3)"; exit 1; }
  expected=$'^"a"\n^"b"\n^"/"\n^"x"'
  [[ $(printf '%s\n' "$out" | head -4) == "$expected" ]] || { echo "Arg 1, 2, 0, -1: wrong"; exit 1; }
  grep -q '"Arg" 0x80030502' <<<"$out" && grep -q '"shell argments length over"' <<<"$out" ||
    { echo "Arg 3: no length error"; exit 1; }
  exit 0
fi
# The test files are written in Shift-JIS, the code set standard input has
# under the C locale whatever the machine's locale is.
out=$(cat "$mode" "$file" | LC_ALL=C "$qn" 2>&1) || { echo "qn failed"; echo "$out"; exit 1; }
# The lines the cases print, without the results of the top-level forms.
printf '%s\n' "$out" | grep -a -E 'passed,|^FAIL'
printf '%s\n' "$out" | grep -a -q -E '^all: [0-9]+ passed, 0 failed$' || { echo "not all passed"; exit 1; }
if printf '%s\n' "$out" | grep -a -q -E '^FAIL|[1-9][0-9]* failed'; then exit 1; fi
# A form that failed outside any case (the harness itself, a case that
# could not be read) prints an error value at the top level.
if printf '%s\n' "$out" | grep -a -q -E '^ %E$'; then
  echo "an error outside the cases:"
  printf '%s\n' "$out" | grep -a -A3 -E '^ %E$'
  exit 1
fi
exit 0
