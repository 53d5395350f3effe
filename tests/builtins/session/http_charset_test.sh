#!/usr/bin/env bash
# RemoteSession reads a reply in the code set its charset names: nginx on
# a loopback port serves the same XML page once converted to EUC-JP by
# iconv (charset euc-jp) and once as UTF-8 (charset utf-8); the decoded
# forms print the same.
#   http_charset_test.sh QN HARNESS
set -u
qn=$1
harness=$2
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || { echo "nginx is not installed"; exit 77; }
nginx=$(command -v nginx || echo /usr/sbin/nginx)
work=$(mktemp -d)
chmod 755 "$work"
trap '[[ -f $work/nginx.pid ]] && kill $(cat "$work/nginx.pid") 2>/dev/null; sleep 0.2; rm -rf "$work"' EXIT
mkdir -p "$work/euc" "$work/utf8" "$work/tmp"
printf '<page><title>地図の表示</title><p>日本語のテキスト、漢字とかな。</p></page>\n' >"$work/utf8/a.xml"
iconv -f UTF-8 -t EUC-JP "$work/utf8/a.xml" >"$work/euc/a.xml" || exit 1
cmp -s "$work/utf8/a.xml" "$work/euc/a.xml" && { echo "iconv changed nothing"; exit 1; }
chmod -R a+rX "$work"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon on;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  types { text/xml xml; }
  server {
    listen 127.0.0.1:$port;
    location /euc/ { root $work; charset euc-jp; }
    location /utf8/ { root $work; charset utf-8; }
  }
}
CONF
"$nginx" -c "$work/nginx.conf" -p "$work" || { cat "$work/error.log"; exit 1; }
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port)).close()" 2>/dev/null && break
  sleep 0.05
done
url="http://127.0.0.1:$port/"
cat >"$work/cases.qn" <<QN
(define s (OpenSession))
(define euc (RemoteSession s (URL "$url") (get "/euc/a.xml")))
(define utf (RemoteSession s (URL "$url") (get "/utf8/a.xml")))
(check "euc head" (car euc) (quote text/xml))
(check "utf head" (car utf) (quote text/xml))
([PrintStd option="text"] (List "EUC:" (cdr euc)))
([PrintStd option="text"] (List "UTF:" (cdr utf)))
(group "RemoteSession charset:")
(summary)
QN
out=$(cat "$harness" "$work/cases.qn" | "$qn" 2>&1)
printf '%s\n' "$out" | grep -a -E 'passed,|^FAIL'
printf '%s\n' "$out" | grep -a -q -E '^all: [0-9]+ passed, 0 failed$' || { echo "not all passed"; printf '%s\n' "$out" | tail -20; exit 1; }
# Internal codes depend on the set a text was read from; compare the
# texts as qn writes them out.
euc=$(printf '%s\n' "$out" | grep -a '^EUC:' | sed 's/^EUC://')
utf=$(printf '%s\n' "$out" | grep -a '^UTF:' | sed 's/^UTF://')
[[ -n $euc && $euc == "$utf" ]] || { echo "the EUC-JP page decoded otherwise than the UTF-8 one"; exit 1; }
as_utf8=$(printf '%s' "$euc" | iconv -f SHIFT_JIS -t UTF-8 2>/dev/null || printf '%s' "$euc")
grep -q '地図の表示' <<<"$as_utf8$euc" || { echo "the title is not in the decoded page: $as_utf8"; exit 1; }
grep -q '日本語のテキスト、漢字とかな。' <<<"$as_utf8$euc" || { echo "the text is not in the decoded page"; exit 1; }
echo "EUC-JP page decoded: ok"
exit 0
