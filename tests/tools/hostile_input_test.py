#!/usr/bin/env python3
"""The tools under bad arguments, hostile peers and long input.

Usage: hostile_input_test.py QN QNCONV QNSTREAM TASKDEMO

Each case runs a tool as its own process and checks its exit status and
what it writes; the first failing case is reported and the script exits 1.
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

QN, QNCONV, QNSTREAM, TASKDEMO = sys.argv[1:5]


def run(args, stdin=None, timeout=60):
    return subprocess.run(args, input=stdin, capture_output=True, timeout=timeout)


def run_measured(args, stdin_file=None, keep_output=True):
    """Runs a tool to its end; its exit status, standard output (or only
    its length) and peak resident size in KB (of that process alone)."""
    p = subprocess.Popen(args, stdin=stdin_file, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = []

    def drain():
        if keep_output:
            out.append(p.stdout.read())
            return
        count = 0
        while True:
            block = p.stdout.read(1 << 20)
            if not block:
                break
            count += len(block)
        out.append(count)

    reader = threading.Thread(target=drain)
    reader.start()
    _, status, usage = os.wait4(p.pid, 0)
    reader.join()
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, out[0], usage.ru_maxrss


class QnArguments(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.file = os.path.join(self.dir.name, "a.qn")
        with open(self.file, "w") as f:
            f.write("(a b)\n(c)\n")

    def tearDown(self):
        self.dir.cleanup()

    def test_mistakes_are_refused_with_a_message(self):
        rows = [
            (["--read", self.file, "--count", "abc"], "--count"),
            (["--read", self.file, "--count", "-3"], "--count"),
            (["--read", self.file, "--count", "2x"], "--count"),
            (["--read", self.file, "--reader-flags", "0x40000"], "--reader-flags"),
            (["--read", self.file, "--reader-flags", "0x2"], "--reader-flags"),
            (["--read", self.file, "--reader-flags", "zz"], "--reader-flags"),
            (["--read", self.file, "--encoding", "EBCDIC"], "unknown encoding"),
            (["--read", self.file, "--form", "json"], "--form"),
            (["--read", self.dir.name], "directory"),
            ([self.dir.name], "directory"),
            (["--read", self.file, "--bogus"], "unknown option"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                r = run([QN] + args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr.decode(errors="replace"))
                self.assertEqual(r.stdout, b"")

    def test_accepted_values_work(self):
        r = run([QN, "--read", self.file, "--count", "1"])
        self.assertEqual((r.returncode, r.stdout), (0, b"(a b)\n"))
        r = run([QN, "--read", self.file, "--count", "0"])
        self.assertEqual((r.returncode, r.stdout), (0, b""))
        r = run([QN, "--read", self.file, "--reader-flags", "0x20000"])
        self.assertEqual(r.returncode, 0, r.stderr)
        # Internal: four bytes in host order per character.
        text = "".join(struct.pack("=i", ord(c)).decode("latin-1") for c in "(x 1)").encode("latin-1")
        r = run([QN, "--read", "--encoding", "Internal"], stdin=text)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"("), r.stdout[:40])
        self.assertIn(b"x", r.stdout)

    def test_missing_file_fails(self):
        r = run([QN, os.path.join(self.dir.name, "none.qn")])
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"cannot open", r.stderr)

    def test_long_script_runs_in_flat_memory(self):
        # What each form leaves must go once it is done: a million forms
        # peak no higher than a tenth of them (about 650 bytes a form were
        # kept before, 650 MB here). Compared with the short run rather than
        # a fixed figure, since the sanitizer build holds freed memory back.
        peaks = {}
        for forms in (100000, 1000000):
            script = os.path.join(self.dir.name, "long%d.qn" % forms)
            with open(script, "w") as f:
                for i in range(forms):
                    f.write("(+ %d 2)\n" % i)
            status, out, peaks[forms] = run_measured([QN, script])
            self.assertEqual(status, 0)
            self.assertEqual(out.count(b"\n"), forms)
            self.assertTrue(out.endswith(b"%d\n" % (forms + 1)))
        self.assertLess(peaks[1000000], peaks[100000] * 1.25 + 20 * 1024, peaks)


class QnconvStreams(unittest.TestCase):
    def test_chunks_keep_the_state_across_their_edges(self):
        # Multi-byte characters of every length fall on every chunk edge.
        text = ("a\u00e9\u65e5\U0001d11e" * 70000).encode("utf-8")
        for middle in ("UCS-4", "UTF-16", "INTERNAL"):
            with self.subTest(middle=middle):
                there = run([QNCONV, "-f", "UTF-8", "-t", middle], stdin=text)
                self.assertEqual(there.returncode, 0, there.stderr)
                back = run([QNCONV, "-f", middle, "-t", "UTF-8"], stdin=there.stdout)
                self.assertEqual(back.returncode, 0, back.stderr)
                self.assertEqual(back.stdout, text)

    def test_input_larger_than_memory_would_hold_whole(self):
        # 300 MB from a file: the converter's resident size stays small.
        chunk = ("x\u00e9\u65e5" * 100000).encode("utf-8")
        repeats = 300 * 1000 * 1000 // len(chunk) + 1
        with tempfile.TemporaryFile() as big:
            for _ in range(repeats):
                big.write(chunk)
            big.seek(0)
            status, length, peak_kb = run_measured([QNCONV, "-f", "UTF-8", "-t", "UCS-4"], stdin_file=big,
                                                   keep_output=False)
        self.assertEqual(status, 0)
        # UCS-4 starts with its byte-order mark.
        self.assertEqual(length, 4 + repeats * 300000 * 4)
        self.assertLess(peak_kb, 100 * 1024, "peak resident size %d KB" % peak_kb)

    def test_mistakes_fail(self):
        for args in (["-f", "UTF-8"], ["-f", "NOPE", "-t", "UTF-8"], ["-f", "UTF-8", "-t", "UTF-8", "/no/such"]):
            with self.subTest(args=args):
                r = run([QNCONV] + args, stdin=b"")
                self.assertNotEqual(r.returncode, 0)
                self.assertNotEqual(r.stderr, b"")


class QnstreamPeers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "out.bin")

    def tearDown(self):
        self.dir.cleanup()

    def listener(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 0))
        s.listen(1)
        return s, s.getsockname()[1]

    @staticmethod
    def reset(connection):
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()

    def test_recv(self):
        for ending in ("release", "reset"):
            with self.subTest(ending=ending):
                server, port = self.listener()
                p = subprocess.Popen([QNSTREAM, "recv", "127.0.0.1", str(port), self.out],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                c, _ = server.accept()
                c.sendall(b"hello")
                time.sleep(0.3)
                if ending == "reset":
                    self.reset(c)
                else:
                    c.close()
                out, err = p.communicate(timeout=20)
                server.close()
                if ending == "reset":
                    self.assertEqual(p.returncode, 1, out)
                    self.assertIn(b"reset", err)
                    self.assertNotIn(b"received", out)
                else:
                    self.assertEqual(p.returncode, 0, err)
                    with open(self.out, "rb") as f:
                        self.assertEqual(f.read(), b"hello")

    def test_accept_of_a_peer_that_resets(self):
        probe, port = self.listener()
        probe.close()
        p = subprocess.Popen([QNSTREAM, "accept", str(port), self.out], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        c = None
        for _ in range(100):
            try:
                c = socket.create_connection(("127.0.0.1", port))
                break
            except ConnectionRefusedError:
                time.sleep(0.05)
        self.assertIsNotNone(c)
        c.sendall(b"hello")
        time.sleep(0.3)
        self.reset(c)
        out, err = p.communicate(timeout=20)
        self.assertEqual(p.returncode, 1, out)
        self.assertIn(b"reset", err)

    def test_send_retry_pauses_and_reports_each_attempt(self):
        probe, port = self.listener()
        probe.close()  # nothing listens there now
        source = os.path.join(self.dir.name, "in.bin")
        with open(source, "wb") as f:
            f.write(b"data")
        start = time.monotonic()
        r = run([QNSTREAM, "send", "127.0.0.1", str(port), source, "--retry", "1"])
        elapsed = time.monotonic() - start
        self.assertEqual(r.returncode, 1)
        attempts = r.stderr.count(b"refused the connection")
        self.assertGreaterEqual(attempts, 2, r.stderr)
        self.assertLessEqual(attempts, 12, r.stderr[:400])
        self.assertLess(len(r.stderr), 4000)
        self.assertGreater(elapsed, 0.9)

    def test_refused_connect_is_named_in_words(self):
        probe, port = self.listener()
        probe.close()
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                r = run([QNSTREAM, "recv", host, str(port), self.out])
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"cannot connect to %s:%d: connection refused" % (host.encode(), port), r.stderr)
                self.assertNotIn(b"error 61", r.stderr)

    def test_host_names_go_through_the_resolver(self):
        server, port = self.listener()
        source = os.path.join(self.dir.name, "in.bin")
        with open(source, "wb") as f:
            f.write(b"by name")
        p = subprocess.Popen([QNSTREAM, "send", "localhost", str(port), source], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        server.settimeout(20)
        c, _ = server.accept()
        got = b""
        while True:
            chunk = c.recv(4096)
            if not chunk:
                break
            got += chunk
        c.close()
        server.close()
        out, err = p.communicate(timeout=20)
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(got, b"by name")

    def test_an_output_that_cannot_be_written_fails_before_listening(self):
        probe, port = self.listener()
        probe.close()
        blocked = os.path.join(self.dir.name, "no-such-folder", "out.bin")
        r = run([QNSTREAM, "accept", str(port), blocked])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"cannot create " + blocked.encode() + b": No such file or directory", r.stderr)
        server, port = self.listener()
        r = run([QNSTREAM, "recv", "127.0.0.1", str(port), blocked])
        server.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            server.accept()  # it never connected
        server.close()
        self.assertEqual(r.returncode, 1)

    def test_mistakes_are_refused(self):
        rows = [["send", "127.0.0.1", "abc", "f"], ["recv", "127.0.0.1", "0", "f"], ["accept", "70000", "f"],
                ["send", "127.0.0.1", "9", "f", "--retry", "x"], ["send", "127.0.0.1", "9", "f", "--retry", "-1"],
                ["accept", "9", "f", "--retry", "1"], ["bogus"]]
        for args in rows:
            with self.subTest(args=args):
                r = run([QNSTREAM] + args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"usage", r.stderr)


class Taskdemo(unittest.TestCase):
    def test_mistakes_are_refused(self):
        rows = [["--pairs", "100000"], ["--pairs", "901"], ["--pairs", "0"], ["--pairs", "x"], ["--seconds", "abc"],
                ["--seconds", "0"], ["--seconds", "-1"], ["--seconds", "nan"], ["--lock-seconds", "1.5"],
                ["--pairs"], ["--what"]]
        for args in rows:
            with self.subTest(args=args):
                r = run([TASKDEMO] + args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"usage", r.stderr)
                self.assertEqual(r.stdout, b"")

    def test_a_given_run_time_is_kept(self):
        start = time.monotonic()
        r = run([TASKDEMO, "--seconds", "1", "--pairs", "10"], timeout=30)
        elapsed = time.monotonic() - start
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"switches per second", r.stdout)
        self.assertIn(b"taskdemo: done", r.stdout)
        self.assertLess(elapsed, 4)

    def test_the_most_pairs_run(self):
        # (The sanitizer build's leak check scans every task's stack at exit.)
        r = run([TASKDEMO, "--seconds", "1", "--pairs", "900"], timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr[-400:])
        self.assertIn(b"taskdemo: done", r.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
