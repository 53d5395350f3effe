#!/usr/bin/env bash
# Two qn processes over the QNoHTTP transport (version 1): a server qn
# with a listener, a client qn whose qnp session goes over the transport,
# directly and through tinyproxy and squid (each started here on a
# loopback port when it is installed). The proxies' logs must show the
# POSTs. Usage: qnohttp_processes_test.sh QN
set -u
qn=$1
work=$(mktemp -d /tmp/qnohttp-procs-XXXXXX)
chmod 777 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
# Up to 30 s: a sanitizer build on a loaded machine starts slowly.
wait_port() {
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

server_port=$(free_port)
cat >"$work/server.qn" <<QN
(Define SetAgent () (Arguments a u) (List "agent" a u))
(OpenInterpreter "accept" () (Port $server_port) (Permission (list "local") (Allow "ip" "127.0.0.1" "255.255.255.255")))
QN
"$qn" "$work/server.qn" >"$work/server.out" 2>&1 &
pids+=($!)
wait_port "$server_port" || fail "the server qn did not listen"

# "127.1" is 127.0.0.1 written short: the loopback names themselves are
# always reached directly, whatever the proxy setting says.
run_client() {  # name, SetProxy form
  cat >"$work/$1.qn" <<QN
$2
(define s (OpenSession))
(define u "qnp://127.1:$server_port/w/")
(PrintStd (RemoteSession s (URL u) (Agent "a") (+ 1 2)))
(PrintStd (RemoteSession s (URL u) (Agent "a") (* 6 7)))
(CloseSession s)
QN
  timeout 60 "$qn" "$work/$1.qn" >"$work/$1.out" 2>"$work/$1.err" || fail "$1: client qn failed: $(cat "$work/$1.err")"
  grep -qx '3' "$work/$1.out" || fail "$1: (+ 1 2) did not come back as 3: $(cat "$work/$1.out")"
  grep -qx "42" "$work/$1.out" || fail "$1: the second request did not come back: $(cat "$work/$1.out")"
  echo "ok: $1"
}

run_client direct '([SetProxy type="QNoHTTP"])'

if command -v tinyproxy >/dev/null; then
  tiny_port=$(free_port)
  cat >"$work/tinyproxy.conf" <<CONF
Port $tiny_port
Listen 127.0.0.1
Timeout 60
LogFile "$work/tinyproxy.log"
LogLevel Info
MaxClients 20
Allow 127.0.0.1
CONF
  tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.out" 2>&1 &
  pids+=($!)
  wait_port "$tiny_port" || fail "tinyproxy did not listen"
  run_client tinyproxy "([SetProxy type=\"HTTPProxy\" server=\"127.0.0.1\" port=\"$tiny_port\"])"
  grep -Eq 'POST http://127[.0-9]*:[0-9]*/cgi-bin/(qnsv|upload)' "$work/tinyproxy.log" ||
    fail "tinyproxy's log shows no POST: $(cat "$work/tinyproxy.log")"
fi

if command -v squid >/dev/null; then
  squid_port=$(free_port)
  cat >"$work/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
acl self src 127.0.0.1/32
http_access allow self
http_access deny all
cache deny all
access_log stdio:$work/squid-access.log
cache_log $work/squid-cache.log
pid_filename $work/squid.pid
coredump_dir $work
shutdown_lifetime 1 seconds
CONF
  squid -N -f "$work/squid.conf" >"$work/squid.out" 2>&1 &
  pids+=($!)
  wait_port "$squid_port" || fail "squid did not listen: $(cat "$work/squid.out" "$work/squid-cache.log" 2>/dev/null)"
  run_client squid "([SetProxy type=\"HTTPProxy\" server=\"127.0.0.1\" port=\"$squid_port\"])"
  for _ in $(seq 1 75); do grep -q 'POST http://127' "$work/squid-access.log" 2>/dev/null && break; sleep 0.2; done
  grep -Eq 'POST http://127[.0-9]*:[0-9]*/cgi-bin/(qnsv|upload)' "$work/squid-access.log" ||
    fail "squid's log shows no POST: $(cat "$work/squid-access.log" 2>/dev/null)"
fi
echo "all passed"
