#!/usr/bin/env bash
# qnconv beside the iconv command on small texts: Japanese between the three
# Japanese encodings, Unicode beyond the basic plane between the Unicode
# ones, standard input and a file argument, and a refused encoding name.
set -euo pipefail
qnconv=$1
if ! command -v iconv >/dev/null; then
  echo "iconv command missing: skipped"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
same() {  # what, expected file, actual file
  if ! cmp -s "$2" "$3"; then
    echo "FAIL: $1"
    xxd "$2" | head -5
    xxd "$3" | head -5
    fail=1
  fi
}

printf 'KELDAR \x82\xa0\x88\x9f\x81\x40\xea\xa4 map\n\x83\x41\n' >"$scratch/sjis"
iconv -f SHIFT_JIS -t EUC-JP "$scratch/sjis" >"$scratch/euc.iconv"
"$qnconv" -f SHIFT_JIS -t EUC-JP "$scratch/sjis" >"$scratch/euc.ours"
same "Shift-JIS to EUC-JP" "$scratch/euc.iconv" "$scratch/euc.ours"
"$qnconv" -f EUC-JP -t SHIFT_JIS <"$scratch/euc.ours" >"$scratch/sjis.back"
same "EUC-JP back to Shift-JIS from standard input" "$scratch/sjis" "$scratch/sjis.back"
# The JIS encoder leaves two-byte mode with ESC ( J, where iconv writes
# ESC ( B, and keeps it over a space; iconv reads the result all the same.
iconv -f EUC-JP -t ISO-2022-JP "$scratch/euc.iconv" >"$scratch/jis.iconv"
"$qnconv" -f EUC-JP -t ISO-2022-JP "$scratch/euc.iconv" | iconv -f ISO-2022-JP -t EUC-JP >"$scratch/euc.via-jis"
same "EUC-JP to ISO-2022-JP, read by iconv" "$scratch/euc.iconv" "$scratch/euc.via-jis"
"$qnconv" -f ISO-2022-JP -t EUC-JP "$scratch/jis.iconv" >"$scratch/euc.from-jis"
same "ISO-2022-JP to EUC-JP" "$scratch/euc.iconv" "$scratch/euc.from-jis"

printf 'caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\n' >"$scratch/utf8"
for enc in UTF-16 UCS-4 UTF-16LE UTF-16BE UTF-32LE UTF-32BE UCS-4LE UCS-4BE; do
  reader=$enc
  [[ $enc == UCS-4 ]] && reader=UTF-32  # the mark and host order this encoder writes
  "$qnconv" -f UTF-8 -t "$enc" "$scratch/utf8" | iconv -f "$reader" -t UTF-8 >"$scratch/via.ours"
  same "UTF-8 to $enc, read by iconv" "$scratch/utf8" "$scratch/via.ours"
  iconv -f UTF-8 -t "$enc" "$scratch/utf8" | "$qnconv" -f "$enc" -t UTF-8 >"$scratch/via.iconv"
  same "UTF-8 to $enc by iconv, read by qnconv" "$scratch/utf8" "$scratch/via.iconv"
done
"$qnconv" -f UTF-8 -t INTERNAL "$scratch/utf8" | "$qnconv" -f INTERNAL -t UTF-8 >"$scratch/via.internal"
same "UTF-8 through INTERNAL" "$scratch/utf8" "$scratch/via.internal"

printf 'caf\xc3\xa9' | "$qnconv" -f UTF-8 -t SHIFT_JIS >"$scratch/escaped"
printf 'caf&Cxe9;' >"$scratch/escaped.expected"
same "an unencodable character is escaped" "$scratch/escaped.expected" "$scratch/escaped"

if "$qnconv" -f NOPE -t UTF-8 </dev/null 2>/dev/null; then
  echo "FAIL: an unknown encoding was accepted"
  fail=1
fi
# Exit statuses a user of iconv expects.
if ! "$qnconv" --help >"$scratch/help" || ! grep -q '^usage: qnconv' "$scratch/help"; then
  echo "FAIL: --help did not print the usage and exit 0"
  fail=1
fi
printf 'a\xe3\x81b\n' >"$scratch/broken"
status=0
"$qnconv" -f UTF8 -t SJIS "$scratch/broken" >"$scratch/broken.out" 2>"$scratch/broken.err" || status=$?
printf 'ab\n' >"$scratch/broken.expected"
same "undecodable input is left out" "$scratch/broken.expected" "$scratch/broken.out"
if [[ $status -ne 1 ]] || ! grep -q '1 byte sequence' "$scratch/broken.err"; then
  echo "FAIL: undecodable input: status $status, standard error: $(cat "$scratch/broken.err")"
  fail=1
fi
for refused in CP932 WINDOWS-31J; do
  if "$qnconv" -f "$refused" -t UTF-8 </dev/null >/dev/null 2>"$scratch/refused.err" ||
     ! grep -q "$refused.*not Shift-JIS" "$scratch/refused.err"; then
    echo "FAIL: $refused was not refused with its reason: $(cat "$scratch/refused.err")"
    fail=1
  fi
done
exit $fail
