#!/usr/bin/env bash
# Two processes log 10,000 lines each into one rotating file: every line
# must arrive whole (none cut or run into another), each writer's lines in
# order, and no rotation file over its size. With a lock server the lines
# are written under its call locks instead of the machine's lock file.
#   two_writers.sh LOG_WRITER [LOCK_SERVER]
set -eu
writer=$1
lockserver=${2:-}
dir=$(mktemp -d "${TMPDIR:-/tmp}/keldar-logs.XXXXXX")
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf -- "$dir"' EXIT
size=200000
port=
if [ -n "$lockserver" ]; then
  port=$((20000 + $$ % 10000))
  "$lockserver" $port > "$dir/server.out" 2>&1 &
  server=$!
  for _ in $(seq 50); do grep -q "LOCK SERVER PORT" "$dir/server.out" && break; sleep 0.1; done
  grep -q "LOCK SERVER PORT ====> $port" "$dir/server.out" || { echo "lock server did not start"; cat "$dir/server.out"; exit 1; }
fi
"$writer" "$dir/two." 10000 $size 3 A $port 2> "$dir/a.err" &
a=$!
"$writer" "$dir/two." 10000 $size 3 B $port 2> "$dir/b.err" &
b=$!
wait $a
wait $b
if [ -n "$lockserver" ]; then
  # Every line went out under the lock server's lock, none under the file.
  for w in a b; do
    grep -q ": 10000 lines under the call lock" "$dir/$w.err" || { echo "writer $w:"; cat "$dir/$w.err"; exit 1; }
  done
  [ ! -e "$dir/two..lock" ] || { echo "the lock file was used"; exit 1; }
fi
for i in 0 1 2; do
  [ -f "$dir/two.log$i" ] || { echo "two.log$i missing"; exit 1; }
  bytes=$(stat -c %s "$dir/two.log$i")
  [ "$bytes" -le $size ] || { echo "two.log$i has $bytes bytes"; exit 1; }
  [ "$(stat -c %a "$dir/two.log$i")" = 600 ] || { echo "two.log$i is not 0600"; exit 1; }
done
[ ! -e "$dir/two.log3" ] || { echo "two.log3 should not exist"; exit 1; }
# The writer that finished first may have had its last lines rotated away
# by the other; the last line written of all ends the newest file.
tail -n 1 "$dir/two.log0" | grep -q -E " [AB] 9999 " || { echo "the newest file does not end with a writer's last line"; exit 1; }
# Oldest file first, so each writer's numbers must rise.
cat "$dir/two.log2" "$dir/two.log1" "$dir/two.log0" | awk '
  !/^\[WARNING [A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [0-9][0-9][0-9][0-9] [^ ]* QN \] [AB] [0-9]+ the same text of some length to fill the file$/ {
    print "broken line " NR ": " $0; bad = 1; exit 1 }
  { tag = $(NF - 11); n = $(NF - 10) + 0
    if (tag in last && n != last[tag] + 1) { print "writer " tag " jumps from " last[tag] " to " n; bad = 1; exit 1 }
    last[tag] = n; count++ }
  END { if (!bad) print count " whole lines kept in order" }'
