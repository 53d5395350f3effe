#!/usr/bin/env python3
"""qn with no arguments on a pseudo-terminal: the stdio interpreter prompts,
answers a form, keeps serving a listener opened at its prompt while it
waits for the next line (a second qn process evaluates on it), reads what
is typed in the locale's code set, and ends with (Exit).

    repl_pty_test.py QN

Prints the transcript of the session; exits 1 at the first step that does
not come as expected."""
import os
import select
import socket
import subprocess
import sys
import time

QN = sys.argv[1]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Terminal:
    def __init__(self):
        self.master, slave = os.openpty()
        env = dict(os.environ, LC_ALL="C.UTF-8")
        self.process = subprocess.Popen([QN], stdin=slave, stdout=slave, stderr=slave, env=env,
                                        start_new_session=True)
        os.close(slave)
        self.transcript = b""

    def read_until(self, wanted, seconds=20):
        """What the program wrote up to and including `wanted`; fails when it
        does not come in time."""
        got = b""
        end = time.monotonic() + seconds
        while wanted not in got:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                self.fail("waited for %r, got %r" % (wanted, got))
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                self.fail("the terminal closed while waiting for %r, got %r" % (wanted, got))
            got += chunk
        self.transcript += got
        return got

    def type(self, line):
        os.write(self.master, line.encode("utf-8") + b"\n")

    def fail(self, why):
        sys.stdout.write(self.transcript.decode("utf-8", "replace"))
        print("\nFAIL: " + why)
        self.process.kill()
        sys.exit(1)


def main():
    t = Terminal()
    t.read_until(b"0>")

    t.type("(+ 1 2)")
    answer = t.read_until(b"0>")
    if b"<Result> 1 3</Result>" not in answer:
        t.fail("(+ 1 2) answered %r" % answer)

    # Typed in UTF-8, which the locale names: three characters.
    t.type('(StringLength "日本語")')
    answer = t.read_until(b"0>")
    if b"<Result> 2 3</Result>" not in answer:
        t.fail("the length of three Japanese characters answered %r" % answer)

    port = free_port()
    t.type('(OpenInterpreter "accept" () (Port %d) '
           '(Permission (list "local") (Allow "ip" "127.0.0.1" "255.255.255.255")))' % port)
    answer = t.read_until(b"0>")
    if b"<Result> 3 " not in answer or b"%E" in answer:
        t.fail("the listener did not open: %r" % answer)

    # While the prompt waits for a line, a second process is served.
    other = subprocess.run(
        [QN, "-e", '(define b (OpenInterpreter "connect" () (HostName "127.0.0.1") (Port %d))) '
                   '(Remote b (* 6 7)) (CloseInterpreter b)' % port],
        capture_output=True, timeout=30, env=dict(os.environ, LC_ALL="C.UTF-8"))
    if other.returncode != 0 or b"\n42\n" not in other.stdout:
        t.fail("the second process got %r (status %d, %r)" % (other.stdout, other.returncode, other.stderr))
    print("second process: " + other.stdout.decode().replace("\n", " | "))

    t.type("(Exit)")
    try:
        status = t.process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        t.fail("(Exit) did not end qn")
    try:
        while select.select([t.master], [], [], 0.2)[0]:
            chunk = os.read(t.master, 4096)
            if not chunk:
                break
            t.transcript += chunk
    except OSError:
        pass
    if status != 0:
        t.fail("qn ended with status %d" % status)
    if b"Heavy" in t.transcript:
        t.fail("a task kept the processor while the terminal waited")
    sys.stdout.write(t.transcript.decode("utf-8", "replace"))
    print("\nqn ended with status 0")


main()
