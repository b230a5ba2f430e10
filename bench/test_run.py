"""Checks of bench/run against a stand-in zarvo that stores files: python3 bench/test_run.py"""

import os
import shutil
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
        self.assertEqual([r[col["tool"]] for r in by_label["(one byte)"]], ["zarvo -1", "zarvo -3"])
        # header 10 + list line "1\tone-byte\r\n" 12 + terminator 1 + 1 stored + 1 final byte
        self.assertEqual([r[col["check"]] for r in by_label["(one byte)"]], ["ok", "ok"])
        self.assertEqual([r[col["bytes"]] for r in by_label["(one byte)"]], ["25", "25"])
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

    def sections(self, stdout):
        """The tab-separated tables of a --tsv run by title, each as a list of rows with the header first."""
        tables, current = {"main": []}, "main"
        for line in stdout.splitlines():
            if line.startswith("# "):
                current = line[2:].split(":")[0]
                tables[current] = []
            elif "\t" in line:
                tables[current].append(line.split("\t"))
        return tables

    def test_scaling_threads_and_ratios(self):
        # A stand-in xz that halves its input, so that the ratio against it is known.
        bin_dir = os.path.join(self.dir.name, "bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "xz"), "w") as f:
            f.write("#!/bin/sh\nhead -c $(( $(wc -c < \"$3\") / 2 )) \"$3\"\n")
        os.chmod(os.path.join(bin_dir, "xz"), 0o755)
        env = {"PATH": bin_dir + os.pathsep + os.environ["PATH"]}
        done = self.bench("-l", "1", "--peers", "xz", "--scaling", "0.001,0.003", "--threads", "1,2", "--tsv",
                          self.files["alice29.txt"], self.files["data.bin"], env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        tables = self.sections(done.stdout)
        scaling = tables["scaling"]
        self.assertEqual([(r[0], r[1], r[-1]) for r in scaling[1:]],
                         [("text-0.001MB.txt", "1000", "ok"), ("text-0.003MB.txt", "3000", "ok")])
        self.assertEqual(scaling[1][scaling[0].index("vs smallest")], "1.00")
        threads = tables["threads"]
        self.assertEqual([(r[0], r[3], r[-1]) for r in threads[1:]],
                         [("text-0.001MB.txt", "1", "ok"), ("text-0.001MB.txt", "2", "ok")])
        # The scaling texts are the .txt inputs repeated: made only of alice29.txt's lines.
        main = tables["main"]
        self.assertIn("text-0.003MB.txt", [r[0] for r in main])
        ratios = tables["ratios"]
        col = ratios[0].index("bytes vs xz -9e")
        by_input = {r[0]: r for r in ratios[1:]}
        # The stand-in stores: header 10, list line, terminator 1, the bytes, final byte 1.
        def stored(name, size):
            return 10 + len(f"{size}\t{name}\r\n") + 1 + size + 1
        both = stored("alice29.txt", 1000) + stored("data.bin", 1024)
        self.assertEqual(by_input["all files (2)"][col], f"{both / (500 + 512):.3f}")
        self.assertEqual(by_input["text-0.001MB.txt"][col], f"{stored('text-0.001MB.txt', 1000) / 500:.3f}")

    def test_inputs_from_the_repository_without_a_corpus(self):
        # A copy of the script in a tree with no shared corpus beside it.
        repo = os.path.join(self.dir.name, "clone")
        os.makedirs(os.path.join(repo, "bench"))
        os.makedirs(os.path.join(repo, "app"))
        os.makedirs(os.path.join(repo, "data"))
        shutil.copy(RUN, os.path.join(repo, "bench", "run"))
        for name, text in [("app/a.cpp", "int a;\n"), ("bench/README.md", "# b\n"), ("data/x.dic", "x\n")]:
            with open(os.path.join(repo, name), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, os.path.join(repo, "bench", "run"), "--zarvo", self.zarvo,
                               "--no-peers", "-l", "1", "--tsv"], capture_output=True, text=True,
                              env=dict(os.environ, TMPDIR=self.dir.name))
        self.assertEqual(done.returncode, 0, done.stderr)
        names = [r[0] for r in self.rows(done.stdout)[1:]]
        self.assertIn("a.cpp", names)
        self.assertIn("README.md", names)
        self.assertNotIn("x.dic", names)  # the data files are what the models were trained on
        self.assertIn("repository's own 2 source and text files", done.stdout)

    def test_bad_arguments(self):
        for args in [["-l", "10"], ["-l", "3-1"], ["-l", "x"], ["--peers", "gzip"], ["-j", "0"],
                     ["--scaling", "0"], ["--threads", "x"], [os.path.join(self.dir.name, "missing")]]:
            with self.subTest(args=args):
                done = self.bench(*args)
                self.assertEqual(done.returncode, 2, done.stdout)


if __name__ == "__main__":
    unittest.main()
