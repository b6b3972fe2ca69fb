#!/usr/bin/python3
"""How the real program's windows look on a desktop.

Run by tests/desktop/run inside a private session bus. The desktop is a root
window of one known colour, so what shows through a window can be told from
what the window draws. Screenshots of the main window are kept next to the
binary, in the folder "look", for a person to look at.
"""

import collections
import json
import os
import re
import subprocess
import sys
import time

import clock_face
import desktop_x11
import harness
from program import InspectedProgram, Program, change_database, run_once
from service import Reply
from waits import wait_for
from x_session import CLOCK_TITLE, MAIN_TITLE, Desktop

DESKTOP_COLOUR = "#3cb371"
DESKTOP_RGB = (0x3C, 0xB3, 0x71)
CLOCK_SIZE = 210
# Window pixels: the four corners lie outside the round face, the face is
# dark inside its ring above the texts, and the face's shadow falls just
# below it.
CORNERS = [(2, 2), (CLOCK_SIZE - 3, 2), (2, CLOCK_SIZE - 3), (CLOCK_SIZE - 3, CLOCK_SIZE - 3)]
FACE = (105, 38)
CLOSE_BUTTON = (171, 31)  # beside its cross
BELOW_FACE = (105, CLOCK_SIZE - 2)
# Outside the face, where its shadow is faint.
BESIDE_FACE = [(20, 20), (CLOCK_SIZE - 20, 20)]
# Outside the face and inside the ring's bounding box: a shadow painted over
# itself at each repaint darkens here first.
SHADOW = BESIDE_FACE + [(30, CLOCK_SIZE - 30), (CLOCK_SIZE - 30, CLOCK_SIZE - 30)]
# The ring's band, away from the texts in the middle of the face.
RING_BAND = (80, 98)

SCRIPT_FAMILY = "Dancing Script"

# Sorts the symbols of a text: an emoji is a pictograph before U+FE0F, a
# character shown as emoji by default, or a pictograph outside the BMP; any
# other symbol is text.
SYMBOLS = r"""
const symbolsOf = (source) => {
  const found = [];
  const symbol = /(\p{Extended_Pictographic}|[\p{So}\p{Sm}])(\uFE0F?)/gu;
  for (const [, ch, vs] of source.matchAll(symbol)) {
    const point = ch.codePointAt(0);
    if (point < 0x80) continue;
    const emoji = Boolean(vs) || /\p{Emoji_Presentation}/u.test(ch) || point > 0xffff;
    found.push({text: emoji ? ch + vs : ch, emoji});
  }
  return found;
};"""

# Every symbol in the page's text as it stands, with the computed font list of
# the element that holds it and where that element is.
SYMBOLS_SHOWN = "(() => {" + SYMBOLS + r"""
  const where = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
    [...e.classList].map((c) => '.' + c).join('');
  const shown = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const holder = node.parentElement;
    if (!holder || holder.closest('script, style')) continue;
    const family = getComputedStyle(holder).fontFamily;
    for (const s of symbolsOf(node.data)) shown.push({...s, family, where: where(holder)});
  }
  return shown;
})()"""

# The symbols of the page's sources, sorted the same way.
SYMBOLS_OF_SOURCES = "(sources => {" + SYMBOLS + """
  return sources.flatMap(symbolsOf);
})"""

# Lays out over the page, on white, each given symbol in the given font list
# twice: in red and in blue. A glyph of the colour emoji font keeps its own
# colours, a text face's glyph takes the text's.
GLYPH_PROBE = r"""
((items, left, top, columns) => {
  const box = document.createElement('div');
  Object.assign(box.style, {position: 'fixed', left: left + 'px', top: top + 'px',
    zIndex: '2147483647', background: '#fff', display: 'grid',
    gridTemplateColumns: `repeat(${columns}, 48px)`, gridAutoRows: '48px', fontSize: '32px',
    lineHeight: '48px', fontStyle: 'normal', fontWeight: '400', textAlign: 'center',
    textTransform: 'none', letterSpacing: '0'});
  const at = [];
  for (const item of items)
    for (const colour of ['#ff0000', '#0000ff']) {
      const cell = document.createElement('span');
      cell.textContent = item.text;
      Object.assign(cell.style, {color: colour, overflow: 'hidden', fontFamily: item.family});
      box.appendChild(cell);
      at.push(cell);
    }
  // Painted in the same frame as the glyphs: once it shows, they do.
  const mark = document.createElement('span');
  mark.style.background = '#ff00ff';
  box.appendChild(mark);
  document.body.appendChild(box);
  const m = mark.getBoundingClientRect();
  return {mark: [m.left + m.width / 2, m.top + m.height / 2], glyphs: items.map((item, i) => {
    const red = at[2 * i].getBoundingClientRect(), blue = at[2 * i + 1].getBoundingClientRect();
    return {...item, red: [red.left, red.top], blue: [blue.left, blue.top]};
  })};
})"""
PROBE_CELL = 48
EMOJI_FACE = "Corvessa Emoji"
TABS = ("home", "exercises", "blink-types", "education", "consult", "news", "donation",
        "settings")


