"""An X session as a desktop gives one: Xvfb, openbox, trayer and a stand-in
notification server, and what a test does in it through xdotool and ImageMagick."""

import os
import subprocess

from processes import end_processes, start_bus
from waits import wait_for


MAIN_TITLE = "Corvessa - Eye Wellness"
CLOCK_TITLE = "Corvessa Clock"


class Desktop:
    """Xvfb, openbox, trayer and the notification stand-in.

    By default the session bus is the caller's (tests/desktop/run gives each
    file one) and Xvfb picks a free display. With own_buses, nothing of the
    caller's session leaks in: a private session bus and a stand-in system bus
    (some programs want one for sleep signals) start with the X server.
    """

    def __init__(self, workdir, display=None, own_buses=False, screen="1280x1024",
                 window_manager=("openbox", "--sm-disable")):
        self.workdir = workdir
        self.window_manager = list(window_manager)
        self.display = display
        self.screen = screen
        self.own_buses = own_buses
        self.processes = []
        self.notify_log = os.path.join(workdir, "notifications.log")
        if own_buses:
            self.env = {k: v for k, v in os.environ.items()
                        if not k.startswith(("DBUS_", "WEBKIT_", "XDG_", "WAYLAND", "DISPLAY"))}
        else:
            self.env = dict(os.environ)

    def spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def start(self):
        self.env["DISPLAY"] = ":" + self.x_server()
        if self.own_buses:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus()
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus()
        self.spawn(self.window_manager)
        wait_for("the window manager", self.window_manager_up, 10)
        self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                    "--height", "32", "--SetDockType", "true"])
        wait_for("the tray", lambda: self.tray_panel(), 10)
        self.spawn(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                    "-l", self.notify_log])
        wait_for("the notification server", self.notification_server_up, 15)

    def x_server(self):
        """Starts Xvfb; its display number once it takes connections."""
        # Without a number Xvfb picks a free one itself, so test files never share one.
        chosen = []
        if self.display is not None:
            lock = f"/tmp/.X{self.display}-lock"
            if os.path.exists(lock):
                raise AssertionError(f"display :{self.display} is in use ({lock})")
            chosen = [f":{self.display}"]
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", *chosen, "-displayfd", str(write_end), "-screen", "0",
                    self.screen + "x24", "-nolisten", "tcp"], pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            number = pipe.readline()
        if not number.endswith(b"\n"):
            raise AssertionError("Xvfb did not report its display")
        return number.decode().strip()

    def bus(self):
        """A private bus daemon; the address it prints."""
        return start_bus(self.spawn)

    def stop(self):
        end_processes(self.processes, 5)

    def admit(self, user):
        """Lets the clients of `user` (not root) connect; returns what takes it back."""
        def grant(sign):
            return subprocess.run(["xhost", f"{sign}SI:localuser:{user.name}"], env=self.env,
                                  check=True, capture_output=True)
        grant("+")
        return lambda: grant("-")

    def window_manager_up(self):
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                capture_output=True, text=True, env=self.env)
        return "window id" in result.stdout

    def notification_server_up(self):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.freedesktop.Notifications"], capture_output=True, text=True, env=self.env)
        return "boolean true" in result.stdout

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=self.env)

    def windows(self, title, visible_only=True):
        args = ["search"] + (["--onlyvisible"] if visible_only else []) + ["--name", f"^{title}$"]
        return [int(w) for w in self.xdo(*args).stdout.split()]

    def sized_windows(self, title, min_width=0, visible_only=True):
        """(id, area) of each window of that title wider than min_width."""
        found = []
        for window in self.windows(title, visible_only):
            area = self.geometry(window)
            if area and area["WIDTH"] > min_width:
                found.append((window, area))
        return found

    def main_windows(self):
        # The status icon's tray window carries the same title; it is small.
        return [w for w, _ in self.sized_windows(MAIN_TITLE, 300)]

    def program_windows(self):
        """The program's visible windows, menus included."""
        return [int(w) for w in self.xdo("search", "--onlyvisible", "--class", "corvessa").stdout.split()]

    def any_window(self, title_part):
        return [int(w) for w in self.xdo("search", "--name", title_part).stdout.split()]

    def geometry(self, window):
        """The window's area, or None once it is gone."""
        out = self.xdo("getwindowgeometry", "--shell", str(window)).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        try:
            return {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}
        except KeyError:
            return None

    def tray_panel(self):
        panels = [int(x) for x in self.xdo("search", "--class", "trayer").stdout.split()]
        sized = [g for g in (self.geometry(w) for w in panels) if g and g["HEIGHT"] == 32]
        return max(sized, key=lambda g: g["WIDTH"]) if sized else None

    def tray_icon_area(self):
        """The tray's area once an icon sits in it (an empty trayer is 2 pixels wide)."""
        panel = self.tray_panel()
        return panel if panel and panel["WIDTH"] >= 16 else None

    def close_window(self, window):
        """Asks the window to close as a user would, by Alt+F4."""
        self.xdo("windowactivate", "--sync", str(window))
        self.xdo("key", "--clearmodifiers", "alt+F4")

    def drag(self, x, y, taken):
        """Presses the first button at (x, y) and, once `taken()` says the press
        has had its effect, pulls the pointer 200 pixels right and 150 down in ten
        steps and lets go, as a user drags a window."""
        self.xdo("mousemove", "--sync", str(x), str(y))
        self.xdo("mousedown", "1")
        wait_for("the press to take", taken, 15)
        for step in range(1, 11):
            self.xdo("mousemove", "--sync", str(x + 20 * step), str(y + 15 * step))
        self.xdo("mouseup", "1")

    def menus(self):
        """The program's open menus (its tooltip is a window of the program too)."""
        def is_menu(window):
            kind = subprocess.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"],
                                  capture_output=True, text=True, env=self.env).stdout
            return "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind
        return [w for w in self.program_windows() if is_menu(w)]

    def capture(self, area, name):
        shot = os.path.join(self.workdir, "screen.png")
        subprocess.run(["import", "-window", "root", shot], check=True, env=self.env)
        crop = f"{area['WIDTH']}x{area['HEIGHT']}+{area['X']}+{area['Y']}"
        path = os.path.join(self.workdir, name + ".png")
        subprocess.run(["/usr/bin/convert", shot, "-crop", crop, "+repage", path], check=True,
                       env=self.env)
        return path

    def colours_in(self, area):
        out = subprocess.run(["/usr/bin/convert", self.capture(area, "area"), "-format", "%k",
                              "info:"], capture_output=True, text=True, check=True, env=self.env)
        return int(out.stdout.strip() or 0)

    def pixels_differing(self, first, second):
        # compare prints the count of differing pixels on its error stream.
        out = subprocess.run(["/usr/bin/compare", "-metric", "AE", first, second, "null:"],
                             capture_output=True, text=True, env=self.env)
        return float(out.stderr.split()[0])

    def notifications(self):
        try:
            with open(self.notify_log, encoding="utf-8", errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""
