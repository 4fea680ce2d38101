#!/usr/bin/env python3
"""Fails when a source file includes a folder above its own, or another library's private folder.

The layers are the ```layers block of ARCHITECTURE.md: one line per layer, lowest first,
"<rank> <folder> [<folder> ...]". Inside common/, engine/, sdk/, platform/ios/ and api/, a file may
include its own folder and folders of a lower rank; folders of one rank are peers and do not
include each other. Across the trees, common/ includes nothing of engine/ or sdk/, and engine/
nothing of sdk/. The ```private block lists folders that serve only their own tree: a file of
another tree never includes them.
"""
import os
import re
import sys

# (including file's folder, included folder): reason. Each exception says why the Parts need it.
EXCEPTIONS = {
}

TREES = ("platform/compat", "common", "engine", "sdk", "platform/ios", "api")
# Which trees a tree may include.
ALLOWED_TREES = {
    "platform/compat": {"platform/compat"},
    "common": {"platform/compat", "common"},
    "engine": {"platform/compat", "common", "engine"},
    "sdk": {"platform/compat", "common", "engine", "sdk"},
    "platform/ios": {"platform/compat", "common", "engine", "sdk", "platform/ios"},
    "api": {"platform/compat", "common", "engine", "sdk", "platform/ios", "api"},
}
LAYERED = ("common", "engine", "sdk", "platform/ios", "api")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_block(text, name):
    block = re.search(r"```" + name + r"\n(.*?)```", text, re.S)
    if not block:
        sys.exit(f"check-layers: ARCHITECTURE.md has no ```{name} block")
    return [line.split() for line in block.group(1).splitlines() if line.split()]


def read_architecture():
    text = open(os.path.join(ROOT, "ARCHITECTURE.md"), encoding="utf-8").read()
    ranks = {}
    for fields in read_block(text, "layers"):
        for folder in fields[1:]:
            ranks[folder] = int(fields[0])
    private = {fields[0] for fields in read_block(text, "private")}
    return ranks, private


def tree_of(path):
    for tree in TREES:
        if path == tree or path.startswith(tree + "/"):
            return tree
    return None


def check_include(folder, tree, target, ranks, private):
    """The problem with `folder` (of `tree`) including `target`, or None."""
    target_folder = os.path.dirname(target)
    target_tree = tree_of(target)
    if (folder, target_folder) in EXCEPTIONS or target_folder == folder:
        return None
    if target_tree not in ALLOWED_TREES[tree]:
        return f"{tree}/ never includes {target_tree}/"
    if target_tree in LAYERED and target_folder not in ranks:
        return "folder has no layer"
    if target_tree != tree:
        if target_folder in private:
            return f"{target_folder} serves only {target_tree}/"
        return None
    if tree in LAYERED and ranks[target_folder] >= ranks[folder]:
        return f"{target_folder} (layer {ranks[target_folder]}) is not below {folder} (layer {ranks[folder]})"
    return None


def main():
    ranks, private = read_architecture()
    problems = []
    for folder in sorted(private):
        if folder not in ranks:
            problems.append(f"ARCHITECTURE.md: private folder {folder} has no layer")
    for tree in TREES:
        base = os.path.join(ROOT, tree)
        if not os.path.isdir(base):
            continue
        for dirpath, _, files in sorted(os.walk(base)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), ROOT)
                folder = os.path.dirname(path)
                if tree in LAYERED and folder not in ranks:
                    problems.append(f"{path}: folder {folder} has no layer in ARCHITECTURE.md")
                    continue
                with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or tree_of(m.group(1)) is None:
                            continue
                        problem = check_include(folder, tree, m.group(1), ranks, private)
                        if problem:
                            problems.append(f"{path}:{number}: includes {m.group(1)}: {problem}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} problem(s) with the layer order of ARCHITECTURE.md")
        return 1
    print("check-layers: every include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
