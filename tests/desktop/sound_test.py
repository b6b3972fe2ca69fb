#!/usr/bin/python3
"""What the real program plays, recorded from a real sound server.

Run by tests/desktop/run inside a private session bus. A PulseAudio server
with a null sink stands in for the session's sound server; the sink's monitor
is recorded while the program runs, and the recording is analysed here: the
tones' pitch, count, lengths and spacing, and the due tone's envelope.
"""

import glob
import json
import math
import os
import shutil
import subprocess
import time

import harness
from program import InspectedProgram
from service import PageServer
from sound import PipeWireServer, SoundServer
from waits import wait_for

BEEP_HZ = 880
BEEPS = 10
BEEP_SECONDS = 0.3
# A tone, a second of silence, and what the player needs of its own: on a
# loaded machine that can be most of a second, still well short of the
# player that once held every tone for two seconds.
SERIES_PERIOD = (BEEP_SECONDS + 1.0, BEEP_SECONDS + 1.0 + 0.9)
QUIET = 200  # the loudest sample of silence, of 32767
DUE_HZ = 660
# The due tone falls from 0.2 to 0.0001 of full scale in 0.45 s: its
# logarithm drops this much a second.
DUE_DECAY = math.log(0.0001 / 0.2) / 0.45
# A player that cannot play: as a player whose server is down, it ends at once.
FAILING_PLAYER = "#!/bin/sh\necho 'Connection refused' >&2\nexit 1\n"


def webkit_version():
    text = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                          text=True, check=True).stdout
    return tuple(int(part) for part in text.strip().split(".")[:2])


def held_state():
    """The AudioContext state of a page that may not play yet: WebKitGTK 2.50
    says "suspended", later releases (2.54 in Debian 13) "interrupted"."""
    return "suspended" if webkit_version() <= (2, 50) else "interrupted"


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
            if quiet > 3:  # a dip of a few frames (a buffer late on a busy machine) is no gap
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


def players_path(folder, players):
    """A PATH of one folder that holds only `players`: for each name, Debian's
    player of that name (None) or the text of a script that stands in for it."""
    os.makedirs(folder)
    for name, script in players.items():
        path = os.path.join(folder, name)
        if script is None:
            real = shutil.which(name, path="/usr/bin:/bin")
            if not real:
                raise AssertionError(f"no {name} on this machine (scripts/install-deps test)")
            os.symlink(real, path)
        else:
            with open(path, "w") as f:
                f.write(script)
            os.chmod(path, 0o755)
    return folder


class ServerTestCase(harness.DesktopTestCase):
    """The program on a sound server of `server_class`, recorded from its sink."""

    workdir_prefix = "corvessa-sound-"
    server_class = SoundServer

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sound = cls.server_class(cls.workdir)
        cls.addClassCleanup(cls.sound.stop)
        cls.sound.start()

    def start(self, name, env=None, home=None, **settings):
        """The program on the sound server, with `env` added, its main page, and
        the settings changed."""
        program = InspectedProgram(self.desktop, home or self.new_home(name),
                                   env=dict(self.sound.env, **(env or {})))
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
        # The series takes this long at least: a quiet stretch before its end is
        # a pause between two tones.
        time.sleep(at_least)
        deadline = time.monotonic() + 30
        while loudest(last_seconds(recording, 2.0)) >= QUIET and time.monotonic() < deadline:
            time.sleep(0.5)  # the pace of the look at the recording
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

    def assert_beeps_heard(self, cases):
        """For each (name, program environment): one blink_now plays one whole series."""
        for name, env in cases:
            with self.subTest(name):
                program, page = self.start(name, env=env, sound_enabled=True)
                try:
                    recording = self.sound.record(name)
                    at = recording.seconds()
                    self.blink_now(page)
                    samples = self.record_until_quiet(recording, BEEPS * SERIES_PERIOD[0])
                    self.assert_series(bursts(samples, BEEP_HZ, self.sound.RATE), at)
                finally:
                    program.stop()

    def players(self, name, players):
        """The environment of a program whose PATH holds only `players` (as players_path)."""
        return {"PATH": players_path(os.path.join(self.workdir, name + "-players"), players)}


