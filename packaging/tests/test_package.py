#!/usr/bin/python3
"""The Debian package, built by CPack and examined without installing it
into the system: its control fields, its files against the install rules,
and its maintainer scripts run against the unpacked files in a scratch
folder.

    test_package.py --build build PackageTest.test_control_fields
"""

import argparse
import glob
import os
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
        for script in ("postinst", "prerm"):
            path = os.path.join(control, script)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertIn(f"{PREFIX}/bin/comreg", text)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace(f"{PREFIX}/", f"{root}{PREFIX}/"))
        comreg = os.path.join(root, "usr", "bin", "comreg")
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
                done = run(["/bin/sh", "-e", os.path.join(control, script), argument])
                self.assertEqual((done.returncode, done.stdout), (0, ""))
                self.assertEqual(registered(), expected)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
