# SPDX-License-Identifier: MIT
"""What the whole program's request trace shows over a real board (a comedi
device file, an IIO device here or through iiod), whichever the kind: the
board opened and closed by each control, a task that filled its buffer, a
task that failed on the way.
"""

from test_operations import RELEASE, SR_AI, SR_DI, requests

IIO_PREFIX = "iio:"


def board_opened_as(entry):
    """What the control's open line says of the board of a device table
    entry: a comedi board's device file, or an IIO device's name and
    context ("local" unless the entry names one after "@")."""
    if not entry.startswith(IIO_PREFIX):
        return {"file": entry}
    name, _, context = entry[len(IIO_PREFIX):].partition("@")
    return {"iio_device": name, "context": context or "local"}


def check_board_closed(test, records, obj, device, entry, since):
    """A real board, device table entry entry, through control obj: its
    board lines are the board opened as the entry says, then closed after
    records[since]; after the close nothing happens on the board (no event
    or task line, whichever the object) and obj's last line is its
    destruction. Returns the two lines."""
    lines = [r for r in records if r["obj"] == obj and r["kind"] == "board"]
    test.assertEqual([(r["what"], r["device"]) for r in lines], [("open", device), ("close", device)],
                     f"object {obj}")
    opened_as = board_opened_as(entry)
    test.assertEqual({key: lines[0].get(key) for key in opened_as}, opened_as, f"object {obj}")
    close = records.index(lines[1])
    test.assertGreater(close, since, f"object {obj} closed the device at line {close}, not after line {since}")
    test.assertEqual([r for r in records[close + 1:] if r["kind"] in ("event", "task")], [],
                     f"after object {obj} closed the device")
    test.assertEqual([r["kind"] for r in records[close + 1:] if r["obj"] == obj][-1:], ["destroy"], f"object {obj}")
    return lines


def check_filled_task(test, records, entries, device):
    """A session's trace with one acquisition on device, which filled its
    buffer, then the close; entries is the device table beside the
    simulated device 0, {device: entry}. The board paces the samples, one
    each 10 ms; the buffer's one event is answered with a copy; each
    control opened the device once and closed it in the release, after
    which nothing happened on it. Returns the task's start line and each
    control's open line, by object."""
    for obj in (SR_DI, SR_AI):
        create = next(r for r in records if r["obj"] == obj and r["kind"] == "create")
        test.assertEqual((create["devices"], create["boards"]), ([0, *entries], ["simulated", *entries.values()]))
    ai = [r for r in records if r["obj"] == SR_AI]
    start = next(r for r in ai if r["kind"] == "task" and r["what"] == "start")
    end = next(r for r in ai if r["kind"] == "task" and r["what"] == "end")
    # The last of the 100 samples is taken a second after the first.
    test.assertGreaterEqual(end["t_us"] - start["t_us"], 990_000)
    events = [r for r in records if r["kind"] == "event"]
    test.assertEqual([(r["obj"], r["name"], r["args"][1]["value"], r["hr"], r["taken"]) for r in events],
                     [(SR_AI, "OnBufferFilled", device, 0, True)])
    copy = next(r for r in ai if r["kind"] == "call" and r["name"] == "CopyBufferToArray")
    test.assertEqual(copy["result"], 0, copy["message"])

    test.assertEqual(requests(records)[-len(RELEASE):], RELEASE)
    release = next(i for i, r in enumerate(records) if r["obj"] == SR_AI and r["kind"] == "put"
                   and r["name"] == "Req_op" and r["args"][0]["value"] == 1)
    opened = {obj: check_board_closed(test, records, obj, device, entries[device], release)[0]
              for obj in (SR_DI, SR_AI)}
    return start, opened


def check_failed_task(test, records, device, shown):
    """A session's trace with one acquisition on device that ended early,
    as failed, then the close: its one event is OnCriticalError, whose
    handler's one call reads the control's Message, which is shown, the
    status line's text. Returns the event's line."""
    ai = [r for r in records if r["obj"] == SR_AI]
    ends = [r for r in ai if r["kind"] == "task" and r["what"] in ("end", "lost", "error")]
    test.assertEqual([r["what"] for r in ends], ["error"], "the task ended early, as failed")
    events = [r for r in records if r["kind"] == "event"]
    test.assertEqual([(r["obj"], r["name"], r["args"][1]["value"], r["hr"], r["taken"]) for r in events],
                     [(SR_AI, "OnCriticalError", device, 0, True)])
    end, event = ai.index(ends[0]), ai.index(events[0])
    calls = [r for r in ai[end + 1:event] if r["kind"] in ("get", "put", "call")]
    test.assertEqual([(r["kind"], r["name"], r["hr"]) for r in calls], [("get", "Message", 0)])
    test.assertEqual(shown, calls[0]["value"]["value"])
    test.assertEqual(requests(records)[-len(RELEASE):], RELEASE)
    return events[0]
