#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs the program on a virtual display (Xvfb) and uses it once as an
operator would: initialise the board, read the digital input, acquire a
buffer, close. Says what the window showed at each step, and leaves a
screenshot of each step in the output folder, and the control's request
trace too unless the user's settings name a trace file. The user's control
settings (QUORVANE_SR_*, COM_REGISTRY, the settings file) reach the program.
Its exit code is the program's.

    operator-session.py --program build/bin/tessmir-example --output build/virtual-display
"""

import argparse
import glob
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests", "desktop"))

from accessibility import Window  # noqa: E402
from program import ERROR_CAPTION, MAIN_CAPTION, DesktopSession, run_in_session  # noqa: E402

STARTUP_SECONDS = 20.0
STEP_SECONDS = 10.0


def first_window(session, captions, timeout):
    """Starts the program; the first of captions that it maps."""
    session.launch()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for caption in captions:
            if caption in session.screen.mapped_titles():
                return caption, session.screen.wait_for_mapped(caption, 1.0)
        if not session.still_running():
            return None, None
        time.sleep(0.1)
    raise AssertionError(f"no window appeared within {timeout} s")


def wait_for_change(ui, name, before, timeout=STEP_SECONDS):
    """What the control shows once it shows something other than before."""
    deadline = time.monotonic() + timeout
    while True:
        shown = ui.text(name)
        if shown != before or time.monotonic() >= deadline:
            return shown
        time.sleep(0.05)


def operate(session, window, layout, say):
    ui = session.main_window(layout)
    session.screenshot(window, "1-at-start.png")
    status = ui.text("lblStatus")

    ui.press(ui.named("push button", "Open Driver and Init Hardware"))
    status = wait_for_change(ui, "lblStatus", status)
    say(f'Open Driver and Init Hardware: status "{status}"')
    session.screenshot(window, "2-initialised.png")
    if not ui.enabled("cmdReadDI"):
        say("the board did not initialise, so the read buttons stay disabled")
        return

    ui.press(ui.named("push button", "Read DI Chan 0"))
    status = wait_for_change(ui, "lblStatus", status)
    say(f'Read DI Chan 0: value "{ui.text("lblValue")}", status "{status}"')
    session.screenshot(window, "3-digital-read.png")

    ui.press(ui.named("push button", "Acquire Buffer of AI"))
    status = wait_for_change(ui, "lblStatus", status)
    say(f'Acquire Buffer of AI: status "{status}"')
    if status == "AI task started...":
        status = wait_for_change(ui, "lblStatus", status)
        samples = [s.strip() for s in ui.items("ListBox1")]
        say(f'  then status "{status}", samples: {" ".join(samples)}')
    session.screenshot(window, "4-acquired.png")

    ui.press(ui.named("push button", "Close"))
    say("Close")


def user_settings():
    """The control's settings of the user running this, for the program: the
    environment's (the session passes them on, and the program's environment
    drops them), and the config folder the settings file is in, which the
    session replaces with an empty one and which the run outside it hands on
    in TESSMIR_USER_CONFIG_HOME. None outside such a run."""
    if "TESSMIR_USER_CONFIG_HOME" not in os.environ:
        return {}
    settings = {key: value for key, value in os.environ.items()
                if key.startswith("QUORVANE_SR_") or key == "COM_REGISTRY"}
    settings["XDG_CONFIG_HOME"] = os.environ["TESSMIR_USER_CONFIG_HOME"]
    return settings


def file_sets_trace(config_home):
    """Whether the user's settings file names a trace file."""
    try:
        with open(os.path.join(config_home, "quorvane", "service-request.conf"), encoding="utf-8",
                  errors="replace") as f:
            return any(line.split("=", 1)[0].strip() == "trace" for line in f if "=" in line)
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--layout", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app",
                                                         "MainForm.dfm"))
    args = parser.parse_args()
    output = os.path.abspath(args.output)
    os.makedirs(output, exist_ok=True)
    log = os.path.join(output, "session.log")
    if os.environ.get("TESSMIR_DESKTOP_SESSION") != "1":
        # Read before the session replaces the config folder; handed on through it.
        os.environ["TESSMIR_USER_CONFIG_HOME"] = os.environ.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config")
        print("Running the program on a virtual display (Xvfb), used as an operator would:", flush=True)
        with open(log, "w", encoding="utf-8") as stderr:
            try:
                run_in_session([os.path.abspath(__file__), *sys.argv[1:]], stderr=stderr)
            finally:
                print(f"Session log (the buses' messages, any error of this script): {log}")
    settings = user_settings()
    # The harness keeps a trace of its own only where the user asked for none.
    user_trace = settings.get("QUORVANE_SR_TRACE") or file_sets_trace(settings.get("XDG_CONFIG_HOME", ""))
    trace = os.path.join(output, "trace.jsonl")
    # The trace appends: each run starts its own.
    for old in [trace, *glob.glob(os.path.join(output, "*.png"))]:
        if os.path.exists(old):
            os.remove(old)
    if not user_trace:
        settings["QUORVANE_SR_TRACE"] = trace
    elif settings.get("QUORVANE_SR_TRACE"):
        trace = settings["QUORVANE_SR_TRACE"]
    else:
        trace = "the one your settings file names"

    def say(line):
        print(f"  {line}", flush=True)

    code = None
    with DesktopSession(os.path.abspath(args.program), output, extra_env=settings,
                        startup_timeout=STARTUP_SECONDS) as session:
        try:
            caption, window = first_window(session, (MAIN_CAPTION, ERROR_CAPTION), STARTUP_SECONDS)
            if caption == MAIN_CAPTION:
                say(f'the window "{caption}" is open')
                operate(session, window, args.layout, say)
            elif caption == ERROR_CAPTION:
                session.screenshot(window, "error.png")
                box = Window(session.application(), ERROR_CAPTION)
                say(f'the program could not start: "{" ".join(box.texts("label"))}"')
                box.press(box.find("push button", "OK"))
            code = session.wait_for_exit()
        except AssertionError as problem:
            say(f"the session could not go on: {problem}")
            if session.still_running():
                session.process.kill()
            code = session.process.wait() if session.process else None
        stderr = session.stderr_text().strip()
    if stderr:
        print(f"The program wrote to standard error:\n{stderr}")
    print(f"The program ended with exit code {code}.")
    shots = sorted(glob.glob(os.path.join(output, "*.png")))
    print(f"Screenshots: {', '.join(shots) if shots else 'none'}")
    written = user_trace or os.path.exists(trace)
    print(f"Request trace: {trace if written else 'none was written'}")
    sys.exit(code if isinstance(code, int) and code >= 0 else 1)


if __name__ == "__main__":
    main()
