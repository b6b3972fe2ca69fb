#!/usr/bin/python3
"""The real program in a real X session.

Run by tests/desktop/run inside a private session bus. It starts Xvfb, openbox
(close requests and focus as on a desktop), trayer (an X11 tray for the status
icon), a stand-in notification server and a stand-in web service, then drives
the program with xdotool and reads its database with sqlite3.
"""

import grp
import itertools
import json
import os
import pwd
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import tempfile
import time
import urllib.parse

import harness
import users
from harness import DesktopTestCase
from program import InspectedProgram, Program, database_of, query, toolkit_complaints
from service import Reply
from waits import wait_for
from x_session import CLOCK_TITLE, MAIN_TITLE

TRAY_NOTICE = "Running in the tray. A round countdown clock will guide your next blink."
TABLES = {"settings", "product_registration", "eye_donation_pledge", "reminder_logs", "app_stats"}
UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
# The stand-in holds the launch heartbeat this long, so a window that appeared
# before the answer would be seen.
LAUNCH_DELAY = 2.0
PICTURE = os.path.join("corvessa", "tray", "corvessa-tray.png")
NO_PICTURE = "The tray icon has no picture: "
APP_ID = "com.quillant.corvessa"
# A call as the stand-in notification server logs it.
NOTIFY_CALL = re.compile(r'Notify "(?P<app>[^"]*)" \d+ "(?P<icon>[^"]*)" "(?P<title>[^"]*)" '
                         r'"(?P<body>[^"]*)" \[.*\] (?P<hints>\{.*\}) -?\d+$')
# A decimal mark of one byte and one of two (U+066B).
MARKED_LOCALES = ("de_DE", "ps_AF")
# Every volume through the page's own bridge, then the stored one.
SAVE_VOLUMES = """(async () => {
    const bridge = window.__CORVESSA__;
    const settings = await bridge.invoke('get_settings');
    const answers = {};
    for (const volume of %s) {
        answers[volume] = await bridge.invoke('save_settings', {settings: {...settings, volume}})
            .then(() => 'saved', e => String(e));
    }
    return {answers, stored: (await bridge.invoke('get_settings')).volume};
})()"""


