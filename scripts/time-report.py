#!/usr/bin/env python3
"""Where a CI run's time went: the wall time of each phase, the compile and link time of each
build, and its slowest steps and tests.

    scripts/time-report.py [--phases FILE] [--slowest N] BUILD_DIR...

FILE holds one "phase<TAB>seconds<TAB>exit status" line per phase (scripts/phase.sh writes it).
Each BUILD_DIR is read for Ninja's log (.ninja_log: every step's start and end), CTest's
per-test times (Testing/Temporary/CTestCostData.txt: the shards of the test executables) and
the shards' GoogleTest results (tests/results/*.json), which give each suite's time and the
tests that were skipped. A step built again later counts once, at its last time. Unity batches
(see cmake/OvrixUnityBuild.cmake) are named by folder and size.
"""

import argparse
import json
import os
import re
import sys
from collections import defaultdict
from pathlib import Path


def clock(seconds):
    minutes, rest = divmod(int(round(seconds)), 60)
    return f"{minutes:3d}:{rest:02d}"


def read_phases(path):
    phases = []
    if path is None or not path.is_file():
        return phases
    for line in path.read_text().splitlines():
        fields = line.split("\t")
        if len(fields) == 3:
            phases.append((fields[0], float(fields[1]), fields[2]))
    return phases


class Step:
    def __init__(self, build, start, end, outputs):
        self.build = build
        self.seconds = (end - start) / 1000.0
        self.outputs = outputs

    @property
    def output(self):
        return self.outputs[0]

    @property
    def kind(self):
        if self.output.endswith(".gch") or self.output.endswith(".pch"):
            return "precompiled header"
        if self.output.endswith(".o"):
            return "compile"
        if self.output.endswith(".a"):
            return "archive"
        if self.output.endswith(".ninja") or self.output.endswith(".cmake"):
            return "configure"
        return "link"

    @property
    def target(self):
        match = re.search(r"CMakeFiles/([^/]+)\.dir/", self.output)
        return match.group(1) if match else Path(self.output).name


def read_steps(build_dir):
    """The last run of every step in the build's Ninja log; outputs of one command are one step."""
    log = build_dir / ".ninja_log"
    if not log.is_file():
        return []
    latest = {}
    for line in log.read_text().splitlines():
        fields = line.split("\t")
        if line.startswith("#") or len(fields) != 5:
            continue
        start, end, _, output, command_hash = fields
        latest[output] = (int(start), int(end), command_hash)
    grouped = defaultdict(list)
    for output, key in latest.items():
        grouped[key].append(output)
    return [Step(build_dir.name, start, end, sorted(outputs)) for (start, end, _), outputs in grouped.items()]


def source_root(build_dir):
    cache = build_dir / "CMakeCache.txt"
    if cache.is_file():
        match = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache.read_text(), re.M)
        if match:
            return match.group(1)
    return ""


def describe(step, build_dir, root):
    """A step as a reader looks for it: the source file, or the folder and size of a batch."""
    output = step.output
    match = re.search(r"/Unity/unity_.+_(\d+)_cxx\.cxx\.o$", output)
    if match:
        unity_source = build_dir / output[: -len(".o")]
        members = []
        if unity_source.is_file():
            members = re.findall(r'^#include "(.+)"', unity_source.read_text(), re.M)
        folder = os.path.relpath(os.path.commonpath(members), root) if members else "?"
        return f"{step.target}: {folder}/, batch {match.group(1)} ({len(members)} files)"
    match = re.search(r"\.dir/(.+)\.o$", output)
    if match:
        return f"{step.target}: {match.group(1)}"
    return f"{step.kind} {output}"


def read_test_costs(build_dir):
    costs = build_dir / "Testing" / "Temporary" / "CTestCostData.txt"
    if not costs.is_file():
        return []
    tests = []
    for line in costs.read_text().splitlines():
        if line.startswith("---"):
            break
        fields = line.rsplit(" ", 2)
        if len(fields) == 3:
            tests.append((float(fields[2]), fields[0]))
    return tests


