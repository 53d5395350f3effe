#!/usr/bin/env python3
"""qnhttpd serves the Japanese of its page script as written: a script
declared UTF-8 and one in Shift-JIS without a declaration both give a page
whose text, decoded in the charset its Content-Type names, is the text of
the script.

    qnhttpd_encoding_test.py QNHTTPD
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

QNHTTPD = sys.argv.pop(1)
LINE = "日本語の行です"


def page_script(declaration, codec):
    text = (declaration +
            '(HTMLdb ([HTML url="/ja/**"] (HEAD (TITLE "ja")) (BODY (P "%s") (P ($ (StringLength "%s"))))))\n'
            % (LINE, LINE))
    return text.encode(codec)


def serve(script):
    env = dict(os.environ, PATH="/nonexistent", LC_ALL="C.UTF-8")
    server = subprocess.Popen([QNHTTPD, script], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    deadline = time.time() + 30
    while time.time() < deadline:
        line = server.stdout.readline()
        if line.startswith("HTTP PORT ====> "):
            return server, int(line.split()[-1])
    server.terminate()
    raise RuntimeError("qnhttpd printed no port")


def get(port, target):
    with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
        s.sendall(("GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" % (target, port)).encode())
        chunks = []
        while True:
            data = s.recv(65536)
            if not data:
                break
            chunks.append(data)
    head, _, body = b"".join(chunks).partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


class PageEncoding(unittest.TestCase):
    CASES = [
        ("declared UTF-8", '<?qn encoding="UTF-8"?>\n', "utf-8"),
        ("Shift-JIS without a declaration", "", "shift_jis"),
    ]

    def test_the_page_shows_the_text_of_the_script(self):
        folder = tempfile.mkdtemp(prefix="qnhttpd-ja-")
        try:
            for name, declaration, codec in self.CASES:
                with self.subTest(name):
                    script = os.path.join(folder, "page.qn")
                    with open(script, "wb") as f:
                        f.write(page_script(declaration, codec))
                    server, port = serve(script)
                    try:
                        head, body = get(port, "/ja/index.html")
                    finally:
                        server.terminate()
                        server.wait()
                    self.assertIn(" 200 ", head.split("\r\n")[0], head)
                    content_type = [l for l in head.split("\r\n") if l.lower().startswith("content-type:")][0]
                    charset = content_type.split("charset=")[1].strip()
                    text = body.decode(charset.replace("SHIFT_JIS", "shift_jis"))
                    self.assertIn(LINE, text)
                    self.assertIn(str(len(LINE)), text)
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main(verbosity=2)
