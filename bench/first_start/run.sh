# The viewer's cold start to the first paint of its main window beside a
# bare Qt program opening a 600 x 400 window that shows a PNG, in pairs
# whose order alternates, each side's cpu and wall milliseconds taken from
# its own "first paint" line; and the viewer's first map picture (its
# "first map picture" line: the map frame's first paint with the world's
# colours in it) and how long after the main window it came. Run on an X
# server:
#   sh tests/toolkit/qt/under_xvfb.sh sh bench/first_start/run.sh \
#     build/app/keldar build/bench/first_start_bare \
#     build/server/keldar-dataserver server/catalogue/default [PAIRS]
# Each viewer run starts with empty settings and state folders.
set -u
keldar=$1
bare=$2
dataserver=$3
catalogue=$4
pairs=${5:-10}
dir=$(mktemp -d)
trap 'kill $server 2>/dev/null; rm -rf "$dir"' EXIT

python3 - "$dir/picture.png" <<'PY'
import struct, sys, zlib
w, h = 600, 400
rows = b"".join(b"\0" + b"".join(bytes((x * 255 // w, y * 255 // h, 128)) for x in range(w)) for y in range(h))
def chunk(k, d): return struct.pack(">I", len(d)) + k + d + struct.pack(">I", zlib.crc32(k + d) & 0xFFFFFFFF)
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY

"$dataserver" --catalogue "$catalogue" --port-file "$dir/port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.1; done

# timed_line LOG HEAD: "cpu wall" of the log's line "HEAD: cpu C ms, wall
# W ms", waiting up to 30 s.
timed_line() {
  for _ in $(seq 300); do
    line=$(grep -a "^$2: " "$1" 2>/dev/null | head -n 1)
    [ -n "$line" ] && { echo "$line" | sed "s/$2: cpu \([0-9.]*\) ms, wall \([0-9.]*\) ms/\1 \2/"; return 0; }
    sleep 0.1
  done
  echo "none none"
}
first_paint() { timed_line "$1" "first paint"; }

run_keldar() {
  run=$dir/k$1
  mkdir -p "$run"
  XDG_STATE_HOME=$run/state XDG_CONFIG_HOME=$run/config "$keldar" --server "qnp://127.0.0.1:$(cat "$dir/port")/" \
    2>/dev/null &
  pid=$!
  for _ in $(seq 100); do [ -f "$run/state/keldar/KELDAR.log" ] && break; sleep 0.05; done
  window=$(first_paint "$run/state/keldar/KELDAR.log")
  echo "$window" >>"$dir/keldar.runs"
  map=$(timed_line "$run/state/keldar/KELDAR.log" "first map picture")
  # cpu and wall of the map picture, and its wall time after the window.
  echo "$map $window" | awk '{ if ($1 == "none" || $3 == "none") print "none none none"; else print $1, $2, $2 - $4 }' \
    >>"$dir/map.runs"
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
}

run_bare() {
  "$bare" "$dir/picture.png" >"$dir/bare.out" 2>/dev/null
  first_paint "$dir/bare.out" >>"$dir/bare.runs"
}

i=0
while [ $i -lt "$pairs" ]; do
  if [ $((i % 2)) = 0 ]; then run_keldar $i; run_bare; else run_bare; run_keldar $i; fi
  i=$((i + 1))
done

# figures FILE COLUMN: "median (low to high)".
figures() {
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {printf "%.1f (%.1f to %.1f)", v[int((NR + 1) / 2)], v[1], v[NR]}'
}
median() { sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print v[int((NR + 1) / 2)]}'; }
echo "pairs: $pairs (a loaded machine's figures: compare medians only)"
echo "keldar to its main window's first paint: cpu $(figures "$dir/keldar.runs" 1) ms, wall $(figures "$dir/keldar.runs" 2) ms"
echo "bare Qt window with a PNG:               cpu $(figures "$dir/bare.runs" 1) ms, wall $(figures "$dir/bare.runs" 2) ms"
ratio_cpu=$(awk -v a="$(median "$dir/keldar.runs" 1)" -v b="$(median "$dir/bare.runs" 1)" 'BEGIN {printf "%.2f", a / b}')
ratio_wall=$(awk -v a="$(median "$dir/keldar.runs" 2)" -v b="$(median "$dir/bare.runs" 2)" 'BEGIN {printf "%.2f", a / b}')
echo "keldar / bare, medians: cpu $ratio_cpu, wall $ratio_wall (aim: at most 3)"
if grep -q none "$dir/map.runs"; then
  echo "the first map picture: missing in $(grep -c none "$dir/map.runs") of $pairs runs"
  exit 1
fi
echo "keldar to its first map picture:        cpu $(figures "$dir/map.runs" 1) ms, wall $(figures "$dir/map.runs" 2) ms"
gap=$(median "$dir/map.runs" 3)
echo "the first map picture after the main window: wall $(figures "$dir/map.runs" 3) ms (aim: at most 1000)"
awk -v r="$ratio_wall" -v g="$gap" 'BEGIN { exit (r <= 3 && g <= 1000) ? 0 : 1 }'
