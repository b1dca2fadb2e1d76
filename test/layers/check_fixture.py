#!/usr/bin/env python3
"""Runs the layer check on the fixture tree beside this file.

  check_fixture.py <check_layers.py>

Every line of the fixture that breaks a rule says so ("// fault"); the
check must report exactly those lines, and fail. The fixture's test kit
(testkit/include) has headers that include layers, one through another,
and two that include each other: a test that reaches a layer above its
own through them is reported at the line that names the test-kit header,
and a missing header in the test kit where it is written.

A table that allows one test file more than its folder may (the upward
include of test_low.cpp) is refused as unreadable: no test has an
allowance of its own.
"""

import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "fixture")

expected = set()
for directory, _, files in os.walk(root):
    for name in files:
        path = os.path.join(directory, name)
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if "// fault" in line:
                    expected.add(f"{os.path.relpath(path, root)}:{number}")

run = subprocess.run([sys.executable, sys.argv[1], os.path.join(root, "layers.txt"), root],
                     capture_output=True, text=True, check=False)
print(run.stdout, end="")
print(run.stderr, end="", file=sys.stderr)
reported = {line.split(": ", 1)[0] for line in run.stdout.splitlines()}

ok = True
if run.returncode != 1:
    print(f"the check exited with {run.returncode}, not 1")
    ok = False
for where in sorted(expected - reported):
    print(f"not reported: {where}")
    ok = False
for where in sorted(reported - expected):
    print(f"reported, but allowed: {where}")
    ok = False

with tempfile.TemporaryDirectory() as scratch:
    table = os.path.join(scratch, "layers.txt")
    with open(os.path.join(root, "layers.txt"), encoding="utf-8") as f:
        text = f.read()
    with open(table, "w", encoding="utf-8") as f:
        f.write(text + "test_uses low test_low.cpp high\n")
    run = subprocess.run([sys.executable, sys.argv[1], table, root],
                         capture_output=True, text=True, check=False)
    if run.returncode == 0 or "cannot read: test_uses" not in run.stderr:
        print(f"a table with a per-file allowance was read (exit {run.returncode}):")
        print(run.stdout + run.stderr, end="")
        ok = False

sys.exit(0 if ok else 1)
