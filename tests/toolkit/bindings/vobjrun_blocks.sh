#!/bin/sh
# vobjrun's blocks window on the X server (run under under_xvfb.sh): the
# screenshot, then real clicks on the image button, whose value handler's
# result the event glue logs: each click steps to the next cut and wraps
# to the first; the radio pair of check boxes; Ctrl+C through the window's
# Edit menu reaching the focused focus view, and the window's own copy
# when no view has the focus; drags of the split view's bar, the first
# pane collapsing at 0 and coming back. $1 is vobjrun, $2 the blocks file.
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

# The places of the parts, from Report (Ctrl+R): the report's entries are
# first, second, row2, split, left, right, focus, row1, column.
report() {
  xdotool windowfocus --sync "$wid"; sleep 0.3; xdotool key ctrl+r
  sleep 0.6
  line=$(grep '^vobj_callback_glue : ("report" ' "$dir/log" | tail -n 1)
  [ -n "$line" ] || { fail "Report logged nothing"; cat "$dir/err"; kill $pid; exit 1; }
}
# nth KEY N: the Nth value of KEY in the report: positions count every
# entry (first, second, row2, split, left, right, focus, row1, column,
# qtree, sub, w0, w1), sizes all but row2, row1 and column, values the
# check boxes, visible the sub-tree alone.
nth() { echo "$line" | grep -o "($1 [0-9-]*)" | sed -n "$2p" | tr -dc '0-9-'; }
report
cx=$(nth position.x 9)
cy=$((top + $(nth position.y 9)))

# 1. The radio pair: a click on First turns it on (and Second stays off),
#    a click on Second turns it on and the marshaler turns First off.
rx=$((cx + $(nth position.x 3)))
ry=$((cy + $(nth position.y 3)))
xdotool mousemove --window "$wid" $((rx + $(nth position.x 1) + 8)) $((ry + $(nth position.y 1) + 11)) click 1
sleep 0.6
report
echo "after First: first $(nth value 1), second $(nth value 2)"
[ "$(nth value 1)" = 1 ] && [ "$(nth value 2)" = 0 ] || fail "a click on First did not give first 1, second 0"
xdotool mousemove --window "$wid" $((rx + $(nth position.x 2) + 8)) $((ry + $(nth position.y 2) + 11)) click 1
sleep 0.6
report
echo "after Second: first $(nth value 1), second $(nth value 2)"
[ "$(nth value 1)" = 0 ] && [ "$(nth value 2)" = 1 ] || fail "a click on Second did not give first 0, second 1"

# 2. Ctrl+C: with the focus view focused (a click on its empty top edge)
#    the window's Edit > Copy reaches the view's obey handler as command
#    208 and not the window's copy; with the focus on the push button
#    inside the colour view the window's own copy runs.
fx=$((cx + $(nth position.x 8) + $(nth position.x 7) + $(nth size.w 6) / 2))
fy=$((cy + $(nth position.y 8) + $(nth position.y 7) + 3))
xdotool mousemove --window "$wid" "$fx" "$fy" click 1
sleep 0.4
grab vobjrun_blocks_focus
xdotool key ctrl+c
sleep 0.6
grep '"obey"\|"window copy"' "$dir/log"
grep -q '^vobj_callback_glue : ("obey" [0-9]* 208)$' "$dir/log" || fail "Ctrl+C did not reach the focused view as command 208"
grep -q '"window copy"' "$dir/log" && fail "the window's copy ran although the focus view took the command"
xdotool mousemove --window "$wid" $((cx + $(nth position.x 8) + 60)) $((cy + $(nth position.y 8) + 32)) click 1
sleep 0.4
xdotool key ctrl+c
sleep 0.6
grep -q '^vobj_callback_glue : ("window copy" [0-9]*)$' "$dir/log" || fail "without a focused view Ctrl+C did not run the window's copy"
[ "$(grep -c '"obey"' "$dir/log")" -eq 1 ] || fail "the focus view got a command after it lost the focus"

# 3. The split view's panes centre their texts, so the first pane is
#    twice the left text's place plus its width wide, and the 6-pixel bar
#    follows it. Dragging the bar past the left edge collapses the
#    shrinkable first pane; dragging it back brings the pane back.
sx=$((cx + $(nth position.x 4)))
sy=$((cy + $(nth position.y 4) + $(nth size.h 3) / 2))
pane0() { echo $((2 * $(nth position.x 5) + $(nth size.w 4))); }
bar=$((sx + $(pane0) + 3))
echo "first pane $(pane0) wide, bar at $bar $sy"
xdotool mousemove --window "$wid" "$bar" "$sy" mousedown 1
sleep 0.2
xdotool mousemove --window "$wid" $((bar - 60)) "$sy"
sleep 0.2
xdotool mousemove --window "$wid" $((sx - 6)) "$sy"
sleep 0.3
grab vobjrun_blocks_dragging
xdotool mouseup 1
sleep 0.6
grab vobjrun_blocks_collapsed
report
echo "after the drag to 0: first pane $(pane0) wide"
[ "$(pane0)" -le 1 ] || fail "the drag past the left edge did not collapse the first pane: $(pane0) wide"
bar=$((sx + $(pane0) + 3))
xdotool mousemove --window "$wid" "$bar" "$sy" mousedown 1
sleep 0.2
xdotool mousemove --window "$wid" $((bar + 60)) "$sy"
sleep 0.2
xdotool mousemove --window "$wid" $((sx + 150)) "$sy"
sleep 0.3
xdotool mouseup 1
sleep 0.6
report
echo "after the drag back: first pane $(pane0) wide"
[ "$(pane0)" -ge 140 ] && [ "$(pane0)" -le 152 ] || fail "the drag back did not bring the first pane back: $(pane0) wide"
grab vobjrun_blocks_back

