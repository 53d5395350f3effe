#!/usr/bin/env bash
# RemoteSession over the http protocol against python3's http.server on a
# loopback port: an XML file comes back as its elements, a missing file as
# the "http error" 404 error value, a binary file as its type and bytes.
#   http_session_test.sh QN HARNESS
set -u
qn=$1
harness=$2
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/docs"
printf '<list><item>one</item><item>two</item></list>\n' >"$work/docs/a.xml"
printf 'GIF89a\001\000\377\000\n\r' >"$work/docs/b.gif"
# Every byte value, several times over, for the byte-exact comparison.
python3 -c 'import sys; sys.stdout.buffer.write(b"GIF89a" + bytes(range(256)) * 40)' >"$work/docs/c.gif"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$work/docs" && exec python3 -m http.server --bind 127.0.0.1 "$port" >"$work/server.log" 2>&1) &
server=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port)).close()" 2>/dev/null && break
  sleep 0.05
done
url="http://127.0.0.1:$port/"
cat >"$work/cases.qn" <<QN
(define s (OpenSession))
(define xml (RemoteSession s (URL "$url") (get "/a.xml")))
(check "xml head" (car xml) (quote text/xml))
(check "xml elements" (Print (car (cdr xml))) (Print (quote <list><item>one</item><item>two</item></list>)))
(check "missing file" (errinfo (ErrHandler (IgnoreDelay 1 (RemoteSession s (URL "$url") (get "/missing.xml"))))) (List "RemoteSession" -2147218926 (List "http error" 404)))
(define gif (RemoteSession s (URL "$url") (get "/b.gif")))
(check "gif type" (car gif) (quote image/gif))
(check "gif length" (GetSize (car (cdr gif))) 12)
(define every (RemoteSession s (URL "$url") (get "/c.gif")))
(check "every byte gif type" (car every) (quote image/gif))
([Save option="raw" oflag="creat:trunc"] "$work/got.gif" (cdr every))
(check "two forms answer the last" (car (RemoteSession s (URL "$url") (get "/b.gif") (get "/a.xml"))) (quote text/xml))
(check "unknown protocol" (errinfo (ErrHandler (IgnoreDelay 1 (RemoteSession s (URL "ftp://127.0.0.1/") (get "/x"))))) (List "RemoteSession" -2147220221 (List "invalid session protocol" "ftp")))
(check "unknown session" (code (ErrHandler (IgnoreDelay 1 (RemoteSession 99999 (URL "$url") (get "/a.xml"))))) -2147220221)
(check "line break in target" (code (ErrHandler (IgnoreDelay 1 (RemoteSession s (URL "$url") (get "/a.xml HTTP/1.0&#13;&#10;X: y"))))) -2147351288)
(check "option without value" (errinfo (ErrHandler (RemoteSession s (URL)))) (List "RemoteSession" -2147285758 "invalid parameter length"))
(check "option of another type" (errinfo (ErrHandler (RemoteSession s (URL 5)))) (List "RemoteSession" -2147284986 "type missmatch"))
(check "close session" (CloseSession s) ())
(check "closed session" (code (ErrHandler (IgnoreDelay 1 (RemoteSession s (URL "$url") (get "/a.xml"))))) -2147220221)
(check "close id type" (errinfo (ErrHandler (CloseSession "x"))) (List "CloseSession" -2147284986 "id type missmatch"))
(group "RemoteSession http:")
(summary)
QN
out=$(cat "$harness" "$work/cases.qn" | "$qn" 2>&1)
status=$?
printf '%s\n' "$out" | grep -a -E 'passed,|^FAIL'
[[ $status == 0 ]] || { echo "qn failed"; printf '%s\n' "$out" | tail -20; exit 1; }
printf '%s\n' "$out" | grep -a -q -E '^all: [0-9]+ passed, 0 failed$' || { echo "not all passed"; printf '%s\n' "$out" | tail -30; exit 1; }
cmp "$work/docs/c.gif" "$work/got.gif" || { echo "the GIF's bytes differ from the file's"; exit 1; }
grep -q '"GET /a.xml HTTP/1.0" 200' "$work/server.log" || { echo "the server saw no GET /a.xml"; cat "$work/server.log"; exit 1; }
if grep -q 'X: y' "$work/server.log"; then echo "a refused request reached the server"; exit 1; fi
exit 0
