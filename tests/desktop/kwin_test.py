#!/usr/bin/python3
"""The real program under KDE's window manager, KWin on X11.

Runs where kwin_x11 is installed (a Debian 13 root with the packages of
tests/desktop/kwin-packages), not from tests/desktop/run: KWin is not part of
the Debian 12 test machine. Without kwin_x11 every test fails.

KWin holds the compositing manager's selection even while it does not
composite, and by default it keeps a window that asks for the focus without a
fresh user time behind the one the user works in.
"""

import os
import re
import shutil
import subprocess
import time

import dbus

import clock_face
import harness
from program import Program, change_database, run_once
from waits import wait_for
from x_session import CLOCK_TITLE, Desktop
from wayland_test import X11_CLIENT_MESSAGE

DESKTOP_COLOUR = "#3cb371"
DESKTOP_RGB = (0x3C, 0xB3, 0x71)
CORNERS = [(2, 2), (207, 2), (2, 207), (207, 207)]
OTHER_TITLE = "Other work"
WATCHER = "org.kde.StatusNotifierWatcher"
DBUSMENU = "com.canonical.dbusmenu"

# A window of another program that the user is working in: GTK stamps its
# _NET_WM_USER_TIME at each click, as KWin's focus-stealing prevention expects.
OTHER_WINDOW = f"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="{OTHER_TITLE}")
window.set_default_size(1000, 800)
window.move(0, 0)
window.add(Gtk.Entry())
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


def interface(bus, name, path, iface):
    return dbus.Interface(bus.get_object(name, path, introspect=False), iface)


