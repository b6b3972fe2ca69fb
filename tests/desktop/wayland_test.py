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
from processes import end_processes, start_bus
from program import InspectedProgram, Program, query, toolkit_complaints
from service import StandInService, free_port
from users import ScratchUser, can_make_users
from waits import wait_for
from x_session import CLOCK_TITLE, MAIN_TITLE, Desktop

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


def text_of(path):
    """A file's text, or None while it is not there."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def share_differing(first, second):
    """The share of pixels that differ between two equal-sized areas."""
    if len(first) != len(second) or not first:
        raise AssertionError("the areas differ in size")
    return sum(a != b for a, b in zip(first, second)) / len(first)


class Session:
    """A headless compositor's session of a scratch user, with a session bus of its own.

    `env` is what a client of the session needs: the Wayland socket, the bus,
    and with Xwayland the X display that the compositor made for it."""

    def __init__(self, user, workdir):
        self.user = user
        self.workdir = workdir
        self.processes = []
        self.logs = []
        self.env = {}

    def log(self, name):
        log = open(os.path.join(self.workdir, name + ".log"), "w")
        self.logs.append(log)
        return log

    def bus(self):
        return start_bus(lambda argv, pass_fds: self.processes.append(
            self.user.popen(argv, pass_fds=pass_fds)))

    def command(self, argv):
        """A command prefix: `argv` run as the user, in the session."""
        return [*self.user.wrapper(**self.env), *argv]

    def run(self, argv):
        result = subprocess.run(self.command(argv), capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"{argv[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def spawn(self, argv, name):
        log = self.log(name)
        process = subprocess.Popen(self.command(argv), stdout=log, stderr=log)
        self.processes.append(process)
        return process

    def stop(self):
        # The clients, then the compositor (it takes Xwayland down with it), the bus last.
        end_processes(self.processes, 10)
        for log in self.logs:
            log.close()


class SwaySession(Session):
    """A headless sway session, with or without Xwayland."""

    def __init__(self, user, workdir, xwayland):
        super().__init__(user, workdir)
        self.xwayland = xwayland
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
        log = self.log("sway")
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
                "Xwayland's display", lambda: (text_of(display_file) or "").strip(), 20)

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

    def colours(self, window, name):
        """The colours of the window's area on the screen."""
        return self.screenshot(name).colours(window["rect"])


# One EWMH message to the root window, as a taskbar sends it: the message's
# name, the window and up to five numbers. xdotool and xprop send none.
X11_CLIENT_MESSAGE = r"""
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    # XClientMessageEvent, padded to the size of an XEvent.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


display = x.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
event = ClientMessage(type=33, send_event=1, display=display, window=int(sys.argv[2], 0),
                      message_type=x.XInternAtom(display, sys.argv[1].encode(), 0), format=32)
for i, value in enumerate(sys.argv[3:]):
    event.data[i] = int(value)
# SubstructureRedirectMask | SubstructureNotifyMask: what the window manager hears.
if not x.XSendEvent(display, x.XDefaultRootWindow(display), 0, (1 << 20) | (1 << 19),
                    ctypes.byref(event)):
    sys.exit("the message was not sent")
x.XSync(display, 0)
x.XCloseDisplay(display)
"""
# The source of a request in an EWMH message: a pager or taskbar, which window
# managers obey as the user's own.
FROM_PAGER = 2


