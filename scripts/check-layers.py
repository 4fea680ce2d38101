#!/usr/bin/env python3
"""Fails when a source file includes a folder above its own.

The layers are the ```layers block of ARCHITECTURE.md: one line per layer, lowest first,
"<rank> <folder> [<folder> ...]". A file may include its own folder and folders of a lower
rank; folders of one rank are peers and do not include each other. Across the trees,
common/ includes nothing of engine/ or sdk/, and engine/ nothing of sdk/.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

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
LAYERED = ("common", "engine")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers():
    text = open(os.path.join(ROOT, "ARCHITECTURE.md"), encoding="utf-8").read()
    block = re.search(r"```layers\n(.*?)```", text, re.S)
    if not block:
        sys.exit("check-layers: ARCHITECTURE.md has no ```layers block")
    ranks = {}
    for line in block.group(1).splitlines():
        fields = line.split()
        if fields:
            for folder in fields[1:]:
                ranks[folder] = int(fields[0])
    return ranks


def tree_of(path):
    for tree in TREES:
        if path == tree or path.startswith(tree + "/"):
            return tree
    return None


def main():
    ranks = read_layers()
    problems = []
    for tree in TREES:
        base = os.path.join(ROOT, tree)
        if not os.path.isdir(base):
            continue
        for dirpath, _, files in os.walk(base):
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
                        target = m.group(1)
                        target_folder = os.path.dirname(target)
                        if (folder, target_folder) in EXCEPTIONS or target_folder == folder:
                            continue
                        if tree_of(target) not in ALLOWED_TREES[tree]:
                            problems.append(f"{path}:{number}: includes {target}: {tree}/ never includes {tree_of(target)}/")
                        elif tree in LAYERED and tree_of(target) == tree:
                            if target_folder not in ranks:
                                problems.append(f"{path}:{number}: includes {target}: folder has no layer")
                            elif ranks[target_folder] >= ranks[folder]:
                                problems.append(
                                    f"{path}:{number}: includes {target}: {target_folder} (layer {ranks[target_folder]}) "
                                    f"is not below {folder} (layer {ranks[folder]})")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against the layer order of ARCHITECTURE.md")
        return 1
    print("check-layers: every include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