def named(text):
    return " ".join(f"U+{ord(c):04X}" for c in text)


def probe_items(shown, of_sources):
    """One probe per symbol and font list it is shown in. A text symbol of the
    sources that was not shown is probed in the font list of an element that
    shows emoji: there too it has to stay text."""
    items = {}
    for s in shown:
        items.setdefault((s["text"], s["family"]), s)
    with_emoji = next(s for s in shown if s["emoji"])
    seen = {s["text"] for s in shown}
    for s in of_sources:
        if not s["emoji"] and s["text"] not in seen:
            items.setdefault((s["text"], with_emoji["family"]),
                             {**s, "family": with_emoji["family"],
                              "where": f"(not shown) as {with_emoji['where']}"})
    return list(items.values())


def page_sources(*names):
    """Texts of the pages as the program embeds them: its build's copy, with the
    bundled script."""
    pages = os.path.join(os.path.dirname(os.path.abspath(harness.ARGS.binary)), "pages")
    texts = []
    for name in names:
        with open(os.path.join(pages, name), encoding="utf-8") as f:
            texts.append(f.read())
    return texts


def glyph_pixels(screen, area, item):
    """(pixels drawn, pixels that differ between the red and the blue copy)."""
    drawn = changed = 0
    for dy in range(PROBE_CELL):
        for dx in range(PROBE_CELL):
            red = screen.at(area["X"] + int(item["red"][0]) + dx,
                            area["Y"] + int(item["red"][1]) + dy)
            blue = screen.at(area["X"] + int(item["blue"][0]) + dx,
                             area["Y"] + int(item["blue"][1]) + dy)
            if min(red) < 230 or min(blue) < 230:
                drawn += 1
            if max(abs(a - b) for a, b in zip(red, blue)) > 48:
                changed += 1
    return drawn, changed


