#!/bin/sh
# vobjrun's gallery on the X server (run under under_xvfb.sh): the
# screenshot, a real click on OK (its handler's result logged by the event
# glue), typing into the edit field and GetStatus reading the text back,
# the menu shortcut in two windows of one bar, then Quit from the Quit
# button. $1 is vobjrun, $2 the gallery file.
set -u
run=$1
gallery=$2
. "$(dirname "$0")/../qt/x_script.sh"

start_program "vobj gallery" 0.5 "$run" "$gallery" main-window
# The content starts below the window's menu bar.
top=$(awk '$1 == "window" && $2 == "shown" { print $4 }' "$dir/log")
echo "menu bar height: $top"

# 1. The menu item's shortcut (Ctrl+K) in the main window runs the
#    window's own function, which reports where OK is.
xdotool windowfocus --sync "$wid"; sleep 0.3; xdotool key ctrl+k; sleep 0.6
line=$(grep '^vobj_callback_glue : ("say in main" 1001 ' "$dir/log" | tail -n 1)
echo "$line"
[ -n "$line" ] || fail "Ctrl+K in the main window did not run its own function"
# The n-th (NAME N) item of the line.
nth() { echo "$line" | grep -o "($1 [0-9-]*)" | sed -n "$2p" | tr -dc '0-9-'; }
okx=$(($(nth position.x 3) + $(nth position.x 2) + $(nth position.x 1) + $(nth size.w 1) / 2))
oky=$((top + $(nth position.y 3) + $(nth position.y 2) + $(nth position.y 1) + $(nth size.h 1) / 2))
quitx=$((okx + $(nth size.w 1) + 10))
ok() { xdotool mousemove --window "$wid" "$okx" "$oky" click 1; }

grab vobjrun_gallery_root

# 2. OK: (on-ok ID) logged with the field's first text.
ok
sleep 0.6
line=$(grep "^vobj_callback_glue : (\"ok\"" "$dir/log" | tail -n 1)
echo "$line"
echo "$line" | grep -q '^vobj_callback_glue : ("ok" 10[0-9][0-9] ' || fail "no glue line for OK"
echo "$line" | grep -q '(descriptor "hello")' || fail "the field's first text is not hello"

# 3. The field's centre from the positions the handler reported: the
#    column's, the row's and the field's own, each in its container.
fx=$(nth position.x 1); fy=$(nth position.y 1); fw=$(nth size.w 1); fh=$(nth size.h 1)
rx=$(nth position.x 2); ry=$(nth position.y 2); cx=$(nth position.x 3); cy=$(nth position.y 3)
x=$((cx + rx + fx + fw / 2)); y=$((top + cy + ry + fy + fh / 2))
echo "field centre: $x $y"
xdotool mousemove --window "$wid" "$x" "$y" click --repeat 3 1
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 30 "typed in X"
sleep 0.3
ok
sleep 0.6
line=$(grep "^vobj_callback_glue : (\"ok\"" "$dir/log" | tail -n 1)
echo "$line"
echo "$line" | grep -q '(descriptor "typed in X")' || fail "GetStatus does not show the typed text"

# 4. Ctrl+K in the second window of the same bar: the description's function.
w2=$(xdotool search --name '^second window$' | head -n 1)
xdotool windowfocus --sync "$w2"; sleep 0.3; xdotool key ctrl+k; sleep 0.6
grep "say from" "$dir/log"
grep -q '^vobj_callback_glue : ("say from the description" 10[0-9][0-9])$' "$dir/log" ||
  fail "Ctrl+K in the second window did not run the description's function"

# 5. Quit (the button after OK) ends the program.
xdotool mousemove --window "$wid" "$quitx" "$oky" click 1 2>/dev/null
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 300 ]; do
  sleep 0.1
  i=$((i + 1))
done
if kill -0 $pid 2>/dev/null; then
  fail "Quit did not end vobjrun"
  kill $pid
fi
wait $pid 2>/dev/null
[ $failures -eq 0 ] || { cat "$dir/err"; exit 1; }
echo "all passed"
