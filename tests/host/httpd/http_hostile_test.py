#!/usr/bin/env python3
"""The local HTTP server against hostile clients, on a real loopback
listener: qnhttpd runs demo_pages.qn and the checks talk to it with curl
and, where curl cannot send the request, raw sockets. Each check prints
the status it got.

    http_hostile_test.py QNHTTPD
"""
import os
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import http_server_test as base  # noqa: E402

PORT = None


def url(target):
    return "http://127.0.0.1:%d%s" % (PORT, target)


def curl(*arguments):
    """curl's whole reply (head and body) as bytes."""
    return subprocess.run(["curl", "-s", "-i", "--max-time", "20"] + list(arguments),
                          capture_output=True, check=True).stdout


def raw(request, timeout=20, source=None):
    """Sends the bytes (from the given source address) and reads the reply
    until the server closes."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout,
                                  source_address=(source, 0) if source else None) as s:
        s.sendall(request)
        chunks = []
        while True:
            data = s.recv(65536)
            if not data:
                break
            chunks.append(data)
    return b"".join(chunks)


def status(reply):
    return reply.split(b"\r\n", 1)[0].decode("latin-1")


def host():
    return b"Host: 127.0.0.1:%d\r\n" % PORT


class HostileClients(unittest.TestCase):
    def check_status(self, name, reply, expected):
        print("%-28s %s" % (name, status(reply)), file=sys.stderr)
        self.assertEqual(status(reply), expected, reply[:300])

    def test_query_markup_is_escaped(self):
        reply = curl("-G", "--data-urlencode", "a=<img src=x onerror=alert(1)>", "--data-urlencode", "b=2",
                     url("/p"))
        self.check_status("markup in the query", reply, "HTTP/1.0 200 OK")
        self.assertIn(b"a=&lt;img src=x onerror=alert(1)&gt;, b=2", reply)
        self.assertNotIn(b"<img", reply)

    def test_query_holding_a_slash_is_served(self):
        reply = curl(url("/p?a=x/y&b=/z"))
        self.check_status("slash in the query", reply, "HTTP/1.0 200 OK")
        self.assertIn(b"a=x/y, b=/z", reply)

    def test_failing_page_answers_500_without_its_source(self):
        reply = curl(url("/fails?x=%3Cb%3E"))
        self.check_status("failing page", reply, "HTTP/1.0 500 Internal Server Error")
        self.assertIn(b"the page failed: car", reply)
        self.assertNotIn(b"demo_pages", reply)
        self.assertNotIn(b"<b>", reply)

    def test_chunked_body_answers_411(self):
        reply = curl("-H", "Transfer-Encoding: chunked", "--data-binary", "a=1&b=2", url("/p"))
        self.check_status("chunked body", reply, "HTTP/1.0 411 Length Required")
        self.assertIn(b"Content-Length", reply.split(b"\r\n\r\n", 1)[1])

    def test_blank_in_the_target_answers_400(self):
        reply = raw(b"GET /p?a=1 b HTTP/1.0\r\n" + host() + b"\r\n")
        self.check_status("blank in the target", reply, "HTTP/1.0 400 Bad Request")
        self.assertIn(b"blank", reply)

    def test_two_hosts_answer_400(self):
        reply = raw(b"GET /p?a=1 HTTP/1.0\r\nHost: evil.example\r\n" + host() + b"\r\n")
        self.check_status("two Host headers", reply, "HTTP/1.0 400 Bad Request")

    def test_two_lengths_answer_400(self):
        reply = raw(b"POST /p HTTP/1.0\r\n" + host() + b"Content-Length: 3\r\nContent-Length: 7\r\n\r\na=1&b=2")
        self.check_status("two Content-Length headers", reply, "HTTP/1.0 400 Bad Request")

    def test_short_body_answers_400_after_the_time_out(self):
        started = time.time()
        reply = raw(b"POST /p HTTP/1.0\r\n" + host() + b"Content-Length: 10\r\n\r\na=1", timeout=30)
        self.check_status("short body", reply, "HTTP/1.0 400 Bad Request")
        self.assertIn(b"shorter than its Content-Length", reply)
        self.assertGreater(time.time() - started, 8)

    def test_silent_connections_of_one_address_leave_another_served(self):
        silent = []
        try:
            for _ in range(64):
                silent.append(socket.create_connection(("127.0.0.1", PORT), timeout=20,
                                                       source_address=("127.0.0.2", 0)))
            time.sleep(0.5)
            started = time.time()
            reply = curl(url("/p?a=1&b=2"))
            took = time.time() - started
            self.check_status("beside 64 silent ones", reply, "HTTP/1.0 200 OK")
            self.assertIn(b"a=1, b=2", reply)
            # Served at once, not after the silent ones' head time-out (over
            # 8 s, see the short-body case); the bound leaves room for a
            # loaded machine.
            self.assertLess(took, 5.0)
            # The older silent ones were closed unanswered, the newest kept.
            closed = 0
            for s in silent[:32]:
                s.settimeout(5)
                self.assertEqual(s.recv(100), b"")
                closed += 1
            print("%-28s %d of the first 32 closed" % ("silent connections", closed), file=sys.stderr)
        finally:
            for s in silent:
                s.close()


if __name__ == "__main__":
    base.QNHTTPD = sys.argv.pop(1)
    server, PORT = base.launch_server()
    try:
        unittest.main(verbosity=2)
    finally:
        server.terminate()
        server.wait()
