#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The kernel tests' runner (run-in-kernel), driven from the host as a test uses it: what a command inside gets, and what comes back.

    test_runner.py --runner testing/kernel/run-in-kernel --kernel build/kernel/linux RunnerTest.test_exit_code_and_output
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

# Printed as JSON by a command inside: what it was given.
REPORT = r"""
import json, os, shutil, stat, sys, tempfile
runtime = os.environ.get("XDG_RUNTIME_DIR", "")
info = os.stat(runtime) if runtime else None
home = os.environ.get("HOME", "")
home_writable = None
if home and home == runtime:  # never the caller's own home
    try:
        with open(os.path.join(home, "written"), "w") as f:
            f.write("x")
        home_writable = True
    except OSError:
        home_writable = False
with open("/proc/meminfo") as f:
    mem_total_kib = int(f.readline().split()[1])
with open("/proc/self/status") as f:
    status = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
mounts = {}
with open("/proc/self/mounts") as f:
    for line in f:
        fields = line.split()
        mounts[fields[1]] = fields[2]
# With TESSMIR_SHARED, a folder made where anyone may, as tests make their
# scratch folders, and a file left in that shared one for the host to see.
made_owner = None
shared = os.environ.get("TESSMIR_SHARED")
if shared:
    made = tempfile.mkdtemp()
    with open(os.path.join(made, "file"), "w") as f:
        f.write("x")
    made_owner = os.stat(made).st_uid
    shutil.rmtree(made)
    with open(os.path.join(shared, "left"), "w") as f:
        f.write("x")
x11 = "/tmp/.X11-unix"
print(json.dumps({
    "env": dict(os.environ),
    "cwd": os.getcwd(),
    "umask": os.umask(0),
    "stdin": sys.stdin.read(),
    "uid": os.getuid(), "gid": os.getgid(), "groups": os.getgroups(),
    "cap_eff": status["CapEff"],
    "mem_total_kib": mem_total_kib,
    "runtime_mode": stat.S_IMODE(info.st_mode) if info else None,
    "runtime_owner": info.st_uid if info else None,
    "runtime_fs": mounts.get(runtime),
    "home_writable": home_writable,
    "made_owner": made_owner,
    "x11_fs": mounts.get(x11),
    "x11_mode": stat.S_IMODE(os.stat(x11).st_mode) if os.path.isdir(x11) else None,
    "x11_entries": os.listdir(x11) if os.path.isdir(x11) else None,
}))
"""

# Printed as JSON by a command inside: the IIO devices and triggers it finds,
# and what it knows of iiod.
IIO_REPORT = r"""
import json, os, socket
def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None
sysfs = "/sys/bus/iio/devices"
devices, triggers = {}, {}
for entry in sorted(os.listdir(sysfs)):
    name = read(os.path.join(sysfs, entry, "name"))
    if entry.startswith("iio:device"):
        node = os.stat("/dev/" + entry)
        devices[name] = {"trigger": read(os.path.join(sysfs, entry, "trigger", "current_trigger")),
                         "mode": node.st_mode, "owner": node.st_uid}
    elif entry.startswith("trigger"):
        triggers[name] = read(os.path.join(sysfs, entry, "sampling_frequency"))
iiod = None
if "TESSMIR_IIOD_PID" in os.environ:
    pid = os.environ["TESSMIR_IIOD_PID"]
    status = dict(line.split(":", 1) for line in read(f"/proc/{pid}/status").splitlines())
    with socket.create_connection(("127.0.0.1", 30431), timeout=5) as connection:
        connection.sendall(b"VERSION\r\n")
        version = connection.recv(100).decode()
    iiod = {"comm": read(f"/proc/{pid}/comm"), "uid": int(status["Uid"].split()[0]), "version": version}
mounts = [line.split()[1] for line in read("/proc/self/mounts").splitlines()]
print(json.dumps({"uid": os.getuid(), "devices": devices, "triggers": triggers, "iiod": iiod,
                  "configfs": "/sys/kernel/config" in mounts}))
"""


class RunnerTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="tessmir-runner-test-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        # Every run folder of this test lands here, so that what is left of
        # them, and of their kernels, can be checked.
        self.tmp = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmp)
        os.chmod(self.scratch, 0o755)
        os.chmod(self.tmp, 0o1777)

    def command(self, *command, options=()):
        return [ARGS.runner, "--kernel", ARGS.kernel, *options, "--", *command]

    def environment(self, extra=None):
        env = dict(os.environ, TMPDIR=self.tmp)
        env.update(extra or {})
        return env

    def run_inside(self, *command, options=(), env=None, cwd=None, umask=None, timeout=90):
        """Runs command through the runner; the finished process, stdout and stderr apart."""
        return subprocess.run(self.command(*command, options=options), env=self.environment(env),
                              cwd=cwd or self.scratch, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=timeout,
                              preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)

    def report(self, options=(), env=None, cwd=None, umask=None, files=True):
        """What a command inside was given (see REPORT); with files, what
        it makes on the host's filesystem too."""
        env = dict(env or {})
        if files:
            self.shared = os.path.join(self.scratch, "shared")
            os.makedirs(self.shared, exist_ok=True)
            os.chmod(self.shared, 0o1777)
            env.update(TESSMIR_SHARED=self.shared)
        done = self.run_inside("/usr/bin/python3", "-c", REPORT, options=options, env=env, cwd=cwd, umask=umask)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return json.loads(done.stdout)

    def kernels_left(self):
        """Processes still naming one of this test's run folders: kernels or their helpers."""
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if self.tmp.encode() in f.read():
                        left.append(int(pid))
            except OSError:
                pass
        return left

    def wait_for_kernel(self):
        """The pid of this test's one kernel, once its command has started."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            runs = os.listdir(self.tmp)
            if len(runs) == 1:
                run = os.path.join(self.tmp, runs[0])
                try:
                    with open(os.path.join(run, "output")) as f:
                        started = f.read() == "started\n"
                    with open(os.path.join(run, "uml", "run", "pid")) as f:
                        pid = int(f.read())
                except (OSError, ValueError):
                    started = False
                if started:
                    return pid
            time.sleep(0.05)
        self.fail(f"no kernel of this test's started its command; run folders: {os.listdir(self.tmp)}")

    def assert_nothing_left(self):
        self.assertEqual(self.kernels_left(), [])
        self.assertEqual(os.listdir(self.tmp), [], "run folders left behind")

    def test_exit_code_and_output(self):
        cases = [
            # command, exit code, output (stdout and stderr together, in order)
            (["sh", "-c", "echo out; echo err >&2; echo again"], 0, "out\nerr\nagain\n"),
            (["sh", "-c", "echo seven; exit 7"], 7, "seven\n"),
            (["sh", "-c", "kill -KILL $$"], 128 + signal.SIGKILL, ""),
            (["tessmir-no-such-command"], 127, None),
        ]
        for command, code, output in cases:
            with self.subTest(command=command):
                done = self.run_inside(*command)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                if output is None:
                    self.assertIn("tessmir-no-such-command", done.stdout)
                else:
                    self.assertEqual(done.stdout, output)
                self.assertEqual(done.stderr, "", "the runner spoke up although the command ran")
                self.assert_nothing_left()

    def test_environment_and_folder_pass_through(self):
        odd = "two words\nand 'quotes' \"$HOME\" \\ end"
        folder = os.path.join(self.scratch, "a folder")
        os.mkdir(folder)
        got = self.report(
            options=["--env", "XAUTHORITY=/inside/auth", "--env", "TESSMIR_SET=by option", "--mem", "768M"],
            cwd=folder,
            umask=0o027, env={"TESSMIR_ODD": odd, "TESSMIR_EMPTY": "", "DISPLAY": ":99", "XAUTHORITY": "/host/auth",
                              "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent", "XDG_RUNTIME_DIR": "/nonexistent"})
        env = got["env"]
        self.assertEqual(env.get("TESSMIR_ODD"), odd)
        self.assertEqual(env.get("TESSMIR_EMPTY"), "")
        self.assertEqual(env.get("TESSMIR_SET"), "by option")
        self.assertEqual(env.get("PATH"), os.environ["PATH"])
        self.assertEqual(env.get("TMPDIR"), self.tmp)
        # The host's display and bus are out of reach; what --env names is passed.
        self.assertNotIn("DISPLAY", env)
        self.assertNotIn("DBUS_SESSION_BUS_ADDRESS", env)
        self.assertNotIn("TESSMIR_IIOD_PID", env)
        self.assertEqual(env.get("XAUTHORITY"), "/inside/auth")
        self.assertEqual(got["cwd"], folder)
        self.assertEqual(env.get("PWD"), folder)
        self.assertEqual(got["umask"], 0o027)
        self.assertEqual(got["stdin"], "")
        # The kernel keeps a few megabytes of what --mem gives for itself.
        self.assertTrue(700 << 10 < got["mem_total_kib"] <= 768 << 10, got["mem_total_kib"])
        # hostfs gives what the guest makes to the kernel's process: the caller.
        self.assertEqual((got["uid"], got["made_owner"]), (0, os.getuid()))
        runtime = env.get("XDG_RUNTIME_DIR", "")
        self.assertTrue(runtime.startswith(self.tmp + "/"), runtime)
        self.assertEqual(got["runtime_fs"], "tmpfs")
        self.assertEqual((got["runtime_mode"], got["runtime_owner"]), (0o700, 0))
        self.assert_nothing_left()

    def nobody(self):
        return int(subprocess.check_output(["id", "-u", "nobody"])), int(subprocess.check_output(["id", "-g", "nobody"]))

    def test_user_option(self):
        # Nothing made on the host's filesystem: for a caller without root
        # that would be the caller's (test_user_files_of_a_caller_without_root).
        got = self.report(options=["--user", "nobody"], env={"HOME": "/root", "USER": "root"}, files=False)
        env = got["env"]
        nobody = self.nobody()
        self.assertEqual((got["uid"], got["gid"]), nobody)
        self.assertEqual(got["groups"], [nobody[1]])
        self.assertEqual(int(got["cap_eff"], 16), 0)
        self.assertEqual((env.get("USER"), env.get("LOGNAME")), ("nobody", "nobody"))
        # Its home is its runtime folder, a tmpfs of its own.
        self.assertEqual(env.get("HOME"), env.get("XDG_RUNTIME_DIR"))
        self.assertTrue(got["home_writable"])
        self.assertEqual(got["runtime_fs"], "tmpfs")
        self.assertEqual((got["runtime_mode"], got["runtime_owner"]), (0o700, nobody[0]))
        self.assert_nothing_left()

    @unittest.skipUnless(os.getuid() == 0, "only a caller with root can run the kernel as another user on the host")
    def test_user_owns_its_files_on_the_host(self):
        got = self.report(options=["--user", "nobody"])
        nobody = self.nobody()
        # What it creates on the host's filesystem is its own, inside and out.
        self.assertEqual(got["made_owner"], nobody[0])
        self.assertEqual(os.stat(os.path.join(self.shared, "left")).st_uid, nobody[0])
        self.assert_nothing_left()

    @unittest.skipIf(os.getuid() == 0, "a caller with root gives the user its files (test_user_owns_its_files_on_the_host)")
    def test_user_files_of_a_caller_without_root(self):
        # The kernel runs as the caller, and hostfs gives the caller what the
        # user makes on the host's filesystem.
        self.shared = os.path.join(self.scratch, "shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        left = os.path.join(self.shared, "left")
        done = self.run_inside("sh", "-c", f"id -u; echo x >{left}", options=["--user", "nobody"])
        self.assertEqual((done.returncode, done.stdout), (0, f"{self.nobody()[0]}\n"), done.stderr)
        self.assertEqual(os.stat(left).st_uid, os.getuid())
        self.assert_nothing_left()

    def test_x11_option(self):
        with_x11 = self.report(options=["--x11"])
        self.assertEqual(with_x11["x11_fs"], "tmpfs")
        self.assertEqual(with_x11["x11_mode"], 0o1777)
        self.assertEqual(with_x11["x11_entries"], [])
        without = self.report()
        self.assertNotEqual(without["x11_fs"], "tmpfs", "the host's folder is expected without --x11")
        self.assert_nothing_left()

    def iio_report(self, options):
        done = self.run_inside("/usr/bin/python3", "-c", IIO_REPORT, options=options)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return json.loads(done.stdout)

    def test_iio_option(self):
        # Set up by root before the command drops to nobody; the nodes stay root's.
        got = self.iio_report(["--iio", "board0", "--iio", "second.board", "--user", "nobody"])
        self.assertEqual(got["uid"], int(subprocess.check_output(["id", "-u", "nobody"])))
        self.assertEqual(sorted(got["devices"]), ["board0", "second.board"])
        for name, device in got["devices"].items():
            with self.subTest(device=name):
                self.assertEqual(device["trigger"], f"{name}-trigger")
                self.assertEqual((oct(device["mode"]), device["owner"]), (oct(0o20600), 0))
                self.assertEqual(float(got["triggers"][f"{name}-trigger"]), 100)
        self.assertEqual(len(got["triggers"]), 2)
        self.assertIsNone(got["iiod"])
        without = self.iio_report([])
        self.assertEqual((without["devices"], without["triggers"], without["configfs"]), ({}, {}, False))
        self.assert_nothing_left()

    def test_iiod_option(self):
        # The timeout catches an iiod that holds up the power-off.
        got = self.iio_report(["--iio", "board0", "--iiod", "--user", "nobody", "--timeout", "30"])
        self.assertEqual((got["iiod"]["comm"], got["iiod"]["uid"]), ("iiod", 0))
        self.assertTrue(got["iiod"]["version"].startswith("0.24."), got["iiod"]["version"])
        # A command may kill iiod itself, to see its clients fail.
        done = self.run_inside("sh", "-c", 'kill -KILL "$TESSMIR_IIOD_PID" && exit 3',
                               options=["--iiod", "--timeout", "30"])
        self.assertEqual((done.returncode, done.stdout, done.stderr), (3, "", ""))
        self.assert_nothing_left()

    def test_runs_side_by_side(self):
        runs = [subprocess.Popen(self.command("sh", "-c", f"sleep 1; echo run {n}; exit {n}"),
                                 env=self.environment(), cwd=self.scratch, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                for n in range(1, 5)]
        for n, run in enumerate(runs, start=1):
            output, _ = run.communicate(timeout=90)
            self.assertEqual((run.returncode, output), (n, f"run {n}\n"))
        self.assert_nothing_left()

    def test_timeout_stops_the_kernel(self):
        started = time.monotonic()
        done = self.run_inside("sh", "-c", "echo started; sleep 120", options=["--timeout", "3"])
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(done.returncode, 125)
        self.assertEqual(done.stdout, "")
        self.assertIn("timeout of 3 s", done.stderr)
        self.assertIn("as init process", done.stderr, "the kernel's console is shown")
        self.assertIn("started", done.stderr, "what the command wrote is shown")
        self.assert_nothing_left()

    def test_kernel_that_cannot_run_init(self):
        done = self.run_inside("true", options=["--append", "init=/nonexistent/init"])
        self.assertEqual(done.returncode, 125)
        self.assertIn("did not boot or crashed", done.stderr)
        self.assertIn("Requested init /nonexistent/init failed", done.stderr, "the kernel's console is shown")
        self.assert_nothing_left()

    def test_kernel_killed_hard_leaves_nothing_behind(self):
        runner = subprocess.Popen(self.command("sh", "-c", "echo started; sleep 120"), env=self.environment(),
                                  cwd=self.scratch, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        try:
            kernel = self.wait_for_kernel()
            # What the timeout does last when the kernel ignores its TERM.
            os.kill(kernel, signal.SIGKILL)
            _, stderr = runner.communicate(timeout=20)
        finally:
            runner.kill()
            runner.wait()
        self.assertEqual(runner.returncode, 125)
        self.assertIn("it did not boot or crashed", stderr)
        self.assert_nothing_left()

    def test_stopping_the_runner_stops_its_kernel(self):
        runner = subprocess.Popen(self.command("sh", "-c", "echo started; sleep 120"), env=self.environment(),
                                  cwd=self.scratch, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            self.wait_for_kernel()
            runner.send_signal(signal.SIGTERM)
            self.assertEqual(runner.wait(timeout=20), 128 + signal.SIGTERM)
        finally:
            runner.kill()
            runner.wait()
        self.assert_nothing_left()

    def test_refused_before_booting(self):
        cases = [
            # options, exit code, message
            (["--kernel", "/nonexistent/linux"], 125, "no kernel at /nonexistent/linux"),
            (["--user", "tessmir-no-such-user"], 125, "there is no user 'tessmir-no-such-user'"),
            (["--timeout", "0"], 125, "--timeout wants a whole number"),
            (["--mem", "lots"], 125, "--mem wants a size"),
            (["--env", "1X=y"], 125, "--env wants NAME=VALUE"),
            (["--iio", "a/b"], 125, "--iio wants a name"),
            (["--iio", ""], 125, "--iio wants a name"),
            (["--iio", "board0", "--iio", "board0"], 125, "--iio board0 is given twice"),
            (["--iio", "board0-trigger"], 125, "would share its name with a trigger"),
            ([arg for n in range(6) for arg in ("--iio", f"board{n}")], 125, "at most 5 --iio devices"),
            (["--frobnicate"], 2, "usage:"),
        ]
        for options, code, message in cases:
            with self.subTest(options=options):
                done = subprocess.run([ARGS.runner, "--kernel", ARGS.kernel, *options, "--", "true"],
                                      env=self.environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True, timeout=30)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(message, done.stderr)
                self.assert_nothing_left()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", required=True)
    parser.add_argument("--kernel", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
