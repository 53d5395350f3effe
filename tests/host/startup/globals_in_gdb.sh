#!/usr/bin/env bash
# A debugger attached to a running program evaluates every expression line
# of its globals dump without an error.
#   globals_in_gdb.sh GLOBALS_DUMP_DEMO
set -u
demo=$1
command -v gdb >/dev/null || { echo "gdb is not installed"; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/keldar-globals.XXXXXX")
"$demo" "$dir/global.txt" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf -- "$dir"' EXIT
for _ in $(seq 100); do [ -e "$dir/global.txt.ready" ] && break; sleep 0.1; done
[ -e "$dir/global.txt.ready" ] || { echo "the program did not come up"; exit 1; }
args=()
lines=0
while IFS=$'\t' read -r name expression; do
  [ -n "${expression:-}" ] || continue
  args+=(-ex "print $expression")
  lines=$((lines + 1))
done < "$dir/global.txt"
[ "$lines" -ge 4 ] || { echo "only $lines expression lines"; cat "$dir/global.txt"; exit 1; }
out=$(gdb -p "$pid" -batch -nx "${args[@]}" 2>&1)
printed=$(printf '%s\n' "$out" | grep -c '^\$[0-9]* = ')
if [ "$printed" -ne "$lines" ] || printf '%s\n' "$out" | grep -Eq 'No symbol|Cannot access|syntax error|A syntax'; then
  printf '%s\n' "$out" | grep -v '^\[' | tail -20
  echo "gdb printed $printed of $lines expressions"
  exit 1
fi
echo "gdb evaluated all $lines expressions"
