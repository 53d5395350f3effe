#!/usr/bin/env bash
# qv-load of a data server that cannot be reached: a port nothing listens
# on, and a listening socket that never accepts (its connections complete
# in the listen queue and then hear nothing). Each must end within the
# session's connect time-out (30 s) with the connection error, and qn
# must go on and exit. Usage: unreachable_test.sh QN
set -u
qn=$1
work=$(mktemp -d /tmp/unreachable-XXXXXX)
hole=
cleanup() {
  [[ -n $hole ]] && kill "$hole" 2> /dev/null
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

free_port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
time.sleep(3600)
' "$work/hole.port" &
hole=$!
for _ in $(seq 1 50); do [[ -s $work/hole.port ]] && break; sleep 0.1; done
[[ -s $work/hole.port ]] || fail "the never-accepting listener did not start"

for case in "refused:$free_port" "never-accepted:$(cat "$work/hole.port")"; do
  name=${case%%:*}
  port=${case#*:}
  cat > "$work/client.qn" << QN
(PrintStd (ErrHandler (qv-load (OpenSession) "qnp://127.0.0.1:$port/w/x.crd")))
(PrintStd "after")
(Exit)
QN
  started=$(date +%s)
  timeout 170 "$qn" "$work/client.qn" > "$work/client.out" 2> "$work/client.err"
  status=$?
  took=$(($(date +%s) - started))
  [[ $status != 124 ]] || fail "$name: qv-load was still waiting after 170 s"
  grep -q '"RemoteSession" -2147218938' "$work/client.out" ||
    fail "$name: not the connection error: $(cat "$work/client.out")"
  grep -q "cannot connect the server" "$work/client.out" || fail "$name: no word of the server: $(cat "$work/client.out")"
  grep -q '"after"' "$work/client.out" || fail "$name: the script did not go on"
  ((took <= 40)) || fail "$name: took $took s for a 30 s connect time-out"
  echo "ok: $name (qn exited $status after $took s)"
done
