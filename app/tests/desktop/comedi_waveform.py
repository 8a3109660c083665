# SPDX-License-Identifier: MIT
"""What the program lists of the virtual comedi board's channel 0.

comedi_test (the kernel's drivers/comedi/drivers/comedi_test.c) makes each
sample of channel 0 from the time within its waveform's period, a sawtooth
(fake_sawtooth), and steps that time by the convert period after each
sample. Where the period stands at the first sample follows from the moment
the command was issued, which a test outside the program cannot know to
within a sample: so the texts are matched against every phase, and the
ones they fit are returned. Ten samples at 10 ms cover the 0.1 s period
once, each step and the fall back to the bottom included, so another
channel or pace, or codes turned into volts by another range's scaling, fit
no phase (which range the command used, the trace says). A listing that
starts at another sample of the same buffer would fit another phase; the
tests over the simulated board, whose samples do not depend on when the
task started, hold the program to sample 0.

The volts are comedilib's own: comedi_to_phys with the range comedilib
reports for the device, as the board turns codes into volts when no
calibration is stored; then the single the control hands the program, and
the program's text of it.
"""

import ctypes
import struct

from test_operations import sample_text

DEVICE_FILE = "/dev/comedi0"

# The auto-configured board ("1000000 microvolt, 100000 microsecond
# waveform attached") and its analog input as the driver declares it:
# 16-bit, range 0 is BIP_RANGE(10).
AMPLITUDE_UV, PERIOD_US = 1_000_000, 100_000
MAXDATA = 65535
RANGE_INDEX, RANGE_VOLTS = 0, (-10.0, 10.0)
SPAN_UV = 20_000_000  # range 0 is 20 V wide; the driver scales its waveform by it
COMEDI_SUBD_AI = 1

# The program's acquisition: one channel, one sample each 10 ms.
STEP_US = 10_000


class ComediRange(ctypes.Structure):
    _fields_ = [("min", ctypes.c_double), ("max", ctypes.c_double), ("unit", ctypes.c_uint)]


def sawtooth(us):
    """fake_sawtooth's code at us into the period, on range 0."""
    amplitude = MAXDATA * AMPLITUDE_UV // SPAN_UV
    value = us * amplitude * 2 // PERIOD_US + MAXDATA // 2
    return 0 if value < amplitude else min(value - amplitude, MAXDATA)


class Channel0:
    """The texts of channel 0's samples, with the device's range read
    through comedilib (which needs the device file: run inside the kernel)."""

    def __init__(self, device_file=DEVICE_FILE):
        lib = ctypes.CDLL("libcomedi.so.0")
        lib.comedi_open.restype = ctypes.c_void_p
        lib.comedi_open.argtypes = [ctypes.c_char_p]
        lib.comedi_close.argtypes = [ctypes.c_void_p]
        lib.comedi_find_subdevice_by_type.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint]
        lib.comedi_get_range.restype = ctypes.POINTER(ComediRange)
        lib.comedi_get_range.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
        lib.comedi_get_maxdata.restype = ctypes.c_uint
        lib.comedi_get_maxdata.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
        lib.comedi_to_phys.restype = ctypes.c_double
        lib.comedi_to_phys.argtypes = [ctypes.c_uint, ctypes.POINTER(ComediRange), ctypes.c_uint]
        self._lib = lib

        dev = lib.comedi_open(device_file.encode())
        if not dev:
            raise AssertionError(f"comedilib cannot open {device_file}")
        try:
            subdevice = lib.comedi_find_subdevice_by_type(dev, COMEDI_SUBD_AI, 0)
            if subdevice < 0:
                raise AssertionError(f"{device_file} has no analog input")
            found = lib.comedi_get_range(dev, subdevice, 0, RANGE_INDEX)
            if not found:
                raise AssertionError(f"{device_file} has no range {RANGE_INDEX}")
            self.range = ComediRange(found.contents.min, found.contents.max, found.contents.unit)
            self.maxdata = lib.comedi_get_maxdata(dev, subdevice, 0)
        finally:
            lib.comedi_close(dev)
        if ((self.range.min, self.range.max), self.maxdata) != (RANGE_VOLTS, MAXDATA):
            raise AssertionError(f"{device_file} is not comedi_test as its driver declares it: range "
                                 f"{RANGE_INDEX} is {self.range.min} to {self.range.max} V, maxdata {self.maxdata}")
        self._texts = {}
        for us in range(PERIOD_US):
            code = sawtooth(us)
            if code not in self._texts:
                self._texts[code] = self.text(code)

    def text(self, code):
        """The program's text of a code: comedi_to_phys, as a single."""
        volts = self._lib.comedi_to_phys(code, ctypes.byref(self.range), self.maxdata)
        return sample_text(struct.unpack("<f", struct.pack("<f", volts))[0])

    def listing(self, phase, count):
        """The texts of count samples from phase us into the period."""
        return [self._texts[sawtooth((phase + k * STEP_US) % PERIOD_US)] for k in range(count)]

    def phases(self, texts):
        """Every phase (us into the period at the first sample) whose samples
        read texts."""
        first = [p for p in range(PERIOD_US) if self._texts[sawtooth(p)] == texts[0]] if texts else []
        return [p for p in first if self.listing(p, len(texts)) == texts]

    def nearest(self, texts):
        """The listing of the phase that matches the most of texts, for a
        failure's message."""
        best = max(range(0, PERIOD_US, 10),
                   key=lambda p: sum(a == b for a, b in zip(self.listing(p, len(texts)), texts)))
        return self.listing(best, len(texts))
