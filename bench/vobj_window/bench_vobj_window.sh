#!/bin/sh
# A 200-widget window built from QN by vobjrun, beside wish building the
# same 200 widgets from a Tcl script: each timed from the start of its
# process until `xdotool search --onlyvisible` (asked again at once until
# it answers, as --sync would twice a second) finds its window,
# with the CPU time the process used by then. The two sides alternate in
# pairs (the first of a pair changes each time). Run on an X server:
#   tests/toolkit/qt/under_xvfb.sh sh bench/vobj_window/bench_vobj_window.sh build [PAIRS]
set -u
build=$1
pairs=${2:-10}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ticks=$(getconf CLK_TCK)

# 10 rows of 20: push buttons, static texts, check boxes and edit fields.
{
  echo '(Define bench-window () (Arguments)'
  echo ' ([VWindow name="main" descriptor="bench vobj"] (VVAlignView'
  r=0
  while [ $r -lt 10 ]; do
    printf '  (VHAlignView'
    c=0
    while [ $c -lt 20 ]; do
      case $((c % 4)) in
        0) printf ' ([VPushButton descriptor="B%d"])' $c ;;
        1) printf ' ([VStaticText descriptor="T%d"])' $c ;;
        2) printf ' ([VCheckBox descriptor="C%d"])' $c ;;
        3) printf ' ([VEditText descriptor="E%d" min_len="4"])' $c ;;
      esac
      c=$((c + 1))
    done
    echo ')'
    r=$((r + 1))
  done
  echo ')))'
} >"$dir/bench.qn"
{
  echo 'wm title . "bench wish"'
  r=0
  while [ $r -lt 10 ]; do
    c=0
    while [ $c -lt 20 ]; do
      w=".w${r}_$c"
      case $((c % 4)) in
        0) echo "button $w -text B$c" ;;
        1) echo "label $w -text T$c" ;;
        2) echo "checkbutton $w -text C$c" ;;
        3) echo "entry $w -width 4; $w insert 0 E$c" ;;
      esac
      echo "grid $w -row $r -column $c"
      c=$((c + 1))
    done
    r=$((r + 1))
  done
} >"$dir/bench.tcl"

# One run: "WALL_MS CPU_MS" of the side.
run_one() {
  start=$(date +%s%N)
  if [ "$1" = vobj ]; then
    "$build/tools/vobjrun/vobjrun" "$dir/bench.qn" bench-window >/dev/null 2>&1 &
    name='^bench vobj$'
  else
    wish "$dir/bench.tcl" >/dev/null 2>&1 &
    name='^bench wish$'
  fi
  pid=$!
  # --sync polls twice a second; asking again at once measures finer.
  until xdotool search --onlyvisible --name "$name" >/dev/null 2>&1; do :; done
  end=$(date +%s%N)
  cpu=$(awk -v t="$ticks" '{ printf "%d", ($14 + $15) * 1000 / t }' "/proc/$pid/stat")
  kill $pid
  wait $pid 2>/dev/null
  echo "$(((end - start) / 1000000)) $cpu"
}

i=0
while [ $i -lt "$pairs" ]; do
  if [ $((i % 2)) -eq 0 ]; then order="vobj wish"; else order="wish vobj"; fi
  for side in $order; do
    echo "$side $(run_one $side)" >>"$dir/times"
  done
  i=$((i + 1))
done

# Median and range of each side's wall and CPU milliseconds.
for side in vobj wish; do
  for field in 2 3; do
    grep "^$side " "$dir/times" | cut -d' ' -f$field | sort -n >"$dir/sorted"
    n=$(wc -l <"$dir/sorted")
    median=$(sed -n "$(((n + 1) / 2))p" "$dir/sorted")
    low=$(head -n 1 "$dir/sorted")
    high=$(tail -n 1 "$dir/sorted")
    label=$([ $field -eq 2 ] && echo "to window" || echo "cpu")
    echo "$side $label: median ${median} ms, range ${low}-${high} ms ($n runs)"
  done
done
