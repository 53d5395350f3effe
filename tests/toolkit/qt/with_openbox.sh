#!/bin/sh
# Runs a program on the X server named by DISPLAY with openbox managing
# its windows (activation and the close through the window manager need
# one), and stops openbox when the program ends.
set -u
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null' EXIT INT TERM
i=0
while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && [ $i -lt 100 ]; do
  sleep 0.1
  i=$((i + 1))
done
"$@"
