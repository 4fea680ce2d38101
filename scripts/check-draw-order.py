#!/usr/bin/env python3
"""Fails when one expression makes two random draws whose order C++ leaves open.

The arguments of a call and the operands of most operators are evaluated in an unspecified
order: `makeVector(unit(random), unit(random))` gives (a, b) with one compiler and (b, a) with
another (clang evaluates arguments left to right, GCC mostly right to left). A test whose
expectations were taken from one build then fails in the other, and a result that should follow
from the seed alone follows from the compiler too. Draws in separate statements, or in separate
elements of a braced list (which C++ evaluates in order), are sequenced and pass.

A draw is a call whose only argument is a random engine declared in the same file
(`std::mt19937 random(...)`, `std::mt19937& random`, ...), a call of such an engine itself, or
`OXRandGen::draw()` (or `drawUnit()`), or a stream's `nextSeed()`. Usage: check-draw-order.py [folder ...] (default: the source trees).
"""
import os
import re
import sys

FOLDERS = ("platform", "common", "engine", "sdk", "api", "tests", "bench", "samples")
SUFFIXES = (".cpp", ".cc", ".h", ".hpp")
ENGINE_TYPES = r"std::(?:mt19937(?:_64)?|minstd_rand0?|default_random_engine|ranlux\w+|knuth_b)"
ENGINE_DECL = re.compile(ENGINE_TYPES + r"\s*&?\s*(\w+)")
OPENERS = {"(": ")", "[": "]", "{": "}"}
CLOSERS = {")", "]", "}"}


def strip_comments_and_literals(text):
    """The text with comments, string and character literals blanked, newlines kept."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j]) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def draw_pattern(text):
    names = sorted(set(ENGINE_DECL.findall(text)))
    alternatives = [r"\bOXRandGen::draw(?:Unit)?\s*\(\s*\)", r"\.nextSeed\s*\(\s*\)"]
    if names:
        joined = "|".join(re.escape(name) for name in names)
        alternatives.append(r"\b\w+\s*\(\s*(?:" + joined + r")\s*\)")
        alternatives.append(r"(?<![\w.:>])(?:" + joined + r")\s*\(\s*\)")
    return re.compile("|".join(alternatives))


def enclosures(chunk, position):
    """The open brackets around `position` in `chunk`: a list of (offset, bracket)."""
    stack = []
    for i in range(position):
        c = chunk[i]
        if c in OPENERS:
            stack.append((i, c))
        elif c in CLOSERS and stack:
            stack.pop()
    return stack


def ternary_colon(chunk, i):
    return chunk[i] == ":" and chunk[i - 1:i] != ":" and chunk[i + 1:i + 2] != ":"


def assignment(chunk, i):
    """Whether the `=` at i assigns (its right side is evaluated before its left)."""
    if chunk[i] != "=" or chunk[i + 1:i + 2] == "=":
        return False
    before = chunk[i - 1:i]
    if before in ("=", "!"):
        return False
    if before in ("<", ">"):
        return chunk[i - 2:i] in ("<<", ">>")
    return True


def sequenced(chunk, first, second):
    """Whether C++ orders the draws at offsets first < second of one statement."""
    a = enclosures(chunk, first)
    b = enclosures(chunk, second)
    common = 0
    while common < len(a) and common < len(b) and a[common] == b[common]:
        common += 1
    start = a[common - 1][0] + 1 if common else 0
    bracket = a[common - 1][1] if common else None
    # What lies between the two draws at the depth of their innermost common bracket.
    depth = 0
    separators = set()
    for i in range(start, second):
        c = chunk[i]
        if c in OPENERS:
            if depth == 0 and i >= first and c == "{":
                separators.add("block")
            depth += 1
        elif c in CLOSERS:
            depth -= 1
        elif depth == 0 and i >= first:
            if c == ",":
                separators.add(",")
            elif c == "?" or ternary_colon(chunk, i) or chunk.startswith("&&", i) or chunk.startswith("||", i) or assignment(chunk, i):
                separators.add("logic")
    if "logic" in separators:
        return True  # a condition and its branches, or the two sides of an assignment
    if bracket == "{" and "," in separators:
        return True  # two elements of a braced list
    # A block opens between them: a condition, then a statement of its block.
    return "block" in separators


def check_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = strip_comments_and_literals(f.read())
    pattern = draw_pattern(text)
    problems = []
    offset = 0
    for chunk in text.split(";"):
        draws = [m.start() for m in pattern.finditer(chunk)]
        for first, second in zip(draws, draws[1:]):
            if not sequenced(chunk, first, second):
                line = text.count("\n", 0, offset + second) + 1
                problems.append((path, line))
                break
        offset += len(chunk) + 1
    return problems


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folders = argv[1:] or [os.path.join(root, f) for f in FOLDERS]
    problems = []
    for folder in folders:
        if os.path.isfile(folder):
            problems += check_file(folder)
            continue
        for directory, _, files in os.walk(folder):
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    problems += check_file(os.path.join(directory, name))
    for path, line in problems:
        print(f"{os.path.relpath(path, root)}:{line}: two random draws in one expression are evaluated in an "
              "order the compiler chooses; draw them in separate statements or a braced list")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
