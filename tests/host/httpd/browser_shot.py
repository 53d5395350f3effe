#!/usr/bin/env python3
"""Opens a page in headless chromium, waits until the browser shows a page
whose address contains EXPECT (or SECONDS pass), and saves a screenshot.
Unlike chromium's own --screenshot it follows pages that move themselves
on, as the polling page does.

    browser_shot.py URL EXPECT OUT.png [SECONDS]

Prints the address shown at the end; exit status 0 when it contains EXPECT.
"""
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


class WebSocket:
    """The few frames the browser's debugging protocol needs."""

    def __init__(self, url):
        rest = url[len("ws://"):]
        hostport, path = rest.split("/", 1)
        host, port = hostport.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, hostport, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("no websocket: %r" % head)
        self.next_id = 0

    def _recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("connection closed")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + n.to_bytes(2, "big")
        else:
            header += bytes([0x80 | 127]) + n.to_bytes(8, "big")
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._recv_exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self._recv_exact(2), "big")
            elif n == 127:
                n = int.from_bytes(self._recv_exact(8), "big")
            message += self._recv_exact(n)
            if b0 & 0x80:
                return message.decode()

    def call(self, method, **params):
        self.next_id += 1
        self.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            answer = json.loads(self.recv())
            if answer.get("id") == self.next_id:
                return answer.get("result", {})


def debugging_port(profile, seconds=20):
    """The port the browser named in its profile folder's DevToolsActivePort."""
    named = os.path.join(profile, "DevToolsActivePort")
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with open(named) as f:
                first = f.readline().strip()
            if first.isdigit():
                return int(first)
        except OSError:
            pass
        time.sleep(0.1)
    raise RuntimeError("chromium named no debugging port within %d s" % seconds)


def main():
    url, expect, out = sys.argv[1], sys.argv[2], sys.argv[3]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 20
    profile = tempfile.mkdtemp(prefix="keldar-chromium.")
    # The browser picks a free debugging port itself and names it in its
    # profile folder, so no other listener can be taken for it.
    browser = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                "--remote-debugging-port=0", "--user-data-dir=" + profile,
                                "--window-size=800,300", "about:blank"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port = debugging_port(profile)
        request = urllib.request.Request("http://127.0.0.1:%d/json/new?%s" % (port, url), method="PUT")
        target = json.load(urllib.request.urlopen(request, timeout=10))
        ws = WebSocket(target["webSocketDebuggerUrl"])
        shown = ""
        deadline = time.time() + seconds
        while time.time() < deadline:
            result = ws.call("Runtime.evaluate", expression="location.href")
            shown = result.get("result", {}).get("value", "")
            if expect in shown:
                time.sleep(0.5)  # let it draw
                break
            time.sleep(0.5)
        shot = ws.call("Page.captureScreenshot", format="png")
        with open(out, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print(shown)
        return 0 if expect in shown else 1
    finally:
        browser.terminate()
        browser.wait()
        subprocess.run(["rm", "-rf", profile])


if __name__ == "__main__":
    sys.exit(main())
