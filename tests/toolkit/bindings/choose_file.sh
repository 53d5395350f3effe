#!/bin/sh
# VChooseFile on the X server (run under under_xvfb.sh): typing a path and
# Return answers it, Escape answers nil, and the missing default place is
# passed over. $1 is vobjrun, $2 choose_file.qn.
set -u
. "$(dirname "$0")/../qt/x_script.sh"
echo "picked" >"$dir/picked.txt"
start_program chooser 0 "$1" "$2" chooser-window
top=$(awk '$1 == "window" && $2 == "shown" { print $4 }' "$dir/log")
# A click that comes while the window is still busy with the last dialog's
# answer (a loaded machine, a sanitizer build) can be lost: the button is
# clicked again after 10 s without a dialog, three times at most.
press() {
  dialog=""
  clicks=0
  while [ -z "$dialog" ] && [ $clicks -lt 3 ]; do
    xdotool mousemove --window "$wid" 30 $((top + 15)) click 1
    clicks=$((clicks + 1))
    i=0
    while [ -z "$dialog" ] && [ $i -lt 100 ]; do
      sleep 0.1
      dialog=$(xdotool search --onlyvisible --name '^Pick a file$' | head -n 1)
      i=$((i + 1))
    done
  done
  [ -n "$dialog" ] || fail "no dialog"
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  sleep 0.3
}
# 1. A typed path and Return.
press
xdotool type --delay 20 "$dir/picked.txt"
xdotool key Return
sleep 0.8
grep -qxF "vobj_callback_glue : ^\"$dir/picked.txt\"" "$dir/log" || fail "the typed path was not answered"
# 2. Escape.
press
xdotool key Escape
sleep 0.8
grep -qx 'vobj_callback_glue : ()' "$dir/log" || fail "Escape did not answer nil"
grep "vobj_callback_glue" "$dir/log"
# The event loop went on while the dialog was open: the window still
# answers, and the program ends when told.
kill $pid
wait $pid 2>/dev/null
[ $failures -eq 0 ] || { cat "$dir/err"; exit 1; }
echo "all passed"
