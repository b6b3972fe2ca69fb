#!/usr/bin/python3
"""The real program on a Wayland desktop: headless sway, with and without
Xwayland, run by a user who is not root (sway refuses root), and waybar's tray
as the StatusNotifier host that comes later.

The suite runs in a network and mount namespace of its own, with a /tmp of its
own: Xwayland takes the lowest X display free there, so it never meets the
Xvfb of another suite, and the stand-in service's port and the inspector's are
this suite's alone.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import CLOCK_TITLE, MAIN_TITLE, StandInService, wait_for
from users import ScratchUser, can_make_users

OUTPUT = (1600, 1000)
CLOCK_SIZE = (210, 210)
NO_TRAY_LINE = "The tray entry is not shown: this desktop has no StatusNotifier host."
MENU = ["Show Corvessa", "Blink Now", "Pause Reminders", "Quit"]
REMINDER_SHOWN = "!document.getElementById('reminder-modal').classList.contains('hidden')"
WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
           "org.kde.StatusNotifierWatcher")
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"
NAMESPACED = "CORVESSA_WAYLAND_OWN_NAMESPACES"


class Screenshot:
    """One picture of the whole output, as grim takes it (PPM: plain RGB rows)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        # "P6 <width> <height> 255", one blank, then the pixels (whose first
        # bytes may look like blanks themselves).
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
        if not header:
            raise AssertionError(f"{path} is not an 8-bit PPM picture")
        self.width, self.height = int(header[1]), int(header[2])
        self.pixels = data[header.end():]

    def area(self, rect):
        """The RGB triples of a rectangle of the output, row by row."""
        out = []
        for y in range(max(0, rect["y"]), min(self.height, rect["y"] + rect["height"])):
            start = 3 * (y * self.width + max(0, rect["x"]))
            end = 3 * (y * self.width + min(self.width, rect["x"] + rect["width"]))
            row = self.pixels[start:end]
            out.extend(row[i:i + 3] for i in range(0, len(row), 3))
        return out

    def colours(self, rect):
        return len(set(self.area(rect)))


def inset(rect, margin):
    return {"x": rect["x"] + margin, "y": rect["y"] + margin,
            "width": rect["width"] - 2 * margin, "height": rect["height"] - 2 * margin}


def overlaps(a, b):
    return (a["x"] < b["x"] + b["width"] and b["x"] < a["x"] + a["width"] and
            a["y"] < b["y"] + b["height"] and b["y"] < a["y"] + a["height"])


def share_differing(first, second):
    """The share of pixels that differ between two equal-sized areas."""
    if len(first) != len(second) or not first:
        raise AssertionError("the areas differ in size")
    return sum(a != b for a, b in zip(first, second)) / len(first)