class SoundTest(ServerTestCase):
    """On a PulseAudio server."""

    def test_beeps_reach_the_server_past_players_that_cannot_play(self):
        # PipeWire's tools without its daemon, as GNOME's packages leave them
        # on a PulseAudio desktop: pw-play, found first, ends at once.
        self.assert_beeps_heard([
            ("pw-play without a daemon",
             self.players("no-daemon", {"pw-play": None, "paplay": None, "aplay": None})),
            # aplay then plays through ALSA's PulseAudio plug-in.
            ("only aplay plays", self.players(
                "only-aplay", {"pw-play": None, "paplay": FAILING_PLAYER, "aplay": None})),
        ])

    def test_with_alsa_alone_aplay_plays_the_series(self):
        # No sound server: ALSA's default device is a file of the test's, one
        # per tone (each opening of the device makes a new one).
        home = self.new_home("alsa-alone")
        tones = os.path.join(self.workdir, "alsa-tones")
        os.makedirs(tones)
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write('pcm.!default { type file slave.pcm "null" format "raw" truncate false '
                    f'file "{tones}/tone.raw" }}\n')
        env = dict(self.players("alsa-alone", {"aplay": None}), PULSE_SERVER="unix:/nonexistent")
        program, page = self.start("alsa-alone", env=env, home=home, sound_enabled=True)
        self.blink_now(page)
        files = wait_for("ten tones", lambda: (lambda found: found if len(found) >= BEEPS else None)(
            sorted(glob.glob(os.path.join(tones, "tone.raw*")))), BEEPS * SERIES_PERIOD[1] + 10)
        # An eleventh tone would come within a period: no tone is what is
        # tested, so there is no event to wait for.
        time.sleep(SERIES_PERIOD[1])
        files = sorted(glob.glob(os.path.join(tones, "tone.raw*")))
        self.assertEqual(len(files), BEEPS, files)
        rate = 22050  # the tone file's own rate: the null device takes it as it is
        for path in files:
            with open(path, "rb") as f:
                data = f.read()
            samples = memoryview(data[:len(data) // 2 * 2]).cast("h")
            found = bursts(samples, BEEP_HZ, rate)
            self.assertEqual(len(found), 1, (path, found))
            self.assertAlmostEqual(found[0][1], BEEP_SECONDS, delta=0.05, msg=path)
        # The device takes a tone at once, so a series is its seconds of silence.
        times = [os.stat(path).st_mtime for path in files]
        for a, b in zip(times, times[1:]):
            self.assertGreaterEqual(b - a, 0.95, times)
            self.assertLessEqual(b - a, SERIES_PERIOD[1], times)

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
        # Silence is what is tested: two tones' time with none.
        time.sleep(2 * SERIES_PERIOD[1])
        samples = recording.stop()
        self.assertEqual(bursts(samples, BEEP_HZ, self.sound.RATE), [])
        self.assertLess(loudest(samples), QUIET)


    # --- the due tone of the main page ---

    def test_a_recommendation_falling_due_plays_the_due_tone(self):
        program, page = self.start("due-tone")
        recording = self.sound.record("due-tone")
        # The page counts from its load by the wall clock: move its clock on
        # to two seconds before the first activity is due, at 300 s.
        page.evaluate("""(() => {
            const real = Date.now;
            const [h, m, s] = document.getElementById('head-duration').textContent.split(':');
            const shift = (298 - (3600 * h + 60 * m + Number(s))) * 1000;
            Date.now = () => real.call(Date) + shift;
            return true;
        })()""")
        due = recording.seconds() + 2
        page.wait_until("the activity's runner or banner", """
            !document.getElementById('exercise-modal').classList.contains('hidden') ||
            !document.getElementById('reco-banner').classList.contains('hidden')""", 10)
        # The span in which one tone, and no second, is heard.
        time.sleep(2.0)
        samples = recording.stop()
        rate = self.sound.RATE

        found = bursts(samples, DUE_HZ, rate, threshold=300, frame=0.01)
        self.assertEqual(len(found), 1, found)
        start, length = found[0]
        # Not before it is due; the page's audio output may take a while to open.
        self.assertGreater(start, due - 1.5)
        self.assertLess(start, due + 10)
        self.assertEqual(bursts(samples, BEEP_HZ, rate), [])
        self.assert_due_envelope(samples[int((start - 0.05) * rate):int((start + 0.75) * rate)])

    def assert_due_envelope(self, samples):
        """Up within 50 ms to a fifth of full scale, then down exponentially to
        nothing by 0.55 s. A loaded machine may lose the first few tens of
        milliseconds while the sound output opens, so the rise may be cut."""
        frames = [tone for tone, _ in levels(samples, DUE_HZ, self.sound.RATE, 0.01)]
        peak = max(frames)
        top = frames.index(peak)
        self.assertGreater(peak / 32767, 0.1, frames)
        self.assertLess(peak / 32767, 0.25, frames)
        rise = next(i for i, level in enumerate(frames) if level >= 300)
        self.assertLessEqual(top - rise, 7, frames)
        # The decay's slope by least squares on the logarithm of the level.
        falling = [(i / 100, math.log(level)) for i, level in enumerate(frames)
                   if i > top and level >= 300]
        self.assertGreaterEqual(len(falling), 8, frames)
        mean_t = sum(t for t, _ in falling) / len(falling)
        mean_l = sum(v for _, v in falling) / len(falling)
        slope = (sum((t - mean_t) * (v - mean_l) for t, v in falling) /
                 sum((t - mean_t) ** 2 for t, _ in falling))
        self.assertAlmostEqual(slope, DUE_DECAY, delta=abs(DUE_DECAY) * 0.35, msg=frames)
        self.assertLess(max(frames[rise + 56:]), 300, frames)

    def test_only_the_programs_own_pages_may_play_without_a_click(self):
        foreign = PageServer({"/plain.html": ("text/html", b"<!doctype html><title>plain</title>")})
        self.addCleanup(foreign.stop)
        program, page = self.start("foreign-page")
        play = """new Promise(done => {
            const ctx = new AudioContext();
            const oscillator = ctx.createOscillator();
            oscillator.frequency.value = 660;
            oscillator.connect(ctx.destination);
            oscillator.start();
            oscillator.stop(ctx.currentTime + 0.3);
            setTimeout(() => done(ctx.state), 1500);
        })"""
        for address, state, heard in [(foreign.origin + "/plain.html", held_state(), False),
                                      ("cv://app/index.html", "running", True)]:
            with self.subTest(address):
                page.evaluate(f"location.href = {json.dumps(address)}")
                page.wait_until("the page", f"location.href === {json.dumps(address)} && "
                                "document.readyState === 'complete'", 20)
                recording = self.sound.record("page-" + state)
                result = page.run_async(play)
                # A page's sound leaves through buffers: a margin for its last
                # samples, or for a tone that must not come, before the cut.
                time.sleep(0.5)
                samples = recording.stop()
                self.assertEqual(result, {"ok": True, "value": state})
                self.assertEqual(bool(bursts(samples, DUE_HZ, self.sound.RATE, threshold=300,
                                             frame=0.01)), heard)


class PipeWireTest(ServerTestCase):
    """On PipeWire with its session manager and its PulseAudio service."""

    server_class = PipeWireServer

    def test_beeps_reach_pipewire(self):
        self.assert_beeps_heard([
            ("every player", self.players("every-player",
                                          {"pw-play": None, "paplay": None, "aplay": None})),
            # No PulseAudio service for the program, nor its player.
            ("pipewire alone", dict(self.players("pipewire-alone", {"pw-play": None, "aplay": None}),
                                    PULSE_SERVER="unix:/nonexistent")),
        ])


if __name__ == "__main__":
    harness.main()
