#!/usr/bin/env python3
"""Packs files one per archive with a given dictionary and training text and
prints the archive sizes: the yardstick for choosing the data files.

    python3 tools/measure.py --zarvo build/zarvo --level 8 \\
        --dictionary data/temp_VLMX_dict1.dic --training data/to_train_models.dic FILES...

--dictionary none runs the program with no dictionary beside it.  Every file
is packed by its own run, in its own directory (the program's scratch file
lives in the working directory), several runs at a time.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wordtransform  # noqa: E402


def dictionary_words(path):
    lines = open(path, "rb").read().split(b"\n")
    return [w for w in lines[13:] if w]


def pack(zarvo, level, work, path, data=None):
    os.makedirs(work)
    name = os.path.basename(path)
    if data is not None:
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    else:
        shutil.copyfile(path, os.path.join(work, name))
    shutil.copyfile(TRAINING, os.path.join(work, "to_train_models.dic"))
    subprocess.run([zarvo, f"-{level}", "out.zarvo", name], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.getsize(os.path.join(work, "out.zarvo"))


def main():
    global TRAINING
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zarvo", required=True)
    parser.add_argument("--level", type=int, default=8)
    parser.add_argument("--dictionary", required=True, help="dictionary file, or none")
    parser.add_argument("--training", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--pretransform", action="store_true",
                        help="transform the files here (for a program without the transform)")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    TRAINING = os.path.abspath(args.training)

    with tempfile.TemporaryDirectory(prefix="zarvo-measure-") as tmp:
        bindir = os.path.join(tmp, "bin")
        os.makedirs(bindir)
        zarvo = os.path.join(bindir, "zarvo")
        shutil.copy2(args.zarvo, zarvo)
        transform = None
        if args.dictionary != "none":
            shutil.copyfile(args.dictionary, os.path.join(bindir, "temp_VLMX_dict1.dic"))
            if args.pretransform:
                transform = wordtransform.Transform(dictionary_words(args.dictionary))
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            jobs = []
            for i, path in enumerate(args.files):
                data = None
                if args.pretransform:
                    raw = open(path, "rb").read()
                    data = transform.body(raw) if transform else wordtransform.Transform([]).body(raw)
                jobs.append(pool.submit(pack, zarvo, args.level, os.path.join(tmp, str(i)),
                                        path, data))
            total = 0
            for path, job in zip(args.files, jobs):
                size = job.result()
                total += size
                print(f"{size:10d}  {os.path.basename(path)}", flush=True)
    print(f"{total:10d}  total")


if __name__ == "__main__":
    main()
