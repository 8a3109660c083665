#!/usr/bin/python3
"""The Debian package, built by CPack and examined without installing it
into the system: its control fields, its files against the install rules,
and its maintainer scripts run against the unpacked files in a scratch
folder.

    test_package.py --build build [--sanitized] PackageTest.test_control_fields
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from installed import APP_ID, CLSID, run  # noqa: E402

ARGS = None
PREFIX = "/usr"


def files_under(root):
    return {os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files}


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tessmir-package-")
        try:
            made = run(["cpack", "-G", "DEB", "-B", cls.scratch, "--config",
                        os.path.join(ARGS.build, "CPackConfig.cmake")])
            debs = glob.glob(os.path.join(cls.scratch, "*.deb"))
            if made.returncode != 0 or len(debs) != 1:
                raise AssertionError(f"cpack made {debs}:\n{made.stdout}")
            cls.deb = debs[0]
        except BaseException:
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "--field", self.deb, name], check=True, stdout=subprocess.PIPE,
                              text=True, timeout=30).stdout.strip()

    def unpack(self):
        """The package's files and its control scripts, in a folder of the test's own."""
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
        depends = {d.split("(")[0].strip() for d in self.field("Depends").split(",")}
        for package in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libstdc++6", "libc6", "qt6-qpa-plugins",
                        "libcomedi0"):
            self.assertIn(package, depends)

    def test_files_are_those_of_the_install_rules_without_the_registration(self):
        staged = os.path.join(self.scratch, "staged")
        done = run(["cmake", "--install", ARGS.build, "--prefix", PREFIX, "--component", "Runtime"],
                   env=dict(os.environ, DESTDIR=staged))
        self.assertEqual(done.returncode, 0, done.stdout)
        root, _ = self.unpack()
        packaged = files_under(root) - {p for p in files_under(root) if p.startswith("DEBIAN")}
        self.assertEqual(packaged, files_under(staged))
        self.assertFalse([p for p in packaged if p.endswith(".reg")])
        # The registry folder is the package's, so removing it removes the folder.
        self.assertTrue(os.path.isdir(os.path.join(root, "usr", "lib", "tessmir", "com-registry")))

    def test_maintainer_scripts_register_and_unregister_the_module(self):
        root, control = self.unpack()
        # The scripts name the system's paths; here they act on the unpacked copy.
        # They call comreg by name, as dpkg finds it on PATH; here PATH finds the copy.
        for script in ("postinst", "prerm"):
            path = os.path.join(control, script)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertRegex(text, r"(?m)^\s+(if )?comreg ")
            self.assertNotIn("/bin/comreg", text)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace(f"{PREFIX}/", f"{root}{PREFIX}/"))
        comreg = os.path.join(root, "usr", "bin", "comreg")
        env = dict(os.environ, PATH=os.path.dirname(comreg) + os.pathsep + "/usr/sbin:/usr/bin:/sbin:/bin")
        module = os.path.join(root, "usr", "lib", "tessmir", "quorvane_sr.so")
        registry = os.path.join(root, "usr", "lib", "tessmir", "com-registry")

        def registered():
            listed = run([comreg, "list", "--registry", registry])
            self.assertEqual(listed.returncode, 0, listed.stdout)
            return [line.split(" ", 1) for line in listed.stdout.splitlines()]

        # dpkg's calls in the order of an install, an upgrade's failure and a removal.
        steps = [
            ("postinst", "configure", [[CLSID, module]]),
            ("postinst", "configure", [[CLSID, module]]),      # configured again
            ("prerm", "upgrade", []),
            ("postinst", "abort-upgrade", [[CLSID, module]]),  # the old one stays
            ("prerm", "remove", []),
            ("prerm", "remove", []),                           # already gone: no failure
        ]
        for script, argument, expected in steps:
            with self.subTest(script=script, argument=argument):
                done = run(["/bin/sh", "-e", os.path.join(control, script), argument], env=env)
                self.assertEqual((done.returncode, done.stdout), (0, ""))
                self.assertEqual(registered(), expected)

    def test_removal_leaves_nothing_for_a_purge(self):
        # dpkg keeps a removed package listed, awaiting a purge, when it has
        # conffiles or a postrm; this one has neither, so `dpkg -r` removes it whole.
        _, control = self.unpack()
        self.assertEqual(sorted(os.listdir(control)), ["control", "md5sums", "postinst", "prerm"])

    def test_lintian_reports_nothing_but_the_overridden_tags(self):
        if ARGS.sanitized:
            self.skipTest("a sanitized build's binaries are no package's: no hardening, the sanitizers' runtime")
        # Its tags on standard output; standard error has only its remarks, on running as root say.
        done = subprocess.run(["lintian", "--pedantic", "-I", "--show-overrides", "--tag-display-limit", "0",
                               self.deb], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=170)
        lines = [line for line in done.stdout.splitlines() if line and not line.startswith("N:")]
        reported = [line for line in lines if not line.startswith("O:")]
        overridden = [line for line in lines if line.startswith("O:")]
        self.assertEqual(reported, [], done.stdout)
        self.assertEqual(done.returncode, 0, done.stdout)
        # Every override still matches a tag: one that matches nothing hides nothing and should go.
        root, _ = self.unpack()
        with open(os.path.join(root, "usr", "share", "lintian", "overrides", APP_ID), encoding="utf-8") as f:
            overrides = [line for line in f if line.strip() and not line.startswith("#")]
        self.assertEqual(len(overridden), len(overrides), done.stdout)

    def test_documentation_and_manual_pages(self):
        root, _ = self.unpack()
        doc = os.path.join(root, "usr", "share", "doc", APP_ID)
        self.assertEqual(sorted(os.listdir(doc)), ["changelog.gz", "copyright"])
        # What each page must tell: the settings the program's control reads, and comreg's registry.
        pages = {"tessmir-example": ["QUORVANE_SR_DEVICES", "QUORVANE_SR_DI", "QUORVANE_SR_TRACE",
                                     "service-request.conf", "Class not registered", "SIGTERM"],
                 "comreg": ["register", "unregister", "--registry", "com-registry"]}
        for program, words in pages.items():
            with self.subTest(program=program):
                page = os.path.join(root, "usr", "share", "man", "man1", f"{program}.1.gz")
                shown = subprocess.run(["man", "--warnings", "-l", page], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True, timeout=60,
                                       env=dict(os.environ, MANWIDTH="80"))
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                text = shown.stdout
                for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS",
                                "SEE ALSO"):
                    self.assertRegex(text, rf"(?m)^{section}$")
                # The words as a reader sees them: lines filled, hyphenated words joined.
                prose = " ".join(re.sub(r"-\n\s*", "-", re.sub(r"\u2010\n\s*", "", text)).split())
                for word in ["COM_REGISTRY", *words]:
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
        metainfo = glob.glob(os.path.join(root, "usr", "share", "metainfo", "*.metainfo.xml"))
        self.assertEqual(len(metainfo), 1)
        done = run(["appstreamcli", "validate", "--no-net", "--pedantic", "--no-color", metainfo[0]])
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertNotRegex(done.stdout, r"(?m)^[EWIP]: ", done.stdout)
        with open(metainfo[0], encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>', text)
        self.assertTrue(os.path.exists(os.path.join(root, "usr", "share", "applications", f"{APP_ID}.desktop")))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--sanitized", action="store_true", help="the build is one with the sanitizers")
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