class SwaySession:
    """A headless sway session of a scratch user, with a session bus of its own.

    `env` is what a client of the session needs: the Wayland socket, the bus,
    and with Xwayland the X display that sway made for it."""

    def __init__(self, user, workdir, xwayland):
        self.user = user
        self.workdir = workdir
        self.xwayland = xwayland
        self.processes = []
        self.env = {}
        self.ipc = None

    def start(self):
        display_file = os.path.join(self.user.runtime, "display")
        config = os.path.join(self.user.runtime, "sway.conf")
        with open(config, "w") as f:
            f.write(f"xwayland {'enable' if self.xwayland else 'disable'}\n"
                    f"output HEADLESS-1 resolution {OUTPUT[0]}x{OUTPUT[1]}\n")
            if self.xwayland:
                f.write(f"exec sh -c 'echo \"$DISPLAY\" > {display_file}.new && "
                        f"mv {display_file}.new {display_file}'\n")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus()
        log = open(os.path.join(self.workdir, "sway.log"), "w")
        headless = {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                    "WLR_RENDERER": "pixman"}
        sway = subprocess.Popen([*self.user.wrapper(**headless, **self.env), "sway", "-c", config],
                                stdout=log, stderr=log)
        self.processes.append(sway)

        def sockets():
            if sway.poll() is not None:
                raise AssertionError(f"sway ended ({sway.returncode}); see {log.name}")
            names = os.listdir(self.user.runtime)
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            wayland = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            return (ipc[0], wayland[0]) if ipc and wayland else None
        ipc, wayland = wait_for("sway's sockets", sockets, 20)
        self.ipc = os.path.join(self.user.runtime, ipc)
        self.env["WAYLAND_DISPLAY"] = wayland
        wait_for("sway's answer", lambda: self.msg("-t", "get_version").get("major"), 10)
        if self.xwayland:
            self.env["DISPLAY"] = wait_for(
                "Xwayland's display", lambda: os.path.exists(display_file) and
                open(display_file).read().strip(), 20)

    def bus(self):
        read_end, write_end = os.pipe()
        bus = subprocess.Popen([*self.user.wrapper(), "dbus-daemon", "--session", "--nofork",
                                f"--print-address={write_end}"], pass_fds=[write_end],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(bus)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise AssertionError("the session bus printed no address")
        return address

    def command(self, argv):
        """A command prefix: `argv` run as the user, in the session."""
        return [*self.user.wrapper(**self.env), *argv]

    def run(self, argv):
        result = subprocess.run(self.command(argv), capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"{argv[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def spawn(self, argv, name):
        log = open(os.path.join(self.workdir, name + ".log"), "w")
        process = subprocess.Popen(self.command(argv), stdout=log, stderr=log)
        self.processes.append(process)
        return process

    def msg(self, *args):
        return json.loads(self.run(["swaymsg", "-s", self.ipc, "-r", *args]))

    def windows(self, title):
        """The mapped windows of that title, as sway's tree gives them."""
        found = []

        def walk(node, floating):
            if node.get("name") == title and node.get("shell"):
                found.append(dict(node, floating=floating))
            for child in node.get("nodes", []):
                walk(child, floating)
            for child in node.get("floating_nodes", []):
                walk(child, True)
        walk(self.msg("-t", "get_tree"), False)
        return found

    def window(self, title):
        found = self.windows(title)
        return found[0] if len(found) == 1 else None

    def close(self, title):
        """A close request, as the compositor sends it when the user closes a window."""
        self.msg(f'[title="^{title}$"]', "kill")

    def screenshot(self, name):
        path = os.path.join(self.user.runtime, name + ".ppm")
        self.run(["grim", "-t", "ppm", path])
        return Screenshot(path)

    def stop(self):
        # sway first: it takes Xwayland and its sockets down with it.
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


class SessionProgram(harness.InspectedProgram):
    """The program as the session's user, in the session, with the inspector."""

    def __init__(self, session, home, env=None):
        self.inspector_port = harness.free_port()
        env = dict(session.env, HOME=home, **(env or {}),
                   WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{self.inspector_port}")
        harness.Program.__init__(self, session, home, wrapper=session.user.wrapper(**env))
        self.pages = []


class SessionTestCase(unittest.TestCase):
    """One scratch user with one sway session for the tests of a class."""

    xwayland = False

    @classmethod
    def setUpClass(cls):
        reason = can_make_users()
        if reason:
            raise unittest.SkipTest(reason)
        cls.workdir = tempfile.mkdtemp(prefix="corvessa-wayland-")
        cls.addClassCleanup(harness.remove_workdir, cls.workdir)
        cls.user = cls.enterClassContext(ScratchUser("cvway"))
        cls.service = StandInService(harness.ARGS.port)
        cls.addClassCleanup(cls.service.stop)
        cls.session = SwaySession(cls.user, cls.workdir, cls.xwayland)
        cls.addClassCleanup(cls.session.stop)
        cls.session.start()

    def start(self, name, env=None):
        home = os.path.join(self.user.home, name)
        os.makedirs(home)
        os.chown(home, self.user.uid, self.user.gid)
        program = SessionProgram(self.session, home, env)
        self.addCleanup(program.stop)
        return program

    def wait_for_window(self, program, title, timeout=30):
        def mapped():
            self.assertTrue(program.running(), program.error_text())
            return self.session.window(title)
        return wait_for(f"the window {title!r}", mapped, timeout)

    def assert_main_page_drawn(self, program):
        """The main page ran its start-up, and its window shows it."""
        program.main_page()
        main = self.wait_for_window(program, MAIN_TITLE)
        # A drawn page has many colours; an empty window one or two.
        wait_for("the main page on the screen",
                 lambda: self.session.screenshot("main").colours(main["rect"]) > 64, 20, step=0.5)
        return main

    def assert_frameless_clock(self, shell):
        """The clock window as sway has it once it has settled."""
        seen = []

        def frameless():
            # A new window has no border for a moment, before the compositor
            # knows who draws its frame: "csd" is the settled answer.
            clock = self.session.window(CLOCK_TITLE)
            seen[:] = [clock]
            return clock if clock and clock["border"] == "csd" else None
        try:
            clock = wait_for("the clock to draw its own frame", frameless, 10)
        except AssertionError:
            self.fail(f"the compositor frames the clock: {seen}")
        # No title bar and no border of the compositor's: the window is the face alone.
        self.assertEqual(clock["deco_rect"]["height"], 0)
        self.assertEqual((clock["rect"]["width"], clock["rect"]["height"]), CLOCK_SIZE)
        self.assertEqual(clock["shell"], shell)
        self.assertTrue(clock["floating"], clock)
        wait_for("the clock's face on the screen",
                 lambda: self.session.screenshot("clock").colours(clock["rect"]) > 64, 20, step=0.5)
        return clock

    def close_main_window(self, program):
        """Closes the main window as the user would; the clock window opens."""
        self.session.close(MAIN_TITLE)
        clock = self.wait_for_window(program, CLOCK_TITLE, 15)
        wait_for("the main window to hide", lambda: not self.session.windows(MAIN_TITLE), 10)
        self.assertTrue(program.running(), "the program ended when its window closed")
        return clock


class XwaylandSessionTest(SessionTestCase):
    xwayland = True

    def x11_property(self, title, name):
        return self.session.run(["xprop", "-name", title, name])

    def test_with_xwayland_the_clock_is_an_x11_window_that_floats_above_a_later_one(self):
        program = self.start("xwayland")
        # No GDK_BACKEND: with an X display at hand the program picks X11.
        main = self.assert_main_page_drawn(program)
        self.assertEqual(main["shell"], "xwayland")

        self.close_main_window(program)
        clock = self.assert_frameless_clock("xwayland")
        # The clock asks for a place of its own, (60, 60), and to stay on top.
        # sway centres every floating X11 window on the output whatever it
        # asks, and keeps floating windows above tiled ones by its own rule.
        self.assertIn("program specified location",
                      self.x11_property(CLOCK_TITLE, "WM_NORMAL_HINTS"))
        self.assertEqual((clock["rect"]["x"], clock["rect"]["y"]),
                         ((OUTPUT[0] - CLOCK_SIZE[0]) // 2, (OUTPUT[1] - CLOCK_SIZE[1]) // 2))

        # A window mapped after the clock, over the whole output, leaves the
        # clock in sight.
        before = self.session.screenshot("before-cover")
        corner = {"x": 40, "y": 40, "width": 200, "height": 200}
        self.session.spawn(["xmessage", "-title", "Cover", "mapped after the clock"], "cover")
        cover = wait_for("the covering window", lambda: self.session.window("Cover"), 15)
        self.assertFalse(cover["floating"], cover)
        self.assertTrue(overlaps(cover["rect"], clock["rect"]), (cover["rect"], clock["rect"]))
        wait_for("the covering window on the screen", lambda: share_differing(
            before.area(corner), self.session.screenshot("cover").area(corner)) > 0.9, 15,
            step=0.5)
        # Inside the round face only the countdown's digits change; covered,
        # nearly every pixel would.
        face = inset(clock["rect"], 40)
        after = self.session.screenshot("after-cover")
        self.assertGreater(after.colours(face), 64, "the window mapped after the clock covers it")
        self.assertLess(share_differing(before.area(face), after.area(face)), 0.5,
                        "the window mapped after the clock covers it")
        self.assertEqual(self.session.window(CLOCK_TITLE)["rect"], clock["rect"])

        # No X11 tray here and no StatusNotifier host: the user hears why.
        wait_for("the line about the tray", lambda: NO_TRAY_LINE in program.error_text(), 10)
        self.assertEqual(harness.toolkit_complaints(program.error_text()), [])

    def test_a_backend_the_user_chose_is_kept(self):
        program = self.start("chosen-backend", env={"GDK_BACKEND": "wayland"})
        main = self.assert_main_page_drawn(program)
        self.assertEqual(main["shell"], "xdg_shell")
        self.assertEqual(harness.toolkit_complaints(program.error_text()), [])


class WaylandOnlySessionTest(SessionTestCase):
    xwayland = False

    def test_on_wayland_alone_the_clock_is_frameless_and_closing_the_main_window_opens_it(self):
        program = self.start("wayland-only")
        main = self.assert_main_page_drawn(program)
        self.assertEqual(main["shell"], "xdg_shell")
        # Named as its desktop entry, so a dock groups the window with it.
        self.assertEqual(main["app_id"], "com.quillant.corvessa")

        self.close_main_window(program)
        self.assert_frameless_clock("xdg_shell")
        # Closing it again once it is back: the clock once more.
        page = program.main_page()
        page.run_async("window.__CORVESSA__.invoke('show_main_window')")
        self.wait_for_window(program, MAIN_TITLE, 15)
        wait_for("the clock to close", lambda: not self.session.windows(CLOCK_TITLE), 10)
        self.close_main_window(program)
        self.assertEqual(harness.toolkit_complaints(program.error_text()), [])

    # --- the tray entry ---

    def busctl(self, *args):
        # "--": the arguments that follow may start with a minus.
        return json.loads(self.session.run(["busctl", "--user", "--json=short", "--", *args]) or
                          "null")

    def watcher_property(self, name):
        answer = self.busctl("get-property", *WATCHER, name)
        return answer["data"]

    def registered_item(self):
        try:
            items = self.watcher_property("RegisteredStatusNotifierItems")
        except AssertionError:
            return None  # no watcher yet
        if not items:
            return None
        # "<bus name>/<object path>", or an object path of the sender alone.
        entry = items[0]
        slash = entry.index("/")
        return entry[:slash], entry[slash:]

    def start_waybar(self):
        config = os.path.join(self.user.runtime, "waybar.json")
        with open(config, "w") as f:
            json.dump({"layer": "top", "position": "top", "height": 30, "modules-left": [],
                       "modules-center": [], "modules-right": ["tray"],
                       "tray": {"icon-size": 20, "spacing": 4}}, f)
        waybar = self.session.spawn(["waybar", "-c", config], "waybar")
        self.addCleanup(lambda: waybar.poll() is None and (waybar.terminate(), waybar.wait(10)))
        return waybar

    def test_without_a_tray_host_one_line_says_so_and_a_host_started_later_gets_the_item(self):
        program = self.start("tray-host-later")
        page = program.main_page()
        wait_for("the line about the tray", lambda: NO_TRAY_LINE in program.error_text(), 15)
        self.close_main_window(program)

        # A StatusNotifier host comes: the item registers with it.
        self.start_waybar()
        service, path = wait_for("the item to register", self.registered_item, 30)
        self.assertTrue(self.watcher_property("IsStatusNotifierHostRegistered"))

        def item_property(name):
            return self.busctl("get-property", service, path, ITEM, name)["data"]
        self.assertEqual(item_property("Title"), "Corvessa - Eye Wellness")
        self.assertEqual(item_property("Status"), "Active")
        icon, folder = item_property("IconName"), item_property("IconThemePath")
        self.assertTrue(os.path.isfile(os.path.join(folder, icon + ".png")), (folder, icon))

        menu = item_property("Menu")

        def layout():
            """(id, label) of each item of the menu's top level."""
            _, (_, _, children) = self.busctl("call", service, menu, DBUSMENU, "GetLayout",
                                              "iias", "0", "-1", "0")["data"]
            return [(child["data"][0], child["data"][1].get("label", {}).get("data"))
                    for child in children]
        items = layout()
        self.assertEqual([label for _, label in items], MENU)
        ids = {label: number for number, label in items}

        def clicked(label):
            return ["call", service, menu, DBUSMENU, "Event", "isvu", str(ids[label]), "clicked",
                    "i", "0", str(int(time.time()))]

        def click(label):
            self.busctl(*clicked(label))

        def paused():
            answer = page.run_async("window.__CORVESSA__.invoke('get_countdown')")
            self.assertTrue(answer["ok"], answer)
            return answer["value"]["paused"]

        # Show: the main window is back and the clock closes.
        click("Show Corvessa")
        self.wait_for_window(program, MAIN_TITLE, 15)
        wait_for("the clock to close", lambda: not self.session.windows(CLOCK_TITLE), 10)

        # Blink now: with the display mode "popup", the main page's reminder,
        # and one logged manual reminder.
        self.assertFalse(page.evaluate(REMINDER_SHOWN))
        click("Blink Now")
        page.wait_until("the reminder pop-up", REMINDER_SHOWN, 10)
        self.assertEqual(harness.query(program.home, "SELECT reminder_type FROM reminder_logs"),
                         [("manual",)])

        # Pause inverts the flag each time; its label stays.
        self.assertFalse(paused())
        click("Pause Reminders")
        wait_for("the reminders to pause", paused, 10)
        click("Pause Reminders")
        wait_for("the reminders to resume", lambda: not paused(), 10)
        self.assertEqual([label for _, label in layout()], MENU)

        # Quit ends the program with exit code 0.
        # The program may end before it answers: only its exit code tells.
        subprocess.run(self.session.command(["busctl", "--user", "--", *clicked("Quit")]),
                       capture_output=True, timeout=30)
        self.assertEqual(program.process.wait(15), 0, program.error_text())
        self.assertEqual(program.error_text().count(NO_TRAY_LINE), 1)
        self.assertEqual(harness.toolkit_complaints(program.error_text()), [])


class X11TrayTest(harness.DesktopTestCase):
    """Under X11 with a tray the status icon shows, and nothing is said about a missing one."""

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="corvessa-x11-tray-")
        cls.addClassCleanup(harness.remove_workdir, cls.workdir)
        cls.service = StandInService(harness.ARGS.port)
        cls.addClassCleanup(cls.service.stop)
        # The caller's bus is outside this suite's namespace.
        cls.desktop = harness.Desktop(cls.workdir, own_buses=True)
        cls.addClassCleanup(cls.desktop.stop)
        cls.desktop.start()

    def test_with_an_x11_tray_the_status_icon_shows_and_no_line_is_printed(self):
        program = harness.Program(self.desktop, self.new_home("x11-tray"))
        self.addCleanup(program.stop)
        wait_for("the main window", self.desktop.main_windows, 30)
        # The line would come before the icon: both come from the same fallback.
        wait_for("the status icon", self.desktop.tray_icon_area, 15)
        self.assertNotIn(NO_TRAY_LINE, program.error_text())
        self.assertEqual(harness.toolkit_complaints(program.error_text()), [])


def in_own_namespaces():
    """Runs this file again in a network and mount namespace with a /tmp of its own."""
    if os.environ.get(NAMESPACED) or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    os.environ[NAMESPACED] = "1"
    script = 'mount -t tmpfs -o mode=1777 corvessa-tmp /tmp && ip link set lo up && exec "$@"'
    os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--",
                          "sh", "-c", script, "sh", sys.executable, *sys.argv])


if __name__ == "__main__":
    in_own_namespaces()
    harness.main()
