#!/bin/sh
# Real clicks and keys on tkdemo's gallery of standard controls on the X
# server (run under under_xvfb.sh), checked against the lines the
# controls' handlers print. $1 is the tkdemo program.
set -u
demo=$1
. "$(dirname "$0")/x_script.sh"

start_program "tkdemo controls" 0.3 "$demo" --controls --quit-after-ms 60000

# The centre of a control, from its "place NAME X Y W H" line.
centre() { awk -v n="$1" '$1 == "place" && $2 == n { printf "%d %d", $3 + $5 / 2, $4 + $6 / 2 }' "$dir/log"; }
click_on() {
  set -- $(centre "$1")
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.4
}
# The log from a mark on: what the last steps printed.
mark() { wc -l <"$dir/log" >"$dir/mark"; }
since() { tail -n +"$(($(cat "$dir/mark") + 1))" "$dir/log"; }

# 0. The screen as a person sees it (kept in grabs/ for looking at).
grab tkdemo_controls_root

# 1. "Set 5" sets the check box's value to 5; its handler reads 1.
mark
click_on set5
echo "check box set to 5:"; since
since | grep -qx "value check 1" || fail "the check box did not read 1"

# 2. The third radio button switches off the one that was on (the first),
#    then the second switches off the third.
mark
click_on radio3
echo "third radio:"; since
since | grep -qx "value radio3 1" || fail "the third radio is not on"
since | grep -qx "value radio1 0" || fail "the first radio was not switched off"
mark
click_on radio2
since | grep -qx "value radio2 1" || fail "the second radio is not on"
since | grep -qx "value radio3 0" || fail "the third radio was not switched off"

# 3. Value 2 shows the third item; choosing the next one by the keyboard.
grep -qx "popup shows Two" "$dir/log" || fail "the popup does not show its third item"
mark
click_on popup
xdotool key Down Return
sleep 0.4
echo "popup:"; since
since | grep -qx "value popup 3" || fail "choosing the fourth item gave no value 3"

# 4. Focus: into the text field, then into the numeric field.
mark
click_on text
click_on number
echo "focus:"; since | grep "^focus"
since | grep -q "^focus text 1" || fail "no focus 1 for the text field"
since | grep -q "^focus text 0" || fail "no focus 0 for the text field"
since | grep -q "^focus number 1" || fail "no focus 1 for the numeric field"

# 5. The numeric field refuses letters; "Set 42" fills it and raises the
#    value event.
mark
xdotool type --delay 60 "a7b"
sleep 0.4
echo "typed a7b:"; since
since | grep -qx "desc number 7" || fail "the digit did not reach the field"
since | grep -q "^desc number.*[ab]" && fail "a letter reached the numeric field"
since | grep -qx "value number 7" || fail "typing raised no value event"
mark
click_on set42
since | grep -qx "value number 42" || fail "Set 42 raised no value event with 42"

# 6. The third tab shows page 2 and queues one value event; again, none.
mark
click_on tab3
click_on tab3
echo "third tab twice:"; since
[ "$(since | grep -c '^value tabs ')" = 1 ] || fail "not one value event for the tabs"
since | grep -qx "value tabs 2" || fail "the tabs do not read 2"

# 7. Return presses the default button, Escape the cancel button.
mark
xdotool key Return
sleep 0.4
xdotool key Escape
sleep 0.4
echo "Return and Escape:"; since
[ "$(since | grep -c '^value ok ')" = 1 ] || fail "Return did not press the default button once"
[ "$(since | grep -c '^value cancel ')" = 1 ] || fail "Escape did not press the cancel button once"

kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ $failures = 0 ] && echo "all control checks passed"
exit $failures