def close_to(colour, expected, tolerance=10):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class KwinTest(harness.DesktopTestCase):
    maxDiff = None
    workdir_prefix = "corvessa-kwin-"

    @classmethod
    def make_desktop(cls):
        desktop = Desktop(cls.workdir, window_manager=["kwin_x11", "--replace"])
        desktop.env["KWIN_COMPOSE"] = "N"
        return desktop

    @classmethod
    def setUpClass(cls):
        if not shutil.which("kwin_x11"):
            raise AssertionError("kwin_x11 is not installed (tests/desktop/kwin-packages)")
        super().setUpClass()
        # A tray host's watcher, so the tray entry is a status-notifier item
        # whose menu the test chooses from as Plasma's panel would.
        cls.watcher_log = os.path.join(cls.workdir, "watcher.log")
        cls.watcher = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", WATCHER, "/StatusNotifierWatcher", WATCHER,
             "-l", cls.watcher_log], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(lambda: (cls.watcher.terminate(), cls.watcher.wait(5)))
        cls.bus = dbus.SessionBus()
        wait_for("the watcher stand-in", lambda: cls.bus.name_has_owner(WATCHER), 15)
        mock = interface(cls.bus, WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock")
        mock.AddProperties(WATCHER, {
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array([], signature="s")})
        for method in ("RegisterStatusNotifierItem", "RegisterStatusNotifierHost"):
            mock.AddMethod(WATCHER, method, "s", "", "")
        subprocess.run(["xsetroot", "-solid", DESKTOP_COLOUR], check=True, env=cls.desktop.env)
        cls.wait_for_compositing(False)

    def setUp(self):
        self.service.reset()

    # --- KWin ---

    @classmethod
    def compositing(cls):
        """KWin's own word: None until it answers on the bus."""
        try:
            properties = interface(cls.bus, "org.kde.KWin", "/Compositor",
                                   dbus.PROPERTIES_IFACE)
            return bool(properties.Get("org.kde.kwin.Compositing", "active"))
        except dbus.DBusException:
            return None

    @classmethod
    def wait_for_compositing(cls, active):
        wait_for(f"KWin with compositing {'on' if active else 'off'}",
                 lambda: cls.compositing() is active, 30, step=0.25)

    def replace_kwin(self, compose):
        """A new KWin takes over, as when the user's session restarts it."""
        env = dict(self.desktop.env, KWIN_COMPOSE=compose)
        kwin = subprocess.Popen(["kwin_x11", "--replace"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.desktop.processes.append(kwin)
        self.wait_for_compositing(compose != "N")

    def restore_kwin(self):
        if self.compositing() is not False:
            self.replace_kwin("N")

    # --- windows ---

    def xprop_root(self, name):
        return subprocess.run(["xprop", "-root", name], capture_output=True, text=True,
                              env=self.desktop.env).stdout

    def active_window(self):
        match = re.search(r"window id # (0x[0-9a-f]+)", self.xprop_root("_NET_ACTIVE_WINDOW"))
        return int(match.group(1), 16) if match else 0

    def stacking(self):
        """Managed windows, bottom to top."""
        out = self.xprop_root("_NET_CLIENT_LIST_STACKING")
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def states(self, window):
        return subprocess.run(["xprop", "-id", str(window), "_NET_WM_STATE"], capture_output=True,
                              text=True, env=self.desktop.env).stdout.strip()

    def shape(self, window):
        """xwininfo's line on the window's bounding shape."""
        out = subprocess.run(["xwininfo", "-shape", "-id", str(window)], capture_output=True,
                             text=True, env=self.desktop.env).stdout
        if "Window shape extents" in out:
            return "shaped"
        return "none" if "No window shape defined" in out else "gone"

    def corners(self, clock):
        area = self.desktop.geometry(clock)
        if not area:  # between two window managers
            return [None] * len(CORNERS), None, None
        shot = self.desktop.capture(area, "clock-corners")
        rgb = subprocess.run(["/usr/bin/convert", shot, "-depth", "8", "rgb:-"],
                             capture_output=True, check=True).stdout
        at = lambda x, y: tuple(rgb[(y * area["WIDTH"] + x) * 3:(y * area["WIDTH"] + x) * 3 + 3])
        return [at(x, y) for x, y in CORNERS], at, {**area, "X": 0, "Y": 0}

    def start_other_window(self):
        """Another program's window, focused by a click in it."""
        other = subprocess.Popen(["/usr/bin/python3", "-c", OTHER_WINDOW], env=self.desktop.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.terminate(), other.wait(5)))
        window = wait_for("the other window", lambda: self.desktop.windows(OTHER_TITLE), 20)[0]
        area = wait_for("the other window's place", lambda: self.desktop.geometry(window), 10)
        # Clear of the clock, which floats at (60, 60) above every window.
        self.desktop.xdo("mousemove", "--sync", str(area["X"] + 600), str(area["Y"] + 500))
        self.desktop.xdo("click", "1")
        wait_for("the other window to be active", lambda: self.active_window() == window, 10)
        return window

    def assert_main_comes_over(self, other, timeout):
        def in_front():
            mains = self.desktop.main_windows()
            if not mains or self.active_window() != mains[0]:
                return None
            order = self.stacking()
            return mains[0] if order.index(mains[0]) > order.index(other) else None
        try:
            return wait_for("the main window in front", in_front, timeout, step=0.25)
        except AssertionError:
            mains = self.desktop.main_windows()
            self.fail(f"active {self.active_window():#x}, other {other:#x}, main "
                      f"{[hex(m) for m in mains]}, its state "
                      f"{[self.states(m) for m in mains]}, stacking "
                      f"{[hex(w) for w in self.stacking()]}")

    def close_main_window(self):
        main = wait_for("the main window", self.desktop.main_windows, 40)[0]
        # As a task bar asks: KWin's Alt+F4 is a global shortcut, which needs
        # Plasma's shortcut daemon.
        subprocess.run(["/usr/bin/python3", "-c", X11_CLIENT_MESSAGE, "_NET_CLOSE_WINDOW",
                        hex(main), "0", "2"], check=True, env=self.desktop.env)
        wait_for("the main window to hide", lambda: not self.desktop.main_windows(), 10)
        wait_for("the clock", lambda: self.desktop.windows(CLOCK_TITLE), 15)

    # --- the tray item ---

    def tray_menu(self, program):
        """(bus name, menu path) of the program's status-notifier item."""
        def registered():
            with open(self.watcher_log, encoding="utf-8") as log:
                paths = re.findall(r"RegisterStatusNotifierItem \"([^\"]+)\"", log.read())
            return paths[-1] if paths else None
        path = wait_for("the tray item to register", registered, 20)
        daemon = interface(self.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus")
        # The program has more than one connection to the bus; one holds the item.
        for name in self.bus.list_names():
            if not name.startswith(":") or \
                    daemon.GetConnectionUnixProcessID(name) != program.process.pid:
                continue
            properties = interface(self.bus, name, path, dbus.PROPERTIES_IFACE)
            try:
                return name, str(properties.Get("org.kde.StatusNotifierItem", "Menu", timeout=5))
            except dbus.DBusException:
                continue
        raise AssertionError(f"no tray item {path} of process {program.process.pid}")

    def choose_in_tray(self, program, label):
        """As Plasma's panel does: the item's id and the clicked event, stamped
        with the wall clock's seconds (not an X server time)."""
        name, menu = self.tray_menu(program)
        menu_of = interface(self.bus, name, menu, DBUSMENU)
        _, (_, _, children) = menu_of.GetLayout(0, -1, dbus.Array([], signature="s"))
        ids = {str(child[1].get("label", "")): int(child[0]) for child in children}
        self.assertIn(label, ids)
        menu_of.Event(dbus.Int32(ids[label]), "clicked", dbus.Int32(0, variant_level=1),
                      dbus.UInt32(int(time.time())))

    # --- tests ---

    def test_without_compositing_the_clock_is_cut_to_its_face_and_follows_kwin(self):
        self.addCleanup(self.restore_kwin)
        program = Program(self.desktop, self.new_home("shape"))
        self.addCleanup(program.stop)
        # Closed, not minimised: a window manager that goes maps its iconic
        # windows again, and the main window then takes the clock's place.
        self.close_main_window()
        clock = self.desktop.windows(CLOCK_TITLE)[0]
        area = self.desktop.geometry(clock)
        wait_for("the clock page to render", lambda: self.desktop.colours_in(area) > 16, 30,
                 step=0.5)

        def cut_to_face(what):
            def cut():
                corners, at, window = self.corners(clock)
                if self.shape(clock) != "shaped" or not at:
                    return None
                if not all(close_to(c, DESKTOP_RGB) for c in corners):
                    return None
                # A window mapped again shows its page a moment later.
                margins = clock_face.margins(at, window)
                whole = all(m is not None and abs(m - clock_face.MARGIN) <= 1 for m in margins)
                return (at, window) if whole else None
            try:
                at, window = wait_for(what, cut, 15, step=0.5)
            except AssertionError:
                corners, at, window = self.corners(clock)
                self.fail(f"{what}: shape {self.shape(clock)}, corners {corners}, margins "
                          f"{at and clock_face.margins(at, window)}")
            self.assertEqual(clock_face.buttons_drawn(at, window, 1), "")

        cut_to_face("the clock cut to its face without compositing")
        # Compositing comes on: KWin blends the whole window, shadow and all.
        self.replace_kwin("O2")
        try:
            wait_for("the clock's shape to go", lambda: self.shape(clock) == "none", 15,
                     step=0.25)
        except AssertionError:
            self.fail("under KWin's compositing the clock stays cut to its face:\n" +
                      program.error_text()[-2000:])
        # And goes off again.
        self.replace_kwin("N")
        cut_to_face("the clock cut to its face again")

    def test_the_tray_show_item_brings_the_main_window_over_the_focused_one(self):
        program = Program(self.desktop, self.new_home("tray-show"))
        self.addCleanup(program.stop)
        self.close_main_window()
        other = self.start_other_window()
        self.choose_in_tray(program, "Show Corvessa")
        self.assert_main_comes_over(other, 15)
        wait_for("the clock to close", lambda: not self.desktop.windows(CLOCK_TITLE), 10)

    def test_a_due_pop_up_reminder_comes_over_the_focused_window(self):
        home = self.new_home("due-pop-up")
        run_once(self.desktop, home, self.service)
        change_database(home, "UPDATE settings SET blink_interval_min = 1, "
                              "reminder_display_mode = 'popup'")
        program = Program(self.desktop, home)
        self.addCleanup(program.stop)
        self.close_main_window()
        other = self.start_other_window()
        # The first cycle is one minute long.
        self.assert_main_comes_over(other, 90)


if __name__ == "__main__":
    harness.main()
