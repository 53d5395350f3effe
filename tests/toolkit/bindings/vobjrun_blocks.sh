#!/bin/sh
# vobjrun's blocks window on the X server (run under under_xvfb.sh): the
# screenshot, then real clicks on the image button, whose value handler's
# result the event glue logs: each click steps to the next cut and wraps
# to the first. $1 is vobjrun, $2 the blocks file.
set -u
run=$1
blocks=$2
. "$(dirname "$0")/../qt/x_script.sh"

start_program "vobj blocks" 0.8 "$run" "$blocks" blocks-window
top=$(awk '$1 == "window" && $2 == "shown" { print $4 }' "$dir/log")

grab vobjrun_blocks_root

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
