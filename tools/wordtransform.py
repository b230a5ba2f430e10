"""The forward word transform of zarvo, for an ASCII dictionary (charset 0).

Used to write the training text in the form the program gives text files, and
to measure a dictionary's byte gain without the program.  It mirrors the
program's scanner: words are runs of letters, a capital first letter is marked
with 64, an all-capitals word with 7, a word that ends in a dictionary word
with 8 before that word's code, and the bytes 6, 7, 8, 12, 14, 64 and 128..255
are escaped with 12.
"""

import re

MAX_WORDS = 44880
HASH_MASK = 0x1FFFFF
ESCAPED = frozenset([6, 7, 8, 12, 14, 64]) | frozenset(range(128, 256))
CAPITALIZE, ALL_CAPS, CAPS_END, SUFFIX_MARK, ESCAPE = 64, 7, 6, 8, 12
MAX_WORD_BYTES = 1023

# A scanner word: a capital and lower-case letters, a run of capitals, or a
# run of lower-case letters (a capital run followed by lower-case letters
# splits before the first lower-case letter).
TOKEN = re.compile(rb"[A-Z][a-z]+|[A-Z]+|[a-z]+")


def dictionary_hash(word):
    if isinstance(word, str):
        word = word.encode("ascii")
    h = 0
    for b in word:
        h = (h * 23 + b) & 0xFFFFFFFF
    return h & HASH_MASK


def probe_slots(word):
    h = dictionary_hash(word)
    n = len(word)
    return (h, (h + 29 * n) & HASH_MASK, (h + 841 * n) & HASH_MASK)


def load_order(words):
    """Returns the words the program's loader accepts, in number order.

    A word whose three probe slots are taken by other words is skipped by the
    loader, and so is a repeated word; loading stops at MAX_WORDS.
    """
    table = {}
    accepted = []
    rejected = []
    for word in words:
        for slot in probe_slots(word):
            other = table.get(slot)
            if other is None:
                table[slot] = word
                accepted.append(word)
                break
            if other == word:
                break
        else:
            rejected.append(word)
        if len(accepted) == MAX_WORDS:
            break
    return accepted, rejected


def code_length(number):
    return 1 if number <= 80 else 2 if number <= 3920 else 3


def word_code(number):
    """The 1- to 3-byte code of word number 1..44880 (ASCII code bytes)."""
    v = number - 1
    if v < 80:
        return bytes([128 + v])
    if v < 3920:
        return bytes([128 + 80 + (v - 80) // 80, 128 + (v - 80) % 80])
    v -= 3920
    return bytes([128 + 112 + v // 2560, 128 + 80 + (v % 2560) // 80, 128 + v % 80])


class Transform:
    def __init__(self, words):
        self.numbers = {}
        for n, w in enumerate(words, 1):
            self.numbers.setdefault(w.encode("ascii") if isinstance(w, str) else w, n)
        self.lengths = {n: len(w) for w, n in self.numbers.items()}

    def _gain(self, n):
        return 0 if n is None else self.lengths[n] - code_length(n)

    def _prefix(self, word):
        best = None
        for m in range(7, len(word)):
            n = self.numbers.get(word[:m])
            if n is not None:
                best = n
        return best

    def _suffix(self, word):
        for m in range(len(word) - 1, 6, -1):
            n = self.numbers.get(word[len(word) - m:])
            if n is not None:
                return n
        return None

    def _flush(self, out, word, cap):
        if not word:
            return
        if cap == 1:
            word = word[:1].lower() + word[1:]
            out.append(CAPITALIZE)
        elif cap == 2:
            word = word.lower()
            out.append(ALL_CAPS)
        n = self.numbers.get(word)
        if n is not None:
            out += word_code(n)
            return
        p = self._prefix(word)
        s = self._suffix(word)
        if self._gain(p) < self._gain(s):
            out += word[:len(word) - self.lengths[s]]
            out.append(SUFFIX_MARK)
            out += word_code(s)
        elif self._gain(p) > 0:
            out += word_code(p)
            out += word[self.lengths[p]:]
        else:
            out += word

    def body(self, data):
        """The transformed body of data (bytes): the stream without its header."""
        out = bytearray()
        word = bytearray()
        cap = 0
        for c in data:
            if c in ESCAPED:
                self._flush(out, bytes(word), cap)
                word.clear()
                out.append(ESCAPE)
                out.append(c)
                continue
            if 97 <= c <= 122:
                if not word:
                    cap = 0
                elif cap == 2:
                    self._flush(out, bytes(word), 2)
                    out.append(CAPS_END)
                    word.clear()
                    cap = 0
            elif 65 <= c <= 90:
                if not word:
                    cap = 1
                elif cap == 1 and len(word) == 1:
                    cap = 2
                elif cap == 1 or cap == 0:
                    self._flush(out, bytes(word), cap)
                    word.clear()
                    cap = 1
            else:
                self._flush(out, bytes(word), cap)
                word.clear()
                out.append(c)
                continue
            word.append(c)
            if len(word) == MAX_WORD_BYTES:
                self._flush(out, bytes(word), cap)
                word.clear()
        self._flush(out, bytes(word), cap)
        return bytes(out)

    def stream(self, data, name_char=b"1"):
        """The whole transformed stream, with the header the program writes."""
        body = self.body(data)
        header = bytes([75, 32, 0, 0, len(name_char)]) + name_char
        total = 4 + len(header) + len(body)
        return (total + 4).to_bytes(4, "big") + header + body
