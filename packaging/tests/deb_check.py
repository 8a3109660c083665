#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Installs the Debian package into this system as a user would, starts the
program from its menu entry's command on a virtual screen, and removes the
package again with `dpkg -r`, then installs it once more and purges it with
`dpkg -P`, checking each time that neither its files nor an entry in dpkg's
database are left. The package is the one scripts/package builds from this
source (built first if need be, and linked as <build>/package). Needs root;
refuses to run when dpkg knows the package already, so it leaves the system
as it found it.

    sudo /usr/bin/python3 packaging/tests/deb_check.py --build build
"""

import argparse
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from installed import APP_ID, CLSID, Launcher, desktop_entry, run  # noqa: E402
from program import run_in_session  # noqa: E402

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

SYSTEM_FILES = ["/usr/bin/tessmir-example", "/usr/bin/comreg", "/usr/lib/tessmir",
                f"/usr/share/applications/{APP_ID}.desktop",
                f"/usr/share/icons/hicolor/32x32/apps/{APP_ID}.png"]


def status():
    """dpkg's status of the package, or None when dpkg knows nothing of it."""
    queried = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", APP_ID], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, timeout=60)
    abbrev = queried.stdout.strip() if queried.returncode == 0 else ""
    # "un": known by name only (not installed, no files), as after a purge.
    return None if abbrev in ("", "un") else abbrev


def installed():
    return status() == "ii"


def remove(how):
    """Removes the package with dpkg's option how; true when dpkg then knows nothing of it,
    as before it was installed (a package left as "rc" would still be listed)."""
    done = run(["dpkg", how, APP_ID])
    left = status()
    return check(done.returncode == 0 and left is None,
                 f"dpkg {how} left no trace in dpkg's database (status {left or 'none'})\n{done.stdout}".rstrip())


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
    if status() is not None:
        sys.exit(f"dpkg knows {APP_ID} already ({status()}); purge it first (dpkg -P {APP_ID})")
    leftovers = [path for path in SYSTEM_FILES if os.path.exists(path)]
    if leftovers:
        sys.exit(f"these would be overwritten: {leftovers}")

    package = os.path.join(build, "package")
    made = subprocess.run([os.path.join(SOURCE, "scripts", "package"), "--link", package], timeout=3600)
    debs = glob.glob(os.path.join(package, f"{APP_ID}_*.deb"))
    if made.returncode != 0 or len(debs) != 1:
        sys.exit(f"scripts/package made {debs}")
    print(f"package: {os.path.realpath(debs[0])}")
    good = True
    try:
        done = run(["dpkg", "-i", debs[0]])
        good &= check(done.returncode == 0 and installed(), f"dpkg -i\n{done.stdout}".rstrip())
        listed = run(["/usr/bin/comreg", "list"])
        good &= check(listed.stdout.split() == [CLSID, "/usr/lib/tessmir/quorvane_sr.so"],
                      f"the package's registration names its module: {listed.stdout.strip()!r}")

        entry = desktop_entry("/usr")
        launcher = Launcher("/usr/bin", output, entry)
        code, files = launcher.run_and_close("from-menu-entry")
        good &= check(code == 0, f"{entry['Exec']!r} from the menu entry showed its window and closed with 0")
        good &= check("/usr/lib/tessmir/quorvane_sr.so" in files, "it loaded the installed control")
        good &= remove("-r")

        # Installed again, it goes as wholly by a purge.
        done = run(["dpkg", "-i", debs[0]])
        good &= check(done.returncode == 0 and installed(), f"dpkg -i again\n{done.stdout}".rstrip())
        good &= remove("-P")
    finally:
        if status() is not None:
            good &= remove("-P")
    leftovers = [path for path in SYSTEM_FILES if os.path.exists(path)]
    good &= check(not leftovers, f"nothing left behind {leftovers or ''}".rstrip())
    print(f"screenshots in {output}")
    sys.exit(0 if good else 1)


if __name__ == "__main__":
    main()
