# What the X server checks share, sourced by each (they run under
# under_xvfb.sh): a scratch folder removed at exit, the failure count,
# starting a program and finding its window, and screenshots kept in grabs/.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# start_program TITLE SETTLE COMMAND...: runs COMMAND with its output in
# $dir/log and $dir/err, waits up to 15 s for its "window shown" line and
# sets pid, and wid to the window named TITLE; then gives it SETTLE
# seconds to paint. Without the window the check stops there.
start_program() {
  title=$1
  settle=$2
  shift 2
  "$@" >"$dir/log" 2>"$dir/err" &
  pid=$!
  i=0
  while ! grep -q "window shown" "$dir/log" 2>/dev/null && [ $i -lt 150 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  wid=$(xdotool search --name "^$title\$" | head -n 1)
  [ -n "$wid" ] || { fail "no window named \"$title\""; cat "$dir/err"; kill "$pid" 2>/dev/null; exit 1; }
  sleep "$settle"
}

# grab NAME: the whole screen as grabs/NAME.png, for looking at; 20
# colours or fewer means nothing was drawn.
grab() {
  mkdir -p grabs
  import -window root "grabs/$1.png"
  colours=$(identify -format '%k' "grabs/$1.png")
  echo "screenshot: $colours colours"
  [ "$colours" -gt 20 ] || fail "the screenshot has only $colours colours"
}
