#!/bin/sh
# vobjrun's tree demo on the X server (run under under_xvfb.sh): the
# screenshot, then real clicks: Report logs where the tree is, a click on
# the check box of an editable row gives the row-edit event as
# (name id (row col values)), a click on the check box of the row that is
# not editable gives no event, then Quit. $1 is vobjrun, $2 the demo file.
set -u
run=$1
demo=$2
. "$(dirname "$0")/../qt/x_script.sh"

start_program "vobj tree" 0.5 "$run" "$demo" tree-window
top=$(awk '$1 == "window" && $2 == "shown" { print $4 }' "$dir/log")

grab vobjrun_tree_root

# 1. Report (Ctrl+R) logs the tree's place: its own, the row's and the
#    column's, each in its container.
xdotool windowfocus --sync "$wid"; sleep 0.3; xdotool key ctrl+r
sleep 0.6
line=$(grep '^vobj_callback_glue : ("report" ' "$dir/log" | tail -n 1)
echo "$line"
[ -n "$line" ] || { fail "Report logged nothing"; cat "$dir/err"; kill $pid; exit 1; }
nth() { echo "$line" | grep -o "($1 [0-9-]*)" | sed -n "$2p" | tr -dc '0-9-'; }
tx=$(($(nth position.x 1) + $(nth position.x 2) + $(nth position.x 3)))
ty=$((top + $(nth position.y 1) + $(nth position.y 2) + $(nth position.y 3)))
echo "tree at $tx $ty"
echo "$line" | grep -q '("Arguments" ("first" "second" "third"))' || fail "the edit line's items are not the three lines"

# The check box of a top-level row: the rows start below the header, the
# box after the disclosure column of the first column.
header=${TREE_HEADER:-17}
rowh=${TREE_ROW:-14}
boxx=$((tx + ${TREE_BOX_X:-30}))
row_y() { echo $((ty + header + rowh * ($1 - 1) + rowh / 2)); }

# 2. Row 2 (Africa, editable, off): one click turns it on.
xdotool mousemove --window "$wid" "$boxx" "$(row_y 2)" click 1
sleep 0.8
grep '"row edit"' "$dir/log"
grep -q '^vobj_callback_glue : ("row edit" [0-9]* (2 0 (1 "Africa" 25)))$' "$dir/log" ||
  fail "no row-edit event (2 0 (1 \"Africa\" 25)) for the check box of row 2"

# 3. Row 3 (not editable): the box flips back and no event comes.
before=$(grep -c '"row edit"' "$dir/log")
xdotool mousemove --window "$wid" "$boxx" "$(row_y 3)" click 1
sleep 0.8
after=$(grep -c '"row edit"' "$dir/log")
[ "$before" -eq "$after" ] || fail "the row that is not editable gave a row-edit event"

# 4. A double click on the text cell of row 2 edits it; Return ends the
#    edit and the handler gets the row's new values.
xdotool mousemove --window "$wid" $((tx + 120)) "$(row_y 2)" click --repeat 2 --delay 80 1
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 30 "Afrika"
xdotool key Return
sleep 0.8
grep -q '^vobj_callback_glue : ("row edit" [0-9]* (2 1 (1 "Afrika" 25)))$' "$dir/log" ||
  fail "no row-edit event (2 1 (1 \"Afrika\" 25)) after editing the text of row 2"

# 4b. Selecting rows 3 and 5 (a click, then a Ctrl+click): the select
#     handler asks GetSelectedRows for them and logs (3 5).
xdotool mousemove --window "$wid" $((tx + 120)) "$(row_y 3)" click 1
sleep 0.4
xdotool keydown ctrl mousemove --window "$wid" $((tx + 120)) "$(row_y 5)" click 1 keyup ctrl
sleep 0.6
grep '"select"' "$dir/log" | tail -n 2
grep '"select"' "$dir/log" | tail -n 1 | grep -q '^vobj_callback_glue : ("select" [0-9]* (3 5))$' ||
  fail "the select handler's GetSelectedRows did not give (3 5) after selecting rows 3 and 5"
# Every selected or deselected row is one event: (3 5) to (4) is three,
# a single selection moved from row 4 to row 5 two.
xdotool mousemove --window "$wid" $((tx + 120)) "$(row_y 4)" click 1
sleep 0.6
before=$(grep -c '"select"' "$dir/log")
xdotool mousemove --window "$wid" $((tx + 120)) "$(row_y 5)" click 1
sleep 0.6
after=$(grep -c '"select"' "$dir/log")
echo "a move of the selection: $((after - before)) events"
[ $((after - before)) -eq 2 ] || fail "a move of the selection gave $((after - before)) events, not 2"
grep '"select"' "$dir/log" | tail -n 1 | grep -q '(5))$' || fail "after the move the selection is not (5)"