def used_font(page, selector):
    """The engine's primary font for the element: the first family of its list
    that is there, even a face limited to a few characters."""
    root = page.command("DOM.getDocument")["root"]["nodeId"]
    node = page.command("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
    if not node:
        raise AssertionError(f"no element {selector}")
    return page.command("CSS.getFontDataForNode", {"nodeId": node})["primaryFont"]


# The main page's own background (its --cv-bg), as the X server gives a pixel.
PAGE_BACKGROUND = 0xF0F4FA


def frames(screen, area, seconds, stride=7):
    """The area's pixels (every stride-th, as 24-bit colours), as fast as the
    X server gives them, for the given seconds: (seconds, colours) pairs."""
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        raw = screen.pixels(area)
        yield time.monotonic() - started, [w & 0xFFFFFF for w in memoryview(raw).cast("I")[::stride]]
        time.sleep(0.005)  # the pace of the samples


def dominant(words):
    """The most frequent colour of a frame and its share."""
    colour, count = collections.Counter(words).most_common(1)[0]
    return colour, count / len(words)


def wait_for_sign_up(page):
    """The main page is done starting: an unregistered user is asked to sign up."""
    page.wait_until("the sign-up overlay", "!document.getElementById('register-modal')"
                    ".classList.contains('hidden')", 30)


def shots_folder():
    folder = os.path.join(os.path.dirname(os.path.abspath(harness.ARGS.binary)), "look")
    os.makedirs(folder, exist_ok=True)
    return folder


class Screen:
    """One capture of the whole screen, read pixel by pixel."""

    def __init__(self, desktop, name):
        self.path = os.path.join(desktop.workdir, name + ".png")
        subprocess.run(["import", "-window", "root", self.path], check=True, env=desktop.env)
        size = subprocess.run(["/usr/bin/convert", self.path, "-format", "%w %h", "info:"],
                              capture_output=True, text=True, check=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.rgb = subprocess.run(["/usr/bin/convert", self.path, "-depth", "8", "rgb:-"],
                                  capture_output=True, check=True).stdout

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def save(self, area, path):
        crop = f"{area['WIDTH']}x{area['HEIGHT']}+{area['X']}+{area['Y']}"
        subprocess.run(["/usr/bin/convert", self.path, "-crop", crop, "+repage", path], check=True)


def close_to(colour, expected, tolerance=10):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def window_property(desktop, window, name):
    return subprocess.run(["xprop", "-id", str(window), name], capture_output=True, text=True,
                          env=desktop.env).stdout


def root_window(desktop):
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True,
                         env=desktop.env).stdout
    return int(re.search(r"Window id: (0x[0-9a-f]+)", out).group(1), 16)


def client_area(desktop, window):
    """Where the window's own content is on the screen, without the frame around it."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                         env=desktop.env).stdout
    value = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))
    return {"X": value("Absolute upper-left X"), "Y": value("Absolute upper-left Y"),
            "WIDTH": value("Width"), "HEIGHT": value("Height")}


def pointer_reaches_desktop(desktop, x, y):
    """Whether a click at (x, y) of the screen would reach the desktop itself."""
    desktop.xdo("mousemove", "--sync", str(x), str(y))
    out = desktop.xdo("getmouselocation", "--shell").stdout
    return int(re.search(r"WINDOW=(\d+)", out).group(1)) == root_window(desktop)


class LookTest(harness.DesktopTestCase):
    maxDiff = None
    workdir_prefix = "corvessa-look-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        subprocess.run(["xsetroot", "-solid", DESKTOP_COLOUR], check=True, env=cls.desktop.env)

    def setUp(self):
        self.service.reset()

    def clock_pixels(self, clock, name):
        area = self.desktop.geometry(clock)
        screen = Screen(self.desktop, name)
        at = {(x, y): screen.at(area["X"] + x, area["Y"] + y)
              for x, y in CORNERS + SHADOW + [FACE, CLOSE_BUTTON, BELOW_FACE]}
        # Far from every window: what the desktop shows now.
        at["desktop"] = screen.at(screen.width // 2, screen.height - 40)
        return at

    def test_the_clock_is_round_with_and_without_a_compositor(self):
        desktop = self.desktop
        program = Program(desktop, self.new_home("clock"))
        self.addCleanup(program.stop)
        main = wait_for("the main window", desktop.main_windows, 40)[0]
        desktop.xdo("windowminimize", "--sync", str(main))
        clock = wait_for("the clock window", lambda: desktop.windows(CLOCK_TITLE), 15)[0]
        area = desktop.geometry(clock)
        self.assertEqual((area["WIDTH"], area["HEIGHT"]), (CLOCK_SIZE, CLOCK_SIZE))
        wait_for("the clock page to render", lambda: desktop.colours_in(area) > 16, 30, step=0.5)

        def corners_show(colour, name):
            pixels = self.clock_pixels(clock, name)
            return pixels if all(close_to(pixels[c], colour) for c in CORNERS) else None

        def face_is_drawn(pixels):
            r, g, b = pixels[FACE]
            self.assertTrue(b > r and max(r, g, b) < 90, f"the face is {pixels[FACE]}")
            r, g, b = pixels[CLOSE_BUTTON]
            self.assertTrue(r > 180 and g < 90 and b > 100,
                            f"the close button is {pixels[CLOSE_BUTTON]}")

        # No compositing manager (openbox has none): the corners are cut away.
        try:
            plain = wait_for("the desktop in the clock's corners", lambda: corners_show(
                DESKTOP_RGB, "clock-plain"), 10, step=0.5)
        except AssertionError:
            pixels = self.clock_pixels(clock, "clock-plain")
            self.fail(f"the clock's corners are {[pixels[c] for c in CORNERS]} on a desktop of "
                      f"{DESKTOP_RGB}")
        face_is_drawn(plain)
        for x, y in CORNERS:
            self.assertTrue(pointer_reaches_desktop(desktop, area["X"] + x, area["Y"] + y),
                            f"a click at {x}, {y} of the clock does not reach the desktop")
        self.assertFalse(pointer_reaches_desktop(desktop, area["X"] + 105, area["Y"] + 105))

        # A compositing manager blends the whole window: the face's shadow
        # falls on the desktop below it.
        compositor = desktop.spawn(["xcompmgr"])

        def shadow_shows():
            pixels = self.clock_pixels(clock, "clock-composited")
            desktop_now = pixels["desktop"]
            below = pixels[BELOW_FACE]
            blended = all(close_to(pixels[c], desktop_now) for c in CORNERS)
            blended = blended and all(close_to(pixels[c], desktop_now, 20) for c in BESIDE_FACE)
            return pixels if blended and sum(below) < sum(desktop_now) - 40 else None

        try:
            composited = wait_for("the face's shadow under a compositor", shadow_shows, 15,
                                  step=0.5)
        except AssertionError:
            pixels = self.clock_pixels(clock, "clock-composited")
            self.fail(f"under a compositor: corners {[pixels[c] for c in CORNERS]}, beside the "
                      f"face {[pixels[c] for c in BESIDE_FACE]}, below it {pixels[BELOW_FACE]}, "
                      f"desktop {pixels['desktop']}")
        face_is_drawn(composited)

        # The compositor goes: the window is cut to its face again.
        compositor.terminate()
        compositor.wait(5)
        again = wait_for("the desktop in the corners without the compositor",
                         lambda: corners_show(DESKTOP_RGB, "clock-plain-again"), 15, step=0.5)
        self.assertTrue(close_to(again[BELOW_FACE], DESKTOP_RGB), again[BELOW_FACE])
        face_is_drawn(again)

    def test_the_clock_face_sits_whole_in_its_window_at_every_scale(self):
        """The 200 px face with 5 px margins at a GDK scale (device pixels
        double) and at a larger text size (the view would zoom the page), cut
        to its face without a compositor and blended under one."""
        cases = [
            # name, environment, GDK scale, compositor
            ("scale 1", {}, 1, False),
            ("GDK scale 2", {"GDK_SCALE": "2"}, 2, False),
            ("GDK scale 2 under a compositor", {"GDK_SCALE": "2"}, 2, True),
            ("GDK scale 3", {"GDK_SCALE": "3"}, 3, False),
            ("text scale 1.25", {"GDK_DPI_SCALE": "1.25"}, 1, False),
            ("text scale 1.5", {"GDK_DPI_SCALE": "1.5"}, 1, False),
            ("text scale 2 under a compositor", {"GDK_DPI_SCALE": "2"}, 1, True),
        ]
        for name, env, scale, composited in cases:
            with self.subTest(name):
                self.assert_face_whole(name.replace(" ", "-"), env, scale, composited)

    def assert_face_whole(self, name, env, scale, composited):
        desktop = self.desktop
        if composited:
            compositor = desktop.spawn(["xcompmgr"])
        program = Program(desktop, self.new_home(name), env=env)
        try:
            main = wait_for("the main window", desktop.main_windows, 40)[0]
            desktop.xdo("windowminimize", "--sync", str(main))
            clock = wait_for("the clock window", lambda: desktop.windows(CLOCK_TITLE), 15)[0]
            area = desktop.geometry(clock)
            size = clock_face.WINDOW * scale
            self.assertEqual((area["X"], area["Y"], area["WIDTH"], area["HEIGHT"]),
                             (60 * scale, 60 * scale, size, size))
            wait_for("the clock page to render", lambda: desktop.colours_in(area) > 16, 30,
                     step=0.5)
            margin = clock_face.MARGIN * scale

            def measured():
                screen = Screen(desktop, "clock-" + name)
                found = (clock_face.margins(screen.at, area), screen)
                corners = [screen.at(area["X"] + x * scale, area["Y"] + y * scale)
                           for x, y in CORNERS]
                # Without a compositor the corners show the desktop once the shape is set.
                cut = composited or all(close_to(c, DESKTOP_RGB) for c in corners)
                near = all(m is not None and abs(m - margin) <= 1 for m in found[0])
                return found if cut and near else None

            try:
                sides, screen = wait_for("the face with equal margins", measured, 15, step=0.5)
            except AssertionError:
                screen = Screen(desktop, "clock-" + name)
                screen.save(area, os.path.join(shots_folder(), f"clock-{name}.png"))
                corners = [screen.at(area["X"] + x * scale, area["Y"] + y * scale)
                           for x, y in CORNERS]
                self.fail(f"{name}: margins (left, right, top, bottom) "
                          f"{clock_face.margins(screen.at, area)} for {margin} each; corners "
                          f"{corners}")
            self.assertLessEqual(abs(sides[0] - sides[1]), 1, sides)
            self.assertLessEqual(abs(sides[2] - sides[3]), 1, sides)
            self.assertEqual(clock_face.buttons_drawn(screen.at, area, scale), "")
        finally:
            program.stop()
            if composited:
                compositor.terminate()
                compositor.wait(5)
            wait_for("the clock to go", lambda: not desktop.windows(CLOCK_TITLE), 10)

    def test_the_clock_keeps_its_look_while_it_counts(self):
        """Under a compositor the shadow stays as first drawn however often the
        face repaints, and at a one-minute interval the ring moves between the
        once-a-second updates."""
        desktop = self.desktop
        home = self.new_home("counting")
        run_once(desktop, home, self.service)
        change_database(home, "UPDATE settings SET blink_interval_min = 1")
        compositor = desktop.spawn(["xcompmgr"])
        self.addCleanup(lambda: (compositor.terminate(), compositor.wait(5)))
        program = Program(desktop, home)
        self.addCleanup(program.stop)
        main = wait_for("the main window", desktop.main_windows, 40)[0]
        desktop.xdo("windowminimize", "--sync", str(main))
        clock = wait_for("the clock window", lambda: desktop.windows(CLOCK_TITLE), 15)[0]
        area = desktop.geometry(clock)
        wait_for("the clock page to render", lambda: desktop.colours_in(area) > 16, 30, step=0.5)

        # The ring's band, read straight from the X server many times a second.
        screen = desktop_x11.Screen(desktop.env["DISPLAY"])
        self.addCleanup(screen.close)
        centre = CLOCK_SIZE // 2
        band = [y * CLOCK_SIZE + x for y in range(CLOCK_SIZE) for x in range(CLOCK_SIZE)
                if RING_BAND[0] ** 2 <= (x - centre) ** 2 + (y - centre) ** 2 <= RING_BAND[1] ** 2]

        def ring():
            words = memoryview(screen.pixels(area)).cast("I")
            return tuple(words[i] for i in band)

        first = self.clock_pixels(clock, "clock-counting-first")
        states, started = {ring()}, time.monotonic()
        while time.monotonic() - started < 3:
            states.add(ring())
            time.sleep(0.02)  # the pace of the samples
        # Drawn only at each update, three seconds would show four states at most.
        self.assertGreaterEqual(len(states), 8, "the ring does not move between updates")

        # A later moment of the countdown is what is compared: what stands still
        # must not have moved since.
        time.sleep(3)
        later = self.clock_pixels(clock, "clock-counting-later")
        for point in SHADOW + CORNERS:
            self.assertTrue(close_to(later[point], first[point], 6),
                            f"the clock at {point} went from {first[point]} to {later[point]}")
        self.assertTrue(all(close_to(later[c], later["desktop"]) for c in CORNERS),
                        f"the corners are {[later[c] for c in CORNERS]}")

    def test_each_window_shows_its_page_from_its_first_frame(self):
        """From the moment a window maps, it shows its page, or until the page
        paints the page's own background: never the empty window's grey, and
        for the clock never a square where its corners should be."""
        desktop = self.desktop
        screen = desktop_x11.Screen(desktop.env["DISPLAY"])
        self.addCleanup(screen.close)
        program = Program(desktop, self.new_home("first-frames"))
        self.addCleanup(program.stop)

        main = wait_for("the main window", desktop.main_windows, 40, step=0.005)[0]
        area = client_area(desktop, main)
        for seconds, words in frames(screen, area, 2.0):
            colour, share = dominant(words)
            self.assertTrue(len(set(words)) > 64 or (colour == PAGE_BACKGROUND and share > 0.9),
                            f"{seconds:.3f} s after mapping the main window shows "
                            f"{len(set(words))} colours, mostly #{colour:06x}")

        desktop.xdo("windowminimize", "--sync", str(main))
        clock = wait_for("the clock window", lambda: desktop.windows(CLOCK_TITLE), 15,
                         step=0.005)[0]
        area = client_area(desktop, clock)
        corners = [y * area["WIDTH"] + x for x, y in CORNERS]
        desktop_colour = int("%02x%02x%02x" % DESKTOP_RGB, 16)
        for seconds, words in frames(screen, area, 2.0, stride=1):
            shown = [words[i] for i in corners]
            self.assertEqual(shown, [desktop_colour] * 4,
                             f"{seconds:.3f} s after mapping the clock's corners show "
                             f"{['#%06x' % c for c in shown]}")

    def test_an_alert_is_a_dialog_of_the_main_window(self):
        desktop = self.desktop
        program = InspectedProgram(desktop, self.new_home("alert"))
        self.addCleanup(program.stop)
        page = program.main_page()
        wait_for_sign_up(page)
        main = wait_for("the main window", desktop.main_windows, 20)[0]

        # The settings tab's own button: it saves, then tells so in an alert.
        page.evaluate("setTimeout(() => document.getElementById('btn-save-settings').click()), true")

        def dialogs():
            # The status icon's window in the tray carries the title too; it is small.
            return [w for w in desktop.windows(MAIN_TITLE)
                    if w != main and desktop.geometry(w)["HEIGHT"] > 48]

        try:
            dialog = wait_for("a dialog titled like the main window", dialogs, 30)[0]
        except AssertionError:
            every = {w: desktop.geometry(w) for w in desktop.windows(MAIN_TITLE, False)}
            self.fail(f"no dialog window titled {MAIN_TITLE!r} beside {main}: {every}; windows "
                      f"named like JavaScript: {desktop.any_window('JavaScript')}")
        self.assertEqual(desktop.any_window("JavaScript"), [])
        owner = re.search(r"window id # (0x[0-9a-f]+)",
                          window_property(desktop, dialog, "WM_TRANSIENT_FOR"))
        self.assertIsNotNone(owner, "the dialog belongs to no window")
        self.assertEqual(int(owner.group(1), 16), main)
        self.assertIn("_NET_WM_STATE_MODAL", window_property(desktop, dialog, "_NET_WM_STATE"))
        Screen(desktop, "alert").save(client_area(desktop, dialog),
                                      os.path.join(shots_folder(), "alert.png"))

        # Answered, it goes, and the page's script runs on.
        desktop.xdo("windowactivate", "--sync", str(dialog))
        desktop.xdo("key", "--clearmodifiers", "Return")
        wait_for("the dialog to close", lambda: not dialogs(), 10)
        self.assertEqual(page.evaluate("1 + 1", timeout=10), 2)

    def glyphs_of(self, page, window, items, left, top, columns):
        """{(text, where): (an emoji?, pixels drawn, pixels that follow the text colour)}."""
        probe = page.evaluate(f"{GLYPH_PROBE}({json.dumps(items)}, {left}, {top}, {columns})")
        page.run_async("document.fonts.ready.then(() => true)")
        area = client_area(self.desktop, window)
        mark = [area["X"] + int(probe["mark"][0]), area["Y"] + int(probe["mark"][1])]

        def drawn():
            screen = Screen(self.desktop, "glyphs")
            return screen if close_to(screen.at(*mark), (255, 0, 255)) else None

        screen = wait_for("the probed glyphs on the screen", drawn, 15, step=0.5)
        found = {(i["text"], i["where"]): (i["emoji"], *glyph_pixels(screen, area, i))
                 for i in probe["glyphs"]}
        self.assertEqual([k for k, (_, pixels, _) in found.items() if pixels < 30], [],
                         "glyphs not drawn")
        return found

    def assert_emoji_face_first(self, page, shown, sources, page_name):
        """Each emoji the page shows sits in an element whose font list starts
        with the emoji face, and every emoji of its sources was among them."""
        first = lambda family: family.split(",")[0].strip().strip("\"'")
        not_first = sorted({f"{s['text']} ({named(s['text'])}) in {s['where']}: {s['family']}"
                            for s in shown if s["emoji"] and first(s["family"]) != EMOJI_FACE})
        self.assertEqual(not_first, [], f"emoji of {page_name} without the emoji face first")
        # One source a message: the inspector closes the connection on a
        # message of about 128 KiB, and the three together come near that.
        of_sources = [symbol for source in sources
                      for symbol in page.evaluate(f"{SYMBOLS_OF_SOURCES}([{json.dumps(source)}])")]
        never_shown = sorted({s["text"] for s in of_sources if s["emoji"]} -
                             {s["text"] for s in shown if s["emoji"]})
        self.assertEqual(never_shown, [], f"emoji of {page_name} that the test never saw shown")
        return of_sources

    def assert_colour_only_for_emoji(self, glyphs, page_name):
        self.assertGreater(sum(1 for emoji, _, _ in glyphs.values() if emoji), 0)
        grey = [f"{t} ({named(t)}) in {where}" for (t, where), (emoji, drawn, changed)
                in glyphs.items() if emoji and changed > drawn * 0.1]
        self.assertEqual(grey, [], f"emoji of {page_name} drawn from a text face")
        coloured = [f"{t} ({named(t)}) in {where}" for (t, where), (emoji, drawn, changed)
                    in glyphs.items() if not emoji and changed < drawn * 0.5]
        self.assertEqual(coloured, [], f"text symbols of {page_name} drawn as emoji")

    def shown_on_every_tab(self, page):
        """The symbols of the main page once each tab and the runner's guide
        texts have been shown."""
        page.evaluate("document.getElementById('register-modal').classList.add('hidden'), true")
        page.wait_until("the desk's by-line with its phone", "document.getElementById("
                        "'docdesk-by').textContent.includes('\U0001F4F1')", 20)
        shown = []
        for tab in TABS:
            page.evaluate(f"document.querySelector('[data-tab={tab}]').click(), true")
            page.wait_until(f"the {tab} tab", f"document.getElementById('tab-{tab}')"
                            ".classList.contains('active')", 10)
            shown += page.evaluate(SYMBOLS_SHOWN)
        # A rest step and a blink step of the runner: their guide texts carry emoji.
        for exercise, sign in (("palming", "\u270B"), ("conscious-blink", "\U0001F441")):
            page.evaluate(f"""(() => {{
                document.querySelector('[data-tab=exercises]').click();
                document.querySelector('#exercise-grid .cv-ex-start[data-id="{exercise}"]').click();
                document.getElementById('btn-ex-start').click();
                return true;
            }})()""")
            page.wait_until(f"the {exercise} guide", "document.getElementById('exercise-motion')"
                            f".textContent.includes({json.dumps(sign)})", 20)
            shown += page.evaluate(SYMBOLS_SHOWN)
            page.evaluate("document.getElementById('btn-ex-close').click(), true")
        return shown

    def test_every_emoji_of_the_pages_is_drawn_in_colour(self):
        self.service.answer("doctor_desk.php", Reply(body={"success": True, "quotes": [
            {"content": "Blink often.", "doctor_name": "Dr. N. Rao", "qualification": "MS",
             "city": "Pune", "mobile": "9876543210"}]}))
        desktop = self.desktop
        program = InspectedProgram(desktop, self.new_home("emoji"))
        self.addCleanup(program.stop)
        page = program.main_page()
        wait_for_sign_up(page)
        main = wait_for("the main window", desktop.main_windows, 20)[0]
        shown = self.shown_on_every_tab(page)
        of_sources = self.assert_emoji_face_first(
            page, shown, page_sources("index.html", "assets/main-BoYrIl3J.js",
                                      "assets/main-CiLS5odw.css"), "the main page")
        glyphs = self.glyphs_of(page, main, probe_items(shown, of_sources), 0, 0, 18)
        self.assert_colour_only_for_emoji(glyphs, "the main page")

        desktop.xdo("windowminimize", "--sync", str(main))
        clock = wait_for("the clock window", lambda: desktop.windows(CLOCK_TITLE), 15)[0]
        clock_page = program.page(lambda title, address: address.startswith("cv://app/clock.html"))
        shown = clock_page.evaluate(SYMBOLS_SHOWN)
        of_sources = self.assert_emoji_face_first(clock_page, shown, page_sources("clock.html"),
                                                  "the clock")
        # Inside the round face, where the window is not cut away.
        glyphs = self.glyphs_of(clock_page, clock, probe_items(shown, of_sources), 33, 57, 3)
        self.assert_colour_only_for_emoji(glyphs, "the clock")

    def test_the_runner_heading_is_written_in_a_script_face(self):
        program = InspectedProgram(self.desktop, self.new_home("script-face"))
        self.addCleanup(program.stop)
        page = program.main_page()
        wait_for_sign_up(page)
        page.evaluate("""(() => {
            document.getElementById('register-modal').classList.add('hidden');
            document.querySelector('[data-tab=exercises]').click();
            document.querySelector('#exercise-grid .cv-ex-card').click();
            return true;
        })()""")
        page.wait_until("the runner's demo heading", "document.getElementById("
                        "'exercise-phase-label').classList.contains('cv-phase-artistic')", 10)
        # The emoji face first in the heading's list makes the emoji font its
        # primary font, so what draws the letters shows in their width: copies
        # of the heading in one family each.
        widths = page.evaluate("""(() => {
            const heading = document.getElementById('exercise-phase-label');
            const widths = {heading: heading.getBoundingClientRect().width};
            for (const [id, family] of [['script', '"Dancing Script"'], ['serif', 'serif'],
                                        ['cursive', 'cursive']]) {
                const copy = document.createElement('span');
                copy.id = 'as-' + id;
                copy.className = heading.className;
                copy.style.fontFamily = family;
                copy.textContent = heading.textContent;
                document.body.appendChild(copy);
                widths[id] = copy.getBoundingClientRect().width;
            }
            return widths;
        })()""")
        self.assertEqual(used_font(page, "#as-script")["displayName"], SCRIPT_FAMILY,
                         "the script family is not installed")
        self.assertEqual(used_font(page, "#as-cursive")["displayName"], SCRIPT_FAMILY,
                         "the generic cursive family is not the script family")
        self.assertGreater(abs(widths["script"] - widths["serif"]), 5, widths)
        self.assertAlmostEqual(widths["heading"], widths["script"], delta=0.5, msg=widths)

    def test_the_tab_bar_stays_put_while_the_doctors_quotes_rotate(self):
        sentence = ("Rest your eyes every twenty minutes by looking at something far away, and "
                    "blink fully each time. ")
        quotes = [{"content": text, "doctor_name": "Dr. N. Rao", "qualification": "MS"}
                  for text in ("Blink often.", sentence * 3)]
        self.service.answer("doctor_desk.php", Reply(body={"quotes": quotes}))
        program = InspectedProgram(self.desktop, self.new_home("desk"))
        self.addCleanup(program.stop)
        page = program.main_page()
        wait_for_sign_up(page)
        layout = """(() => {
            const text = document.getElementById('docdesk-quote');
            const range = document.createRange();
            range.selectNodeContents(text);
            return {quote: text.textContent.slice(0, 12),
                    lines: new Set([...range.getClientRects()].map(r => Math.round(r.top))).size,
                    tabsTop: Math.round(document.querySelector('.cv-tabs')
                        .getBoundingClientRect().top * 10) / 10};
        })()"""
        page.wait_until("the first quote", "document.getElementById('docdesk-quote')"
                        ".textContent === 'Blink often.'", 20)
        short = page.evaluate(layout)
        page.wait_until("the second quote", "document.getElementById('docdesk-quote')"
                        ".textContent.startsWith('Rest')", 20)
        long = page.evaluate(layout)
        self.assertEqual((short["lines"], min(long["lines"], 3)), (1, 3), [short, long])
        self.assertEqual(short["tabsTop"], long["tabsTop"], [short, long])

    def test_screenshots_of_the_main_window(self):
        folder = shots_folder()
        small = Desktop(os.path.join(self.workdir, "small-screen"), own_buses=True,
                        screen="800x600")
        os.makedirs(small.workdir)
        small.start()
        self.addCleanup(small.stop)
        for desktop, screen, expected, name in [
                (self.desktop, "1280x1024", (980, 720), "main-980x720"),
                (small, "800x600", (860, 620), "main-on-800x600-screen")]:
            with self.subTest(screen):
                program = InspectedProgram(desktop, self.new_home("shots-" + screen))
                self.addCleanup(program.stop)
                page = program.main_page()
                wait_for_sign_up(page)
                main = wait_for("the main window", desktop.main_windows, 20)[0]
                area = client_area(desktop, main)
                # The window keeps its minimum size on a screen smaller than it.
                self.assertEqual((area["WIDTH"], area["HEIGHT"]), expected)
                wait_for("the main page to render", lambda: desktop.colours_in(area) > 64, 30,
                         step=0.5)
                width, height = (int(n) for n in screen.split("x"))
                left, top = max(area["X"], 0), max(area["Y"], 0)
                visible = {"X": left, "Y": top, "WIDTH": min(area["WIDTH"], width - left),
                           "HEIGHT": min(area["HEIGHT"], height - top)}
                Screen(desktop, "shot").save(visible, os.path.join(folder, f"{name}-signup.png"))
                page.evaluate("document.getElementById('register-modal').classList.add('hidden'), true")
                for tab in ("home", "settings", "consult", "donation"):
                    page.evaluate(f"document.querySelector('[data-tab={tab}]').click(), true")
                    page.wait_until(f"the {tab} tab", f"document.getElementById('tab-{tab}')"
                                    ".classList.contains('active')", 10)
                    time.sleep(1.0)  # painted: for the eye only
                    Screen(desktop, "shot").save(visible, os.path.join(folder, f"{name}-{tab}.png"))
                    sideways = page.evaluate("(m => m.scrollWidth - m.clientWidth)"
                                             "(document.querySelector('main'))")
                    self.assertLessEqual(sideways, 0, f"the {tab} tab scrolls sideways")
                program.stop()
        print(f"screenshots in {folder}", file=sys.stderr)

if __name__ == "__main__":
    harness.main()
