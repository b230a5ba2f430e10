"""Checks of bench/run against a stand-in zarvo that stores files: python3 bench/test_run.py"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run")

# Stores its files behind the same header and list as zarvo; FAKE_CORRUPT=1 damages what it extracts,
# FAKE_CRASH=1 makes the packing run fail.
FAKE_ZARVO = textwrap.dedent("""\
    #!/usr/bin/env python3
    import os, sys
    args = sys.argv[1:]
    level = "4"
    if args and args[0].startswith("-"):
        level, args = args[0][1], args[1:]
    if os.path.exists(args[0]):
        data = open(args[0], "rb").read()
        head, _, body = data.partition(b"\\x1a")
        for line in head.split(b"\\r\\n")[1:]:
            if line:
                size, name = line.split(b"\\t")
                content, body = body[:int(size)], body[int(size):]
                if os.environ.get("FAKE_CORRUPT") and content:
                    content = content[:-1] + bytes([content[-1] ^ 1])
                open(name, "wb").write(content)
        sys.exit(0)
    if os.environ.get("FAKE_CRASH"):
        sys.exit("Out of memory")
    names = args[1:] or [n for n in sys.stdin.read().splitlines() if n]
    blobs = [open(n, "rb").read() for n in names]
    with open(args[0], "wb") as out:
        out.write(b"zarvo -" + level.encode() + b"\\r\\n")
        for n, b in zip(names, blobs):
            out.write(b"%d\\t%s\\r\\n" % (len(b), n.encode()))
        out.write(b"\\x1a" + b"".join(blobs) + b"\\x00")
    total = sum(map(len, blobs))
    if total:
        print(f"{total} -> {total + 20} (8.0000 bpc) in 0.01 sec (1.000 KB/sec), 2048 Kb")
    """)


class BenchRunTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.zarvo = os.path.join(self.dir.name, "zarvo")
        with open(self.zarvo, "w") as f:
            f.write(FAKE_ZARVO)
        os.chmod(self.zarvo, 0o755)
        self.files = {}
        for name, content in [("alice29.txt", b"Alice was beginning\n" * 50), ("notes.txt", b"x" * 300),
                              ("data.bin", bytes(range(256)) * 4)]:
            path = os.path.join(self.dir.name, name)
            with open(path, "wb") as f:
                f.write(content)
            self.files[name] = path

    def bench(self, *args, env=None):
        # TMPDIR keeps the work directory that a failed run leaves inside this test's own directory.
        env = dict(os.environ, TMPDIR=self.dir.name, **(env or {}))
        return subprocess.run([sys.executable, RUN, "--zarvo", self.zarvo, "--no-install", *args],
                              capture_output=True, text=True, env=env)

    def rows(self, stdout):
        return [line.split("\t") for line in stdout.splitlines() if "\t" in line]

    def test_round_trip_table_and_totals(self):
        done = self.bench("-l", "1,3", "--no-peers", "--tsv", *self.files.values())
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = self.rows(done.stdout)
        header = rows[0]
        col = {name: header.index(name) for name in ("file", "size", "tool", "bytes", "check", "tally MiB")}
        by_label = {}
        for row in rows[1:]:
            by_label.setdefault(row[col["file"]], []).append(row)
        self.assertEqual([r[col["tool"]] for r in by_label["(empty archive)"]], ["zarvo -1", "zarvo -3"])
        # header 10 + list line "0\tempty" 9 + terminator 1 + 1 final byte
        self.assertEqual([r[col["bytes"]] for r in by_label["(empty archive)"]], ["21", "21"])
        alice = by_label["alice29.txt"]
        self.assertEqual([r[col["check"]] for r in alice], ["ok", "ok"])
        # header 10 + list line 18 + terminator 1 + 1000 stored + 1 final byte
        self.assertEqual(alice[0][col["bytes"]], str(10 + 18 + 1 + 1000 + 1))
        self.assertEqual(alice[0][col["tally MiB"]], "2.0")
        # Both .txt files count as text; the English subtotal is separate since notes.txt is not one.
        sizes = {label: int(group[0][col["size"]]) for label, group in by_label.items()}
        self.assertEqual(sizes["total English texts (1)"], 1000)
        self.assertEqual(sizes["total text files (2)"], 1300)
        self.assertEqual(sizes["total all files (3)"], 2324)
        total_bytes = sum(int(by_label[n][0][col["bytes"]]) for n in self.files)
        self.assertEqual(int(by_label["total all files (3)"][0][col["bytes"]]), total_bytes)

    def test_failures_are_loud(self):
        for env, expected in [({"FAKE_CORRUPT": "1"}, "unpacked alice29.txt differs at byte 999"),
                              ({"FAKE_CRASH": "1"}, "pack exit 1 (Out of memory)")]:
            with self.subTest(env=env):
                done = self.bench("-l", "2", "--no-peers", self.files["alice29.txt"], env=env)
                self.assertEqual(done.returncode, 1)
                self.assertIn("FAILED: " + expected, done.stdout)
                self.assertIn("1 of 1 files failed", done.stdout)
                self.assertIn("FAILED run", done.stderr)

    def test_bad_arguments(self):
        for args in [["-l", "10"], ["-l", "3-1"], ["-l", "x"], ["--peers", "gzip"], ["-j", "0"],
                     [os.path.join(self.dir.name, "missing")]]:
            with self.subTest(args=args):
                done = self.bench(*args)
                self.assertEqual(done.returncode, 2, done.stdout)


if __name__ == "__main__":
    unittest.main()
