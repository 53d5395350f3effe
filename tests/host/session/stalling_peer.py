#!/usr/bin/env python3
"""A data server that stalls: it speaks the interpreter wire (Permission
Allow, a Result for SetAgent and for the time-out question) and answers the
first other request with half a reply, then keeps the connection open and
says nothing more.

    stalling_peer.py PORT_FILE HALF TIMEOUT

HALF is "list" (`<Result> N (1 2 `, half a list) or "raw" (half a raw
block's header). TIMEOUT is the connection time-out the peer announces.
The chosen port is written to PORT_FILE; each stalled request's line is
printed on standard output."""
import socket
import sys
import threading

port_file, half, announced = sys.argv[1], sys.argv[2], sys.argv[3]
HALVES = {"list": "(1 2 ", "raw": "#4096"}


def serve(conn):
    conn.sendall(b"\n&cxdfff0006;\n<Permission>Allow</Permission>\n")
    pending = b""
    line_number = 0
    # The half reply goes out once the time-out question is answered, so
    # that the client knows the peer's time-out before the stall.
    asked = False
    held = []
    while True:
        try:
            data = conn.recv(4096)
        except OSError:
            return
        if not data:
            return
        pending += data
        while b"\n" in pending:
            raw, pending = pending.split(b"\n", 1)
            line = raw.decode("latin-1")
            while line.startswith("&cx") and ";" in line:
                line = line[line.index(";") + 1:]
            line_number += 1
            if line == "\f":
                line_number = 0
                continue
            if not line or line == "<Cancel/>":
                continue
            if line.startswith("(GetQNIinfo"):
                answer = "((connection-timeout %s))</Result>\n" % announced
                asked = True
            elif line.startswith(("<SetAgent", "(SetAgent", "([SetAgent")):
                answer = "1</Result>\n"
            else:
                held.append((line_number, line))
                answer = None
            if answer is not None:
                conn.sendall(("<Result> %d " % line_number + answer).encode())
            if asked and held:
                number, request = held.pop(0)
                print("stalled", request, flush=True)
                conn.sendall(("<Result> %d %s" % (number, HALVES[half])).encode())


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
with open(port_file, "w") as f:
    f.write(str(listener.getsockname()[1]))
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
