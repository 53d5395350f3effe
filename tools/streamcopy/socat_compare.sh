#!/usr/bin/env bash
# Sends and receives the same file with qnstream and with socat over
# loopback TCP, checks that every copy arrives with the original's sha256,
# and prints the throughputs side by side. Fails when a copy differs or
# qnstream is slower than 80% of socat in either direction.
#
#   qnstream_socat_compare.sh [MEBIBYTES] [QNSTREAM]
#
# With QNSTREAM_CHECK_RATIO=0 only the copies are checked (for test runs on
# busy machines). Needs socat (Debian package socat); exits 77 without it.
set -euo pipefail

size_mib=${1:-1024}
here=$(cd "$(dirname "$0")" && pwd)
qnstream=${2:-$here/qnstream}
command -v socat >/dev/null || { echo "socat is not installed (apt-get install socat)"; exit 77; }
[ -x "$qnstream" ] || { echo "no qnstream at $qnstream"; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/input.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$input"
bytes=$(stat -c %s "$input")
want=$(sha256sum <"$input" | cut -d' ' -f1)
# A port per transfer that the system reports free, so that a transfer
# never meets another program's listener on a guessed port.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=0

now() { date +%s.%N; }
rate() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.1f", b / t / 1e6 }'; }

# Runs a sender against a socat receiver; prints the sender's seconds.
timed_send() {
  local out=$1; shift
  port=$(free_port)
  socat -u TCP-LISTEN:$port,reuseaddr,bind=127.0.0.1 OPEN:"$out",creat,trunc &
  local receiver=$!
  local start end
  start=$(now)
  "$@" "$port"
  end=$(now)
  wait $receiver
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# Runs a receiver against a socat sender; prints the receiver's seconds.
timed_receive() {
  port=$(free_port)
  socat -u OPEN:"$input" TCP-LISTEN:$port,reuseaddr,bind=127.0.0.1 &
  local sender=$!
  local start end
  start=$(now)
  "$@" "$port"
  end=$(now)
  wait $sender
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

q_send() { "$qnstream" send 127.0.0.1 "$1" "$input" --retry 5 >/dev/null; }
s_send() { until socat -u OPEN:"$input" TCP:127.0.0.1:"$1" 2>/dev/null; do sleep 0.05; done; }
q_recv() { "$qnstream" recv 127.0.0.1 "$1" "$work/q_recv.bin" --retry 5 >/dev/null; }
s_recv() { until socat -u TCP:127.0.0.1:"$1" OPEN:"$work/s_recv.bin",creat,trunc 2>/dev/null; do sleep 0.05; done; }

check() {
  local got
  got=$(sha256sum <"$2" | cut -d' ' -f1)
  if [ "$got" = "$want" ]; then echo "$1: sha256 equal"; else echo "$1: sha256 DIFFERS"; status=1; fi
}

status=0
echo "file: $bytes bytes, sha256 $want"
t_q_send=$(timed_send "$work/q_sent.bin" q_send)
t_s_send=$(timed_send "$work/s_sent.bin" s_send)
t_q_recv=$(timed_receive q_recv)
t_s_recv=$(timed_receive s_recv)
check "qnstream send" "$work/q_sent.bin"
check "socat send" "$work/s_sent.bin"
check "qnstream recv" "$work/q_recv.bin"
check "socat recv" "$work/s_recv.bin"

report() {
  local what=$1 tq=$2 ts=$3
  local ratio
  ratio=$(awk -v q="$tq" -v s="$ts" 'BEGIN { printf "%.2f", s / q }')
  echo "$what: qnstream $(rate "$tq") MB/s ($tq s), socat $(rate "$ts") MB/s ($ts s), ratio $ratio"
  if [ "${QNSTREAM_CHECK_RATIO:-1}" != 0 ] && awk -v r="$ratio" 'BEGIN { exit !(r < 0.8) }'; then status=1; fi
}
report send "$t_q_send" "$t_s_send"
report receive "$t_q_recv" "$t_s_recv"
exit $status
