#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Every CTest name of a build tree is one that the next build gives again.

    test_names.py --ctest /usr/bin/ctest --build build

A name copied from one build's log must select the same test in another, and
CTest keeps each test's cost under its name. So a name holds only letters,
digits and . _ / - (no value printed by gtest, which may be an address or an
object's raw bytes), no pointer-like hex, and no parameterised case named by
its index alone (its suite lacks a name generator). Each GoogleTest
executable also lists its cases once more here: a name that differs from the
discovered one changes from run to run.
"""

import argparse
import json
import re
import subprocess
import sys

ALLOWED = re.compile(r"[A-Za-z0-9_./-]+")
POINTER = re.compile(r"0x[0-9a-fA-F]{6,}")
INDEX_ONLY = re.compile(r"/[0-9]+$")


def name_faults(name):
    """What is wrong with one test name, as a list of reasons."""
    faults = []
    if not ALLOWED.fullmatch(name):
        faults.append("holds characters other than letters, digits and . _ / -")
    if POINTER.search(name):
        faults.append("holds a pointer-like hex number")
    if INDEX_ONLY.search(name):
        faults.append("is a parameterised case named by its index: give its suite a name generator")
    return faults


def listed_cases(command):
    """The full names gtest lists for the executable that command runs."""
    done = subprocess.run(command + ["--gtest_list_tests"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} --gtest_list_tests failed ({done.returncode}):\n{done.stdout}")
    names, suite = [], None
    for line in done.stdout.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#", 1)[0].strip()
        elif suite:
            names.append(suite + line.split("#", 1)[0].strip())
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    shown = subprocess.run([args.ctest, "--test-dir", args.build, "--show-only=json-v1"], stdout=subprocess.PIPE,
                           check=True, text=True)
    tests = json.loads(shown.stdout)["tests"]
    faults = [f"{t['name']!r}: {fault}" for t in tests for fault in name_faults(t["name"])]

    # A discovered case runs its executable with a filter of exactly its name;
    # the kernel tests' filters select groups and are not cases.
    executables = {}
    for test in tests:
        command = test.get("command", [])
        filters = [n for n, a in enumerate(command) if a == f"--gtest_filter={test['name']}"]
        if filters:
            executables.setdefault(tuple(command[:filters[0]]), set()).add(test["name"])
    for command, discovered in sorted(executables.items()):
        listed = set(listed_cases(list(command)))
        for name in sorted(discovered - listed):
            faults.append(f"{name!r}: discovered, but {command[-1]} lists no such case when run again")

    print(f"{len(tests)} test names checked, {sum(map(len, executables.values()))} of them GoogleTest cases of "
          f"{len(executables)} executables listed again")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
