#!/bin/sh
# vobjrun's text widget windows on the X server (run under under_xvfb.sh).
# The VDraw window: its picture breaks into the same lines as textlayout's
# picture of the same tagged text at width 200 (the ink of both, taken to
# black and white, agrees but for antialiased edges), and the FONT COLOR
# run shows red. The VText window: a real click on the push button inside
# the flowing text reaches its value handler, whose result the event glue
# logs. $1 is vobjrun, $2 the text file, $3 textlayout.
set -u
run=$1
text=$2
textlayout=$3
. "$(dirname "$0")/../qt/x_script.sh"

start_program "vobj text draw" 1.0 "$run" "$text" text-draw-window
top=$(awk '$1 == "window" && $2 == "shown" { print $4 }' "$dir/log")
grab vobjrun_text_draw_root
kill $pid
wait $pid 2>/dev/null

# The same content as tagged text, with the spaces the content loop puts
# between the widget's elements.
cat >"$dir/same.qn" <<'QN'
("日本語と English の混じった文章です。行の長さは二百ピクセルまで、句読点は行頭に来ません。" " " ([FONT COLOR="#cc0000"] "赤い文字 red words") " " (BR) " " (CENTER "中央の行") " " ([A HREF="http://127.0.0.1/doc"] "リンク link") " " " おわり。")
QN
printf '(en ([space data=" "]))\n(ja ([line-top-escape-delimiter data="。、"]))\n' >"$dir/rules.qn"
"$textlayout" --width 200 --tagged --rules "$dir/rules.qn" -o "$dir/same.png" "$dir/same.qn" || fail "textlayout failed"
size=$(identify -format '%wx%h' "$dir/same.png")
w=$(( ${size%x*} - 16 ))
h=$(( ${size#*x} - 16 ))
# textlayout keeps an 8-pixel margin; the widget sits inside the window's
# 6-pixel padding and the column's own.
convert "$dir/same.png" -crop "${w}x${h}+8+8" +repage -colorspace Gray -threshold 75% "$dir/theirs.png"
best=999999
for x in 10 11 12 13 14; do
  for y in $((top + 10)) $((top + 11)) $((top + 12)) $((top + 13)) $((top + 14)); do
    convert grabs/vobjrun_text_draw_root.png -crop "${w}x${h}+$x+$y" +repage -colorspace Gray -threshold 75% "$dir/ours.png"
    n=$(compare -metric AE "$dir/theirs.png" "$dir/ours.png" null: 2>&1)
    [ "$n" -lt "$best" ] && best=$n
  done
done
echo "differing pixels against textlayout: $best of $((w * h))"
[ "$best" -lt 200 ] || fail "the widget's lines differ from textlayout's ($best pixels)"
red=$(convert grabs/vobjrun_text_draw_root.png -crop 240x200+0+0 +repage -fx 'r>0.6&&g<0.3&&b<0.3?1:0' -format '%[fx:mean*w*h]' info:)
echo "red pixels: $red"
[ "${red%.*}" -gt 50 ] || fail "no red FONT COLOR run"

start_program "vobj text flow" 1.0 "$run" "$text" text-flow-window
top=$(awk '$1 == "window" && $2 == "shown" { print $4 }' "$dir/log")
grab vobjrun_text_flow_root
# The button follows "Press the button" in the first line of text.
xdotool mousemove --window "$wid" 184 $((top + 24)) click 1
sleep 0.8
line=$(grep '^vobj_callback_glue : ("pressed b" ' "$dir/log" | tail -n 1)
echo "$line"
[ -n "$line" ] || fail "the click on the button inside the text reached no handler"
echo "$line" | grep -q '"Button b"' || fail "the handler did not read the button's descriptor"

kill $pid
wait $pid 2>/dev/null
[ $failures -eq 0 ] || { cat "$dir/err"; exit 1; }
echo "all passed"
