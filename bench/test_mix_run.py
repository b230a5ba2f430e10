"""Checks of bench/mix_run: python3 bench/test_mix_run.py

mix_run runs on a tiny mix made here (a .gz, a zip and a text file) against a stand-in zarvo that stores
files; with ZARVO_BINARY set (as make test does) one more check runs the real program at level 1.
"""

import gzip
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
import zipfile

BENCH = os.path.dirname(os.path.abspath(__file__))
MIX_RUN = os.path.join(BENCH, "mix_run")

# Stores the regular files under its arguments, as zarvo does, byte for byte; FAKE_CORRUPT=1 damages the
# last byte of every file it extracts.
FAKE_ZARVO = textwrap.dedent("""\
    #!/usr/bin/env python3
    import base64, json, os, sys
    args = [a for a in sys.argv[1:] if not a.startswith("-")]
    if os.path.exists(args[0]):
        with open(args[0]) as f:
            for name, data in json.load(f):
                data = base64.b64decode(data)
                if os.environ.get("FAKE_CORRUPT"):
                    data = data[:-1] + bytes([data[-1] ^ 1])
                os.makedirs(os.path.dirname(name), exist_ok=True)
                with open(name, "wb") as f:
                    f.write(data)
        sys.exit(0)
    entries = []
    for top in args[1:]:
        for root, dirs, names in os.walk(top):
            dirs.sort()
            for n in sorted(names):
                with open(os.path.join(root, n), "rb") as f:
                    entries.append((os.path.join(root, n), base64.b64encode(f.read()).decode()))
    with open(args[0], "w") as out:
        json.dump(entries, out)
    """)

TEXT = b"".join(b"line %d of a small text, with some words again and again\n" % i for i in range(400))


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


class MixRunTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.zarvo = os.path.join(self.dir.name, "bin", "zarvo")
        write(self.zarvo, FAKE_ZARVO.encode(), 0o755)
        self.mix = os.path.join(self.dir.name, "mix")
        write(os.path.join(self.mix, "text", "a.txt"), TEXT)
        write(os.path.join(self.mix, "text", "sub", "b.c"), b"int b;\r\n" * 50)
        write(os.path.join(self.mix, "gz", "a.txt.gz"), gzip.compress(TEXT, 9, mtime=0))
        os.mkdir(os.path.join(self.mix, "zip"))
        with zipfile.ZipFile(os.path.join(self.mix, "zip", "a.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.txt", TEXT)
            z.writestr("b.txt", TEXT[:1000])
        write(os.path.join(self.mix, "manifest.tsv"), b"package\tpath\n")  # not a kind: left out

    def bench(self, *args, env=None, zarvo=None):
        # TMPDIR keeps the work directory that a failed run leaves inside this test's own directory.
        env = dict(os.environ, TMPDIR=self.dir.name, **(env or {}))
        return subprocess.run([sys.executable, MIX_RUN, "--zarvo", zarvo or self.zarvo, "--no-peers", "--tsv",
                               *args], capture_output=True, text=True, env=env)

    def table(self, stdout):
        rows = [line.split("\t") for line in stdout.splitlines() if "\t" in line]
        return {r[0]: dict(zip(rows[0], r)) for r in rows[1:]}

    def size(self, *kinds):
        return sum(os.path.getsize(os.path.join(root, n)) for k in kinds
                   for root, _, names in os.walk(os.path.join(self.mix, k)) for n in names)

    def test_rows_per_kind_and_whole_mix(self):
        done = self.bench("--mix", self.mix, "-l", "1", "--before", self.zarvo)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = self.table(done.stdout)
        self.assertEqual(list(rows), ["all", "gz", "text", "zip"])
        self.assertEqual(rows["all"]["input B"], str(self.size("gz", "text", "zip")))
        self.assertEqual(rows["text"]["input B"], str(self.size("text")))
        for row in rows.values():
            self.assertEqual(row["check"], "ok")
            self.assertEqual(row["zarvo new"], row["zarvo before"])
            self.assertEqual(row["new vs before"], "+0.0%")
            self.assertNotEqual(row["before unpack s"], "-")
        self.assertIn("not packed (not kind folders): manifest.tsv", done.stdout)

        done = self.bench("--mix", self.mix, "--kinds", "gz,text")
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = self.table(done.stdout)
        self.assertEqual(list(rows), ["all", "gz", "text"])
        self.assertNotIn("zarvo before", rows["gz"])

    def test_a_difference_is_loud(self):
        done = self.bench("--mix", self.mix, "--kinds", "text", env={"FAKE_CORRUPT": "1"})
        self.assertEqual(done.returncode, 1)
        self.assertIn("FAILED text new: text: unpacked a.txt differs at byte", done.stdout)
        self.assertIn("FAILED run", done.stderr)

    def test_bad_arguments(self):
        for args, expected in [([], "make_corpus.sh"),
                               (["--mix", os.path.join(self.dir.name, "none")], "not a directory"),
                               (["--mix", self.mix, "--kinds", "png"], "no kind folder png"),
                               (["--mix", self.mix, "--before", os.path.join(self.dir.name, "none")], "no zarvo"),
                               (["--mix", self.mix, "--peers", "gzip"], "unknown peer"),
                               (["--mix", self.mix, "-l", "10"], "level")]:
            with self.subTest(args=args):
                done = subprocess.run([sys.executable, MIX_RUN, "--zarvo", self.zarvo, *args],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 2, done.stdout)
                self.assertIn(expected, done.stderr)

    @unittest.skipUnless(os.environ.get("ZARVO_BINARY"), "ZARVO_BINARY names no zarvo to run")
    def test_real_zarvo_on_the_tiny_mix(self):
        done = self.bench("--mix", self.mix, "-l", "1", zarvo=os.environ["ZARVO_BINARY"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        rows = self.table(done.stdout)
        self.assertEqual(list(rows), ["all", "gz", "text", "zip"])
        self.assertTrue(all(r["check"] == "ok" for r in rows.values()), done.stdout)


if __name__ == "__main__":
    unittest.main()
