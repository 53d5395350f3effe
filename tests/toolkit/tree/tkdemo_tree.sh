#!/bin/sh
# Real clicks and keys on `tkdemo --tree` on the X server (run under
# under_xvfb.sh), checked against the lines its handlers and its Report
# button print. $1 is the tkdemo program.
set -u
demo=$1
. "$(dirname "$0")/../qt/x_script.sh"

start_program "tkdemo tree" 0.3 "$demo" --tree --quit-after-ms 90000

# The centre of a place, from its "place NAME X Y W H" line.
centre() {
  cat "$dir/log" "$dir/places" 2>/dev/null |
    awk -v n="$1" '$1 == "place" && $2 == n { printf "%d %d", $3 + $5 / 2, $4 + $6 / 2 }'
}
at() {
  set -- $(centre "$1") "$2"
  xdotool mousemove --window "$wid" "$1" "$2" click $3
  sleep 0.4
}
click_on() { at "$1" 1; }
double_click_on() {
  set -- $(centre "$1")
  xdotool mousemove --window "$wid" "$1" "$2" click --repeat 2 --delay 80 1
  sleep 0.6
}
mark() { wc -l <"$dir/log" >"$dir/mark"; }
since() { tail -n +"$(($(cat "$dir/mark") + 1))" "$dir/log"; }
report() {
  click_on report
  sleep 0.3
}

# 0. The screen as a person sees it (kept in grabs/ for looking at).
grab tkdemo_tree_root

# 1. The triangle of the closed row 1 shows its children in ring order.
mark
report
since | grep -qx "shown 1:" || fail "row 1 shows children before it is opened"
mark
click_on triangle1
report
echo "after the triangle:"; since | grep "^shown"
since | grep -qx "shown 1: 13 11 12" || fail "the children of row 1 are not 13 11 12"
# Rows moved down: the places of rows 2 to 5 are read again below 1's children.
row_height=$(awk '$1 == "place" && $2 == "cell2" { print $6 }' "$dir/log")
shift_rows() { # NAME -> the place line of NAME three rows lower
  awk -v n="$1" -v h="$row_height" '$1 == "place" && $2 == n { printf "place %s %d %d %d %d\n", n "_open", $3, $4 + 3 * h, $5, $6 }' "$dir/log" >>"$dir/places"
}
for r in 2 3 4 5; do shift_rows cell$r; shift_rows check$r; done

# 2. The check box of row 2 (not editable) flips back with no event.
mark
click_on check2_open
report
echo "check box of row 2:"; since | grep -E "^(check 2|row-edit)"
since | grep -qx "check 2 0" || fail "the check box of row 2 did not flip back"
since | grep -q "^row-edit" && fail "a row-edit event came for row 2"
#    That of row 3 (editable) stays on and gives one event.
mark
click_on check3_open
report
since | grep -qx "check 3 1" || fail "the check box of row 3 is not on"
[ "$(since | grep -c '^row-edit tree (3 0 ')" = 1 ] || fail "not one row-edit event for row 3's check box"

# 3. Rows 3 and 5 selected: (3 5); a move of a single selection: two events.
mark
click_on cell3_open
xdotool keydown ctrl
click_on cell5_open
xdotool keyup ctrl
sleep 0.3
report
echo "rows 3 and 5:"; since | grep -E "^(select|selected)"
since | grep -qx "selected (3 5)" || fail "the selection is not (3 5)"
click_on cell4_open
mark
click_on cell3_open
report
[ "$(since | grep -c '^select tree$')" = 2 ] || fail "moving the selection from 4 to 3 gave not two events"
since | grep -qx "selected (3)" || fail "the selection is not (3)"

# 4. Editing the text of row 3 calls the row-edit handler with the values.
mark
double_click_on cell3_open
xdotool key ctrl+a
xdotool type --delay 40 "Big rivers"
xdotool key Return
sleep 0.5
echo "edit of row 3:"; since | grep "^row-edit"
since | grep -qx 'row-edit tree (3 1 (1 "Big rivers" 30))' || fail "no row-edit event (3 1 (1 \"Big rivers\" 30))"

# 5. Ctrl+C while a cell is edited runs the window's copy command.
mark
double_click_on cell5_open
xdotool key ctrl+c
sleep 0.4
xdotool key Escape
sleep 0.3
echo "Ctrl+C while editing:"; since | grep "^menu"
since | grep -qx "menu copy" || fail "Ctrl+C in the cell editor did not run the copy command"
since | grep -q "^row-edit" && fail "escaping the edit changed the row"

# 6. Edit line: delete row 1 of three, add a line: id 3, items 0 2 3.
mark
click_on listcell1
click_on delete
click_on field
xdotool type --delay 40 "three"
click_on add
report
echo "edit line:"; since | grep "^items"
since | grep -qx "items list 0:zero 2:two 3:three" || fail "the items are not 0:zero 2:two 3:three"

# 7. Browse opens the chooser; the path typed there fills the field.
mark
click_on browse
i=0
while ! grep -q "chooser open" "$dir/log" && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
sleep 0.8
dialog=$(xdotool search --name '^FileSelection$' | head -n 1)
[ -n "$dialog" ] || fail "no chooser window"
if [ -n "$dialog" ]; then
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  xdotool type --delay 40 "$dir/picked.qn"
  xdotool key Return
  sleep 0.8
fi
report
echo "browse:"; since | grep "^field"
since | grep -qx "field file $dir/picked.qn" || fail "the chosen path did not fill the field"

# The screen after the checks: row 1 open, the edited text, the lines.
import -window root grabs/tkdemo_tree_after.png

kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ $failures = 0 ] && echo "all tree checks passed"
exit $failures
