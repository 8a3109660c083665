#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The install rules: `cmake --install` into a scratch folder (DESTDIR, with
the default prefix /usr/local), then the installed program as a desktop user
starts it, from its menu entry's command.

    test_install.py --build build --output build/test-output/install \
                    InstallTest.test_every_part_is_installed
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from installed import (APP_ID, CLSID, ICON_SIZES, Launcher, desktop_entry, exec_argv, png_size,  # noqa: E402
                       run)
from program import run_in_session  # noqa: E402

ARGS = None
PREFIX = "/usr/local"


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="tessmir-install-")
        cls.prefix = cls.destdir + PREFIX
        env = dict(os.environ, DESTDIR=cls.destdir)
        done = run(["cmake", "--install", ARGS.build, "--prefix", PREFIX], env=env)
        if done.returncode != 0:
            shutil.rmtree(cls.destdir, ignore_errors=True)
            raise AssertionError(f"cmake --install failed:\n{done.stdout}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def launcher(self):
        return Launcher(self.path("bin"), ARGS.output, desktop_entry(self.prefix))

    def comreg(self, *args):
        return run([self.path("bin", "comreg"), *args], env=dict(os.environ, LD_LIBRARY_PATH="", COM_REGISTRY=""))

    def test_every_part_is_installed(self):
        parts = {
            "bin/tessmir-example": "program",
            "bin/comreg": "program",
            "lib/tessmir/libcomrt.so": "library",
            "lib/tessmir/quorvane_sr.so": "library",
            f"lib/tessmir/com-registry/{CLSID}.reg": "data",
            f"share/applications/{APP_ID}.desktop": "data",
            **{f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png": "data" for n in ICON_SIZES},
            "share/metainfo/org.example.tessmir_example.metainfo.xml": "data",
            "share/man/man1/tessmir-example.1": "data",
            "share/man/man1/comreg.1": "data",
        }
        for part, kind in parts.items():
            with self.subTest(part):
                path = self.path(part)
                self.assertTrue(os.path.isfile(path), f"{part} is not installed")
                self.assertEqual(os.access(path, os.X_OK), kind == "program", f"{part}: execute bit")
        # Nothing else: no headers, archives or test programs, and none of the
        # Debian package's own files (its documentation folder is debhelper's).
        found = {os.path.relpath(os.path.join(d, f), self.prefix)
                 for d, _, files in os.walk(self.prefix) for f in files}
        self.assertEqual(found, set(parts))

    def test_programs_find_the_runtime_beside_themselves(self):
        cases = {
            "bin/tessmir-example": "$ORIGIN/../lib/tessmir",
            "bin/comreg": "$ORIGIN/../lib/tessmir",
            "lib/tessmir/quorvane_sr.so": "$ORIGIN",
        }
        for part, runpath in cases.items():
            with self.subTest(part):
                dynamic = run(["readelf", "-d", self.path(part)]).stdout
                entries = [line for line in dynamic.splitlines() if "(RUNPATH)" in line or "(RPATH)" in line]
                self.assertEqual(entries and entries[0].split("[")[-1].rstrip("]"), runpath, entries)
                self.assertNotIn(ARGS.build, dynamic)
                resolved = run(["ldd", self.path(part)], env=dict(os.environ, LD_LIBRARY_PATH="")).stdout
                comrt = [os.path.realpath(line.split("=>")[1].split("(")[0].strip())
                         for line in resolved.splitlines() if "libcomrt.so =>" in line]
                self.assertEqual(comrt, [os.path.realpath(self.path("lib", "tessmir", "libcomrt.so"))], resolved)

    def test_the_registration_names_the_installed_module(self):
        listed = self.comreg("list")
        self.assertEqual(listed.returncode, 0, listed.stdout)
        module = os.path.realpath(self.path("lib", "tessmir", "quorvane_sr.so"))
        lines = [line.split(" ", 1) for line in listed.stdout.splitlines()]
        self.assertEqual([(clsid, os.path.realpath(path)) for clsid, path in lines], [(CLSID, module)])

    def test_menu_entry(self):
        entry = desktop_entry(self.prefix)
        expected = {"Type": "Application", "Name": "Easy Paced Mode Tessmir Example", "Icon": APP_ID,
                    "Categories": "Science;Electronics;", "Terminal": "false"}
        self.assertEqual({key: entry.get(key) for key in expected}, expected)
        self.assertTrue(os.access(self.path("bin", exec_argv(entry)[0]), os.X_OK), entry["Exec"])
        validate = shutil.which("desktop-file-validate")
        if validate is None:
            self.skipTest("desktop-file-validate (package desktop-file-utils) is not installed")
        checked = run([validate, self.path("share", "applications", f"{APP_ID}.desktop")])
        self.assertEqual((checked.returncode, checked.stdout), (0, ""))

    def test_icons_are_the_window_icon_at_each_size(self):
        icon = os.path.join(ARGS.source, "app", "MainIcon.ico")

        def pixels(path, size):
            # RGBA pixels at size, taken by sampling: the inverse of a
            # nearest-neighbour scaling by an integer factor. A transparent
            # pixel's colour is nobody's, so all count as one.
            data = subprocess.run(["convert", path, "-sample", f"{size}x{size}!", "-depth", "8", "rgba:-"],
                                  check=True, stdout=subprocess.PIPE, timeout=30).stdout
            rgba = [data[i:i + 4] for i in range(0, len(data), 4)]
            return [p if p[3] else b"\0\0\0\0" for p in rgba]

        original = pixels(icon, 32)
        for size in ICON_SIZES:
            with self.subTest(size=size):
                png = self.path("share", "icons", "hicolor", f"{size}x{size}", "apps", f"{APP_ID}.png")
                self.assertEqual(png_size(png), (size, size))
                if size % 32 == 0:
                    self.assertEqual(pixels(png, 32), original)

    def test_installed_program_runs_and_fails_without_its_registration(self):
        launcher = self.launcher()
        code, files = launcher.run_and_close("installed")
        self.assertEqual(code, 0)
        # The installed parts, not the build tree's.
        for part in ("lib/tessmir/libcomrt.so", "lib/tessmir/quorvane_sr.so"):
            self.assertIn(os.path.realpath(self.path(part)), {os.path.realpath(f) for f in files}, part)
        self.assertFalse([f for f in files if f.startswith(ARGS.build)])

        removed = self.comreg("unregister", CLSID)
        self.assertEqual(removed.returncode, 0, removed.stdout)
        text, main_window_mapped, code = launcher.run_unregistered("installed-unregistered")
        self.assertIn("Class not registered", text)
        self.assertFalse(main_window_mapped)
        self.assertEqual(code, 1)

        # Registering it again with comreg mends it.
        added = self.comreg("register", CLSID, self.path("lib", "tessmir", "quorvane_sr.so"))
        self.assertEqual(added.returncode, 0, added.stdout)
        self.assertEqual(launcher.run_and_close("installed-registered-again")[0], 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--output", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    run_in_session([os.path.abspath(__file__), *sys.argv[1:]])
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
