"""A hostile view agent on a real loopback socket against hostile_client.

It speaks just enough of the connection protocol to be reached as the
"daviri" module, then answers each redraw with a bad plane (four bytes
short, a rectangle beyond the image, a reversed one, a 100000 x 100000
one, a GIF and a JPEG whose sizes differ from their rectangles, garbage
and a wrong shape), sends the viewer events it must refuse (unknown ids,
kind 6, a foreign id's counters, a status that does not parse) after it
answers the purge, and begins an answer to the last redraw that it never
finishes. The viewer must refuse every plane, run no callback for the
events, give up on the endless answer within its reply time-out, log
each refusal on standard error, keep its memory bounded and stay up."""
import re
import socket
import subprocess
import sys
import threading

CODE_SET = "&cxdfff0309;"
WIDTH, HEIGHT = 120, 80
GIF_1X1 = bytes([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                 0xff, 0xff, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00,
                 0x3b])


def raw(data):
    return b"#%x#" % len(data) + data


def plane(seq, rect, kind, data):
    return b"(%d (%d %d %d %d) \"%s\" " % ((seq,) + tuple(rect) + (kind.encode(),)) + raw(data) + b")"


# Raw bytes without line breaks, so that every line count stays plain.
CELLS = b"\x40" * (WIDTH * HEIGHT * 4)
BAD_PLANES = [
    ("four bytes short", plane(3, (0, 0, WIDTH, HEIGHT), "raw", CELLS[:-4])),
    ("rectangle beyond the image", plane(3, (60, 40, 60 + WIDTH, 40 + HEIGHT), "raw", CELLS)),
    ("reversed rectangle", plane(3, (WIDTH, HEIGHT, 0, 0), "raw", CELLS)),
    ("100000 x 100000 plane", plane(3, (0, 0, 100000, 100000), "raw", CELLS[:64])),
    ("gif of another size", plane(3, (0, 0, 2, 2), "gif", GIF_1X1)),
    ("jpeg that does not decode", plane(3, (0, 0, 2, 2), "jpeg", b"\xff\xd8\xff\xe0garbage")),
    ("garbage", b"(\"raw\" 3 ((0 0)) #3#abc nil)"),
    ("wrong shape", b"\"plane\""),
]
EVENTS = [
    b"([win-flame-event flame-id=\"99\"] 1 ())",
    b"([win-flame-event flame-id=\"1\"] 6 ())",
    b"([win-flame-event flame-id=\"1\"] 3 (quote (status garbage)))",
    b"([win-flame-event flame-id=\"1\"] 2 (quote (1 (0 0 9 9) \"raw\" #4#abcd)))",
    b"([win-flame-indicate-event flame-id=\"99\"] (quote (1 (1 2 3 4 5 6 7) (1 2 3 4 5 6 7))))",
]


