#!/usr/bin/env python3
"""The local HTTP server on a real loopback listener: qnhttpd runs
demo_pages.qn and the checks talk to it with raw sockets and curl.

    http_server_test.py QNHTTPD
"""
import os
import shutil
import socket
import tempfile
import subprocess
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
QNHTTPD = None
SERVER = None
PORT = None


def launch_server():
    """A qnhttpd on the demo pages: the process and its port."""
    # No desktop opener: a page change that finds no polling page must not
    # open a browser on the test machine.
    env = dict(os.environ, PATH="/nonexistent")
    server = subprocess.Popen([QNHTTPD, os.path.join(HERE, "demo_pages.qn")], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    deadline = time.time() + 30
    while time.time() < deadline:
        line = server.stdout.readline()
        if line.startswith("HTTP PORT ====> "):
            return server, int(line.split()[-1])
    server.terminate()
    raise RuntimeError("qnhttpd printed no port")


def start_server():
    global SERVER, PORT
    SERVER, PORT = launch_server()


def raw(request, timeout=15, port=None):
    """Sends the bytes and reads the reply until the server closes."""
    with socket.create_connection(("127.0.0.1", port or PORT), timeout=timeout) as s:
        s.sendall(request)
        chunks = []
        while True:
            data = s.recv(65536)
            if not data:
                break
            chunks.append(data)
    return b"".join(chunks)


def get(target, host=None):
    host = host or "127.0.0.1:%d" % PORT
    return raw(("GET %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (target, host)).encode("latin-1"))


def shot_folder():
    """Where screenshots go: KELDAR_SHOT_DIR when set (kept, to look at),
    else a temporary folder the test removes (the second value says so)."""
    keep = os.environ.get("KELDAR_SHOT_DIR")
    if keep:
        os.makedirs(keep, exist_ok=True)
        return keep, False
    return tempfile.mkdtemp(prefix="keldar-shot."), True


def status(reply):
    return reply.split(b"\r\n", 1)[0].decode("latin-1")


def body(reply):
    return reply.split(b"\r\n\r\n", 1)[1]


class LocalServer(unittest.TestCase):
    def test_query_variables(self):
        reply = subprocess.run(["curl", "-s", "-i", "http://127.0.0.1:%d/p?a=1&b=%%41" % PORT],
                               capture_output=True, check=True).stdout
        self.assertEqual(status(reply), "HTTP/1.0 200 OK")
        self.assertIn(b"a=1, b=A", body(reply))

    def test_japanese_queries_decode(self):
        for encoding in ("EUC-JP", "SHIFT_JIS"):
            raw_bytes = subprocess.run(["iconv", "-f", "UTF-8", "-t", encoding], input="地図あ".encode(),
                                       capture_output=True, check=True).stdout
            reply = get("/q?q=" + urllib.parse.quote_from_bytes(raw_bytes))
            self.assertEqual(status(reply), "HTTP/1.0 200 OK")
            # The page is written in the standard code set, Shift-JIS.
            self.assertIn("q=地図あ|3".encode("shift_jis"), body(reply), encoding)

    def test_query_named_like_a_builtin_changes_nothing(self):
        reply = get("/builtin?StringLength=1&QUERY_STRING=x")
        self.assertIn(b"length 3|StringLength=1&amp;QUERY_STRING=x", body(reply))

    def test_other_site_gets_403(self):
        for host in ("evil.example:%d" % PORT, "127.0.0.1:1", "127.0.0.1"):
            self.assertEqual(status(get("/p?a=1&b=2", host)), "HTTP/1.0 403 Forbidden", host)

    def test_listens_on_loopback_only(self):
        # Every address of the machine but 127.0.0.1 refuses the port.
        addresses = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
        others = [a for a in addresses if ":" not in a and not a.startswith("127.")]
        if not others:
            self.skipTest("the machine has no address but loopback")
        for address in others:
            with self.assertRaises(OSError, msg=address):
                socket.create_connection((address, PORT), timeout=5).close()

    def test_not_found_escapes_the_path(self):
        reply = get("/none?<b>")
        self.assertEqual(status(reply), "HTTP/1.0 404 Not Found")
        self.assertIn(b"/none?&lt;b&gt;", reply)
        self.assertNotIn(b"<b>", reply)

    def test_paths_never_climb(self):
        for target in ("/demo/../p", "/demo/%2e%2e/p", "/demo/%2E./p", "/demo/..%2fp"):
            self.assertEqual(status(get(target)), "HTTP/1.0 400 Bad Request", target)

    def test_bad_requests_get_clear_errors(self):
        cases = [
            (b"HEAD / HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" % PORT, "HTTP/1.0 501 Not Implemented"),
            (b"GET /p%%zz HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" % PORT, "HTTP/1.0 400 Bad Request"),
            (b"GET /" + b"a" * 9000 + b" HTTP/1.0\r\n\r\n", "HTTP/1.0 414 URI Too Long"),
            (b"GET / HTTP/1.0\r\nX: " + b"b" * 9000 + b"\r\n\r\n", "HTTP/1.0 431 Request Header Fields Too Large"),
        ]
        for request, expected in cases:
            with socket.create_connection(("127.0.0.1", PORT), timeout=15) as s:
                s.sendall(request)
                reply = b""
                while True:
                    data = s.recv(65536)
                    if not data:
                        break
                    reply += data
            self.assertEqual(status(reply), expected, request[:40])

    def test_idle_connection_does_not_delay_the_next(self):
        idle = socket.create_connection(("127.0.0.1", PORT))
        half = socket.create_connection(("127.0.0.1", PORT))
        half.sendall(b"GET /p?a=1&b=2 HTTP/1.0\r\n")  # and never the rest
        try:
            started = time.time()
            reply = get("/p?a=3&b=4")
            self.assertLess(time.time() - started, 2.0)
            self.assertIn(b"a=3, b=4", reply)
            # Each is dropped once its read time-out has passed.
            idle.settimeout(20)
            self.assertEqual(idle.recv(10), b"")
        finally:
            idle.close()
            half.close()

    def test_raw_poll_line_and_polling_page(self):
        self.assertEqual(raw(b"*POLLING 99 /demo/a.html\n"), b"0\n")
        self.assertEqual(raw(b"*POLLING 0 /demo/a.html\n"), b"1\n")
        page = get("/sys/poll.html?count=0")
        self.assertIn(b"/_polling?count=", page)
        answer = get("/_polling?count=0&page=/demo/a.html")
        self.assertEqual(body(answer), b"1\n")

    def test_page_change_reaches_the_poll(self):
        # The server learns from its polling tick (every 3 s) that a page
        # polls; until then a change would open the desktop's browser.
        for _ in range(5):
            self.assertEqual(body(get("/_polling?count=0&page=/demo/a.html")), b"1\n")
            time.sleep(1)
        self.assertIn(b"changing", get("/change.html"))
        answer = body(get("/_polling?count=0&page=/demo/a.html")).decode()
        self.assertEqual(answer, "2\nhttp://127.0.0.1:%d/next/page.html\n" % PORT)

    @unittest.skipUnless(shutil.which("chromium"), "chromium is not installed")
    def test_browser_renders_the_registered_page(self):
        """chromium's own --screenshot of a page the QN script registered
        with a /demo/** pattern, and the document the browser built."""
        folder, remove = shot_folder()
        profile = tempfile.mkdtemp(prefix="keldar-chromium.")
        try:
            url = "http://127.0.0.1:%d/demo/index.html" % PORT
            common = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile]
            shot = os.path.join(folder, "demo.png")
            subprocess.run(common + ["--window-size=800,400", "--screenshot=" + shot, url],
                           capture_output=True, timeout=90)
            with open(shot, "rb") as picture:
                self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")
            self.assertGreater(os.path.getsize(shot), 1000)
            dom = subprocess.run(common + ["--dump-dom", url], capture_output=True, text=True, timeout=90).stdout
            self.assertIn("KELDAR demo page", dom)
            self.assertIn("You asked for /demo/index.html", dom)
            self.assertIn('src="/sys/poll.html?count=0"', dom)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
            if remove:
                shutil.rmtree(folder, ignore_errors=True)

    @unittest.skipUnless(shutil.which("chromium"), "chromium is not installed")
    def test_polling_page_moves_the_browser(self):
        """The demo page embeds the polling page; a page change made while
        the browser polls brings the named page into it."""
        # A server of its own: a change made by another test in the last
        # minute would hold this one back.
        server, port = launch_server()
        folder, remove = shot_folder()
        try:
            out = os.path.join(folder, "switched.png")
            shot = subprocess.Popen([sys.executable, os.path.join(HERE, "browser_shot.py"),
                                     "http://127.0.0.1:%d/demo/index.html" % port, "/next/page.html", out, "40"],
                                    stdout=subprocess.PIPE, text=True)
            # Once the browser's polls have been seen by the polling tick,
            # ask for the change.
            time.sleep(8)
            change = raw(b"GET /change.html HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" % port, port=port)
            self.assertIn(b"changing", change)
            shown, _ = shot.communicate(timeout=60)
        finally:
            server.terminate()
            server.wait()
        try:
            self.assertEqual(shot.returncode, 0, shown)
            self.assertIn("/next/page.html", shown)
            self.assertGreater(os.path.getsize(out), 1000)
        finally:
            if remove:
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    QNHTTPD = sys.argv.pop(1)
    start_server()
    try:
        unittest.main(verbosity=2)
    finally:
        SERVER.terminate()
        SERVER.wait()
