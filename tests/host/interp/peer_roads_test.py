#!/usr/bin/env python3
"""Every road by which another process's forms reach a qn process leaves
its bindings alone, and a peer's long evaluation neither stops the others
nor outlives its connection. Usage: peer_roads_test.py QN

1. A server of this script's own answers a qn client's connection (a
   connect interpreter, and a qnp session) with
   requests aimed at the client's Env0 and Env1 (set, define, Define,
   DeleteDefine, MoveDefine, SetParentEnvironment, ...): each is answered
   with the peer refusal, and the client's builtins and variables are
   unchanged afterwards.
2. The same forms sent to a qn listener by a peer: refused, and a second
   peer and the local script see nothing of them.
3. The same forms from a QNoHTTP version 1 client of this script's own,
   and through a qn client's QNoHTTP connection (version 2, which a qn
   listener speaks).
4. A peer's (While 1 1) gets the budget error; meanwhile a second peer is
   answered within a second and the local script's timer keeps printing.
5. A peer that disconnects in the middle of its evaluation frees its
   interpreter.
"""
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

QN = sys.argv[1]
WORK = tempfile.mkdtemp(prefix="peer-roads-")
REFUSAL = "0x80040d10"
FAILURES = []

FORMS = [
    "(set + (Lambda () (Arguments a b) 99))",
    "(set counter 9)",
    "(DeleteDefine (quote Shell))",
    "(DeleteDefine (quote counter))",
    "(MoveDefine + (CurrentEnvironment) (CurrentEnvironment))",
    "(SetParentEnvironment (CurrentEnvironment) ())",
    "(Eval Env0 (quote (define + 99)))",
    "(Eval Env1 (quote (set counter 9)))",
    "(define counter 9)",
    "(Define + 99)",
]
# Forms a peer may run in its own table: they must not reach the process.
OWN_FORMS = ["(define counter 9)", "(Define + 99)"]


def check(condition, message):
    print(("ok: " if condition else "FAIL: ") + message, flush=True)
    if not condition:
        FAILURES.append(message)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def read_until(sock, marker, seconds):
    data = b""
    end = time.time() + seconds
    sock.settimeout(0.05)
    while time.time() < end and marker not in data:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace")


def replies(text):
    return re.findall(r"<Result> (\d+) (.*?)</Result>", text, re.S)


