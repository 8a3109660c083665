#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Prints why each skipped test of a CTest run did not run, from the JUnit
file CTest wrote (ctest --output-junit FILE):

    skip-reasons.py build/Testing/results.xml

A test gives its reason in its output, in whichever form its framework
prints one: GoogleTest's "file:line: Skipped" and the message after it,
unittest's "... skipped 'reason'", or a script's "skipped: reason" before
it exits with its skip code. Output in none of these forms is shown as its
last line.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

UNITTEST = re.compile(r"\.\.\. skipped (['\"])(.*)\1$")
SCRIPT = re.compile(r"^skipped: (.*)$", re.IGNORECASE)


def reason(output, fallback):
    lines = [line.rstrip() for line in output.splitlines()]
    found = []
    for n, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for after in lines[n + 1:]:
                if after.startswith("[  SKIPPED ]"):
                    break
                if after:
                    message.append(after)
            found.append(" ".join(message) or "no reason given")
        elif match := UNITTEST.search(line):
            found.append(match.group(2))
        elif match := SCRIPT.match(line):
            found.append(match.group(1))
    if not found:
        found = [line for line in lines if line][-1:] or [fallback]
    # One reason for each distinct cause, in the order they came.
    return "; ".join(dict.fromkeys(found))


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} JUNIT-FILE", file=sys.stderr)
        return 2
    skipped = []
    for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase"):
        # CTest marks a test that could not start "notrun" too, but counts
        # it as failed; a skip is one its skip code or pattern made.
        marker = case.find("skipped")
        how = marker.get("message", "") if marker is not None else ""
        if case.get("status") == "disabled":
            skipped.append((case.get("name"), "disabled in CTest"))
        elif case.get("status") == "notrun" and how.startswith("SKIP_"):
            skipped.append((case.get("name"), reason(case.findtext("system-out") or "", how)))
    if skipped:
        print(f"\nWhy {'the test was' if len(skipped) == 1 else f'the {len(skipped)} tests were'} skipped:")
        for name, why in skipped:
            print(f"  {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
