#!/usr/bin/env bash
# A qn listener on a loopback port answers curl's plain HTTP requests with
# the agent's 404 page, the path escaped.
#   agent_curl_test.sh QN
set -u
qn=$1
command -v curl >/dev/null || { echo "curl is not installed"; exit 77; }
work=$(mktemp -d)
port=$((22000 + $$ % 4000))
cat >"$work/listen.qn" <<QN
(OpenInterpreter "accept" () (Port $port) (Permission (list "local") (Allow "ip" "127.0.0.1" "255.255.255.255")))
QN
"$qn" "$work/listen.qn" >"$work/qn.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05
done
fail() { echo "$1"; cat "$work/out"; exit 1; }
curl -sv "http://127.0.0.1:$port/index.html" >"$work/out" 2>&1
grep -q '< HTTP/1.1 404 Not Found' "$work/out" || fail "no 404 status line"
grep -q '< Content-Type: text/html' "$work/out" || fail "no content type"
grep -q '< Date: ' "$work/out" || fail "no date"
grep -q 'Fri, 20 Sep 2002' "$work/out" && fail "a fixed date"
grep -q 'HTTP Status: 404 Not Found' "$work/out" || fail "no error page"
grep -q 'Message: /index.html<BR>' "$work/out" || fail "the page does not show the path"
curl -sv --path-as-is "http://127.0.0.1:$port/<script>alert(1)</script>" >"$work/out" 2>&1
grep -q 'Message: /&lt;script&gt;alert(1)&lt;/script&gt;<BR>' "$work/out" || fail "the path is not escaped"
grep -q '<script>' <(grep -v '^[<>*]' "$work/out") && fail "markup from the path came back"
# The transport's paths are not the agent's.
curl -s "http://127.0.0.1:$port/cgi-bin/qnsv.cgi" >"$work/out" 2>&1
grep -q 'HTTP Status: 404' "$work/out" && fail "a transport path was answered as not found"
# A plain QN session still works on the same listener.
answer=$(printf '\n(+ 1 2)\n' | timeout 5 curl -s --max-time 3 "telnet://127.0.0.1:$port" 2>/dev/null)
grep -q '<Result> *[0-9]* 3</Result>' <<<"$answer" || { echo "no QN session beside the agent: $answer"; exit 1; }
echo "agent answers: ok"
exit 0
