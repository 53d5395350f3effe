#!/bin/sh
# vobjrun's blocks window on the X server (run under under_xvfb.sh): the
# screenshot, then real clicks on the image button, whose value handler's
# result the event glue logs: each click steps to the next cut and wraps
# to the first. $1 is vobjrun, $2 the blocks file.
set -u
run=$1
blocks=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$run" "$blocks" blocks-window >"$dir/log" 2>"$dir/err" &
pid=$!
i=0
while ! grep -q "window shown" "$dir/log" 2>/dev/null && [ $i -lt 150 ]; do
  sleep 0.1
  i=$((i + 1))
done
wid=$(xdotool search --name '^vobj blocks$' | head -n 1)
[ -n "$wid" ] || { fail "no blocks window"; cat "$dir/err"; kill $pid; exit 1; }
sleep 0.8
top=$(awk '$1 == "window" && $2 == "shown" { print $4 }' "$dir/log")

mkdir -p grabs
import -window root grabs/vobjrun_blocks_root.png
colours=$(identify -format '%k' grabs/vobjrun_blocks_root.png)
echo "screenshot: $colours colours"
[ "$colours" -gt 20 ] || fail "the screenshot has only $colours colours"

# The image button is the first block of the first row, inside the
# column's 6-pixel padding; its cuts are 32 x 64.
bx=22
by=$((top + 38))
# Setting the list at creation reports one value event already.
before=$(grep -c '^vobj_callback_glue : ("button" ' "$dir/log")
for expected in 1 2 0; do
  xdotool mousemove --window "$wid" "$bx" "$by" click 1
  sleep 0.6
  line=$(grep '^vobj_callback_glue : ("button" ' "$dir/log" | tail -n 1)
  echo "$line"
  echo "$line" | grep -q "(value $expected)" || fail "the click did not step the image button to $expected"
done
[ "$(grep -c '^vobj_callback_glue : ("button" ' "$dir/log")" -eq $((before + 3)) ] || fail "not one value event per click"

kill $pid
wait $pid 2>/dev/null
[ $failures -eq 0 ] || { cat "$dir/err"; exit 1; }
echo "all passed"