# 4. The tree of lines (direction 4, in a focus view whose padding is 4):
#    the arc of line one sits in column 0 of the table, beside wrapper w1.
#    A click hides the sub-tree and shows image 1 (the yellow cut), the
#    next shows it again with image 2 (the red cut).
report
pixel() { convert "grabs/$1.png" -crop "1x1+$2+$3" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:; }
tx=$((cx + $(nth position.x 10) + 4))
ty=$((cy + $(nth position.y 10) + 4))
ax=$((tx + 8))
ay=$((ty + $(nth position.y 13) + $(nth size.h 10) / 2))
[ "$(nth visible 1)" = 1 ] || fail "the sub-tree is not shown at first"
grab vobjrun_blocks_tree_before
before=$(pixel vobjrun_blocks_tree_before "$ax" "$ay")
xdotool mousemove --window "$wid" "$ax" "$ay" click 1
sleep 0.6
grab vobjrun_blocks_tree_after
after=$(pixel vobjrun_blocks_tree_after "$ax" "$ay")
report
echo "arc at $ax $ay: $before shown, $after after the click; sub-tree visible $(nth visible 1)"
[ "$(nth visible 1)" = 0 ] || fail "the arc's click did not hide the sub-tree"
red=${before%%,*}
green=$(echo "$after" | cut -d, -f2)
[ "$red" -gt 150 ] && [ "$green" -gt 150 ] || fail "the arc did not go from the red cut ($before) to the yellow one ($after)"
xdotool mousemove --window "$wid" "$ax" "$ay" click 1
sleep 0.6
report
[ "$(nth visible 1)" = 1 ] || fail "the arc's second click did not show the sub-tree again"

# 5. The wrappers: with the tree unfocused the first click on w0 only
#    takes the focus (no selection colour); the second selects it in the
#    highlight colour; a click on w1 moves the selection.
#    The push button inside the colour view takes the focus from the tree
#    (a click on an arc may have given it). The colour is read at the
#    wrappers' left edge, half-way down, clear of the text and the ring.
xdotool mousemove --window "$wid" $((cx + $(nth position.x 8) + 60)) $((cy + $(nth position.y 8) + 32)) click 1
sleep 0.4
w0x=$((tx + $(nth position.x 12) + 1)); w0y=$((ty + $(nth position.y 12) + $(nth size.h 9) / 2))
w1x=$((tx + $(nth position.x 13) + 1)); w1y=$((ty + $(nth position.y 13) + $(nth size.h 10) / 2))
plain=$(grab vobjrun_blocks_w_plain >/dev/null; pixel vobjrun_blocks_w_plain "$w0x" "$w0y")
xdotool mousemove --window "$wid" "$w0x" "$w0y" click 1
sleep 0.6
grab vobjrun_blocks_w_focus
first=$(pixel vobjrun_blocks_w_focus "$w0x" "$w0y")
xdotool mousemove --window "$wid" "$w0x" "$w0y" click 1
sleep 0.6
grab vobjrun_blocks_w_selected
second=$(pixel vobjrun_blocks_w_selected "$w0x" "$w0y")
xdotool mousemove --window "$wid" "$w1x" "$w1y" click 1
sleep 0.6
grab vobjrun_blocks_w_moved
moved0=$(pixel vobjrun_blocks_w_moved "$w0x" "$w0y")
moved1=$(pixel vobjrun_blocks_w_moved "$w1x" "$w1y")
echo "w0: $plain before, $first after one click, $second after two; then w0 $moved0, w1 $moved1"
# The focused tree's ring shades its inside lightly: after the first click
# w0 shows that shade (focused, not selected), after the second the
# highlight colour, and once the selection moved w0 the shade again.
[ "$first" != "$plain" ] || fail "the first click did not give the tree the focus"
[ "$second" != "$first" ] && [ "$second" != "$plain" ] || fail "the second click did not select the wrapper"
[ "$moved0" = "$first" ] && [ "$moved1" = "$second" ] || fail "a click on w1 did not move the selection"

kill $pid
wait $pid 2>/dev/null
[ $failures -eq 0 ] || { cat "$dir/err"; exit 1; }
echo "all passed"