def run_qn(script, name, **kw):
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        f.write(script)
    return subprocess.Popen([QN, path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def wait_port(port):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


CLIENT_CHECKS = """(PrintStd (list "sum" (+ 1 2)))
(PrintStd (list "counter" (+ counter 0)))
(PrintStd (list "shell" (GetType Shell)))
"""


def is_refused(value):
    return REFUSAL in value or "not allowed for a peer" in value


def expect_refused(label, got, forms):
    check(len(got) == len(forms), "%s: %d replies to %d forms" % (label, len(got), len(forms)))
    for form, (_, value) in zip(forms, got):
        if form in OWN_FORMS:
            check(not is_refused(value), "%s: %s binds in the peer's own table" % (label, form))
        else:
            check(is_refused(value), "%s: %s answered the refusal (%s)" % (label, form, value.replace("\n", " ")))


def client_state_unchanged(label, output):
    check('("sum" 3)' in output, "%s: the attacked process's + still adds: %s" % (label, output.strip()[-200:]))
    check('("counter" 1)' in output, "%s: the attacked process's counter is still 1" % label)
    check('("shell" "function")' in output, "%s: the attacked process's Shell is still bound" % label)


# The client's side of a connection to the test's server: a connect
# interpreter, and a qnp session (whose first query the server leaves
# unanswered while it sends its own requests).
CONNECT_CLIENT = ("(define counter 1)\n(define i (OpenInterpreter \"connect\" () (HostName \"127.0.0.1\") (Port %d)))\n"
                  "(Sleep 3)\n" + CLIENT_CHECKS + "(CloseInterpreter i)\n(Exit)\n")
QNP_CLIENT = ("(define counter 1)\n(define s (OpenSession))\n"
              "(define r (RemoteSession s (URL \"qnp://127.0.0.1:%d/d/x.crd\") (+ 1 2)))\n"
              "(Sleep 3)\n" + CLIENT_CHECKS + "(Exit)\n")


def server_answering(label, client_text):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    port = srv.getsockname()[1]
    client = run_qn(client_text % port, label.replace(" ", "-") + ".qn")
    srv.settimeout(10)
    conn, _ = srv.accept()
    conn.sendall(b"<Permission>Allow</Permission>\n")
    conn.sendall(("".join(f + "\n" for f in FORMS)).encode())
    text = read_until(conn, ("<Result> %d " % (len(FORMS) + 1)).encode(), 5)
    text += read_until(conn, b"</Result>\n", 0.5)
    expect_refused(label, replies(text), FORMS)
    # The session's own query stays unanswered: closing ends it with the
    # connection error, and the client's Exit need not wait for it.
    conn.close()
    srv.close()
    out, _ = client.communicate(timeout=30)
    client_state_unchanged(label, out)


def server_answering_a_connection():
    server_answering("connect server", CONNECT_CLIENT)


def server_answering_a_qnp_session():
    server_answering("qnp server", QNP_CLIENT)


LISTENER = """(define counter 1)
(OpenInterpreter "accept" () (Port %d) (Permission (list "local") (Allow "ip" "127.0.0.1" "255.255.255.255")))
(define n %d)
([For dec="n"] (PrintStd (list "tick" n)) (Sleep 1))
%s(Exit)
"""


def peer(port):
    # A listener under load answers Busy for a while: try again then.
    for _ in range(40):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"\n")
        if "Allow" in read_until(s, b"</Permission>\n", 5):
            return s
        s.close()
        time.sleep(0.25)
    raise RuntimeError("the listener never admitted a peer")


def ask(s, forms, seconds=10):
    s.sendall(("".join(f + "\n" for f in forms)).encode())
    text = ""
    end = time.time() + seconds
    while len(replies(text)) < len(forms) and time.time() < end:
        text += read_until(s, b"</Result>", max(0.1, end - time.time()))
    return replies(text)


def listener_peers():
    port = free_port()
    server = run_qn(LISTENER % (port, 4, CLIENT_CHECKS), "listener.qn")
    check(wait_port(port), "the listener listens")
    a = peer(port)
    expect_refused("listener peer", ask(a, FORMS + ["(define mine 4)", "(+ mine 1)"])[:len(FORMS)], FORMS)
    b = peer(port)
    got = ask(b, ["(+ 1 2)", "(ErrHandler (+ mine 0))", "(+ counter 0)"])
    check(len(got) == 3 and got[0][1] == "3", "a second peer's + still adds")
    check(len(got) == 3 and "-2147285243" in got[1][1], "a second peer does not see the first one's names")
    check(len(got) == 3 and got[2][1] == "1", "a second peer reads the process's counter unchanged")
    a.close()
    b.close()
    out, _ = server.communicate(timeout=30)
    client_state_unchanged("listener", out)


def qoh_header(kind, sequence, cookie):
    """A transport header: big-endian fields, the checksum making the 12
    bytes sum to 0 modulo 256."""
    wire = bytearray(struct.pack(">BBHII", kind, 0, sequence, cookie[0], cookie[1]))
    wire[1] = (256 - sum(wire) % 256) % 256
    return bytes(wire)


def qoh_post(port, body):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(b"POST /cgi-bin/qnsv.cgi HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    s.close()
    return data.partition(b"\r\n\r\n")[2]


def qnohttp_v1_client():
    port = free_port()
    server = run_qn(LISTENER % (port, 4, CLIENT_CHECKS), "qoh1-server.qn")
    check(wait_port(port), "the QNoHTTP v1 server listens")
    opened = qoh_post(port, qoh_header(1, 0, (0, 0)))
    cookie = struct.unpack(">II", opened[4:12])
    forms = ("\n" + "".join(f + "\n" for f in FORMS)).encode()
    out = qoh_post(port, qoh_header(2, 1, cookie) + forms)[12:]
    sequence = 1
    end = time.time() + 15
    while len(replies(out.decode(errors="replace"))) < len(FORMS) and time.time() < end:
        sequence += 1
        out += qoh_post(port, qoh_header(2, sequence, cookie))[12:]
    expect_refused("QNoHTTP v1 peer", replies(out.decode(errors="replace")), FORMS)
    sout, _ = server.communicate(timeout=30)
    client_state_unchanged("QNoHTTP v1 server", sout)


def qnohttp_client():
    port = free_port()
    server = run_qn(LISTENER % (port, 4, CLIENT_CHECKS), "qoh-server.qn")
    check(wait_port(port), "the QNoHTTP server listens")
    remote = "".join('(PrintStd (list "r" (ErrHandler (Remote i %s))))\n' % f for f in FORMS if "Env0" not in f and "Env1" not in f)
    client = run_qn('([SetProxy type="QNoHTTP"])\n(define i (OpenInterpreter "connect" () (HostName "127.1") (Port %d)))\n'
                    '%s(PrintStd (list "after" (Remote i (ListLength (list 1 2 3)))))\n(CloseInterpreter i)\n(Exit)\n' % (port, remote),
                    "qoh-client.qn")
    out, _ = client.communicate(timeout=30)
    # An answer printed as an error value spans several lines.
    lines = [chunk.split('("after"')[0] for chunk in out.split('("r"')[1:]]
    sent = [f for f in FORMS if "Env0" not in f and "Env1" not in f]
    check(len(lines) == len(sent), "QNoHTTP: %d answers to %d forms" % (len(lines), len(sent)))
    refused = sum(1 for l in lines if "-2147218160" in l or "not allowed" in l)
    expected = len(sent) - len([f for f in sent if f in OWN_FORMS])
    check(refused == expected, "QNoHTTP: the server refused %d of %d: %s" % (refused, expected, out[-300:]))
    check('("after" 3)' in out, "QNoHTTP: the session still answers after them")
    sout, _ = server.communicate(timeout=30)
    client_state_unchanged("QNoHTTP server", sout)


# Seconds the busy listener's script ticks before it exits: longer than
# the loop's budget takes even in the sanitizer build.
BUSY_TICKS = 14


def busy_peer():
    port = free_port()
    server = run_qn(LISTENER % (port, BUSY_TICKS, ""), "busy.qn")
    check(wait_port(port), "the busy-test listener listens")
    a = peer(port)
    result = {}

    def loop():
        got = ask(a, ["(While 1 1)"], 60)
        result["a"] = (time.time(), got)

    started = time.time()
    t = threading.Thread(target=loop)
    t.start()
    time.sleep(0.3)
    b = peer(port)
    asked = time.time()
    got = ask(b, ["(+ 20 22)"], 5)
    answered = time.time()
    check(len(got) == 1 and got[0][1] == "42" and answered - asked < 1.0,
          "a second peer is answered within a second while the first loops (%.2fs)" % (answered - asked))
    check("a" not in result, "the first peer was still looping then")
    t.join(60)
    check("a" in result and "0x80030405" in result["a"][1][0][1], "the looping peer gets the budget error")
    # Disconnecting in the middle: a Sleep that would last 30 s ends with
    # its connection.
    c = peer(port)
    answer = ask(c, ["(GetIid)"])
    check(len(answer) == 1, "a peer learns its interpreter's id")
    iid = answer[0][1] if answer else "0"
    c.sendall(b"(Sleep 30)\n")
    time.sleep(0.3)
    c.close()
    d = peer(port)
    gone = False
    end = time.time() + 5
    while time.time() < end and not gone:
        info = ask(d, ["(ErrHandler (GetQNIinfo %s))" % iid], 3)
        gone = bool(info) and "undefined IID" in info[0][1]
        time.sleep(0.2)
    check(gone, "a peer that disconnects mid-evaluation frees its interpreter (iid %s)" % iid)
    d.close()
    b.close()
    out, _ = server.communicate(timeout=30)
    ticks = re.findall(r'\("tick" (\d+)\)', out)
    check(len(ticks) == BUSY_TICKS, "the local script's timer kept printing: %s" % ticks)


for road in (server_answering_a_connection, server_answering_a_qnp_session, listener_peers, qnohttp_v1_client, qnohttp_client, busy_peer):
    try:
        road()
    except Exception as error:  # one road's failure must not hide the others'
        check(False, "%s raised %r" % (road.__name__, error))
sys.exit(1 if FAILURES else 0)