def seconds_of(text):
    try:
        return float(str(text).rstrip("s"))
    except ValueError:
        return 0.0


def read_test_results(build_dir):
    """Per suite its time over all shards, and the skipped tests, from the shards' results."""
    suites = defaultdict(float)
    skipped = []
    for path in sorted((build_dir / "tests" / "results").glob("*.json")):
        try:
            results = json.loads(path.read_text())
        except (OSError, ValueError):
            continue
        for suite in results.get("testsuites", []):
            for test in suite.get("testsuite", []):
                suites[suite.get("name", "?")] += seconds_of(test.get("time", "0s"))
                if test.get("result") == "SKIPPED":
                    skipped.append(f"{suite.get('name', '?')}.{test.get('name', '?')}")
    return suites, skipped


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--phases", type=Path, help="phase timings written by scripts/phase.sh")
    parser.add_argument("--slowest", type=int, default=20, help="how many steps to list")
    parser.add_argument("builds", nargs="*", type=Path, help="build directories")
    args = parser.parse_args()

    print("\n==== Time report ====")
    phases = read_phases(args.phases)
    if phases:
        print("\nPhase                              wall   status")
        for name, seconds, status in phases:
            print(f"  {name:<30} {clock(seconds)}   {'ok' if status == '0' else 'exit ' + status}")
        print(f"  {'total':<30} {clock(sum(seconds for _, seconds, _ in phases))}")

    steps = []
    roots = {}
    for build_dir in args.builds:
        roots[build_dir] = source_root(build_dir)
        build_steps = read_steps(build_dir)
        if not build_steps:
            continue
        steps.extend((step, build_dir) for step in build_steps)
        by_kind = defaultdict(float)
        by_target = defaultdict(float)
        for step in build_steps:
            by_kind[step.kind] += step.seconds
            if step.kind in ("compile", "precompiled header"):
                by_target[step.target] += step.seconds
        print(f"\nBuild {build_dir}: {len(build_steps)} steps, {sum(by_kind.values()):.0f} s of compiler and linker time")
        print("  by kind:   " + ", ".join(f"{kind} {seconds:.0f} s" for kind, seconds in
                                         sorted(by_kind.items(), key=lambda item: -item[1])))
        print("  compiling: " + ", ".join(f"{target} {seconds:.0f} s" for target, seconds in
                                         sorted(by_target.items(), key=lambda item: -item[1])[:8]))

    if steps:
        print(f"\n{args.slowest} slowest compile and link steps")
        steps.sort(key=lambda pair: -pair[0].seconds)
        for step, build_dir in steps[: args.slowest]:
            print(f"  {step.seconds:7.1f} s  {build_dir.name:<6} {describe(step, build_dir, roots[build_dir])}")

    tests = []
    for build_dir in args.builds:
        tests.extend((seconds, build_dir.name, name) for seconds, name in read_test_costs(build_dir))
    if tests:
        tests.sort(reverse=True)
        print("\n10 slowest tests (shards of the test executables)")
        for seconds, build, name in tests[:10]:
            print(f"  {seconds:7.1f} s  {build:<6} {name}")

    suites = []
    skipped = []
    for build_dir in args.builds:
        times, skips = read_test_results(build_dir)
        suites.extend((seconds, build_dir.name, name) for name, seconds in times.items())
        skipped.extend(f"{build_dir.name}: {name}" for name in skips)
    if suites:
        suites.sort(reverse=True)
        print("\n10 slowest suites")
        for seconds, build, name in suites[:10]:
            print(f"  {seconds:7.1f} s  {build:<6} {name}")
    if skipped:
        print(f"\n{len(skipped)} skipped tests (a comparison library or tool this machine lacks)")
        for name in skipped:
            print(f"  {name}")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
