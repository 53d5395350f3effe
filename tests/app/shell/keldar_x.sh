# keldar on a private X server (run by under_xvfb.sh): the stand-in data
# server on its built-in catalogue, the viewer on it, the client modes, the
# control port's refusals, the local 404 page, Quit; then the viewer with
# no server to reach. Arguments: KELDAR DATASERVER CATALOGUE.
set -u
keldar=$1
dataserver=$2
catalogue=$3
dir=$(mktemp -d)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pids=""
trap 'for p in $pids; do kill $p 2>/dev/null; done; rm -rf "$dir"' EXIT
export XDG_STATE_HOME=$dir/state XDG_CONFIG_HOME=$dir/config
log=$dir/state/keldar/KELDAR.log

"$dataserver" --catalogue "$catalogue" --port-file "$dir/port" --log "$dir/requests.log" >/dev/null 2>"$dir/server.err" &
pids="$pids $!"
for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
[ -s "$dir/port" ] || { cat "$dir/server.err"; echo "FAIL: the data server did not start"; exit 1; }

"$keldar" --server "qnp://127.0.0.1:$(cat "$dir/port")/" 2>"$dir/keldar.err" &
viewer=$!
pids="$pids $viewer"
wid=$(timeout 30 xdotool search --sync --name '^KELDAR$' | head -n 1)
[ -n "$wid" ] || { fail "no main window"; cat "$log"; exit 1; }
for _ in $(seq 100); do grep -q "window shown" "$log" && break; sleep 0.1; done
echo "main window $wid"

# The map frame loads the world map's data from the server.
for _ in $(seq 200); do grep -q 'op=Get:data' "$dir/requests.log" && break; sleep 0.1; done
grep -q 'op=Get:data' "$dir/requests.log" || fail "the map frame asked the server for no map data"
grep -q 'The map frame could not be made' "$log" && fail "the map frame could not be made: $(grep 'could not be made' "$log")"

# The control port's file is private and holds a token.
ap=$dir/config/pqnconf/daviri.ap
[ "$(stat -c %a "$ap")" = 600 ] || fail "daviri.ap is $(stat -c %a "$ap"), not 600"
grep -q '^<token> [a-p]\{32\} </token>$' "$ap" || fail "daviri.ap holds no token: $(cat "$ap")"
port=$(sed -n 's/^<port> \([0-9]*\) <\/port>$/\1/p' "$ap")

# keldar o prints every reply; keldar i retitles the window, silently.
printf '(+ 1 2)\n(List "a" 3)\n' >"$dir/replies.qn"
timeout 30 "$keldar" o "$dir/replies.qn" >"$dir/o.out" 2>"$dir/o.err"
status=$?
[ $status = 0 ] || fail "keldar o exited $status: $(cat "$dir/o.err")"
grep -q '^(Result [0-9]* 3)$' "$dir/o.out" || fail "keldar o did not print 3: $(cat "$dir/o.out")"
grep -q '^(Result [0-9]* ("a" 3))$' "$dir/o.out" || fail "keldar o did not print (\"a\" 3)"
printf '(qv-set-title "Retitled by keldar i")\n' >"$dir/title.qn"
timeout 30 "$keldar" i "$dir/title.qn" >"$dir/i.out" 2>"$dir/i.err"
status=$?
[ $status = 0 ] || fail "keldar i exited $status: $(cat "$dir/i.err")"
[ -s "$dir/i.out" ] && fail "keldar i printed: $(cat "$dir/i.out")"
sleep 0.5
name=$(xdotool getwindowname "$wid")
[ "$name" = "Retitled by keldar i" ] || fail "the window is named \"$name\""

# The control port's peers may not write the parameter file.
printf '(Eval qv-param-env (quote (qv-set-status)))\n' >"$dir/write.qn"
timeout 30 "$keldar" o "$dir/write.qn" >"$dir/w.out" 2>&1
grep -q 'not allowed for a peer' "$dir/w.out" || fail "a peer's qv-set-status was not refused: $(cat "$dir/w.out")"
[ -e "$dir/config/pqnconf/daviri.param" ] && fail "a peer wrote daviri.param"

# Without the token nothing is evaluated: a wrong token and no token are
# answered Denied; an HTTP request line is closed unanswered.
for first in '<token> aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa </token>' ''; do
  printf '%s\n\n(qv-set-title "refused")\n' "$first" | timeout 25 nc -N 127.0.0.1 "$port" >"$dir/nc.out"
  grep -q 'Denied' "$dir/nc.out" || fail "a peer with first line \"$first\" was not denied: $(cat "$dir/nc.out")"
  grep -q 'Result' "$dir/nc.out" && fail "a peer without the token was served"
done
printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' | timeout 25 nc -N 127.0.0.1 "$port" >"$dir/http.out"
status=$?
[ $status = 0 ] || fail "the HTTP connection was not closed (nc $status)"
[ -s "$dir/http.out" ] && fail "an HTTP request line was answered: $(cat "$dir/http.out")"
[ "$(xdotool getwindowname "$wid")" = "Retitled by keldar i" ] || fail "a refused peer renamed the window"
# A peer that sends nothing is closed after the first line's 10 seconds.
timeout 16 nc -d 127.0.0.1 "$port" >"$dir/silent.out"
status=$?
[ $status = 0 ] || fail "a silent peer was not closed (nc $status)"