# 4c. Ctrl+C while the text cell of row 5 is edited runs the window's
#     Edit > Copy (its handler logs "copy"); Escape ends the edit.
before=$(grep -c '"copy"' "$dir/log")
xdotool mousemove --window "$wid" $((tx + 120)) "$(row_y 5)" click --repeat 2 --delay 80 1
sleep 0.5
import -window root grabs/vobjrun_tree_editing.png
xdotool key ctrl+c
sleep 0.6
after=$(grep -c '"copy"' "$dir/log")
grep '"copy"' "$dir/log" | tail -n 1
[ "$after" -eq $((before + 1)) ] || fail "Ctrl+C in the cell editor did not run the window's copy"
xdotool key Escape
sleep 0.3

# 5. The disclosure triangle of row 1 opens it: France, Italy (added
#    before Spain), Spain.
xdotool mousemove --window "$wid" $((tx + 10)) "$(row_y 1)" click 1
sleep 0.6
import -window root grabs/vobjrun_tree_after.png

# 6. The edit+tree line (its place from the report): typing into its
#    field and Add adds the line; selecting the first line and Delete
#    removes it. The parts' offsets are those of the demo's layout.
lx=$(($(nth position.x 4) + $(nth position.x 2) + $(nth position.x 3)))
ly=$((top + $(nth position.y 4) + $(nth position.y 2) + $(nth position.y 3)))
echo "edit line at $lx $ly"
xdotool mousemove --window "$wid" $((lx + 122)) $((ly + 42)) click 1
sleep 0.3
xdotool type --delay 30 "fourth"
xdotool mousemove --window "$wid" $((lx + 290)) $((ly + 41)) click 1
sleep 0.6
xdotool mousemove --window "$wid" $((lx + 40)) $((ly + 115)) click 1
sleep 0.3
import -window root grabs/vobjrun_tree_lines.png
xdotool mousemove --window "$wid" $((lx + 290)) $((ly + 177)) click 1
sleep 0.6
xdotool windowfocus --sync "$wid"; sleep 0.3; xdotool key ctrl+r
sleep 0.6
line=$(grep '^vobj_callback_glue : ("report" ' "$dir/log" | tail -n 1)
echo "$line" | grep -o '("Arguments" ([^)]*))' | head -n 1
echo "$line" | grep -q '("Arguments" ("second" "third" "fourth"))' ||
  fail "after Add of \"fourth\" and Delete of the first line the items are not second, third, fourth"

# 7. Browse of the edit+file line opens the chooser; the path typed there
#    fills the line's field.
touch "$dir/picked.txt"
fx=$(($(nth position.x 5) + $(nth position.x 2) + $(nth position.x 3)))
fy=$((top + $(nth position.y 5) + $(nth position.y 2) + $(nth position.y 3)))
# The line has no list: its row sits at the middle of its height.
xdotool mousemove --window "$wid" $((fx + 285)) $((fy + $(nth size.h 3) / 2)) click 1
i=0
dialog=""
while [ -z "$dialog" ] && [ $i -lt 300 ]; do
  sleep 0.1
  dialog=$(xdotool search --onlyvisible --name '^FileSelection$' | head -n 1)
  i=$((i + 1))
done
if [ -n "$dialog" ]; then
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  sleep 0.3
  xdotool type --delay 20 "$dir/picked.txt"
  xdotool key Return
  sleep 0.8
  import -window root grabs/vobjrun_tree_browse.png
  xdotool windowfocus --sync "$wid"; sleep 0.3; xdotool key ctrl+r
  sleep 0.6
  line=$(grep '^vobj_callback_glue : ("report" ' "$dir/log" | tail -n 1)
  echo "$line" | grep -q "(\"Arguments\" (\"$dir/picked.txt\"))" || fail "the chosen path did not fill the field"
else
  fail "Browse opened no chooser"
fi

# 8. Quit (Ctrl+Q) ends the program.
xdotool windowfocus --sync "$wid"; sleep 0.3; xdotool key ctrl+q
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
[ $failures -eq 0 ] || { cat "$dir/log"; cat "$dir/err"; exit 1; }
echo "all passed"
