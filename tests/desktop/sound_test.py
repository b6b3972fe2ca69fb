#!/usr/bin/python3
"""What the real program plays, recorded from a real sound server.

Run by tests/desktop/run inside a private session bus. A PulseAudio server
with a null sink stands in for the session's sound server; the sink's monitor
is recorded while the program runs, and the recording is analysed here: the
tones' pitch, count, lengths and spacing.
"""

import json
import math
import os
import tempfile
import time
import unittest

import harness
from harness import Desktop, InspectedProgram, SoundServer, StandInService

BEEP_HZ = 880
BEEPS = 10
BEEP_SECONDS = 0.3
# A tone, a second of silence, and what the player needs of its own.
SERIES_PERIOD = (BEEP_SECONDS + 1.0, BEEP_SECONDS + 1.0 + 0.5)
QUIET = 200  # the loudest sample of silence, of 32767


def tone_level(samples, freq, rate):
    """The amplitude of the sine at `freq` in `samples` (Goertzel's filter)."""
    coeff = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coeff * s1 - s2, s1
    power = max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)
    return 2 * math.sqrt(power) / len(samples)


def levels(samples, freq, rate, frame):
    """Per frame of `frame` seconds: (the tone's amplitude, the whole frame's peak-equivalent)."""
    size = int(rate * frame)
    out = []
    for start in range(0, len(samples) - size + 1, size):
        chunk = samples[start:start + size]
        rms = math.sqrt(sum(x * x for x in chunk) / size)
        out.append((tone_level(chunk, freq, rate), rms * math.sqrt(2)))
    return out


def bursts(samples, freq, rate, threshold=1500, frame=0.02):
    """The stretches where a tone of `freq` stands out: (start, length) in seconds."""
    found = []
    start = None
    quiet = 0
    for i, (tone, whole) in enumerate(levels(samples, freq, rate, frame) + [(0, 0)] * 4):
        # The tone is present and is most of what sounds in the frame.
        on = tone >= threshold and tone >= 0.7 * whole
        if on:
            if start is None:
                start = i
            quiet = 0
        elif start is not None:
            quiet += 1
            if quiet > 3:  # a dip of a few frames (a late buffer of the server's) is no gap
                found.append((start * frame, (i - quiet + 1 - start) * frame))
                start = None
    return found


def loudest(samples):
    return max((abs(x) for x in samples), default=0)


