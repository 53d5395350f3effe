#!/bin/sh
# Real pointer input to tkdemo's drawing areas on the X server (run under
# under_xvfb.sh): a double click, a right-button drag, moves coalesced
# behind a slow handler, and a drag out of the area. Checks the lines the
# areas' handlers print. $1 is the tkdemo program.
set -u
demo=$1
. "$(dirname "$0")/x_script.sh"

# Starts tkdemo with the given options and waits for its window.
start_demo() {
  "$demo" "$@" --quit-after-ms 20000 >"$dir/log" 2>"$dir/err" &
  pid=$!
  i=0
  while ! grep -q "window shown" "$dir/log" 2>/dev/null && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  wid=$(xdotool search --name '^tkdemo$' | head -n 1)
  [ -n "$wid" ] || fail "no tkdemo window"
  sleep 0.3
}
stop_demo() {
  sleep 0.5
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
# The area's window-relative point: the gradient is 256 x 128 at the left
# of the row under the label; the other area right of it.
at() { xdotool mousemove --window "$wid" "$1" "$2"; }
area_kinds() { grep "^mouse $1 " "$dir/log" | sed 's/.*kind=\([0-9]\).*/\1/' | tr '\n' ' '; }

# 0. The screen as a person sees it (kept in grabs/ for looking at): the
#    grey area shows its colour, the gradient's right edge its opaque red.
start_demo --alpha
mkdir -p grabs
import -window root grabs/tkdemo_root.png
stop_demo
grey=$(convert grabs/tkdemo_root.png -format '%[pixel:p{300,80}]' info:)
echo "screenshot: grey area $grey"
case "$grey" in *144,144,144*|*gray\(144\)*|*grey56*) ;; *) fail "the grey area shows $grey" ;; esac

# 1. A double click: press, release, press, double click, release.
start_demo
at 60 70
sleep 0.2
xdotool click --repeat 2 --delay 80 1
stop_demo
kinds=$(grep "^mouse area " "$dir/log" | grep -v "kind=[234]" | sed 's/.*kind=\([0-9]\).*/\1/' | tr '\n' ' ')
echo "double click: $kinds"
[ "$kinds" = "0 1 0 5 1 " ] || fail "double click gave '$kinds'"

# 2. The right button is button 2 in the press, every move and the release.
start_demo
at 60 70
sleep 0.2
xdotool mousedown 3
for x in 70 80 90; do at $x 72; sleep 0.05; done
xdotool mouseup 3
stop_demo
held=$(grep "^mouse area " "$dir/log" | grep -E "kind=[012] " | sed -n '/kind=0 /,$p')
echo "right button:"; echo "$held"
[ "$(echo "$held" | grep -c 'kind=0 ')" = 1 ] || fail "no single press"
[ "$(echo "$held" | grep -c 'kind=2 ')" -ge 3 ] || fail "fewer than three moves while held"
[ "$(echo "$held" | grep -c 'kind=1 ')" = 1 ] || fail "no single release"
[ "$(echo "$held" | grep -vc 'button=2 ')" = 0 ] || fail "a record without button 2"

# 3. Ten moves during a slow handler (moves one at a time) give exactly
#    one more move, with the last position.
start_demo --coalesce --slow-ms 800
at 20 40
sleep 0.2
for x in 30 40 50 60 70 80 90 100 110 120; do at $x 50; sleep 0.02; done
sleep 2
stop_demo
moves=$(grep "^mouse area kind=2 " "$dir/log")
echo "coalesced moves:"; echo "$moves"
[ "$(echo "$moves" | wc -l)" = 2 ] || fail "expected the first move and one more"
echo "$moves" | tail -n 1 | grep -q "x=1[0-9][0-9] " || fail "the last move is not the last position"
last_x=$(echo "$moves" | tail -n 1 | sed 's/.*x=\([-0-9]*\).*/\1/')
first_x=$(echo "$moves" | head -n 1 | sed 's/.*x=\([-0-9]*\).*/\1/')
[ $((last_x - first_x)) = 100 ] || fail "the last move is $last_x, the first $first_x"

# 4. A drag out of the area: one leave, no enter to the other area while
#    the button is held, moves with coordinates outside.
start_demo
at 60 70
sleep 0.2
: >"$dir/marks"
xdotool mousedown 1
for x in 120 200 250 280 300 320; do at $x 72; sleep 0.05; done
sleep 0.5
cp "$dir/log" "$dir/held"
xdotool mouseup 1
stop_demo
echo "drag out:"; grep "^mouse" "$dir/held"
[ "$(grep -c '^mouse area kind=4 ' "$dir/held")" = 1 ] || fail "not one leave"
[ "$(sed -n '/^mouse area kind=0 /,$p' "$dir/held" | grep -c '^mouse other kind=3 ')" = 0 ] || fail "the other area got an enter during the drag"
grep "^mouse area kind=2 " "$dir/held" | tail -n 1 | grep -qE "x=(2[6-9][0-9]|3[0-9][0-9]) " || fail "no move outside the area"

[ $failures = 0 ] && echo "all input checks passed"
exit $failures
