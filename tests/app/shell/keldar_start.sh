# keldar's start without its own files (offscreen, no X server): without
# the peripheral folder the fatal stop names it, without main.qn the
# program says which folder it looked in; both end with status 1 and the
# log says why. Argument: KELDAR.
set -u
keldar=$1
# Beside the executable, so that a hard link finds the same file system.
dir=$(mktemp -d -p "$(cd "$(dirname "$keldar")" && pwd)" start-test.XXXXXX)
trap 'rm -rf "$dir"' EXIT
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

echo "$failures failed"
[ $failures = 0 ]