class DesktopTest(DesktopTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.service.answer("heartbeat.php:launch", Reply(delay=LAUNCH_DELAY))

    def setUp(self):
        self.service.clear()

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
            time.sleep(0.05)  # the pace of a check that holds until the answer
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

        def changed():
            shot = desktop.capture(clock_area, "clock-after")
            return shot if desktop.pixels_differing(before, shot) > 0 else None
        after = wait_for("the clock to change with the countdown", changed, 15, step=0.5)
        self.assertGreater(desktop.pixels_differing(before, after), 0,
                           "the clock did not change with the countdown")

        # Its face is a drag region: pressing it and moving the pointer moves the window.
        start = (clock_area["X"] + 105, clock_area["Y"] + 70)
        nudges = itertools.cycle((1, 2))

        def follows():
            # The window manager's move has begun once the clock follows the pointer.
            desktop.xdo("mousemove", "--sync", str(start[0] + next(nudges)), str(start[1]))
            return desktop.geometry(clock)["X"] != clock_area["X"]
        desktop.drag(*start, follows)
        moved = wait_for("the clock to move", lambda: (lambda g: g if g["X"] > 200 else None)(
            desktop.geometry(clock)), 5)
        self.assertGreater(moved["Y"], 150)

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

        # A left click on the status icon shows the main window and opens the menu.
        panel = desktop.tray_panel()
        self.assertIsNotNone(panel)
        x = panel["X"] + panel["WIDTH"] // 2
        y = panel["Y"] + panel["HEIGHT"] // 2
        desktop.close_window(main)
        wait_for("the clock after closing", lambda: desktop.windows(CLOCK_TITLE), 10)
        desktop.xdo("mousemove", str(x), str(y))
        desktop.xdo("click", "1")
        wait_for("the main window after a left click", desktop.main_windows, 10)
        ours = set(desktop.windows(MAIN_TITLE)) | set(desktop.windows(CLOCK_TITLE))
        menu = wait_for("the menu after a left click",
                        lambda: set(desktop.program_windows()) - ours, 5)
        # Showing the main window closes the clock, with the menu still up.
        wait_for("the clock to close while the menu is open",
                 lambda: not desktop.windows(CLOCK_TITLE, False), 3)
        self.assertTrue(menu & set(desktop.program_windows()), "the menu closed")
        desktop.xdo("key", "Escape")
        wait_for("the menu to close", lambda: not desktop.menus(), 10)

        # The tray's menu: a right click on the status icon, then the fourth item.
        desktop.xdo("mousemove", str(x), str(y))
        desktop.xdo("click", "3")
        # Once it is up, the menu holds the keyboard and takes the keys in order.
        wait_for("the menu after a right click", desktop.menus, 10)
        for _ in range(4):
            desktop.xdo("key", "Down")
        desktop.xdo("key", "Return")
        code = program.process.wait(15)
        self.assertEqual(code, 0, program.error_text())
        self.assertEqual(len(service.heartbeats("launch")), 1)
        # Start-up, the status icon in the tray, both windows and the menu
        # leave the terminal quiet.
        self.assertEqual(toolkit_complaints(program.error_text()), [])

    # --- where the tray picture is kept ---

    def start_in_the_tray(self, home, env=None, wrapper=()):
        """The program with its main window up and its entry in the tray; the entry's area."""
        wait_for("an empty tray", lambda: not self.desktop.tray_icon_area(), 10)
        program = Program(self.desktop, home, env=env, wrapper=wrapper)
        self.addCleanup(program.stop)

        def up():
            self.assertTrue(program.running(), program.error_text())
            return self.desktop.main_windows()
        wait_for("the main window", up, 30)
        return program, wait_for("the status icon", self.desktop.tray_icon_area, 15)

    def assert_shows_the_picture(self, icon):
        # The picture has over a hundred colours; an empty slot or a small
        # stand-in one or two.
        wait_for("the tray picture", lambda: self.desktop.colours_in(icon) > 64, 10, step=0.5)

    def end(self, program):
        """As at the end of a session."""
        program.process.send_signal(signal.SIGTERM)
        program.process.wait(15)

    def test_runs_ended_by_a_signal_leave_nothing_in_the_temporary_folder(self):
        home = self.new_home("temporary-folder")
        temporary = os.path.join(self.workdir, "temporary-folder-of-the-runs")
        os.makedirs(temporary)
        cache = os.path.join(home, "cache")
        picture = os.path.join(cache, PICTURE)
        # A picture some other run left that is not this one: the first run replaces it.
        os.makedirs(os.path.dirname(picture))
        with open(picture, "wb") as f:
            f.write(b"not a picture")
        stored = []
        for run in range(2):
            with self.subTest(run=run):
                program, icon = self.start_in_the_tray(
                    home, env={"TMPDIR": temporary, "XDG_CACHE_HOME": cache})
                self.assert_shows_the_picture(icon)
                stored.append(os.stat(picture) if os.path.exists(picture) else None)
                self.end(program)
        self.assertLessEqual(len(os.listdir(temporary)), 1, os.listdir(temporary))
        self.assertTrue(stored[0] and stored[1], "no tray picture in the cache folder")
        # The second run found the picture in place and left it as it was.
        self.assertEqual((stored[1].st_ino, stored[1].st_mtime_ns),
                         (stored[0].st_ino, stored[0].st_mtime_ns))

    def test_the_tray_picture_goes_to_the_first_folder_that_can_hold_it(self):
        def regular_file(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"a file where a folder is expected")

        def fifo(path):
            os.makedirs(os.path.dirname(path))
            os.mkfifo(path)

        def device_link(path):
            os.makedirs(os.path.dirname(path))
            os.symlink("/dev/zero", path)

        # (name, what stands at a path under the cache, that path, the folder that gets the picture)
        cases = [
            ("cache is a file", regular_file, None, "runtime"),
            ("FIFO at the picture", fifo, PICTURE, "cache"),
            ("device link at the picture", device_link, PICTURE, "cache"),
        ]
        for name, prepare, under_cache, holder in cases:
            with self.subTest(name):
                home = self.new_home("tray-picture-" + name.replace(" ", "-"))
                folders = {"cache": os.path.join(home, "cache"),
                           "runtime": os.path.join(home, "runtime")}
                os.makedirs(folders["runtime"], mode=0o700)
                prepare(os.path.join(folders["cache"], under_cache) if under_cache
                        else folders["cache"])
                program, icon = self.start_in_the_tray(
                    home, env={"XDG_CACHE_HOME": folders["cache"],
                               "XDG_RUNTIME_DIR": folders["runtime"]})
                self.assert_shows_the_picture(icon)
                picture = os.lstat(os.path.join(folders[holder], PICTURE))
                self.assertTrue(stat.S_ISREG(picture.st_mode), oct(picture.st_mode))
                self.assertNotIn(NO_PICTURE, program.error_text())
                self.end(program)

    def install_for_the_user(self, home):
        """The desktop entry and the theme icon in the user's own data folder,
        and the program on PATH, as a user's own installation would have them:
        the environment that finds them."""
        data = os.path.join(home, "data")
        apps = os.path.join(data, "applications")
        icons = os.path.join(data, "icons", "hicolor", "32x32", "apps")
        programs = os.path.join(home, "bin")
        for folder in (apps, icons, programs):
            os.makedirs(folder)
        root = os.path.join(os.path.dirname(__file__), "..", "..")
        shutil.copy(os.path.join(root, "config", APP_ID + ".desktop"), apps)
        shutil.copy(os.path.join(root, "icons", "32x32.png"), os.path.join(icons, APP_ID + ".png"))
        os.symlink(os.path.abspath(harness.ARGS.binary), os.path.join(programs, "corvessa"))
        return {"XDG_DATA_HOME": data, "PATH": programs + ":" + os.environ["PATH"]}

    def test_a_notification_names_the_icon_and_the_entry_only_where_they_are_installed(self):
        for name, installed in (("build folder", False), ("installed for the user", True)):
            with self.subTest(name):
                home = self.new_home("notification-" + name.replace(" ", "-"))
                cache = os.path.join(home, "cache")
                env = dict(self.install_for_the_user(home) if installed else {},
                           XDG_CACHE_HOME=cache)
                seen = len(self.desktop.notifications().splitlines())
                program, icon = self.start_in_the_tray(home, env=env)
                try:
                    call = self.tray_notice(icon, seen)
                    if installed:
                        self.assertEqual(call["icon"], APP_ID)
                        self.assertIn(f'"desktop-entry": "{APP_ID}"', call["hints"])
                        self.assertFalse(os.path.lexists(os.path.join(cache, PICTURE)))
                    else:
                        # The picture that the tray shows, as a file's address.
                        self.assertTrue(call["icon"].startswith("file:///"), call["icon"])
                        picture = urllib.parse.unquote(call["icon"][len("file://"):])
                        self.assertEqual(picture, os.path.join(cache, PICTURE))
                        with open(picture, "rb") as f:
                            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                        self.assertNotIn('"desktop-entry"', call["hints"])
                    self.assertEqual(toolkit_complaints(program.error_text()), [])
                finally:
                    self.end(program)

    def tray_notice(self, icon, seen):
        """Closes the main window once the tray shows its picture; the call of
        the notification that follows, after the first `seen` lines of the log."""
        self.assert_shows_the_picture(icon)
        main = self.desktop.main_windows()[0]

        def closed():
            # A loaded machine may not have the window focused for the first Alt+F4.
            if not self.desktop.main_windows():
                return True
            self.desktop.close_window(main)
            return False
        wait_for("the main window to hide", closed, 15, step=3)

        def notice():
            lines = self.desktop.notifications().splitlines()[seen:]
            return [line for line in lines if TRAY_NOTICE in line]
        line = wait_for("the tray notification", notice, 15)[0]
        call = NOTIFY_CALL.search(line)
        self.assertTrue(call, line)
        return call

    def test_with_no_folder_for_the_tray_picture_the_icon_is_an_empty_slot_that_answers(self):
        home = self.new_home("tray-picture-nowhere")
        not_folders = os.path.join(home, "not-a-folder")
        with open(not_folders, "wb") as f:
            f.write(b"a file where a folder is expected")
        program, icon = self.start_in_the_tray(
            home, env={"XDG_CACHE_HOME": not_folders, "XDG_RUNTIME_DIR": not_folders})
        self.assertLessEqual(self.desktop.colours_in(icon), 2, "the empty slot shows a picture")
        lines = [line for line in program.error_text().splitlines() if NO_PICTURE in line]
        self.assertEqual(len(lines), 1, program.error_text())
        self.assertIn("Not a directory", lines[0])
        self.assertEqual(toolkit_complaints(program.error_text()), [])

        # The slot takes the clicks: a right click opens the menu.
        ours = set(self.desktop.program_windows())
        self.desktop.xdo("mousemove", str(icon["X"] + icon["WIDTH"] // 2),
                         str(icon["Y"] + icon["HEIGHT"] // 2))
        self.desktop.xdo("click", "3")
        wait_for("the menu", lambda: set(self.desktop.program_windows()) - ours, 5)
        self.desktop.xdo("key", "Escape")
        self.end(program)

    def test_a_user_who_is_not_root_starts_with_a_root_owned_cache(self):
        # As `sudo` of a desktop program leaves the user's cache.
        if os.geteuid() != 0:
            self.skipTest("making a cache that belongs to root needs root")
        if not shutil.which("setpriv"):
            self.skipTest("setpriv (util-linux) is not installed")
        try:
            uid, gid = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
        except KeyError:
            self.skipTest("no user nobody and group nogroup")
        drop = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"]
        # Outside the class's folder, which only root may enter.
        base = tempfile.mkdtemp(prefix="corvessa-not-root-")
        self.addCleanup(harness.remove_workdir, base)
        os.chmod(base, 0o755)
        home, runtime = os.path.join(base, "home"), os.path.join(base, "runtime")
        os.makedirs(os.path.join(home, ".cache"))
        os.mkdir(runtime, 0o700)
        os.chown(home, uid, gid)
        os.chown(runtime, uid, gid)
        # A bus of the user's own: the suite's belongs to root.
        wrapper = [*drop, "env", "-u", "XDG_CACHE_HOME", "dbus-run-session", "--"]
        program, icon = self.start_in_the_tray(home, env={"XDG_RUNTIME_DIR": runtime},
                                               wrapper=wrapper)
        self.assert_shows_the_picture(icon)
        self.assertEqual(os.stat(os.path.join(runtime, PICTURE)).st_uid, uid)
        self.assertEqual(os.listdir(os.path.join(home, ".cache")), [])
        self.assertEqual(os.stat(database_of(home)).st_uid, uid)
        self.assertNotIn(NO_PICTURE, program.error_text())

    # --- the user's language ---

    def test_numbers_read_the_same_in_a_locale_whose_decimal_mark_is_not_the_point(self):
        locales = os.path.join(self.workdir, "locales")
        os.makedirs(locales, exist_ok=True)
        self.service.answer("news.php", Reply(body={"success": True, "articles": [
            {"title": "t", "summary": "s", "rating": 4.5, "score": -0.125}]}))
        for source in MARKED_LOCALES:
            with self.subTest(source):
                locale = source + ".UTF-8"
                made = subprocess.run(["localedef", "-i", source, "-f", "UTF-8",
                                       os.path.join(locales, locale)], capture_output=True,
                                      text=True)
                # Its warnings about the sources end it with 1, the locale written.
                self.assertTrue(os.path.exists(os.path.join(locales, locale, "LC_NUMERIC")),
                                made.stderr)
                home = self.new_home("locale-" + source)
                program = InspectedProgram(self.desktop, home,
                                           env={"LC_ALL": locale, "LOCPATH": locales})
                self.addCleanup(program.stop)
                page = program.main_page()
                self.assertNotIn("Locale not supported", program.error_text())
                saved = page.run_async(SAVE_VOLUMES % json.dumps([20.5, 80.5, 25]))
                self.assertTrue(saved["ok"], saved)
                answers = saved["value"]["answers"]
                for volume in ("20.5", "80.5"):
                    self.assertIn(
                        "invalid type: floating-point number, expected i64 for field `volume`",
                        answers[volume])
                self.assertEqual(answers["25"], "saved")
                self.assertEqual(saved["value"]["stored"], 25)
                # A service reply on its way to the page keeps its fractions.
                news = page.run_async(
                    "window.__CORVESSA__.invoke('fetch_news', {limit: 1})")
                self.assertTrue(news["ok"], news)
                article = news["value"]["articles"][0]
                self.assertEqual((article["rating"], article["score"]), (4.5, -0.125))
                program.stop()

    # --- a profile private to its user ---

    def start_as(self, user):
        """The program run by `user`, umask 022 as on Debian, with its main window up."""
        self.desktop.admit(user)
        wrapper = [*user.wrapper(DISPLAY=self.desktop.env["DISPLAY"]), "sh", "-c",
                   'umask 022; exec "$@"', "sh", "dbus-run-session", "--"]
        program = Program(self.desktop, user.home, wrapper=wrapper)
        self.addCleanup(program.stop)

        def up():
            self.assertTrue(program.running(), program.error_text())
            return self.desktop.main_windows()
        wait_for("the main window", up, 30)
        wait_for("the tray picture", lambda: os.path.exists(os.path.join(
            user.home, ".cache", PICTURE)), 15)
        return program

    def test_the_profile_is_private_to_its_user(self):
        reason = users.can_make_users()
        if reason:
            self.skipTest(reason)
        base = tempfile.mkdtemp(prefix="corvessa-users-")
        self.addCleanup(shutil.rmtree, base, True)
        os.chmod(base, 0o755)
        with users.ScratchUser(home_in=base) as alice, users.ScratchUser(home_in=base) as bob:
            home = alice.home
            # As Debian's user tools made homes until recently.
            os.chmod(home, 0o755)
            private = {
                os.path.join(home, ".corvessa"): 0o700,
                database_of(home): 0o600,
                os.path.join(home, ".local", "share", "corvessa"): 0o700,
                os.path.join(home, ".cache", "corvessa"): 0o700,
                os.path.join(home, ".cache", PICTURE): 0o600,
            }

            def modes():
                return {path: stat.S_IMODE(os.stat(path).st_mode) for path in private}

            program = self.start_as(alice)
            self.assertEqual(modes(), private)
            program.stop()
            rows = query(home, "SELECT * FROM settings")

            # As an older build left it under the same umask.
            for path, mode in private.items():
                os.chmod(path, 0o755 if mode == 0o700 else 0o644)
            program = self.start_as(alice)
            self.assertEqual(modes(), private)
            self.assertEqual(query(home, "SELECT * FROM settings"), rows)

            # Another user of the machine can neither read the rows nor list the folder.
            peek = bob.run(["/usr/bin/python3", "-c", (
                "import sqlite3, sys; "
                "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True); "
                "print(db.execute('SELECT full_name, mobile, email FROM settings').fetchall())"),
                database_of(home)], capture_output=True, text=True)
            self.assertNotEqual(peek.returncode, 0, peek.stdout)
            self.assertIn("unable to open database file", peek.stderr)
            listing = bob.run(["ls", os.path.join(home, ".corvessa")], capture_output=True)
            self.assertNotEqual(listing.returncode, 0)
            self.assertEqual(toolkit_complaints(program.error_text()), [])
            program.stop()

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


if __name__ == "__main__":
    harness.main()