class Connection:
    """One viewer connection: its lines numbered as the viewer's writer
    numbers them (from 1, restarted by a form feed)."""

    def __init__(self, sock, agent):
        self.sock, self.agent = sock, agent
        self.buffer = b""
        self.line = 1

    def send(self, data):
        self.sock.sendall(data)

    def reply(self, line, value):
        self.send(b"<Result> %d " % line + value + b"</Result>\n")

    def lines(self):
        while True:
            while b"\n" not in self.buffer:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                self.buffer += chunk
            text, self.buffer = self.buffer.split(b"\n", 1)
            if b"\f" in text:
                self.line = 0
                text = text.replace(b"\f", b"")
            number = self.line
            self.line += 1
            text = re.sub(rb"&cx[0-9a-f]+;", b"", text).strip()
            if text:
                yield number, text

    def serve(self):
        self.send(b"\n" + CODE_SET.encode() + b"\n<Permission>Allow</Permission>\n")
        lines = self.lines()
        for number, text in lines:
            if text.startswith(b"<Result>"):
                # An error value's answer spans lines up to its end tag.
                while b"</Result>" not in text:
                    more = next(lines, None)
                    if more is None:
                        return
                    text += b" " + more[1]
                self.agent.event_replies.append(text.decode("latin-1"))
                continue
            head = re.match(rb"\(\[?([A-Za-z-]+)", text)
            name = head.group(1).decode() if head else ""
            self.agent.requests.append(name)
            if name == "SetAgent":
                self.reply(number, b"(agent \"daviri\" \"user\")")
            elif name == "GetQNIinfo":
                # The agent states a short time-out: the viewer's reply
                # watch then gives up on a stalled answer after 3 s.
                self.reply(number, b"((connection-timeout 1))")
            elif name == "qv-flame-open":
                self.reply(number, b"1")
            elif name == "qv-flame-set-status":
                self.reply(number, b"2")
            elif name == "qv-flame-status":
                self.reply(number, b"(status (width %d) (height %d))" % (WIDTH, HEIGHT))
            elif name == "qv-flame-purge-select":
                # The events go right behind the answer; the viewer's
                # answers to them arrive as Result lines.
                self.reply(number, b"4")
                for event in EVENTS:
                    self.send(event + b"\n")
            elif name == "qv-flame-redraw":
                if self.agent.planes:
                    self.reply(number, self.agent.planes.pop(0)[1])
                elif not self.agent.stalled:
                    # Half an answer, and then nothing more.
                    self.agent.stalled = True
                    self.send(b"<Result> %d (9 (0 0 %d %d) \"raw\" #%x#" % (number, WIDTH, HEIGHT, len(CELLS))
                              + CELLS[:1000])
                else:
                    self.reply(number, b"(0)")
            else:
                self.reply(number, b"()")


class Agent:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.requests, self.event_replies = [], []
        self.planes = list(BAD_PLANES)
        self.stalled = False
        self.connections = 0

    def run(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self.serve_one, args=(sock,), daemon=True).start()

    def serve_one(self, sock):
        try:
            Connection(sock, self).serve()
        except OSError:
            pass
        finally:
            sock.close()


def main():
    client = sys.argv[1]
    agent = Agent()
    threading.Thread(target=agent.run, daemon=True).start()
    process = subprocess.Popen([client, "qnp://127.0.0.1:%d/" % agent.port, str(len(BAD_PLANES))],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = process.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    agent.listener.close()
    print(out)
    print("agent saw:", " ".join(agent.requests), "on", agent.connections, "connection(s)")
    refusals = [line for line in err.splitlines() if "refused" in line or "no remote frame" in line
                or "not served" in line or "type missmatch" in line or "INVALID" in line]
    print("\n".join(refusals))
    failures = []
    if process.returncode != 0:
        failures.append("the client answered %s" % process.returncode)
        print("\n".join(err.splitlines()[-40:]))
    for i, (what, _) in enumerate(BAD_PLANES, 1):
        line = re.search(r"^redraw %d: (.*)$" % i, out, re.M)
        if line is None or not line.group(1).startswith("sequence 0, 0 cells, rectangle 0 0 0 0"):
            failures.append("%s was not refused: %s" % (what, line.group(1) if line else "no line"))
    plane_refusals = len([line for line in err.splitlines() if "plane 3 refused" in line])
    if plane_refusals < 6:
        failures.append("only %d plane refusals logged" % plane_refusals)
    if "callbacks: events 0, indicate 0" not in out:
        failures.append("a refused event reached a callback")
    errors = [reply for reply in agent.event_replies if "0x80" in reply and "win-flame" in reply]
    if len(agent.event_replies) != len(EVENTS) or len(errors) != len(EVENTS):
        failures.append("the events were not each answered with an error: %r" % agent.event_replies)
    endless = re.search(r"^redraw endless: sequence (\d+), (\d+) cells, after ([\d.]+) s$", out, re.M)
    if endless is None or endless.group(1) != "0" or endless.group(2) != "0" or float(endless.group(3)) > 30:
        failures.append("the endless answer was not given up: %s" % (endless.group(0) if endless else "no line"))
    if "done" not in out:
        failures.append("the viewer did not get through after the stall")
    peak = re.search(r"^peak memory\s+(\d+) kB$", out, re.M)
    if peak is None or int(peak.group(1)) > 300000:
        failures.append("the viewer's memory was not bounded: %s" % (peak.group(0) if peak else "no figure"))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
