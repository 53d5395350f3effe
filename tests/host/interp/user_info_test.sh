#!/usr/bin/env bash
# GetUserInfo through a chain of two qn processes on loopback: the client
# (python3) asks the middle one, whose main interpreter is a connection to
# the upstream one; the middle forwards the request, and for "ip" checks
# the upstream's address against its own peer and puts its site address
# in front.
#   user_info_test.sh QN
set -u
qn=$1
command -v python3 >/dev/null || { echo "python3 is required"; exit 1; }
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
listening() {
  for _ in $(seq 200); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),1).close()" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
up=$(free_port)
# The upstream vouches for 127.0.0.1 when a1 is 1, for 10.0.0.1 when it is
# 2, answers a string first when it is 3 and echoes its arguments otherwise.
cat >"$work/upstream.qn" <<QN
(Define GetUserInfo () (Arguments a b c d) (Switch
  (Case (= a 1) (List 2130706433 "alice"))
  (Case (= a 2) (List 167772161 "mallory"))
  (Case (= a 3) (List "no address"))
  (Case 1 (List "upstream" a b c d))))
(OpenInterpreter "accept" (CurrentEnvironment) (Port $up) (Permission (list "local") (Allow "ip" "127.0.0.1" "255.255.255.255")))
QN
"$qn" "$work/upstream.qn" >"$work/upstream.log" 2>&1 &
pids+=($!)
listening "$up" || { echo "the upstream does not listen"; cat "$work/upstream.log"; exit 1; }
mid=$(free_port)
cat >"$work/middle.qn" <<QN
(define c (OpenInterpreter "connect" () (Port $up) (HostName "127.0.0.1")))
(OpenInterpreter "accept" (CurrentEnvironment) (Port $mid) (Permission (list "local") (Allow "ip" "127.0.0.1" "255.255.255.255")))
(define site (GetLocalHostIP))
(SetMainInterpreter c)
QN
"$qn" "$work/middle.qn" >"$work/middle.log" 2>&1 &
pids+=($!)
listening "$mid" || { echo "the middle does not listen"; cat "$work/middle.log"; exit 1; }
site=$("$qn" -e '(GetLocalHostIP)' 2>/dev/null | tail -1)
python3 - "$mid" "$site" <<'PY'
import socket, sys, time
port, site = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(("127.0.0.1", port), 5)
s.settimeout(10)
buffer = b""
def reply():
    global buffer
    while b"</Result>" not in buffer:
        chunk = s.recv(4096)
        if not chunk:
            return None
        buffer += chunk
    text, _, buffer = buffer.partition(b"</Result>")
    return text.decode("utf-8", "replace").strip() + "</Result>"
s.sendall(b"\n")
cases = [
    ('(GetUserInfo 5 6 7 "name")', '("upstream" 5 6 7 "name")'),
    ('(GetUserInfo 1 0 0 "ip")', '(%s 2130706433 "alice")' % site),
    ('(GetUserInfo 2 0 0 "ip")', 'permission denied(invalid ip chain)'),
    ('(GetUserInfo 5 6 7 8)', 'undefined symbol'),
]
failed = 0
for request, want in cases:
    s.sendall(request.encode() + b"\n")
    got = reply()
    if got is None or want not in got or (want.startswith("perm") and "mallory" in got):
        print("FAIL %s: got %r, want %r" % (request, got, want))
        failed += 1
    else:
        print("ok %s -> %s" % (request, got.replace("\n", " ")))
# An answer whose first element is no address is a stop error: the
# session ends after it.
s.sendall(b'(GetUserInfo 3 0 0 "ip")\n')
got = reply()
if got is not None and "no address" in got:
    print("FAIL the unchecked answer came back: %r" % got); failed += 1
s.sendall(b"(+ 1 2)\n")
try:
    after = reply()
except (socket.timeout, ConnectionError):
    after = None
if after is not None:
    print("FAIL the session went on after the stop error: %r" % after); failed += 1
else:
    print("ok the session ended after the unchecked answer")
sys.exit(1 if failed else 0)
PY
status=$?
[ $status -eq 0 ] || { echo "--- middle"; cat "$work/middle.log"; echo "--- upstream"; cat "$work/upstream.log"; }
exit $status