# The local server's not-found page escapes the path.
http=$(sed -n 's/^HTTP PORT ====> \([0-9]*\)$/\1/p' "$log" | head -n 1)
curl -s -g --path-as-is "http://127.0.0.1:$http/<b>x" >"$dir/404.html"
[ "$(wc -l <"$dir/404.html")" = 9 ] || fail "the 404 page has $(wc -l <"$dir/404.html") lines"
grep -q '^The requested URL /&lt;b&gt;x was not found.<P>$' "$dir/404.html" || fail "404 page: $(cat "$dir/404.html")"
grep -q "^<ADDRESS>KELDAR VELMORANTH VIEWER at 127.0.0.1 Port $http</ADDRESS>\$" "$dir/404.html" ||
  fail "404 address line: $(sed -n 8p "$dir/404.html")"

# Menu bar 0's About and Setup open their windows: About names the
# application's version, Setup the world map, the folders, the caches and
# the control port. (Their texts read back through the control port.)
xdotool mousemove --window "$wid" 30 10 click 1
sleep 0.5
xdotool key Down Return
timeout 15 xdotool search --sync --name '^About KELDAR$' >/dev/null || fail "About opened no window"
xdotool mousemove --window "$wid" 30 10 click 1
sleep 0.5
xdotool key Down Down Return
timeout 15 xdotool search --sync --name '^KELDAR Setup$' >/dev/null || fail "Setup opened no window"
printf '%s\n' '(Eval vobj (quote ([GetStatus flags="descriptor"] (GetObjectID about-window (quote about-text)))))' \
  '(Eval vobj (quote ([GetStatus flags="descriptor"] (GetObjectID setup-window (quote setup-text)))))' \
  '(qv-setup-text)' >"$dir/texts.qn"
"$keldar" o "$dir/texts.qn" >"$dir/texts.out" 2>&1
grep -q '(descriptor "KELDAR map viewer, version ver.B.b06(DURVO) (2006-01-26)")' "$dir/texts.out" ||
  fail "the About window does not name the version: $(cat "$dir/texts.out")"
want="(descriptor \"World map: qnp://127.0.0.1:$(cat "$dir/port")/world/world.crd"'\n'"Preferences folder: $dir/config/pqnconf/"'\n'"Log file: $log"'\n'
grep -qF "$want" "$dir/texts.out" || fail "the Setup window does not show the map, folders and log: $(cat "$dir/texts.out")"
grep -q 'Control port: 127.0.0.1:[0-9]*")' "$dir/texts.out" || fail "the Setup window does not show the control port"
# The folders are not told to a peer's interpreter.
grep -q '"qv-setup-text" 0x[0-9a-f]*' "$dir/texts.out" && grep -q 'not allowed for a peer' "$dir/texts.out" ||
  fail "qv-setup-text was not refused to a peer"

mkdir -p grabs
import -window root grabs/keldar-main.png

# Quit: the first request is refused until the stores are closed; then
# the viewer ends with status 0. (Quit of the menu, by its Ctrl+Q.)
xdotool windowfocus --sync "$wid" key ctrl+q
for _ in $(seq 100); do kill -0 $viewer 2>/dev/null || break; sleep 0.1; done
if kill -0 $viewer 2>/dev/null; then
  fail "Quit did not end the viewer"
else
  wait $viewer
  status=$?
  [ $status = 0 ] || fail "the viewer exited $status after Quit"
fi
order=$(grep -n '^quit: ' "$log" | cut -d: -f3- | tr '\n' '|')
[ "$order" = " requested| stopping the disk caches| disk caches closed| matrices closed|" ] ||
  fail "the quit log reads: $order"

# No server to reach: the window says so, naming the URL. The documents
# named on the command line run through the control port, one after the
# other; a failing one is logged and the viewer goes on.
printf '(undefined-function-of-no-one 1)\n' >"$dir/bad.qn"
printf '(qv-set-title "Opened document")\n' >"$dir/doc.qn"
"$keldar" --server qnp://127.0.0.1:1/ "$dir/bad.qn" "$dir/doc.qn" 2>"$dir/keldar2.err" &
viewer=$!
pids="$pids $viewer"
wid=$(timeout 30 xdotool search --sync --name '^KELDAR$' | head -n 1)
[ -n "$wid" ] || fail "no main window without a server"
for _ in $(seq 100); do grep -q "window shown" "$log" && break; sleep 0.1; done
grep -q '^The data server does not answer: qnp://127.0.0.1:1/world/world.crd$' "$log" ||
  fail "no error text naming the URL: $(tail -n 5 "$log")"
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --name '^Opened document$' | head -n 1)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "the opened document did not retitle the window"
grep -q "^Open File : $dir/bad.qn\$" "$log" || fail "the first document was not sent"
kill -0 $viewer 2>/dev/null || fail "a failing document ended the viewer"
sleep 1
import -window root grabs/keldar-no-server.png
xdotool windowfocus --sync "$wid" key ctrl+q
for _ in $(seq 100); do kill -0 $viewer 2>/dev/null || break; sleep 0.1; done
if kill -0 $viewer 2>/dev/null; then
  fail "Quit did not end the viewer without a server"
else
  wait $viewer
  status=$?
  [ $status = 0 ] || fail "the viewer without a server exited $status after Quit"
fi

# A setting switches the control port off.
"$keldar" --server qnp://127.0.0.1:1/ --no-control-port 2>"$dir/keldar3.err" &
viewer=$!
pids="$pids $viewer"
wid=$(timeout 30 xdotool search --sync --name '^KELDAR$' | head -n 1)
grep -q '^control port: switched off$' "$log" || fail "the control port was not switched off"
grep -q 'CONTROL PORT' "$log" && fail "a control port opened while switched off"
kill $viewer

echo "$failures failed"
[ $failures = 0 ]
