#!/usr/bin/env bash
# The loader's and routing's sections of the globals dump hold their
# variables under the debugger types named, and a debugger attached to the
# running program evaluates every line of the dump.
#   resource_globals_in_gdb.sh RESOURCE_GLOBALS_DEMO
set -u
demo=$1
command -v gdb >/dev/null || { echo "gdb is not installed"; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/keldar-resource-globals.XXXXXX")
"$demo" "$dir/global.txt" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf -- "$dir"' EXIT
for _ in $(seq 300); do [ -e "$dir/global.txt.ready" ] && break; sleep 0.1; done
[ -e "$dir/global.txt.ready" ] || { echo "the program did not come up"; exit 1; }

# Section, name and type of every line the two sections must hold.
expected="resource res_lock SEM
resource res_q0 SYS_QUEUE
resource res_q1 SYS_QUEUE
resource res_q2 SYS_QUEUE
resource res_extend SYS_QUEUE
resource res_lp1 SYS_QUEUE
resource res_disposer SYS_QUEUE
resource first_list LOAD_RESOURCE_WORK*
routing route_lock SEM
routing wait_list MP_ROUTE_T*
routing direct MP_CACHE
routing indirect MP_CACHE
routing rr_que1 SYS_QUEUE
routing rr_que2 SYS_QUEUE"
found=$(awk -F'\t' '
  NF == 1 && $1 != "" { section = $1; next }
  NF >= 3 && (section == "resource" || section == "routing") {
    type = $3; sub(/^\*\(\(/, "", type); sub(/\*\)0x[0-9a-f]+\)$/, "", type)
    print section, $1, type
  }' "$dir/global.txt")
if [ "$found" != "$expected" ]; then
  echo "the dump's resource and routing sections differ:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$found")
  exit 1
fi

args=()
lines=0
while IFS=$'\t' read -r name expression; do
  [ -n "${expression:-}" ] || continue
  args+=(-ex "print $expression")
  lines=$((lines + 1))
done < "$dir/global.txt"
out=$(gdb -p "$pid" -batch -nx -ex "set print elements 4" "${args[@]}" 2>&1)
printed=$(printf '%s\n' "$out" | grep -c '^\$[0-9]* = ')
if [ "$printed" -ne "$lines" ] || printf '%s\n' "$out" | grep -Eq 'No symbol|Cannot access|syntax error|A syntax'; then
  printf '%s\n' "$out" | grep -v '^\[' | tail -20
  echo "gdb printed $printed of $lines expressions"
  exit 1
fi
echo "gdb evaluated all $lines expressions, the resource and routing sections' 14 among them"