def last_seconds(recording, seconds):
    """The end of a recording that is still running."""
    size = int(seconds * recording.rate) * 2
    with open(recording.path, "rb") as f:
        f.seek(max(0, os.path.getsize(recording.path) - size))
        data = f.read()
    return memoryview(data[:len(data) // 2 * 2]).cast("h")


class SoundTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="corvessa-sound-")
        cls.service = StandInService(harness.ARGS.port)
        cls.desktop = Desktop(cls.workdir)
        cls.desktop.start()
        cls.sound = SoundServer(cls.workdir)
        cls.sound.start()

    @classmethod
    def tearDownClass(cls):
        cls.sound.stop()
        cls.desktop.stop()
        cls.service.stop()
        harness.remove_workdir(cls.workdir)

    def start(self, name, **settings):
        """The program on the sound server, its main page, and the settings changed."""
        home = os.path.join(self.workdir, name)
        os.makedirs(home)
        program = InspectedProgram(self.desktop, home, env=self.sound.env)
        self.addCleanup(program.stop)
        page = program.main_page()
        if settings:
            changes = ", ".join(f"{key}: {json.dumps(value)}" for key, value in settings.items())
            saved = page.run_async(f"""window.__CORVESSA__.invoke('get_settings').then(s =>
                window.__CORVESSA__.invoke('save_settings', {{settings: {{...s, {changes}}}}}))""")
            self.assertTrue(saved["ok"], saved)
        return program, page

    def blink_now(self, page, *delays):
        """Runs blink_now from the page at once and after each of `delays` seconds."""
        calls = ", ".join(str(int(d * 1000)) for d in (0, *delays))
        page.evaluate(f"""[{calls}].forEach(ms => setTimeout(() =>
            window.__CORVESSA__.invoke('blink_now'), ms)), true""")

    def record_until_quiet(self, recording, at_least):
        """The recording after `at_least` seconds, once it has been quiet for two."""
        time.sleep(at_least)
        deadline = time.monotonic() + 30
        while loudest(last_seconds(recording, 2.0)) >= QUIET and time.monotonic() < deadline:
            time.sleep(0.5)
        return recording.stop()

    def assert_series(self, found, starts_near, within=1.5):
        """Ten tones of 300 ms from about `starts_near`, each followed by about a second of silence."""
        self.assertEqual(len(found), BEEPS, found)
        for start, length in found:
            self.assertAlmostEqual(length, BEEP_SECONDS, delta=0.08, msg=found)
        self.assertAlmostEqual(found[0][0], starts_near, delta=within, msg=found)
        for (a, _), (b, _) in zip(found, found[1:]):
            self.assertGreaterEqual(b - a, SERIES_PERIOD[0] - 0.1, found)
            self.assertLessEqual(b - a, SERIES_PERIOD[1], found)

    def test_blink_now_beeps_ten_times_and_two_series_interleave(self):
        program, page = self.start("blink-now", sound_enabled=True)
        rate = self.sound.RATE

        recording = self.sound.record("one-series")
        at = recording.seconds()
        self.blink_now(page)
        samples = self.record_until_quiet(recording, BEEPS * SERIES_PERIOD[0])
        self.assert_series(bursts(samples, BEEP_HZ, rate), at)
        self.assertEqual(bursts(samples, 660, rate), [])  # the tone is 880 Hz, not another

        # Two 0.75 s apart: the second series does not wait for the first, so
        # their tones alternate and both end about when one series would.
        recording = self.sound.record("two-series")
        at = recording.seconds()
        self.blink_now(page, 0.75)
        samples = self.record_until_quiet(recording, BEEPS * SERIES_PERIOD[0] + 0.75)
        found = bursts(samples, BEEP_HZ, rate)
        self.assertGreaterEqual(len(found), 2, found)
        self.assertAlmostEqual(found[0][0], at, delta=1.5, msg=found)
        self.assertAlmostEqual(found[1][0] - found[0][0], 0.75, delta=0.3, msg=found)
        self.assertLess(found[-1][0] - found[0][0], 0.75 + (BEEPS - 1) * SERIES_PERIOD[1], found)
        # As the players' times differ, tones of the two series may run into each other.
        self.assertAlmostEqual(sum(length for _, length in found), 2 * BEEPS * BEEP_SECONDS,
                               delta=4 * BEEP_SECONDS, msg=found)
        self.assertTrue(program.running())

    def test_a_due_reminder_beeps_the_same_series(self):
        program, page = self.start("due-reminder", sound_enabled=True, blink_interval_min=1)
        # Saving the settings began a cycle of one minute.
        recording = self.sound.record("due")
        saved = recording.seconds()
        page.wait_until("the due reminder's pop-up",
                        "!document.getElementById('reminder-modal').classList.contains('hidden')",
                        90, step=0.5)
        samples = self.record_until_quiet(recording, BEEPS * SERIES_PERIOD[0])
        self.assert_series(bursts(samples, BEEP_HZ, self.sound.RATE), saved + 60, within=5)

    def test_with_sound_off_blink_now_is_silent(self):
        program, page = self.start("sound-off", sound_enabled=False)
        recording = self.sound.record("sound-off")
        self.blink_now(page)
        page.wait_until("the reminder pop-up",
                        "!document.getElementById('reminder-modal').classList.contains('hidden')", 10)
        time.sleep(2 * SERIES_PERIOD[1])
        samples = recording.stop()
        self.assertEqual(bursts(samples, BEEP_HZ, self.sound.RATE), [])
        self.assertLess(loudest(samples), QUIET)


if __name__ == "__main__":
    harness.main()
