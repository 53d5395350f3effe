# keldar's start without its own files (offscreen, no X server): without
# the peripheral folder the fatal stop names it, without main.qn the
# program says which folder it looked in; both end with status 1 and the
# log says why. With a data server and its catalogue, the map frame over
# the tiled world layers asks the server for their tiles. Arguments:
# KELDAR [DATASERVER CATALOGUE].
set -u
keldar=$1
dataserver=${2:-}
catalogue=${3:-}
# Beside the executable, so that a hard link finds the same file system.
dir=$(mktemp -d -p "$(cd "$(dirname "$keldar")" && pwd)" start-test.XXXXXX)
server=""
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$dir"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
export QT_QPA_PLATFORM=offscreen XDG_STATE_HOME=$dir/state XDG_CONFIG_HOME=$dir/config
log=$dir/state/keldar/KELDAR.log

mkdir -p "$dir/bare" "$dir/empty/peripheral"
ln "$keldar" "$dir/bare/keldar"
ln "$keldar" "$dir/empty/keldar"

timeout 60 "$dir/bare/keldar" --no-control-port 2>/dev/null
status=$?
[ $status = 1 ] || fail "without the peripheral folder the status is $status"
grep -q 'peripheral folder not found' "$log" || fail "no fatal message: $(tail -n 5 "$log")"

timeout 60 "$dir/empty/keldar" --no-control-port 2>/dev/null
status=$?
[ $status = 1 ] || fail "without main.qn the status is $status"
grep -q "^cannot open the path $dir/empty/peripheral/\$" "$log" || fail "no message naming the folder: $(tail -n 5 "$log")"

# A script whose first form fails goes on with the next; a window function
# that fails leaves a window showing the error; one whose first entry
# holds no id is reported. Each viewer is stopped once its log tells.
mkdir -p "$dir/own/peripheral"
ln "$keldar" "$dir/own/keldar"
run_own() {
  printf '%s\n' "$1" >"$dir/own/peripheral/main.qn"
  rm -f "$log"
  "$dir/own/keldar" --no-control-port 2>/dev/null &
  pid=$!
  for _ in $(seq 150); do grep -q "$2" "$log" 2>/dev/null && break; sleep 0.1; done
  grep -q "$2" "$log" 2>/dev/null || fail "no \"$2\" in the log: $(tail -n 5 "$log" 2>/dev/null)"
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
}
run_own '(no-such-function-here 1)
(Sequence Env0 (Define main-window () (Arguments) (no-such-creator-here)))' 'window shown'
grep -q 'no-such-function-here' "$log" || fail "the failing first form was not reported"
grep -q '^The main window could not be made: ' "$log" || fail "the failing window function was not reported"
run_own '(Sequence Env0 (Define main-window () (Arguments) (List (List "entry" "not an id"))))' 'invalid type for ID'
run_own '(Sequence Env0 (Define main-window () (Arguments) "no list"))' '^\^"no list"$'

# The viewer starts tile loading itself: its map frame, over the pyramid
# shoreline and the tiled cities at 6 cells a degree (the whole world in
# the frame is too coarse for either), asks for their tiles (the server
# logs the pyramid's binary level requests and the cities' tile requests).
if [ -n "$dataserver" ]; then
  "$dataserver" --catalogue "$catalogue" --port 0 --port-file "$dir/port" --log "$dir/requests.log" \
    >/dev/null 2>"$dir/server.err" &
  server=$!
  for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
  if [ -s "$dir/port" ]; then
    url="qnp://127.0.0.1:$(cat "$dir/port")"
    mkdir -p "$dir/tiles/peripheral"
    cp -R "$(dirname "$keldar")/peripheral/." "$dir/tiles/peripheral/"
    sed -i -e "s|(Define qv-world (qv-world-map-url))|(Define qv-world \"$url/world/tiled.crd\")|" \
      -e 's|flame.crd.Target="$qv-world"|& flame.crd.FlameBaseCenter="10,45" flame.crd.FlameBaseResolution="6"|' \
      "$dir/tiles/peripheral/main.qn"
    grep -q 'tiled.crd' "$dir/tiles/peripheral/main.qn" && grep -q 'FlameBaseResolution="6"' "$dir/tiles/peripheral/main.qn" ||
      fail "main.qn holds no map frame target to replace"
    ln "$keldar" "$dir/tiles/keldar"
    rm -f "$log"
    "$dir/tiles/keldar" --no-control-port --server "$url/" 2>"$dir/tiles.err" &
    pid=$!
    requests=$dir/requests.log
    for _ in $(seq 300); do
      grep -q 'agent=qzpdbp.*op=Get:binary.*level=' "$requests" 2>/dev/null && grep -q 'op=Get:tile' "$requests" && break
      sleep 0.1
    done
    grep -q 'agent=qzpdbp.*op=Get:binary.*level=.*coast.pp' "$requests" ||
      fail "the map frame asked for no shoreline tiles: $(grep -c . "$requests" 2>/dev/null) requests, log: $(tail -n 5 "$log" 2>/dev/null)"
    grep -q 'op=Get:tile.*cities.til' "$requests" || fail "the map frame asked for no city tiles"
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
  else
    fail "the data server did not start: $(cat "$dir/server.err")"
  fi
fi

echo "$failures failed"
[ $failures = 0 ]
