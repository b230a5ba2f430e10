"""Writes a dictionary with the data builder of tools/ and lists, for every word the builder expects the
program's loader to accept, its number, the word and its code in hex, tab-separated:

    python3 tests/tools_dictionary.py OUT.dic

The candidate words hold a repeat, two words that share a first probe slot, a word whose three probe
slots are all taken and more words than the code space has, so that every rule the builder copies from
the loader decides some word's number.
"""

import itertools
import os
import string
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

import build_data  # noqa: E402
import wordtransform  # noqa: E402

# "ax" probes first where "ba" sits; "aax" finds its three slots taken by "aba", "aes" and "esq".
HAND_PICKED = ["the", "ba", "ax", "aba", "aes", "esq", "aax", "the", "of"]


def candidates():
    fillers = ("".join(p) for p in itertools.product(string.ascii_lowercase, repeat=4))
    return HAND_PICKED + list(itertools.islice(fillers, 0, 9 * wordtransform.MAX_WORDS, 9))


def main():
    words = candidates()
    with open(sys.argv[1], "wb") as f:
        f.write(build_data.dictionary_bytes(words))
    accepted, rejected = wordtransform.load_order(words)
    if rejected != ["aax"] or len(accepted) != wordtransform.MAX_WORDS:
        sys.exit(f"the tools no longer skip just the word aax and fill the code space: skipped {rejected[:5]}, "
                 f"accepted {len(accepted)}")
    out = sys.stdout
    for n, word in enumerate(accepted, 1):
        out.write(f"{n}\t{word}\t{wordtransform.word_code(n).hex()}\n")


if __name__ == "__main__":
    main()
