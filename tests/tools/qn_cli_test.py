#!/usr/bin/env python3
"""qn as a user of a command-line tool meets it: the encoding a script is
read in, the code set of its standard streams under each locale, its exit
status and its usage.

    qn_cli_test.py QN
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

QN = sys.argv.pop(1)
JAPANESE = "日本語"


def run(args, stdin=b"", locale="C.UTF-8", extra_env=None):
    env = dict(os.environ, LC_ALL=locale)
    env.update(extra_env or {})
    return subprocess.run([QN] + args, input=stdin, capture_output=True, timeout=60, env=env)


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qn-cli-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def script(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class ScriptEncoding(Fixture):
    """(StringLength "日本語") is 3 in whatever encoding the script is read
    in, when it is read in the encoding it is written in."""

    CASES = [
        # name, declaration, encoding of the text
        ("UTF-8 declared", '<?qn encoding="UTF-8"?>\n', "utf-8"),
        ("UTF-8 declared with ?xml", '<?xml version="1.0" encoding="UTF-8"?>\n', "utf-8"),
        ("EUC-JP declared", '<?qn encoding="EUC-JP"?>\n', "euc_jp"),
        ("no declaration: Shift-JIS", "", "shift_jis"),
    ]

    def test_a_file_is_read_in_its_declared_encoding(self):
        for name, declaration, codec in self.CASES:
            with self.subTest(name):
                text = (declaration + '(StringLength "%s")\n' % JAPANESE).encode(codec)
                r = run([self.script("s.qn", text)])
                self.assertEqual((r.returncode, r.stdout.splitlines()[-1]), (0, b"3"), r)

    def test_standard_input_follows_the_declaration(self):
        # Declared EUC-JP on standard input under a UTF-8 locale.
        text = ('<?qn encoding="EUC-JP"?>\n(StringLength "%s")\n' % JAPANESE).encode("euc_jp")
        r = run([], stdin=text)
        self.assertEqual((r.returncode, r.stdout.splitlines()[-1]), (0, b"3"), r)

    def test_standard_input_without_declaration_is_in_the_locale_code_set(self):
        r = run([], stdin=('(StringLength "%s")\n' % JAPANESE).encode("utf-8"))
        self.assertEqual((r.returncode, r.stdout), (0, b"3\n"), r)


class StandardStreams(Fixture):
    """What PrintStd writes, and how -e text is taken, by the locale."""

    def shift_jis_locale(self):
        # A Shift-JIS locale of its own, built where the test can reach it.
        locales = os.path.join(self.dir, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-c", "-i", "ja_JP", "-f", "SHIFT_JIS",
                               os.path.join(locales, "ja_JP.SJIS")], capture_output=True)
        # -c writes the locale despite the warning that Shift-JIS is not
        # ASCII compatible; the exit status says so, the file is there.
        self.assertTrue(os.path.isdir(os.path.join(locales, "ja_JP.SJIS")), made.stderr)
        return {"LOCPATH": locales}

    def test_output_takes_the_code_set_of_the_locale(self):
        cases = [
            ("C.UTF-8", None, "utf-8"),
            ("ja_JP.SJIS", "sjis", "shift_jis"),
            # The C locale names ASCII, none of the code sets that hold
            # Japanese: Shift-JIS, the standard one.
            ("C", None, "shift_jis"),
        ]
        for locale, extra, codec in cases:
            with self.subTest(locale):
                env = self.shift_jis_locale() if extra else None
                script = self.script("p.qn", ('(PrintStd "%s")\n' % JAPANESE).encode("shift_jis"))
                r = run([script], locale=locale, extra_env=env)
                self.assertEqual(r.returncode, 0, r)
                self.assertIn(JAPANESE.encode(codec), r.stdout)

    def test_command_line_text_is_taken_in_the_locale_code_set(self):
        env = self.shift_jis_locale()
        for locale, codec, extra in [("C.UTF-8", "utf-8", None), ("ja_JP.SJIS", "shift_jis", env)]:
            with self.subTest(locale):
                text = ('(StringLength "%s")' % JAPANESE).encode(codec)
                r = run(["-e", text], locale=locale, extra_env=extra)
                self.assertEqual((r.returncode, r.stdout), (0, b"3\n"), r)


class ExitStatus(Fixture):
    CASES = [
        # name, script, status
        ("values only", b"(+ 1 2)\n(list 1 2)\n", 0),
        ("an error value at the top level", b"(car 1)\n", 1),
        ("an error value before a value", b"(car 1)\n(+ 1 2)\n", 1),
        ("a quoted symbol", b"(quote x)\n", 0),
        ("a read error", b"(a b\n", 1),
        ("an empty script", b"", 0),
    ]

    def test_the_status_says_whether_a_top_level_form_failed(self):
        for name, text, status in self.CASES:
            path = self.script("e.qn", text)
            for mode, args, stdin in [("FILE", [path], b""), ("-e", ["-e", text], b""),
                                      ("standard input", [], text)]:
                with self.subTest(name=name, mode=mode):
                    r = run(args, stdin=stdin)
                    self.assertEqual(r.returncode, status, r)

    def test_the_output_stays_when_the_status_is_1(self):
        r = run(["-e", "(+ 1 2) (car 1) 7"])
        self.assertEqual(r.returncode, 1)
        lines = r.stdout.splitlines()
        self.assertEqual((lines[0], lines[-1]), (b"3", b"7"), r)
        self.assertIn(b"%E", r.stdout)

    def test_read_mode_fails_on_a_read_error_datum(self):
        many = b"".join(b"<r i=\"%d\">x</r>\n" % i for i in range(2000))
        for name, text, status in [("well formed", b"(a b) <c>d</c>", 0), ("unclosed list", b"(a b", 1),
                                   ("bad entity", b"<a>&zz;</a>", 1),
                                   ("bad entity after good data", b"(a) (b) <c>d</c> (e <f>&zz;</f>)", 1),
                                   ("bad entity in the first of many", b"<a>&zz;</a>" + many, 1),
                                   ("bad entity after many", many + b"<a>&zz;</a>" + many, 1),
                                   ("unclosed list after many", many + b"(a b", 1),
                                   ("many well formed", many, 0)]:
            with self.subTest(name):
                r = run(["--read"], stdin=text)
                self.assertEqual(r.returncode, status, r)
                if status:
                    self.assertIn(b"could not be read", r.stderr)


class Usage(unittest.TestCase):
    def test_help_names_every_form_and_exits_0(self):
        for flag in ["-h", "--help"]:
            with self.subTest(flag):
                r = run([flag])
                self.assertEqual(r.returncode, 0, r)
                for form in [b"qn FILE", b"qn -e TEXT", b"standard input", b"qn --read", b'"/"',
                             b"Shift-JIS", b"locale"]:
                    self.assertIn(form, r.stdout)

    def test_a_mistake_prints_the_usage_on_standard_error_and_exits_2(self):
        r = run(["--nonsense"])
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"usage: qn FILE", r.stderr)
        self.assertEqual(r.stdout, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
