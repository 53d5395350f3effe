#!/usr/bin/env bash
# Logs between three processes: A (log_relayer) relays its entries to B, a
# qn log server (ServeLog and a listener), which saves them and keeps them
# waiting; C, a qn script, FetchLogs them from B into its own log file.
# Every relayed line must reach both files once, whole and in order; a
# peer cannot set B's log conditions.
#   relay_fetch.sh QN LOG_RELAYER
set -u
qn=$1
relayer=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/keldar-relay.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf -- "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$dir"/*.out "$dir"/*.err; do [ -s "$f" ] && { echo "== $f"; tail -n 20 "$f"; }; done
  exit 1
}
free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# Waits up to $2 seconds for file $1 to hold $3 lines matching $4.
wait_lines() {
  for _ in $(seq 1 $(($2 * 10))); do
    [ -f "$1" ] && [ "$(grep -c -e "$4" "$1")" -ge "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
lines=120
port=$(free_port)
mkdir -p "$dir/b" "$dir/c"

# B: the relayed entries are saved (text only) and kept for GetLog.
cat >"$dir/b.qn" <<QN
(ServeLog)
(SetLogCondition (Condition ([Action type="save" path="\\\\{preference}relayed.log" option="data"]) ([Action type="wait"]) (data = "A " *)))
(OpenInterpreter "accept" () (Port $port) (Permission (list "local") (Allow "ip" "127.0.0.1" "255.255.255.255")))
QN
XDG_CONFIG_HOME="$dir/b" "$qn" "$dir/b.qn" >"$dir/b.out" 2>"$dir/b.err" &
pids+=($!)
wait_port "$port" || fail "B did not listen"

# A relays its entries to B.
timeout 60 "$relayer" "qnp://127.0.0.1:$port/" $lines A >"$dir/a.out" 2>"$dir/a.err" || fail "A failed"
relayed="$dir/b/pqnconf/relayed.log"
wait_lines "$relayed" 20 $lines '^A ' || fail "B saved $(grep -c '^A ' "$relayed" 2>/dev/null) of $lines relayed lines"
[ "$(stat -c %a "$relayed")" = 600 ] || fail "relayed.log is not 0600"

# A peer may not change B's conditions (nor B's files through them).
cat >"$dir/peer.qn" <<QN
(define s (OpenSession))
(PrintStd (RemoteSession s (URL "qnp://127.0.0.1:$port/") (Agent "server") (SetLogCondition (Condition ([Action type="console"])))))
(PrintStd (RemoteSession s (URL "qnp://127.0.0.1:$port/") (Agent "server") (ServeLog)))
(PrintStd (RemoteSession s (URL "qnp://127.0.0.1:$port/") (Agent "other") (GetLog)))
(PrintStd (RemoteSession s (URL "qnp://127.0.0.1:$port/logs/app.log") (Command "Get") (Log (time 1) (data "found by suffix"))))
(CloseSession s)
QN
XDG_CONFIG_HOME="$dir/c" timeout 60 "$qn" "$dir/peer.qn" >"$dir/peer.out" 2>"$dir/peer.err"
[ "$(grep -c 'not allowed for a peer' "$dir/peer.out")" = 2 ] || fail "a peer reached SetLogCondition or ServeLog"
grep -q 'undefined agent' "$dir/peer.out" || fail "B introduced an agent it does not serve"
# A .log file's URL finds the log agent by its suffix.
[ "$(tail -n 1 "$dir/peer.out")" = "()" ] || fail "no log agent for the .log suffix"

# C fetches B's waiting entries into its own file.
cat >"$dir/c.qn" <<QN
(SetLogCondition (Condition ([Action type="save" path="\\\\{preference}fetched.log" option="data"]) (data = "A " *)))
([FetchLog target="qnp://127.0.0.1:$port/"])
(OpenInterpreter "accept" () (Port $(free_port)))
QN
XDG_CONFIG_HOME="$dir/c" "$qn" "$dir/c.qn" >"$dir/c.out" 2>"$dir/c.err" &
pids+=($!)
fetched="$dir/c/pqnconf/fetched.log"
wait_lines "$fetched" 30 $lines '^A ' || fail "C fetched $(grep -c '^A ' "$fetched" 2>/dev/null) of $lines lines"

# Both files: each line once, whole, in the writer's order.
for f in "$relayed" "$fetched"; do
  awk -v want=$lines '
    !/^A [0-9]+ relayed from its writer$/ { print "broken line " NR ": " $0; exit 1 }
    { n = $2 + 0; if (n != count) { print "line " NR " is number " n ", not " count; exit 1 }; count++ }
    END { if (count != want) { print count " lines, not " want; exit 1 } }' "$f" || fail "$f"
done
echo "ok: $lines lines relayed A -> B and fetched B -> C"
