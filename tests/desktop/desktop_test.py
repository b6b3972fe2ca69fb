#!/usr/bin/python3
"""The real program in a real X session.

Run by tests/desktop/run inside a private session bus. It starts Xvfb, openbox
(close requests and focus as on a desktop), trayer (an X11 tray for the status
icon), a stand-in notification server and a stand-in web service, then drives
the program with xdotool and reads its database with sqlite3.
"""

import argparse
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAIN_TITLE = "Corvessa - Eye Wellness"
CLOCK_TITLE = "Corvessa Clock"
TRAY_NOTICE = "Running in the tray. A round countdown clock will guide your next blink."
TABLES = {"settings", "product_registration", "eye_donation_pledge", "reminder_logs", "app_stats"}
UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
# The stand-in holds the launch heartbeat this long, so a window that appeared
# before the answer would be seen.
LAUNCH_DELAY = 2.0

ARGS = None


def wait_for(what, condition, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(step)


class StandInService:
    """The maker's web service on 127.0.0.1: answers everything, records every request."""

    def __init__(self, port):
        self.requests = []
        self.lock = threading.Lock()
        service = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                record = {"received": time.monotonic(), "method": self.command, "path": self.path,
                          "key": self.headers.get("X-Corvessa-Key")}
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                try:
                    record["body"] = json.loads(raw) if raw else None
                except ValueError:
                    record["body"] = raw.decode("utf-8", "replace")
                with service.lock:
                    service.requests.append(record)
                body = record["body"]
                if self.path.endswith("/heartbeat.php") and isinstance(body, dict) \
                        and body.get("event_type") == "launch":
                    time.sleep(LAUNCH_DELAY)
                reply = json.dumps({"success": True, "data": []}).encode()
                record["answered"] = time.monotonic()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            do_GET = answer
            do_POST = answer

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def snapshot(self):
        with self.lock:
            return [dict(r) for r in self.requests]

    def heartbeats(self, event_type):
        return [r for r in self.snapshot() if r["path"].endswith("/heartbeat.php")
                and isinstance(r["body"], dict) and r["body"].get("event_type") == event_type]

    def clear(self):
        with self.lock:
            self.requests.clear()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Desktop:
    """Xvfb, openbox, trayer and the notification stand-in."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.processes = []
        self.notify_log = os.path.join(workdir, "notifications.log")
        self.env = dict(os.environ)

    def spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def start(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp"], pass_fds=[write_end])
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise AssertionError("Xvfb did not report its display")
                number += chunk
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.spawn(["openbox", "--sm-disable"])
        wait_for("the window manager", self.window_manager_up, 10)
        self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                    "--height", "32", "--SetDockType", "true"])
        wait_for("the tray", lambda: self.tray_panel(), 10)
        self.spawn(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                    "-l", self.notify_log])
        wait_for("the notification server", self.notification_server_up, 15)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()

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

    def main_windows(self):
        # The status icon's tray window carries the same title; it is small.
        return [w for w in self.windows(MAIN_TITLE) if self.geometry(w)["WIDTH"] > 300]

    def any_window(self, title_part):
        return [int(w) for w in self.xdo("search", "--name", title_part).stdout.split()]

    def geometry(self, window):
        out = self.xdo("getwindowgeometry", "--shell", str(window)).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}

    def tray_panel(self):
        panels = [int(x) for x in self.xdo("search", "--class", "trayer").stdout.split()]
        sized = [(self.geometry(w), w) for w in panels]
        sized = [(g, w) for g, w in sized if g["HEIGHT"] == 32]
        return max(sized, key=lambda gw: gw[0]["WIDTH"])[0] if sized else None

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


class Program:
    def __init__(self, desktop, home):
        self.home = home
        self.stdout = open(os.path.join(home, "..", os.path.basename(home) + ".out"), "w+")
        self.stderr = open(os.path.join(home, "..", os.path.basename(home) + ".err"), "w+")
        env = dict(desktop.env, HOME=home)
        self.process = subprocess.Popen([ARGS.binary], env=env, stdout=self.stdout,
                                        stderr=self.stderr, cwd=home)

    def error_text(self):
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stdout.close()
        self.stderr.close()


class DesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="corvessa-desktop-")
        cls.service = StandInService(ARGS.port)
        cls.desktop = Desktop(cls.workdir)
        cls.desktop.start()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()
        cls.service.stop()
        if os.environ.get("CORVESSA_KEEP_DESKTOP_FILES"):
            print(f"files kept in {cls.workdir}", file=sys.stderr)
        else:
            shutil.rmtree(cls.workdir, ignore_errors=True)

    def setUp(self):
        self.service.clear()

    def new_home(self, name):
        home = os.path.join(self.workdir, name)
        os.makedirs(home)
        return home

    def test_first_start_runs_in_the_tray_until_quit(self):
        desktop, service = self.desktop, self.service
        home = self.new_home("first-start")
        program = Program(desktop, home)
        self.addCleanup(program.stop)

        # Start-up reports the launch and waits for the answer before any window.
        wait_for("the launch heartbeat", lambda: service.heartbeats("launch"), 20)
        launch = service.heartbeats("launch")[0]
        self.assertEqual(launch["key"], "corvessa-desk-client-token")
        while "answered" not in service.heartbeats("launch")[0]:
            self.assertEqual(desktop.any_window("Corvessa"), [],
                             "a window exists before the launch heartbeat was answered")
            self.assertIsNone(program.process.poll())
            time.sleep(0.05)
        answered = service.heartbeats("launch")[0]["answered"]

        # The database already holds the five tables and the device identifier.
        database = os.path.join(home, ".corvessa", "corvessa.db")
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
            tables = {row[0] for row in db.execute(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")}
            user_id, full_name = db.execute("SELECT user_id, full_name FROM settings WHERE id = 1").fetchone()
        self.assertEqual(tables, TABLES)
        self.assertRegex(user_id, UUID_V4)
        self.assertEqual(launch["body"]["device_id"], user_id)
        self.assertEqual(launch["body"]["full_name"], "")
        self.assertEqual(full_name, "")

        main = wait_for("the main window", desktop.main_windows, 30)[0]
        self.assertGreaterEqual(time.monotonic(), answered)
        area = desktop.geometry(main)
        self.assertEqual((area["WIDTH"], area["HEIGHT"]), (980, 720))
        # A rendered page has many colours; a blank or failed view has one or two.
        wait_for("the main page to render", lambda: desktop.colours_in(area) > 64, 30, step=0.5)

        # Closing the main window only hides it: the clock comes up and a
        # notification says the program goes on in the tray.
        desktop.xdo("windowactivate", "--sync", str(main))
        desktop.xdo("key", "--clearmodifiers", "alt+F4")
        clock = wait_for("the clock window", lambda: desktop.windows(CLOCK_TITLE), 15)[0]
        wait_for("the main window to hide", lambda: not desktop.main_windows(), 10)
        wait_for("the tray notification", lambda: TRAY_NOTICE in desktop.notifications(), 10)
        self.assertIn("Corvessa", desktop.notifications())
        clock_area = desktop.geometry(clock)
        self.assertEqual((clock_area["WIDTH"], clock_area["HEIGHT"]), (210, 210))
        self.assertEqual((clock_area["X"], clock_area["Y"]), (60, 60))

        # The clock page draws its face and follows the countdown events.
        wait_for("the clock page to render", lambda: desktop.colours_in(clock_area) > 16, 20, step=0.5)
        before = desktop.capture(clock_area, "clock-before")
        time.sleep(2.5)
        after = desktop.capture(clock_area, "clock-after")
        self.assertGreater(desktop.pixels_differing(before, after), 0,
                           "the clock did not change with the countdown")

        # Its face is a drag region: pressing it and moving the pointer moves the window.
        desktop.xdo("mousemove", str(clock_area["X"] + 105), str(clock_area["Y"] + 70))
        desktop.xdo("mousedown", "1")
        time.sleep(0.5)
        for step in range(1, 11):
            desktop.xdo("mousemove", str(clock_area["X"] + 105 + 20 * step),
                        str(clock_area["Y"] + 70 + 15 * step))
            time.sleep(0.05)
        desktop.xdo("mouseup", "1")
        moved = wait_for("the clock to move", lambda: (lambda g: g if g["X"] > 200 else None)(
            desktop.geometry(clock)), 5)
        self.assertGreater(moved["Y"], 150)

        time.sleep(1.0)
        self.assertIsNone(program.process.poll(), "the program ended when its window closed")

        # The clock's "Open" button is a command through the global bridge: the
        # main window comes back and the clock closes.
        desktop.xdo("mousemove", str(moved["X"] + 105), str(moved["Y"] + 178))
        desktop.xdo("click", "1")
        wait_for("the main window to come back", desktop.main_windows, 10)
        wait_for("the clock to close", lambda: not desktop.windows(CLOCK_TITLE, False), 10)

        # Minimising the main window brings the clock up; focusing it again closes the clock.
        desktop.xdo("windowminimize", "--sync", str(main))
        wait_for("the clock after minimising", lambda: desktop.windows(CLOCK_TITLE), 10)
        desktop.xdo("windowactivate", "--sync", str(main))
        wait_for("the clock to close on focus", lambda: not desktop.windows(CLOCK_TITLE, False), 10)
        wait_for("the main window to be up again", lambda: desktop.main_windows() == [main], 5)
        self.assertIn(main, desktop.windows(MAIN_TITLE, visible_only=False),
                      "the main window was destroyed")

        # The tray's menu: a right click on the status icon, then the fourth item.
        panel = desktop.tray_panel()
        self.assertIsNotNone(panel)
        x = panel["X"] + panel["WIDTH"] // 2
        y = panel["Y"] + panel["HEIGHT"] // 2
        desktop.xdo("mousemove", str(x), str(y))
        desktop.xdo("click", "3")
        time.sleep(1.0)
        for _ in range(4):
            desktop.xdo("key", "Down")
            time.sleep(0.15)
        desktop.xdo("key", "Return")
        code = program.process.wait(15)
        self.assertEqual(code, 0, program.error_text())
        self.assertEqual(len(service.heartbeats("launch")), 1)

    def test_a_database_that_cannot_be_opened_ends_start_up(self):
        def folder_in_its_place(path):
            os.makedirs(path)

        def not_a_database(path):
            os.makedirs(os.path.dirname(path))
            with open(path, "wb") as f:
                f.write(b"these bytes are not an SQLite database file, not even close" * 100)

        for name, prepare in [("folder", folder_in_its_place), ("garbage", not_a_database)]:
            with self.subTest(name):
                home = self.new_home("unopenable-" + name)
                prepare(os.path.join(home, ".corvessa", "corvessa.db"))
                program = Program(self.desktop, home)
                self.addCleanup(program.stop)
                code = program.process.wait(30)
                errors = program.error_text()
                self.assertEqual(code, 101, errors)
                self.assertTrue(errors.startswith("failed to open corvessa.db: "), errors)
                self.assertEqual(self.service.snapshot(), [], "start-up reached the web service")
                self.assertEqual(self.desktop.any_window("Corvessa"), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--port", type=int, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
