#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""scripts/check-includes: the probe's breach in the real tree, and the
check's rules on a small project of its own, configured by CMake with the
tree's cmake/TessmirHeaders.cmake.

    test_include_check.py --check scripts/check-includes --cmake /usr/bin/cmake \
        --headers cmake/TessmirHeaders.cmake --build build [--probe TARGET --probe-file FILE] [CASE...]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

ARGS = None


def run_check(build, *options):
    return subprocess.run([sys.executable, ARGS.check, build, *options], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=60)


class ProbeTest(unittest.TestCase):
    """The real tree with the probe, a source of the text library that
    includes the window's header: its breach, and nothing else."""

    def test_the_probes_include_is_the_one_breach_of_the_tree(self):
        with open(ARGS.probe_file, encoding="utf-8") as f:
            number = next(n for n, line in enumerate(f, 1) if line.startswith('#include "app/MainForm.h"'))
        file = os.path.relpath(ARGS.probe_file, os.path.join(os.path.dirname(ARGS.check), ".."))
        done = run_check(ARGS.build, "--probe", ARGS.probe)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            f"{file}:{number}: includes app/MainForm.h, a PUBLIC header of tessmir_window, "
            f"which {ARGS.probe} does not link"])


# The small project: low with a PUBLIC and a PRIVATE header; mid, which links
# it PUBLIC; side, which links it PRIVATE; ids, an INTERFACE library that
# passes it on; whole, which passes it on as a whole archive; a header no
# target lists; and a probe that breaks a rule on purpose. Its own files
# break none.
PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.25)
    project(layers CXX)
    include(@HEADERS@)
    add_library(low STATIC low/Low.cpp)
    tessmir_headers(low PUBLIC low/Low.h PRIVATE low/internal/Detail.h)
    add_library(mid STATIC mid/Mid.cpp)
    tessmir_headers(mid PUBLIC mid/Mid.h)
    target_link_libraries(mid PUBLIC low)
    add_library(side STATIC side/Side.cpp)
    tessmir_headers(side PUBLIC side/Side.h)
    target_link_libraries(side PRIVATE low)
    add_library(ids INTERFACE)
    tessmir_headers(ids INTERFACE ids/Ids.h)
    target_link_libraries(ids INTERFACE low)
    add_library(whole INTERFACE)
    target_link_libraries(whole INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,low>")
    add_library(probe OBJECT probe/Probe.cpp)
    set_target_properties(probe PROPERTIES TESSMIR_INCLUDE_PROBE ON)
""")
FILES = {
    "low/Low.h": "",
    "low/Low.cpp": '#include "low/Low.h"\n#include "internal/Detail.h"\n',
    "low/internal/Detail.h": "",
    "mid/Mid.h": '#include "low/Low.h"\n',
    "mid/Mid.cpp": '#include "mid/Mid.h"\n',
    "side/Side.h": "",
    "side/Side.cpp": '#include "side/Side.h"\n#include "low/Low.h"\n',
    "ids/Ids.h": '#include "low/Low.h"\n',
    "loose/Loose.h": "",
    "probe/Probe.cpp": '#include "mid/Mid.h"\n',
}

# Each case is a target named after it, with a source cases/NAME.cpp, a
# PUBLIC header cases/NAME.h and a PRIVATE one cases/NAME_private.h. One of
# the first two, as FILE says, includes INCLUDE on its second line; the
# target links LINKS and has EXTRA. BREACHES are the check's lines for it,
# {file} and {name} filled in.
CASES = [
    # name, file, links, include, extra, breaches
    ("a_public_header_of_a_direct_link", "source", "PRIVATE low", "low/Low.h", "", []),
    ("a_public_header_through_a_public_link", "source", "PRIVATE mid", "low/Low.h", "", []),
    ("a_public_header_through_an_interface_library", "source", "PRIVATE ids", "low/Low.h", "", []),
    ("a_public_header_through_a_link_feature", "source", "PRIVATE whole", "low/Low.h", "", []),
    ("a_private_links_headers_are_not_passed_on", "source", "PRIVATE side", "low/Low.h", "",
     ["{file}:2: includes low/Low.h, a PUBLIC header of low, which {name} does not link"]),
    ("an_unlinked_targets_header", "source", "", "mid/Mid.h", "",
     ["{file}:2: includes mid/Mid.h, a PUBLIC header of mid, which {name} does not link"]),
    ("a_private_header_from_outside", "source", "PRIVATE low", "low/internal/Detail.h", "",
     ["{file}:2: includes low/internal/Detail.h, a PRIVATE header of low, which low does not grant to {name}"]),
    ("a_private_header_granted_to_a_test", "source", "PRIVATE low", "low/internal/Detail.h",
     "tessmir_private_headers({name} low)", []),
    ("a_private_header_granted_without_a_link", "source", "", "low/internal/Detail.h",
     "tessmir_private_headers({name} low)",
     ["{name}: is granted the PRIVATE headers of low, which it does not link"]),
    ("headers_used_without_a_link", "source", "", "low/Low.h", "tessmir_uses_headers({name} low)", []),
    ("a_header_no_target_lists", "source", "PRIVATE low", "loose/Loose.h", "",
     ["{file}:2: includes loose/Loose.h, which is not in any target's list"]),
    ("a_name_of_no_file", "source", "", "Missing.h", "",
     ["{file}:2: includes Missing.h, which is no file of the source tree "
      "(a header from outside is included as <...>)"]),
    ("its_own_private_header_beside_the_file", "source", "", "{name}_private.h", "", []),
    ("a_public_header_with_a_public_links_header", "header", "PUBLIC low", "low/Low.h", "", []),
    ("a_public_header_with_a_private_links_header", "header", "PRIVATE low", "low/Low.h", "",
     ["{file}:2: includes low/Low.h, a PUBLIC header of low, which {name} links PRIVATE: "
      "a PUBLIC header of {name} needs low linked PUBLIC"]),
    ("a_public_header_with_its_targets_private_header", "header", "", "cases/{name}_private.h", "",
     ["{file}:2: includes cases/{name}_private.h, a PRIVATE header of {name}, which a PUBLIC header of {name} "
      "may not include: whatever links {name} compiles it"]),
    ("a_public_header_with_a_granted_private_header", "header", "PUBLIC low", "low/internal/Detail.h",
     "tessmir_private_headers({name} low)",
     ["{file}:2: includes low/internal/Detail.h, a PRIVATE header of low, which low does not grant to {name}"]),
]


class RulesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="tessmir-includes-")
        root = cls.scratch.name
        files = dict(FILES)
        cmake = PROJECT.replace("@HEADERS@", ARGS.headers)
        for name, file, links, include, extra, _ in CASES:
            include = include.format(name=name)
            files[f"cases/{name}.cpp"] = ""
            files[f"cases/{name}.h"] = ""
            files[f"cases/{name}_private.h"] = ""
            files[f"cases/{name}.{'cpp' if file == 'source' else 'h'}"] = f'// {name}\n#include "{include}"\n'
            cmake += f"add_library({name} STATIC cases/{name}.cpp)\n"
            cmake += f"tessmir_headers({name} PUBLIC cases/{name}.h PRIVATE cases/{name}_private.h)\n"
            if links:
                cmake += f"target_link_libraries({name} {links})\n"
            cmake += extra.format(name=name) + "\n"
        files["CMakeLists.txt"] = cmake
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        cls.build = os.path.join(root, "build")
        subprocess.run([ARGS.cmake, "-S", root, "-B", cls.build], check=True, stdout=subprocess.DEVNULL, timeout=120)
        cls.done = run_check(cls.build)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_each_case_gives_its_breaches_and_no_other(self):
        lines = self.done.stdout.splitlines()
        for name, file, _, _, _, breaches in CASES:
            with self.subTest(name):
                path = f"cases/{name}.{'cpp' if file == 'source' else 'h'}"
                mine = [line for line in lines if line.startswith((f"{path}:", f"{name}:"))]
                self.assertEqual(mine, [b.format(file=path, name=name) for b in breaches])
        self.assertEqual(len(lines), sum(len(case[-1]) for case in CASES), "lines for none of the cases")
        self.assertEqual(self.done.returncode, 1)

    def test_a_probe_is_checked_only_when_named(self):
        self.assertNotIn("probe/Probe.cpp", self.done.stdout)
        done = run_check(self.build, "--probe", "probe")
        self.assertIn("probe/Probe.cpp:1: includes mid/Mid.h, a PUBLIC header of mid, which probe does not link\n",
                      done.stdout)

    def test_a_tree_without_breaches_passes_and_says_how_much_it_checked(self):
        with tempfile.TemporaryDirectory(prefix="tessmir-includes-") as root:
            for path, text in FILES.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            with open(os.path.join(root, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                f.write(PROJECT.replace("@HEADERS@", ARGS.headers))
            build = os.path.join(root, "build")
            subprocess.run([ARGS.cmake, "-S", root, "-B", build], check=True, stdout=subprocess.DEVNULL, timeout=120)
            done = run_check(build)
            quiet = run_check(build, "--quiet")
        self.assertEqual((done.returncode, done.stdout), (0, "7 includes of 5 targets follow their links\n"))
        self.assertEqual((quiet.returncode, quiet.stdout), (0, ""))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--headers", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--probe")
    parser.add_argument("--probe-file")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
