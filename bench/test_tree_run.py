"""Checks of bench/make_tree and bench/tree_run: python3 bench/test_tree_run.py

tree_run runs against a stand-in zarvo that stores files, with and without the block form; with
ZARVO_BINARY set (as make test does) one more check runs the real program at levels 0 and 1.
"""

import gzip
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

BENCH = os.path.dirname(os.path.abspath(__file__))
MAKE_TREE = os.path.join(BENCH, "make_tree")
TREE_RUN = os.path.join(BENCH, "tree_run")

# Stores the regular files under its arguments, as zarvo does. FAKE_BLOCKS=1 gives it the block form
# (--solid in its help); FAKE_LOG names a file that gets each command line; FAKE_BY_THREADS=1 writes -j
# into the archive, FAKE_CORRUPT=1 damages what it extracts, FAKE_CRASH=1 makes packing fail.
FAKE_ZARVO = textwrap.dedent("""\
    #!/usr/bin/env python3
    import json, os, sys
    args = sys.argv[1:]
    if os.environ.get("FAKE_LOG"):
        with open(os.environ["FAKE_LOG"], "a") as log:
            log.write(json.dumps(args) + "\\n")
    if args == ["--help"]:
        print("usage: zarvo [-0..-9] [-j N]" + (" [-b SIZE] [--solid]" if os.environ.get("FAKE_BLOCKS") else ""))
        sys.exit(0)
    options = []
    while args and args[0].startswith("-"):
        options.append(args.pop(0))
        if options[-1] in ("-j", "-b"):
            options.append(args.pop(0))
    if os.path.exists(args[0]):
        with open(args[0]) as f:
            entries = json.load(f)["entries"]
        for name, text in entries:
            if os.environ.get("FAKE_CORRUPT"):
                text = text[:-1] + "?"
            os.makedirs(os.path.dirname(name) or ".", exist_ok=True)
            with open(name, "w", encoding="latin-1") as f:
                f.write(text)
        sys.exit(0)
    if os.environ.get("FAKE_CRASH"):
        sys.exit("Out of memory")
    entries = []
    for top in args[1:]:
        for root, dirs, names in os.walk(top):
            dirs.sort()
            for n in sorted(names):
                path = os.path.join(root, n)
                if not os.path.islink(path):
                    entries.append((path, open(path, encoding="latin-1").read()))
    kept = [o for o in options if os.environ.get("FAKE_BY_THREADS") or o != "-j" and not o.isdigit()]
    with open(args[0], "w") as out:
        json.dump({"options": kept, "entries": entries}, out)
    """)

# Stand-ins for the peers: "xz" copies the tar it is given, "zpaq" keeps the tree in a tar.
FAKE_XZ = "#!/bin/sh\ncat \"$4\"\n"
FAKE_ZPAQ = "#!/bin/sh\nif [ \"$1\" = a ]; then exec tar cf \"$2\" \"$3\"; else exec tar xf \"$2\"; fi\n"


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def snapshot(top):
    """Every path under top with its mode, time and content."""
    found = {}
    for root, dirs, names in os.walk(top):
        for n in dirs + names:
            path = os.path.join(root, n)
            st = os.lstat(path)
            data = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
            found[os.path.relpath(path, top)] = (st.st_mode, st.st_mtime_ns, data)
    return found


class MakeTreeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.root = os.path.join(self.dir.name, "root")
        r = lambda p: os.path.join(self.root, p.lstrip("/"))
        for i in range(100):
            write(r(f"/usr/lib/python3.11/mod{i}.py"), f"# module {i}\n".encode() * (80 + i % 7))
        write(r("/usr/lib/python3.11/dist-packages/other.py"), b"not the standard library\n" * 40)
        write(r("/usr/lib/python3.11/__pycache__/mod1.cpython-311.pyc"), b"\0compiled" * 40)
        for i in range(100):
            write(r(f"/usr/include/linux/sub/h{i}.h"), f"#define H{i} {i}\n".encode() * (40 + i % 5))
        elf = b"\x7fELF" + bytes(range(256)) * 300
        write(r("/usr/bin/prog"), elf, 0o755)
        os.link(r("/usr/bin/prog"), r("/usr/bin/prog-again"))
        write(r("/usr/bin/script"), b"#!/bin/sh\n" + b"echo\n" * 20000, 0o755)
        write(r("/usr/share/man/man1/tool.1.gz"), gzip.compress(b".TH TOOL 1\n" * 200))
        write(r("/usr/share/man/fr/man1/outil.1.gz"), gzip.compress(b".TH OUTIL 1\n" * 200))
        licence = b"Permission is hereby granted\n" * 30
        write(r("/usr/share/doc/a/copyright"), licence)
        write(r("/usr/share/doc/b/copyright"), licence)
        write(r("/usr/share/doc/a/README"), b"read me\n" * 100)
        write(r("/usr/share/doc/a/logo.png"), b"\x89PNG\0\0" * 100)

    def make(self, out, *args):
        done = subprocess.run([sys.executable, MAKE_TREE, "--root", self.root, *args, out],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def test_selection_rule_and_determinism(self):
        a, b = os.path.join(self.dir.name, "a"), os.path.join(self.dir.name, "b")
        done = self.make(a, "--size", "1")
        self.make(b, "--size", "1")
        self.assertEqual(snapshot(a), snapshot(b))
        names = set(snapshot(a))
        # Only the standard library, the English man pages, ELF programs once each, text documents.
        self.assertIn("python3.11/mod0.py", names)
        self.assertIn("include/linux/sub/h0.h", names)
        self.assertEqual(len([n for n in names if n.startswith("bin/")]), 1)  # one of the two links
        self.assertIn("man/man1/tool.1", names)
        self.assertIn("doc/a/README", names)
        for left_out in ("python3.11/dist-packages/other.py", "bin/script", "man/fr/man1/outil.1",
                         "doc/a/logo.png", "python3.11/__pycache__/mod1.cpython-311.pyc"):
            self.assertNotIn(left_out, names)
        self.assertEqual(len([n for n in names if n.endswith("copyright")]), 1)  # one copy of a text
        with open(os.path.join(a, "man/man1/tool.1"), "rb") as f:
            self.assertEqual(f.read(), b".TH TOOL 1\n" * 200)  # inflated
        self.assertTrue(os.access(os.path.join(a, sorted(n for n in names if n.startswith("bin/"))[-1]), os.X_OK))
        self.assertIn("only", done.stderr)  # the stand-in root holds less than 1 MB

    def test_the_size_bounds_the_tree_and_every_category_gets_a_share(self):
        out = os.path.join(self.dir.name, "small")
        self.make(out, "--size", "0.1")
        files = {n: v for n, v in snapshot(out).items() if v[2] is not None}
        self.assertLessEqual(sum(len(v[2]) for v in files.values()), 100000)
        for top, available in (("python3.11/", 100), ("include/", 100)):
            self.assertTrue(0 < len([n for n in files if n.startswith(top)]) < available, top)
        self.assertTrue(any(n.startswith(("man/", "doc/")) for n in files))

    def test_refuses_a_directory_that_is_not_empty(self):
        out = os.path.join(self.dir.name, "full")
        write(os.path.join(out, "x"), b"x")
        done = subprocess.run([sys.executable, MAKE_TREE, "--root", self.root, out], capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("not an empty directory", done.stderr)


class TreeRunTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.bin = os.path.join(self.dir.name, "bin")
        for name, text in (("zarvo", FAKE_ZARVO), ("xz", FAKE_XZ), ("zpaq", FAKE_ZPAQ)):
            write(os.path.join(self.bin, name), text.encode(), 0o755)
        self.tree = os.path.join(self.dir.name, "src", "tree")
        write(os.path.join(self.tree, "a.txt"), b"alpha\n" * 100)
        write(os.path.join(self.tree, "sub", "b.c"), b"int b;\n" * 50)
        os.symlink("a.txt", os.path.join(self.tree, "link"))  # skipped by zarvo, so by the comparison
        self.log = os.path.join(self.dir.name, "log")

    def bench(self, *args, env=None, zarvo=None):
        # TMPDIR keeps the work directory that a failed run leaves inside this test's own directory.
        env = dict(os.environ, TMPDIR=self.dir.name, FAKE_LOG=self.log,
                   PATH=self.bin + os.pathsep + os.environ["PATH"], **(env or {}))
        return subprocess.run([sys.executable, TREE_RUN, "--zarvo", zarvo or os.path.join(self.bin, "zarvo"),
                               "--no-install", "--tsv", *args], capture_output=True, text=True, env=env)

    def table(self, stdout):
        rows = [line.split("\t") for line in stdout.splitlines() if "\t" in line]
        return [dict(zip(rows[0], r)) for r in rows[1:]]

    def commands(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip() != '["--help"]']

    def test_without_the_block_form_only_the_one_stream_runs(self):
        done = self.bench("-l", "0,1", "--no-peers", "--tree", self.tree)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = self.table(done.stdout)
        self.assertEqual([(r["tool"], r["workers"], r["check"]) for r in rows],
                         [("zarvo -0 one stream", "1", "ok"), ("zarvo -1 one stream", "1", "ok")])
        self.assertEqual(rows[1]["z1/bytes"], "1.000")
        self.assertIn("no block form", done.stdout)
        packs = [c for c in self.commands() if len(c) > 2]
        self.assertEqual([c[:-2] for c in packs], [["-0"], ["-1"]])  # no --solid, no -j
        self.assertEqual(packs[0][-1], "tree")

    def test_block_form_rows_commands_and_reference(self):
        done = self.bench("-l", "1", "--no-peers", "--tree", self.tree, "-w", "1,4,default", "-b", "64K",
                          env={"FAKE_BLOCKS": "1"})
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = self.table(done.stdout)
        self.assertEqual([(r["tool"], r["workers"]) for r in rows],
                         [("zarvo -1 one stream", "1"), ("zarvo -1 blocks -b 64K", "1"),
                          ("zarvo -1 blocks -b 64K", "4"), ("zarvo -1 blocks -b 64K", "default")])
        self.assertTrue(all(r["check"] == "ok" for r in rows))
        commands = self.commands()
        packs = [c[:-2] for c in commands if len(c) > 2 and c[0] == "-1"]
        self.assertEqual(packs, [["-1", "--solid"], ["-1", "-j", "1", "-b", "64K"], ["-1", "-j", "4", "-b", "64K"],
                                 ["-1", "-b", "64K"]])
        unpacks = [c[:-1] for c in commands if c[0] != "-1"]
        self.assertEqual(unpacks, [[], ["-j", "1"], ["-j", "4"], []])
        self.assertIn("the archives at workers 1, 4, default are identical", done.stdout)
        # Without a default row at the default block size, the one stream is the reference.
        self.assertEqual(rows[0]["z1/bytes"], "1.000")
        self.assertIn("zarvo -1 being 'zarvo -1 one stream'", done.stdout)

        done = self.bench("-l", "1", "--no-peers", "--no-solid", "--tree", self.tree, "-w", "2,default",
                          env={"FAKE_BLOCKS": "1", "FAKE_BY_THREADS": "1"})
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = self.table(done.stdout)
        self.assertEqual([r["workers"] for r in rows], ["2", "default"])
        self.assertEqual(rows[1]["z1/bytes"], "1.000")
        self.assertIn("zarvo -1 being 'zarvo -1 blocks' at workers default", done.stdout)
        self.assertIn("are NOT identical", done.stdout)

    def test_peers_round_trip_and_ratios(self):
        done = self.bench("-l", "1", "--peers", "xz,zpaq-m5", "--tree", self.tree)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = {r["tool"]: r for r in self.table(done.stdout)}
        self.assertEqual([r["check"] for r in rows.values()], ["ok", "ok", "ok"])
        zarvo, xz = int(rows["zarvo -1 one stream"]["bytes"]), int(rows["xz -9e -T0 (tar)"]["bytes"])
        self.assertEqual(rows["xz -9e -T0 (tar)"]["z1/bytes"], f"{zarvo / xz:.3f}")
        self.assertGreater(xz, 6 * 100 + 7 * 50)  # the stand-in's output is the whole tar

    def test_failures_are_loud(self):
        for env, expected in [({"FAKE_CORRUPT": "1"}, "unpacked a.txt differs at byte 599"),
                              ({"FAKE_CRASH": "1"}, "pack exit 1 (Out of memory)")]:
            with self.subTest(env=env):
                done = self.bench("-l", "1", "--no-peers", "--tree", self.tree, env=env)
                self.assertEqual(done.returncode, 1)
                self.assertIn("FAILED: " + expected, done.stdout)
                self.assertIn("FAILED run", done.stderr)

    def test_bad_arguments(self):
        for args in [["-w", "0"], ["-w", "x"], ["-b", "1X"], ["--peers", "gzip"], ["-n", "0"], ["-l", "10"],
                     ["--tree", os.path.join(self.dir.name, "missing")], ["--size", "0"]]:
            with self.subTest(args=args):
                done = self.bench(*args)
                self.assertEqual(done.returncode, 2, done.stdout)

    @unittest.skipUnless(os.environ.get("ZARVO_BINARY"), "ZARVO_BINARY names no zarvo to run")
    def test_real_zarvo_on_a_tiny_tree_of_this_machine(self):
        done = self.bench("-l", "0,1", "--no-peers", "--size", "0.1", "-w", "1,2",
                          zarvo=os.environ["ZARVO_BINARY"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        rows = self.table(done.stdout)
        self.assertTrue(rows and all(r["check"] == "ok" for r in rows), done.stdout)
        self.assertEqual({r["tool"].split()[1] for r in rows}, {"-0", "-1"})


if __name__ == "__main__":
    unittest.main()
