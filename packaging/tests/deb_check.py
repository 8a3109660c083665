#!/usr/bin/python3
"""Installs the Debian package into this system as a user would, starts the
program from its menu entry's command on a virtual screen, and removes the
package again, checking that nothing of it is left. Needs root; refuses to
run when the package is already installed, so it leaves the system as it
found it.

    sudo /usr/bin/python3 packaging/tests/deb_check.py --build build
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from installed import APP_ID, CLSID, Launcher, desktop_entry, run  # noqa: E402
from program import run_in_session  # noqa: E402

SYSTEM_FILES = ["/usr/bin/tessmir-example", "/usr/bin/comreg", "/usr/lib/tessmir",
                f"/usr/share/applications/{APP_ID}.desktop",
                f"/usr/share/icons/hicolor/32x32/apps/{APP_ID}.png"]


def installed():
    status = run(["dpkg-query", "-W", "-f", "${Status}", APP_ID])
    return status.returncode == 0 and status.stdout.strip() == "install ok installed"


def check(condition, what):
    print(("ok:     " if condition else "FAILED: ") + what, flush=True)
    return condition


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="a configured and built build folder")
    parser.add_argument("--output", help="where the screenshots go (default <build>/test-output/deb)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    output = os.path.abspath(args.output or os.path.join(build, "test-output", "deb"))
    run_in_session([os.path.abspath(__file__), *sys.argv[1:]])

    if os.geteuid() != 0:
        sys.exit("deb_check.py installs into the system: run it as root")
    if installed():
        sys.exit(f"{APP_ID} is installed already; remove it first (dpkg -r {APP_ID})")
    leftovers = [path for path in SYSTEM_FILES if os.path.exists(path)]
    if leftovers:
        sys.exit(f"these would be overwritten: {leftovers}")

    scratch = tempfile.mkdtemp(prefix="tessmir-deb-")
    good = True
    try:
        made = run(["cpack", "-G", "DEB", "-B", scratch, "--config", os.path.join(build, "CPackConfig.cmake")])
        debs = glob.glob(os.path.join(scratch, "*.deb"))
        if made.returncode != 0 or len(debs) != 1:
            sys.exit(f"cpack failed:\n{made.stdout}")
        print(f"package: {debs[0]}")

        done = run(["dpkg", "-i", debs[0]])
        good &= check(done.returncode == 0 and installed(), f"dpkg -i\n{done.stdout}".rstrip())
        listed = run(["/usr/bin/comreg", "list"])
        good &= check(listed.stdout.split() == [CLSID, "/usr/lib/tessmir/quorvane_sr.so"],
                      f"postinst registered the module: {listed.stdout.strip()!r}")

        entry = desktop_entry("/usr")
        launcher = Launcher("/usr/bin", output, entry)
        code, files = launcher.run_and_close("from-menu-entry")
        good &= check(code == 0, f"{entry['Exec']!r} from the menu entry showed its window and closed with 0")
        good &= check("/usr/lib/tessmir/quorvane_sr.so" in files, "it loaded the installed control")
    finally:
        if installed():
            done = run(["dpkg", "-r", APP_ID])
            good &= check(done.returncode == 0 and not installed(), f"dpkg -r\n{done.stdout}".rstrip())
        shutil.rmtree(scratch, ignore_errors=True)
    leftovers = [path for path in SYSTEM_FILES if os.path.exists(path)]
    good &= check(not leftovers, f"nothing left behind {leftovers or ''}".rstrip())
    print(f"screenshots in {output}")
    sys.exit(0 if good else 1)


if __name__ == "__main__":
    main()