class MutterSession(Session):
    """A headless session of GNOME's compositor, mutter, with the Xwayland it
    starts along with itself.

    mutter has no command interface of its own: its windows are seen, and
    asked, through X11 alone."""

    wayland_name = "corvessa-wayland"

    def start(self):
        # On a booted system this is there already, made by root for everyone;
        # mutter refuses to make it itself.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus()
        found = os.path.join(self.user.runtime, "x11-display")
        # mutter gives the command it runs the X display and its authority, and
        # ends when that command ends.
        report = (f'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" > {found}.new && '
                  f'mv {found}.new {found} && exec sleep infinity')
        log = self.log("mutter")
        mutter = subprocess.Popen(
            [*self.user.wrapper(**self.env), "mutter", "--headless", "--wayland",
             "--virtual-monitor", f"{OUTPUT[0]}x{OUTPUT[1]}", "--wayland-display",
             self.wayland_name, "--", "sh", "-c", report], stdout=log, stderr=log)
        self.processes.append(mutter)

        def reported():
            if mutter.poll() is not None:
                raise AssertionError(f"mutter ended ({mutter.returncode}); see {log.name}")
            return (text_of(found) or "").split()
        display, authority = wait_for("mutter's X display", reported, 30)
        self.env.update(WAYLAND_DISPLAY=self.wayland_name, DISPLAY=display, XAUTHORITY=authority)
        wait_for("mutter to manage the X display", lambda: "window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 20)

    def windows(self, title):
        """The viewable X11 windows of that title, as xwininfo gives them."""
        out = subprocess.run(self.command(["xdotool", "search", "--onlyvisible", "--name",
                                           f"^{title}$"]), capture_output=True, text=True,
                             timeout=30).stdout
        found = [self.x_window(int(w)) for w in out.split()]
        return [w for w in found if w]

    def window(self, title):
        found = self.windows(title)
        return found[0] if len(found) == 1 else None

    def x_window(self, window):
        """The window's place on the screen and its parent, or None once it is gone."""
        result = subprocess.run(self.command(["xwininfo", "-stats", "-children", "-id",
                                              hex(window)]),
                                capture_output=True, text=True, timeout=30)
        fields = dict(re.findall(r"^\s*([A-Za-z -]+?):\s+(\S+)", result.stdout, re.M))
        try:
            rect = {"x": int(fields["Absolute upper-left X"]),
                    "y": int(fields["Absolute upper-left Y"]),
                    "width": int(fields["Width"]), "height": int(fields["Height"])}
            return {"id": window, "rect": rect, "parent": int(fields["Parent window id"], 16),
                    "root": int(fields["Root window id"], 16)}
        except KeyError:
            return None

    def property(self, window, name):
        return self.run(["xprop", "-id", hex(window["id"]), name])

    def stacking(self):
        """The managed windows from bottom to top, as mutter tells pagers."""
        listed = self.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", listed)]

    def server_stacking(self):
        """The X server's own order of the top windows, bottom to top."""
        tree = self.run(["xwininfo", "-root", "-children"])
        # xwininfo lists the children from the top.
        return [int(w, 16) for w in reversed(re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M))]

    def above(self, upper, lower):
        """Whether one window is above another, in mutter's order and the X server's."""
        managed = self.stacking()
        # A framed window's frame is the one the X server stacks.
        server = self.server_stacking()
        toplevel = [w["parent"] if w["parent"] != w["root"] else w["id"] for w in (upper, lower)]
        return (all(w["id"] in managed for w in (upper, lower)) and
                managed.index(upper["id"]) > managed.index(lower["id"]) and
                all(t in server for t in toplevel) and
                server.index(toplevel[0]) > server.index(toplevel[1]))

    def activate(self, window):
        """Brings the window to the front, as a taskbar does when the user picks it."""
        self.send("_NET_ACTIVE_WINDOW", window["id"], FROM_PAGER, 0, 0)

    def active(self):
        found = re.search(r"0x[0-9a-f]+", self.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"]))
        return int(found[0], 16) if found else None

    def send(self, message, window, *data):
        self.run(["/usr/bin/python3", "-c", X11_CLIENT_MESSAGE, message, hex(window),
                  *map(str, data)])

    def close(self, title):
        """A close request, as a taskbar sends it."""
        window = self.window(title)
        if not window:
            raise AssertionError(f"no window {title!r} to close")
        self.send("_NET_CLOSE_WINDOW", window["id"], 0, FROM_PAGER)

    def picture(self, window, name):
        """What the window itself shows. Only that: Xwayland has no picture of
        the whole screen, where mutter puts windows together."""
        path = os.path.join(self.user.runtime, name + ".ppm")
        self.run(["import", "-window", hex(window["id"]), "-depth", "8", f"ppm:{path}"])
        return Screenshot(path)

    def colours(self, window, name):
        picture = self.picture(window, name)
        return picture.colours({"x": 0, "y": 0, "width": picture.width, "height": picture.height})


class SessionProgram(InspectedProgram):
    """The program as the session's user, in the session, with the inspector."""

    def __init__(self, session, home, env=None):
        self.inspector_port = free_port()
        env = dict(session.env, HOME=home, **(env or {}),
                   WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{self.inspector_port}",
                   GIO_USE_PROXY_RESOLVER="dummy")  # as program.InspectedProgram
        Program.__init__(self, session, home, wrapper=session.user.wrapper(**env))
        self.pages = []


class SessionTestCase(unittest.TestCase):
    """One scratch user with one compositor's session (sway unless
    `new_session` says otherwise) for the tests of a class."""

    xwayland = False

    @classmethod
    def new_session(cls):
        return SwaySession(cls.user, cls.workdir, cls.xwayland)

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
        cls.session = cls.new_session()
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
                 lambda: self.session.colours(main, "main") > 64, 20, step=0.5)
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
        self.assertEqual(toolkit_complaints(program.error_text()), [])

    def test_a_backend_the_user_chose_is_kept(self):
        program = self.start("chosen-backend", env={"GDK_BACKEND": "wayland"})
        main = self.assert_main_page_drawn(program)
        self.assertEqual(main["shell"], "xdg_shell")
        self.assertEqual(toolkit_complaints(program.error_text()), [])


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
        self.assertEqual(toolkit_complaints(program.error_text()), [])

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
        self.assertEqual(query(program.home, "SELECT reminder_type FROM reminder_logs"),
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
        self.assertEqual(toolkit_complaints(program.error_text()), [])


class MutterSessionTest(SessionTestCase):
    """GNOME's compositor, which grants an X11 window its place and keep-above."""

    @classmethod
    def new_session(cls):
        if not shutil.which("mutter"):
            raise AssertionError("this test needs mutter (scripts/install-deps)")
        return MutterSession(cls.user, cls.workdir)

    def open_window(self, title, *geometry):
        """A window of another program, xmessage's, mapped now."""
        other = self.session.spawn(["xmessage", *geometry, "-title", title, title], title)
        self.addCleanup(lambda: other.poll() is None and (other.terminate(), other.wait(10)))
        return wait_for(f"the window {title!r}", lambda: self.session.window(title), 15)

    def raise_window(self, window, over):
        self.session.activate(window)
        wait_for(f"{window['id']:#x} to come to the front", lambda: self.session.active() ==
                 window["id"] and self.session.above(window, over), 15)

    def test_an_x11_clock_gets_its_place_and_stays_above_a_window_mapped_and_raised_later(self):
        program = self.start("mutter")
        # No GDK_BACKEND: with an X display at hand the program picks X11,
        # and its window is on the X display.
        main = self.assert_main_page_drawn(program)
        # mutter frames an ordinary window: the clock's lack of a frame is its own.
        self.assertNotEqual(main["parent"], main["root"], main)

        self.close_main_window(program)
        seen = []

        def placed():
            clock = self.session.window(CLOCK_TITLE)
            seen[:] = [clock]
            return clock if clock and clock["rect"] == {"x": 60, "y": 60, "width": CLOCK_SIZE[0],
                                                        "height": CLOCK_SIZE[1]} else None
        try:
            clock = wait_for("the clock at (60, 60)", placed, 15)
        except AssertionError:
            self.fail(f"the clock is not where it asked to be: {seen}")
        # Frameless: the toplevel is the clock's own window, no frame of mutter's around it.
        self.assertEqual(clock["parent"], clock["root"], clock)
        extents = self.session.property(clock, "_NET_FRAME_EXTENTS")
        self.assertIn(re.findall(r"\d+", extents.partition("=")[2]), ([], ["0"] * 4), extents)
        wait_for("the clock's face drawn", lambda: self.session.colours(clock, "clock") > 64, 20,
                 step=0.5)
        wait_for("the clock kept above", lambda: "_NET_WM_STATE_ABOVE" in
                 self.session.property(clock, "_NET_WM_STATE"), 10)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.session.property(clock, "_NET_WM_STATE"))

        # A window mapped after the clock, over the whole output, stays below
        # it; so it does when the user brings it to the front.
        cover = self.open_window("Cover", "-geometry", f"{OUTPUT[0]}x{OUTPUT[1]}+0+0")
        self.assertTrue(overlaps(cover["rect"], clock["rect"]), (cover["rect"], clock["rect"]))
        wait_for("the clock above the window mapped after it",
                 lambda: self.session.above(clock, cover), 10)
        # A second window in front of the cover first: the cover's rise is then seen.
        marker = self.open_window("Marker")
        self.raise_window(marker, cover)
        self.raise_window(cover, marker)
        self.assertTrue(self.session.above(clock, cover), "the window brought to the front covers "
                        f"the clock: {self.session.stacking()}")
        self.assertEqual(self.session.window(CLOCK_TITLE)["rect"], clock["rect"])

        self.assertEqual(toolkit_complaints(program.error_text()), [])


