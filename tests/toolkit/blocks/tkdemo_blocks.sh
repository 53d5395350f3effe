#!/bin/sh
# Real pointer and key input on tkdemo's gallery of composite blocks on the
# X server (run under under_xvfb.sh), checked against the lines the blocks'
# handlers print and against the pixels on the screen. $1 is the tkdemo
# program, $2 the folder of this script (for the pixel model).
set -u
demo=$1
here=$2
. "$(dirname "$0")/../qt/x_script.sh"

start_program "tkdemo blocks" 0.3 "$demo" --blocks --quit-after-ms 90000
eval "$(xdotool getwindowgeometry --shell "$wid")"  # X and Y of the window on the screen

field() { awk -v n="$1" -v f="$2" '$1 == "place" && $2 == n { print $f }' "$dir/log"; }
centre() { awk -v n="$1" '$1 == "place" && $2 == n { printf "%d %d", $3 + $5 / 2, $4 + $6 / 2 }' "$dir/log"; }
move_to() { xdotool mousemove --window "$wid" "$1" "$2"; sleep 0.4; }
click_on() {
  set -- $(centre "$1")
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.4
}
mark() { wc -l <"$dir/log" >"$dir/mark"; }
since() { tail -n +"$(($(cat "$dir/mark") + 1))" "$dir/log"; }
# The screen's pixel at window coordinates, as RRGGBB.
pixel() {
  import -window root -crop "1x1+$((X + $1))+$((Y + $2))" -depth 8 rgb:"$dir/px"
  od -An -tx1 "$dir/px" | tr -d ' \n'
}
# Compares the block's 64 x 64 pixels on the screen with a model image.
same_as_model() {
  import -window root -crop "64x64+$((X + $(field "$1" 3)))+$((Y + $(field "$1" 4)))" -depth 8 rgb:"$dir/shot.rgb"
  python3 "$here/vex_model.py" "$2" "$3" "$dir/shot.rgb"
}

# 0. The screen as a person sees it (kept in grabs/ for looking at).
grab tkdemo_blocks_root

# 1. Over the hover button: its picture is the bright model of its image;
#    pressed, the dark model; leaving with the button held shows the image,
#    coming back with it held acts as a press (the dark model again); a
#    release outside neither reports nor steps and restores the image.
set -- $(centre hover)
hx=$1
hy=$2
move_to "$hx" "$hy"
same_as_model hover bright 0x60 || fail "the hover picture is not the bright model"
mark
xdotool mousedown 1
sleep 0.4
same_as_model hover dark 0x60 || fail "the pressed picture is not the dark model"
move_to 300 20
same_as_model hover plain 0x60 || fail "leaving with the button held did not show the image"
move_to "$hx" "$hy"
same_as_model hover dark 0x60 || fail "an enter with the button held did not act as a press"
move_to 300 20
xdotool mouseup 1
sleep 0.4
same_as_model hover plain 0x60 || fail "a release outside did not restore the image"
since | grep -q "^value hover" && fail "a release outside reported a value"
# A click inside reports ("stay"): one value line.
click_on hover
[ "$(since | grep -c '^value hover')" = 1 ] || fail "a click on the hover button did not report once"

# 2. The rotor (img_zero over, rotate clicks, three images): image 0 while
#    over, clicks step 2, 1, 2, 1 from the first image shown (1).
mark
for n in 1 2 3 4; do click_on rotor; done
echo "rotor clicks:"; since
[ "$(since | grep '^value rotor' | tr '\n' ' ')" = "value rotor 2 value rotor 1 value rotor 2 value rotor 1 " ] ||
  fail "the rotor did not step 2 1 2 1"
same_as_model rotor plain 0x00 || fail "image 0 is not shown while over the rotor"
move_to 300 20
same_as_model rotor plain 0x80 || fail "leaving did not show the current image (1)"

