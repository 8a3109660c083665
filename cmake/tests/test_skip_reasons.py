#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""scripts/skip-reasons.py reads the reason of each kind of skip from the
JUnit file that this machine's CTest writes, and leaves failures alone.

    test_skip_reasons.py --cmake /usr/bin/cmake --ctest /usr/bin/ctest --script scripts/skip-reasons.py \
        --unittest-skipped PATTERN

PATTERN is the build's SKIP_REGULAR_EXPRESSION for unittest cases
(TESSMIR_UNITTEST_SKIPPED), tried here on both ways unittest quotes a reason.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

ARGS = None

# One test of each kind a run can hold, as the project's tests print them.
PROJECT = textwrap.dedent(r"""
    cmake_minimum_required(VERSION 3.25)
    project(skips NONE)
    enable_testing()
    add_test(NAME gtest.skip COMMAND /bin/sh -c [[printf '[ RUN      ] Locale.Comma\nLocaleTest.cpp:31: Skipped\nno decimal-comma locale built\n\n[  SKIPPED ] Locale.Comma (0 ms)\n']])
    set_tests_properties(gtest.skip PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    add_test(NAME unittest.skip COMMAND /bin/sh -c [[echo "test_menu_entry (__main__.InstallTest.test_menu_entry) ... skipped 'desktop-file-validate is not installed'"; echo OK]])
    set_tests_properties(unittest.skip PROPERTIES SKIP_REGULAR_EXPRESSION "@UNITTEST_SKIPPED@")
    add_test(NAME unittest.quoted COMMAND /bin/sh -c [[echo "test_lintian (__main__.PackageTest.test_lintian) ... skipped \"a sanitized build's binaries\""; echo OK]])
    set_tests_properties(unittest.quoted PROPERTIES SKIP_REGULAR_EXPRESSION "@UNITTEST_SKIPPED@")
    add_test(NAME script.skip COMMAND /bin/sh -c [[echo "skipped: no kernel in a sanitized build"; exit 77]])
    set_tests_properties(script.skip PROPERTIES SKIP_RETURN_CODE 77)
    add_test(NAME silent.skip COMMAND /bin/sh -c [[echo starting; echo "valgrind is missing"; exit 77]])
    set_tests_properties(silent.skip PROPERTIES SKIP_RETURN_CODE 77)
    add_test(NAME off COMMAND /bin/true)
    set_tests_properties(off PROPERTIES DISABLED ON)
    add_test(NAME passes COMMAND /bin/sh -c [[echo "skipped: only words in a passing test"]])
    add_test(NAME fails COMMAND /bin/sh -c [[echo "skipped: only words in a failing test"; exit 1]])
    add_test(NAME missing COMMAND /nonexistent/program)
    add_test(NAME setup COMMAND /bin/false)
    set_tests_properties(setup PROPERTIES FIXTURES_SETUP broken)
    add_test(NAME needs.setup COMMAND /bin/true)
    set_tests_properties(needs.setup PROPERTIES FIXTURES_REQUIRED broken)
""")


class SkipReasonsTest(unittest.TestCase):
    def test_each_kind_of_skip_with_its_reason_and_nothing_else(self):
        with tempfile.TemporaryDirectory(prefix="tessmir-skips-") as scratch:
            with open(os.path.join(scratch, "CMakeLists.txt"), "w") as f:
                f.write(PROJECT.replace("@UNITTEST_SKIPPED@", ARGS.unittest_skipped.replace("\\", "\\\\")
                                        .replace('"', '\\"')))
            build = os.path.join(scratch, "build")
            subprocess.run([ARGS.cmake, "-S", scratch, "-B", build], check=True, stdout=subprocess.DEVNULL)
            results = os.path.join(build, "results.xml")
            subprocess.run([ARGS.ctest, "--test-dir", build, "--output-junit", results], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            done = subprocess.run(["/usr/bin/python3", ARGS.script, results], stdout=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, "\nWhy the 6 tests were skipped:\n"
                                      "  gtest.skip: no decimal-comma locale built\n"
                                      "  unittest.skip: desktop-file-validate is not installed\n"
                                      "  unittest.quoted: a sanitized build's binaries\n"
                                      "  script.skip: no kernel in a sanitized build\n"
                                      "  silent.skip: valgrind is missing\n"
                                      "  off: disabled in CTest\n")

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--unittest-skipped", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