class X11TrayTest(harness.DesktopTestCase):
    """Under X11 with a tray the status icon shows, and nothing is said about a missing one."""

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="corvessa-x11-tray-")
        cls.addClassCleanup(harness.remove_workdir, cls.workdir)
        cls.service = StandInService(harness.ARGS.port)
        cls.addClassCleanup(cls.service.stop)
        # The caller's bus is outside this suite's namespace.
        cls.desktop = Desktop(cls.workdir, own_buses=True)
        cls.addClassCleanup(cls.desktop.stop)
        cls.desktop.start()

    def test_with_an_x11_tray_the_status_icon_shows_and_no_line_is_printed(self):
        program = Program(self.desktop, self.new_home("x11-tray"))
        self.addCleanup(program.stop)
        wait_for("the main window", self.desktop.main_windows, 30)
        # The line would come before the icon: both come from the same fallback.
        wait_for("the status icon", self.desktop.tray_icon_area, 15)
        self.assertNotIn(NO_TRAY_LINE, program.error_text())
        self.assertEqual(toolkit_complaints(program.error_text()), [])


def in_own_namespaces():
    """Runs this file again in a network namespace, with X sockets of its own.

    Only the socket folder is private: the checkout and the binary may be
    under /tmp. Xwayland's lock files stay shared, so its display number
    never takes one that another X server holds.
    """
    if os.environ.get(NAMESPACED) or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    os.environ[NAMESPACED] = "1"
    script = ("mkdir -p -m 1777 /tmp/.X11-unix && "
              "mount -t tmpfs -o mode=1777 corvessa-x11 /tmp/.X11-unix && "
              'ip link set lo up && exec "$@"')
    os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--",
                          "sh", "-c", script, "sh", sys.executable, *sys.argv])


if __name__ == "__main__":
    in_own_namespaces()
    harness.main()
