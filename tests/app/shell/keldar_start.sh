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

echo "$failures failed"
[ $failures = 0 ]
