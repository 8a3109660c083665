# SPDX-License-Identifier: MIT
"""System calls counted by `strace -f` between the benches' markers.

The benches, run with --marks, make one access("/.bench-mark/begin-N") at
the start of task N's span and one access("/.bench-mark/end-N") at its end
(bench/ThreadProbe.h). strace -f writes each call of every thread of the
process as it starts (a call another thread interrupts continues on a
"<... resumed>" line), in the order it saw them. Every call that starts
after task N's begin marker and before its end marker is one of its spans,
on whichever thread; a span whose end marker never came (the task
failed) counts for nothing.
"""

import collections
import re

LINE = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(?:\d\d:\d\d:\d\d\.\d+\s+)?(.*)$")
CALL = re.compile(r"^(\w+)\(")
MARK = re.compile(r'^access\("/\.bench-mark/(begin|end)-(\d+)"')


def spans(path):
    """{task: Counter of system call names} over each task's span."""
    counted = {}
    current, task = None, None
    with open(path, errors="replace") as f:
        for line in f:
            match = LINE.match(line.rstrip("\n"))
            if not match:
                continue
            rest = match.group(2)
            if rest.startswith(("<...", "---", "+++")):
                continue
            mark = MARK.match(rest)
            if mark:
                if mark.group(1) == "begin":
                    current, task = collections.Counter(), int(mark.group(2))
                elif current is not None and task == int(mark.group(2)):
                    counted[task] = current
                    current = None
                continue
            call = CALL.match(rest)
            if call and current is not None:
                current[call.group(1)] += 1
    return counted
