#!/usr/bin/env python3
"""Lists every test case that ctest runs in a build tree, one a line:
"<tree> <case>", where <case> is Suite.Case for a GoogleTest case (whatever
program or ctest test runs it) and the ctest name for any other test (the
scripts). Sorted, so that two lists compare with diff: a change of the test
programs' layout must leave every case in the tree it ran in.

Usage: list_tests.py <build tree> [<ctest label>]
  e.g. list_tests.py build; list_tests.py build-tsan threaded;
       list_tests.py build-asan unit
"""
import json
import os
import subprocess
import sys


def is_program(path, tree):
    """A program the tree built (a GoogleTest program), not a script."""
    try:
        with open(path, "rb") as f:
            elf = f.read(4) == b"\x7fELF"
    except OSError:
        return False
    return elf and os.path.realpath(path).startswith(os.path.realpath(tree) + os.sep)


def gtest_cases(command):
    out = subprocess.run(command + ["--gtest_list_tests"], capture_output=True, text=True,
                         timeout=120, check=True).stdout
    cases, suite = [], None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        else:
            cases.append(suite + line.split("#")[0].strip())
    return cases


def main():
    tree = sys.argv[1]
    label = sys.argv[2] if len(sys.argv) > 2 else None
    args = ["ctest", "--test-dir", tree, "--show-only=json-v1"]
    if label:
        args += ["-L", label]
    tests = json.loads(subprocess.run(args, capture_output=True, text=True, check=True).stdout)
    name = os.path.basename(os.path.normpath(tree))
    lines = set()
    for test in tests["tests"]:
        command = test.get("command") or []
        if command and is_program(command[0], tree):
            for case in gtest_cases(command):
                lines.add(f"{name} {case}")
        else:
            lines.add(f"{name} {test['name']}")
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    main()