# 3. The colour view: the button inside keeps its click; the empty area
#    reports one.
mark
click_on inner
since | grep -qx "inner" || fail "the inner button got no click"
since | grep -q "^color" && fail "the inner button's click reached the colour view"
mark
xdotool mousemove --window "$wid" $(($(field color 3) + 5)) $(($(field color 4) + 5)) click 1
sleep 0.4
since | grep -qx "color 0" || fail "a click on the colour view's empty area gave no value event"
[ "$(pixel $(($(field color 3) + 3)) $(($(field color 4) + 3)))" = "00ff80" ] || fail "the colour view is not #00FF80"

# 4. The focus view takes the focus on a click; Ctrl+C runs its owner's
#    copy (208); paste is not among its flags (0x2c) and is refused.
mark
xdotool mousemove --window "$wid" $(($(field focus 3) + 6)) $(($(field focus 4) + 6)) click 1
sleep 0.4
xdotool key ctrl+c
sleep 0.4
xdotool key ctrl+v
sleep 0.4
import -window root grabs/tkdemo_blocks_focused.png
echo "focus view:"; since
since | grep -qx "focus blocks 1" || fail "the focus view did not take the focus"
since | grep -qx "obey 208" || fail "ctrl+c did not run the copy handler"
since | grep -qx "refused 14" || fail "paste was not refused"
since | grep -q "^obey 216" && fail "paste reached the owner"

# 5. The marshaled pair of check boxes: one pair per click.
mark
click_on first
click_on second
echo "marshaler:"; since
[ "$(since | grep '^marshal' | tr '\n' ' ')" = "marshal 0 1 marshal 0 2 " ] || fail "the pair did not queue {0, 1} then {0, 2}"

# 6. The split view's bar: dragged to 0 the shrinkable first pane
#    collapses, dragged out it comes back.
sx=$(field split 3)
sy=$(field split 4)
bar=$(awk '$1 == "split" && $2 == "bar" { print $3 }' "$dir/log")
first_px=$(pixel $((sx + bar - 30)) $((sy + 30)))
mark
xdotool mousemove --window "$wid" $((sx + bar + 3)) $((sy + 30)) mousedown 1
sleep 0.2
for x in 150 100 50 2; do xdotool mousemove --window "$wid" $((sx + x)) $((sy + 30)); sleep 0.1; done
xdotool mouseup 1
sleep 0.6
import -window root grabs/tkdemo_blocks_collapsed.png
since | grep -qx "split 0" || fail "the bar did not reach 0"
[ "$(pixel $((sx + bar - 30)) $((sy + 30)))" != "$first_px" ] || fail "the first pane did not collapse"
mark
xdotool mousemove --window "$wid" $((sx + 3)) $((sy + 30)) mousedown 1
sleep 0.2
for x in 60 120 $((bar + 3)); do xdotool mousemove --window "$wid" $((sx + x)) $((sy + 30)); sleep 0.1; done
xdotool mouseup 1
sleep 0.6
echo "split view:"; since
since | grep -qx "split $bar" || fail "the bar did not come back to $bar"
[ "$(pixel $((sx + bar - 30)) $((sy + 30)))" = "$first_px" ] || fail "the first pane did not come back"

# 7. The tree: a click on the arc of beta hides its sub-tree (the lines
#    below move up into its place), a second click shows it again: the
#    sub-tree's area differs while hidden and is as before once shown.
sub_sum() {
  import -window root -crop "$(field sub 5)x$(field sub 6)+$((X + $(field sub 3)))+$((Y + $(field sub 4)))" -depth 8 rgb:"$dir/sub.rgb"
  md5sum <"$dir/sub.rgb" | cut -c1-12
}
import -window root grabs/tkdemo_blocks_tree_before.png
before=$(sub_sum)
click_on arc
sleep 0.4
import -window root grabs/tkdemo_blocks_tree_hidden.png
hidden=$(sub_sum)
click_on arc
sleep 0.4
shown=$(sub_sum)
echo "tree sub-tree area: before $before, hidden $hidden, shown again $shown"
[ "$hidden" != "$before" ] || fail "a click on the arc did not hide the sub-tree"
[ "$shown" = "$before" ] || fail "a second click did not show the sub-tree again"

kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ $failures = 0 ] && echo "all block checks passed"
exit $failures
