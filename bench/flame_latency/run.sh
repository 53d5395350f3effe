# Input-to-screen latency of a drag in the map frame: vobjrun's map-frame
# window (tools/vobjrun/flame.qn) over the stand-in data server's world,
# beside a bare QWidget that shifts framedemo's picture of the same view.
# flame_latency_tool drives both with XTest in alternating blocks of moves
# and times each move to the damage notice of the frame's area. Run on an
# X server:
#   sh tests/toolkit/qt/under_xvfb.sh sh bench/flame_latency/run.sh \
#     build/tools/vobjrun/vobjrun build/tools/framedemo/framedemo \
#     build/server/keldar-dataserver server/catalogue/default \
#     build/bench/flame_latency_tool build/bench/flame_latency_bare [MOVES]
# Aim: the frame's median at most 16 ms and at most 1.5 times the bare
# widget's; the script exits 1 when it falls short.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
vobjrun=$(readlink -f "$1")
framedemo=$2
dataserver=$3
catalogue=$4
tool=$5
bare=$6
moves=${7:-500}
dir=$(mktemp -d)
trap 'kill $viewer $peer $server 2>/dev/null; rm -rf "$dir"' EXIT
viewer=
peer=
export FONTCONFIG_FILE="$root/tests/toolkit/qt/fonts.conf"

"$dataserver" --catalogue "$catalogue" --port-file "$dir/port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
port=$(cat "$dir/port")

# The bare widget's picture: framedemo's of the window's own view.
mkdir "$dir/demo"
"$framedemo" --server "qnp://127.0.0.1:$port" --base /world/world.crd --vectors --size 600x400 \
  --centre 0,0 --resolution 1.6666666 --out "$dir/demo" >/dev/null 2>&1 || { echo "framedemo failed"; exit 1; }

sed "s/127.0.0.1:4000/127.0.0.1:$port/" "$root/tools/vobjrun/flame.qn" >"$dir/flame.qn"
(cd "$dir" && exec "$vobjrun" flame.qn flame-window >"$dir/viewer.log" 2>&1) &
viewer=$!
"$bare" "$dir/demo/frame.png" 640 0 >/dev/null 2>&1 &
peer=$!
for _ in $(seq 150); do grep -q "window shown" "$dir/viewer.log" 2>/dev/null && break; sleep 0.1; done
sleep 8  # the world's first loads

# The map frame lies at (10, 44) of vobjrun's window: the padding and the
# button row above it.
"$tool" "$moves" 50 "vobj flame" 10 44 600 400 "bare shift" 0 0 600 400 | tee "$dir/result"
median() { sed -n "s/^side $1: median \([0-9.]*\) ms.*/\1/p" "$dir/result"; }
frame=$(median "vobj flame")
peer_median=$(median "bare shift")
[ -n "$frame" ] && [ -n "$peer_median" ] || { echo "no figures"; exit 1; }
echo "figures from a loaded machine: wall milliseconds from the XTest motion to the damage notice"
awk -v a="$frame" -v b="$peer_median" 'BEGIN {
  r = a / b
  printf "map frame / bare widget, medians: %.2f (aim: at most 1.5), map frame median %.2f ms (aim: at most 16)\n", r, a
  exit (r <= 1.5 && a <= 16) ? 0 : 1 }'
