#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Debian package as dpkg-buildpackage built it (scripts/package),
examined without installing it into the system: its control fields, its
files against the install rules, lintian, the hardening of its binaries,
its documentation and its metainfo.

    test_package.py --build build --package build/package PackageTest.test_control_fields
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from installed import APP_ID, CLSID, run  # noqa: E402

ARGS = None
PREFIX = "/usr"
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def files_under(root):
    return {os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files}


def one(pattern):
    found = glob.glob(os.path.join(ARGS.package, pattern))
    if len(found) != 1:
        raise AssertionError(f"{ARGS.package} holds {found} for {pattern}; scripts/package makes the package")
    return found[0]


def cmake_cache(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(f"{name}:"):
                return line.rstrip("\n").split("=", 1)[1]
    raise AssertionError(f"{name} is not in {build}/CMakeCache.txt")


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = one(f"{APP_ID}_*.deb")
        cls.changes = one(f"{APP_ID}_*.changes")
        cls.scratch = tempfile.mkdtemp(prefix="tessmir-package-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "--field", self.deb, name], check=True, stdout=subprocess.PIPE,
                              text=True, timeout=30).stdout.strip()

    def unpack(self):
        """The package's files and its control files, in a folder of the test's own."""
        root = tempfile.mkdtemp(dir=self.scratch)
        subprocess.run(["dpkg-deb", "--extract", self.deb, root], check=True, timeout=30)
        control = os.path.join(root, "DEBIAN")
        subprocess.run(["dpkg-deb", "--control", self.deb, control], check=True, timeout=30)
        return root, control

    def test_control_fields(self):
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True, stdout=subprocess.PIPE, text=True,
                              timeout=30).stdout.strip()
        self.assertEqual({name: self.field(name) for name in ("Package", "Architecture", "Section")},
                         {"Package": APP_ID, "Architecture": arch, "Section": "science"})
        # One version everywhere: the changelog's is the package's.
        version = cmake_cache(ARGS.build, "CMAKE_PROJECT_VERSION")
        self.assertEqual(self.field("Version"), version, "debian/changelog against project() in CMakeLists.txt")

        def names(field):
            return {d.split("(")[0].strip() for d in self.field(field).split(",") if d.strip()}

        depends = names("Depends")
        for package in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libstdc++6", "libc6", "qt6-qpa-plugins"):
            self.assertIn(package, depends)
        # What is loaded only for a device that needs it, or for one display
        # server, is recommended: installing without it must stay possible.
        recommended = {"libcomedi0", "libiio0", "qt6-wayland", "fonts-liberation2"}
        self.assertEqual(names("Recommends"), recommended)
        self.assertFalse(depends & recommended, depends)

    def test_files_are_those_of_the_install_rules(self):
        staged = os.path.join(self.scratch, "staged")
        done = run(["cmake", "--install", ARGS.build, "--prefix", PREFIX], env=dict(os.environ, DESTDIR=staged))
        self.assertEqual(done.returncode, 0, done.stdout)
        root, _ = self.unpack()
        packaged = files_under(root) - {p for p in files_under(root) if p.startswith("DEBIAN")}
        # debhelper compresses the manual pages and adds the documentation folder.
        installed = {re.sub(r"(/man/man\d/.*\.\d)$", r"\1.gz", p) for p in files_under(staged)}
        doc = f"usr/share/doc/{APP_ID}"
        self.assertEqual(packaged, installed | {f"{doc}/copyright", f"{doc}/changelog.gz"})

        # The registration is a file of the package, naming the module beside
        # it, so that the unpacked copy finds its own module.
        registry = os.path.join(root, "usr", "lib", "tessmir", "com-registry")
        with open(os.path.join(registry, f"{CLSID}.reg"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "InprocServer32=../quorvane_sr.so\n")
        listed = run([os.path.join(root, "usr", "bin", "comreg"), "list", "--registry", registry])
        self.assertEqual(listed.returncode, 0, listed.stdout)
        self.assertEqual([(clsid, os.path.realpath(path)) for clsid, path in
                          (line.split(" ", 1) for line in listed.stdout.splitlines())],
                         [(CLSID, os.path.realpath(os.path.join(root, "usr", "lib", "tessmir", "quorvane_sr.so")))])

    def test_removal_leaves_nothing_for_a_purge(self):
        # dpkg keeps a removed package listed, awaiting a purge, when it has
        # conffiles or a postrm; this one has no maintainer script at all,
        # so `dpkg -r` removes it whole.
        _, control = self.unpack()
        self.assertEqual(sorted(os.listdir(control)), ["control", "md5sums"])

    def test_lintian_reports_nothing(self):
        # The .changes brings both packages and the build's .buildinfo. Tags
        # on standard output; standard error has only remarks, on running as
        # root say. No override hides anything: --show-overrides lists them.
        done = subprocess.run(["lintian", "--pedantic", "-I", "-E", "--show-overrides", "--tag-display-limit", "0",
                               self.changes], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              timeout=170)
        lines = [line for line in done.stdout.splitlines() if line and not line.startswith("N:")]
        self.assertEqual((done.returncode, lines), (0, []), done.stdout)

    def test_binaries_are_hardened(self):
        root, _ = self.unpack()
        binaries = [os.path.join(root, "usr", "bin", name) for name in ("tessmir-example", "comreg")]
        binaries += sorted(glob.glob(os.path.join(root, "usr", "lib", "tessmir", "*.so")))
        self.assertEqual(len(binaries), 4, binaries)
        for binary in binaries:
            with self.subTest(os.path.relpath(binary, root)):
                # Control-flow protection is not among Debian 12's
                # dpkg-buildflags (stack-clash protection neither, which the
                # check only reports as unknown). comreg calls no C library
                # function whose fortified form the compiler could pick: its
                # only candidates are std::string's memcpy and memmove of
                # sizes known at run time, so its check says "no" whatever
                # the flags.
                options = ["--nocfprotection"]
                if os.path.basename(binary) == "comreg":
                    options.append("--nofortify")
                done = run(["hardening-check", *options, binary])
                self.assertEqual(done.returncode, 0, done.stdout)
                self.assertRegex(done.stdout, r"Stack protected: yes")
                self.assertRegex(done.stdout, r"Immediate binding: yes")

    def test_documentation_and_manual_pages(self):
        root, _ = self.unpack()
        doc = os.path.join(root, "usr", "share", "doc", APP_ID)
        self.assertEqual(sorted(os.listdir(doc)), ["changelog.gz", "copyright"])

        # The package's copyright file says what LICENSE says, word for word.
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            paragraphs = [dict(re.findall(r"(?m)^(\S[^:]*):[ \t]*((?:.*)(?:\n[ \t].*)*)", p))
                          for p in f.read().split("\n\n")]
        files = [p for p in paragraphs if p.get("Files") == "*"]
        self.assertEqual([(p["License"], p["Copyright"]) for p in files], [("MIT", "2026 The Tessmir example authors")])
        licence = [p["License"] for p in paragraphs if "Files" not in p and p.get("License", "").startswith("MIT\n")]
        self.assertEqual(len(licence), 1, paragraphs)
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as f:
            source_licence = f.read()
        self.assertIn("Copyright (c) 2026 The Tessmir example authors", source_licence)

        def words(text):
            return " ".join(word for word in text.split() if word != ".")

        self.assertEqual(words(licence[0].split("\n", 1)[1]),
                         words(source_licence.split("\n\n", 2)[2]))

        # What each page must tell: the settings the program's control reads, and comreg's registry.
        pages = {"tessmir-example": ["QUORVANE_SR_DEVICES", "QUORVANE_SR_DI", "QUORVANE_SR_TRACE",
                                     "service-request.conf", "Class not registered", "SIGTERM"],
                 "comreg": ["register", "unregister", "--registry", "com-registry"]}
        for program, words_shown in pages.items():
            with self.subTest(program=program):
                page = os.path.join(root, "usr", "share", "man", "man1", f"{program}.1.gz")
                shown = subprocess.run(["man", "--warnings", "-l", page], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True, timeout=60,
                                       env=dict(os.environ, MANWIDTH="80"))
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                text = shown.stdout
                for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS",
                                "COPYRIGHT", "SEE ALSO"):
                    self.assertRegex(text, rf"(?m)^{section}$")
                # The words as a reader sees them: lines filled, hyphenated words joined.
                prose = " ".join(re.sub(r"-\n\s*", "-", re.sub(r"\u2010\n\s*", "", text)).split())
                for word in ["COM_REGISTRY", "MIT licence", f"/usr/share/doc/{APP_ID}/copyright", *words_shown]:
                    self.assertIn(word, prose)

        # comreg's own help, asked for and after a wrong command line, as its page's EXIT STATUS says.
        comreg = os.path.join(root, "usr", "bin", "comreg")
        for argv, code in ((["--help"], 0), (["-h"], 0), ([], 2), (["bogus"], 2), (["register"], 2),
                           (["list", "--registry"], 2)):
            with self.subTest(comreg=argv):
                done = run([comreg, *argv])
                self.assertEqual(done.returncode, code, done.stdout)
                self.assertIn("usage: comreg register <CLSID> <module.so>", done.stdout)

    def test_metainfo_is_valid_and_names_the_menu_entry(self):
        root, _ = self.unpack()
        metainfo = glob.glob(os.path.join(root, "usr", "share", "metainfo", "*"))
        self.assertEqual(len(metainfo), 1)
        done = run(["appstreamcli", "validate", "--no-net", "--pedantic", "--no-color", metainfo[0]])
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertNotRegex(done.stdout, r"(?m)^[EWIP]: ", done.stdout)
        component = ElementTree.parse(metainfo[0]).getroot()
        # Named after its id, so that software centres find it by the id.
        self.assertEqual(os.path.basename(metainfo[0]), f"{component.findtext('id')}.metainfo.xml")
        self.assertEqual((component.findtext("project_license"), component.findtext("metadata_license")),
                         ("MIT", "MIT"))
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"), f"{APP_ID}.desktop")
        self.assertTrue(os.path.exists(os.path.join(root, "usr", "share", "applications", f"{APP_ID}.desktop")))
        # Its newest release is the package's version.
        self.assertEqual(component.find("releases/release").get("version"), self.field("Version"))
        # The reserved example domains have no hosts: an address there is a placeholder.
        with open(metainfo[0], encoding="utf-8") as f:
            self.assertNotRegex(f.read(), r"https?://[^<\s]*\bexample\.(org|com|net)\b")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="a build tree of the same source, for its install rules")
    parser.add_argument("--package", required=True, help="the folder scripts/package built the package in")
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    ARGS.package = os.path.abspath(ARGS.package)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
