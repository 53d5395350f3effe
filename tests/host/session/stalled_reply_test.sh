#!/usr/bin/env bash
# A qnp data server that sends half a reply (half a list, or half a raw
# block's header) and then keeps the connection open without a word: the
# client's RemoteSession must end with the connection error once the
# session's silent time-out (three times the time-out the peer announces,
# here 1 s) has passed, the script must go on, and qn must exit.
# Usage: stalled_reply_test.sh QN
set -u
qn=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/stalled-reply-XXXXXX)
peer=
cleanup() {
  [[ -n $peer ]] && kill "$peer" 2> /dev/null
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

for half in list raw; do
  rm -f "$work/port"
  python3 "$here/stalling_peer.py" "$work/port" "$half" 1 > "$work/peer.out" 2>&1 &
  peer=$!
  for _ in $(seq 1 50); do [[ -s $work/port ]] && break; sleep 0.1; done
  [[ -s $work/port ]] || fail "$half: the stalling peer did not start"
  port=$(cat "$work/port")
  cat > "$work/client.qn" << QN
(define s (OpenSession))
(define answer (ErrHandler (RemoteSession s (URL "qnp://127.0.0.1:$port/w/") (Agent "a") (+ 1 2))))
(PrintStd (List "code" (GetAttribute answer "code")))
(PrintStd answer)
(PrintStd "after")
(Exit)
QN
  started=$(date +%s)
  # Far past the 3 s time-out: a client held for ever is cut off here.
  timeout 60 "$qn" "$work/client.qn" > "$work/client.out" 2> "$work/client.err"
  status=$?
  took=$(($(date +%s) - started))
  [[ $status != 124 ]] || fail "$half: qn was still waiting after 60 s: $(cat "$work/client.out")"
  grep -q "stalled (+ 1 2)" "$work/peer.out" || fail "$half: the request never reached the peer: $(cat "$work/peer.out")"
  grep -q "0x80040a12" "$work/client.out" || fail "$half: no connection error: $(cat "$work/client.out")"
  grep -q "no reply progress" "$work/client.out" || fail "$half: the error does not say the reply stalled: $(cat "$work/client.out")"
  grep -q '"after"' "$work/client.out" || fail "$half: the script did not go on: $(cat "$work/client.out")"
  # Sent once: a stalled reply is not asked again.
  [[ $(grep -c "stalled" "$work/peer.out") == 1 ]] || fail "$half: the request was sent again: $(cat "$work/peer.out")"
  ((took <= 15)) || fail "$half: qn took $took s for a 3 s silent time-out"
  echo "ok: $half (qn exited $status after $took s)"
  kill "$peer" 2> /dev/null
  wait "$peer" 2> /dev/null
  peer=
done
