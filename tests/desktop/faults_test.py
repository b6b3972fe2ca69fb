#!/usr/bin/python3
"""The real program when its database or the web service lets it down.

Run by tests/desktop/run inside a private session bus, after the other desktop
tests (the stand-in service's port is a setting of the build, so the files
take turns). The pages are read and driven through WebKit's own remote
inspector; the database is read with sqlite3.
"""

import os
import signal
import sqlite3
import threading
import time

import harness
from harness import DesktopTestCase
from program import (InspectedProgram, Program, change_database, database_of, places_holding, query,
                     run_once, toolkit_complaints)
from service import Reply
from waits import wait_for
from x_session import CLOCK_TITLE, MAIN_TITLE

OPEN_FAILED = "failed to open corvessa.db: "
TIME_OUT = 20.0  # the build's web-service time-out
REMINDER_SHOWN = "!document.getElementById('reminder-modal').classList.contains('hidden')"
SIGN_UP = {"name": "  Asha Rao ", "mobile": "+91 98765-43210", "email": "asha@example.com"}


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(top, name), folder)
                  for top, dirs, files in os.walk(folder) for name in dirs + files)


class FaultsTest(DesktopTestCase):
    workdir_prefix = "corvessa-faults-"

    def setUp(self):
        self.fresh_service()

    def fresh_service(self):
        self.service.close()
        self.service.open()
        self.service.reset()

    def start(self, home, inspected=False):
        program = (InspectedProgram if inspected else Program)(self.desktop, home)
        self.addCleanup(program.stop)
        return program

    def home_of_an_earlier_run(self, name):
        """A home whose database an earlier run of the program made."""
        home = self.new_home(name)
        run_once(self.desktop, home, self.service)
        self.service.clear()
        return home

    def assert_keeps_running(self, program, seconds=3.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertTrue(program.running(), program.error_text())
            time.sleep(0.2)  # the pace of a check that holds for a span of time

    def assert_ends_with_open_failure(self, program):
        code = program.process.wait(40)
        errors = program.error_text()
        self.assertEqual(code, 101, errors)
        self.assertTrue(errors.startswith(OPEN_FAILED), errors)
        self.assertEqual(errors.count("\n"), 1, errors)
        self.assertEqual(self.service.snapshot(), [], "start-up reached the web service")
        self.assertEqual(self.desktop.any_window("Corvessa"), [])
        return errors

    # --- the database ---

    def test_a_database_locked_past_the_busy_time_out_ends_start_up_untouched(self):
        home = self.home_of_an_earlier_run("locked")
        path = database_of(home)
        before = file_bytes(path)
        holder = sqlite3.connect(path, isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        try:
            program = self.start(home)
            errors = self.assert_ends_with_open_failure(program)
            waited = time.monotonic() - program.started
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        self.assertIn("locked", errors)
        self.assertGreaterEqual(waited, 4.5, "start-up did not wait out the lock")
        self.assertEqual(file_bytes(path), before)

    def test_a_lock_shorter_than_the_busy_time_out_is_waited_out(self):
        home = self.home_of_an_earlier_run("briefly-locked")
        device = query(home, "SELECT user_id FROM settings")[0][0]
        holder = sqlite3.connect(database_of(home), isolation_level=None, check_same_thread=False)
        holder.execute("BEGIN EXCLUSIVE")
        release = threading.Timer(2.0, lambda: (holder.execute("ROLLBACK"), holder.close()))
        program = self.start(home)
        release.start()
        self.addCleanup(release.cancel)
        launch = wait_for("the launch heartbeat", lambda: self.service.heartbeats("launch"), 20)[0]
        self.assertGreaterEqual(launch["received"] - program.started, 1.8)
        self.assertEqual(launch["body"]["device_id"], device)
        wait_for("the main window", self.desktop.main_windows, 30)
        self.assert_keeps_running(program, 1.0)

    def test_a_database_that_cannot_be_opened_is_left_as_it_was(self):
        def not_a_database(home):
            os.makedirs(os.path.join(home, ".corvessa"))
            path = database_of(home)
            with open(path, "wb") as f:
                f.write(b"not an SQLite file: " + bytes(range(256)) * 16)
            return path

        def data_folder_is_a_file(home):
            path = os.path.join(home, ".corvessa")
            with open(path, "wb") as f:
                f.write(b"a plain file where the data folder belongs\n")
            return path

        for name, prepare in [("not a database", not_a_database),
                              ("data folder is a file", data_folder_is_a_file)]:
            with self.subTest(name):
                home = self.new_home("unopenable-" + name.replace(" ", "-"))
                path = prepare(home)
                before, files = file_bytes(path), files_under(home)
                self.assert_ends_with_open_failure(self.start(home))
                self.assertEqual(file_bytes(path), before)
                self.assertEqual(files_under(home), files, "start-up left files behind")

    # --- the web service during start-up ---

    def test_a_failing_launch_heartbeat_does_not_stop_start_up(self):
        cases = [
            ("port closed", None),
            ("500 with an accepting body", Reply(status=500, body={"success": True})),
            ("not JSON",
             Reply(body=b"<html>down for maintenance</html>", content_type="text/html")),
            ("connection dropped", Reply(drop=True)),
        ]
        for name, reply in cases:
            with self.subTest(name):
                self.fresh_service()
                if reply is None:
                    self.service.close()
                else:
                    self.service.answer("*", reply)
                home = self.new_home("launch-" + name.replace(" ", "-"))
                program = self.start(home, inspected=True)
                page = program.main_page()
                # The page's own start-up meets the same fault and says so.
                page.wait_until("the stats card's failure text",
                                "document.getElementById('stats-card').textContent"
                                ".includes('Could not load stats')", 20)
                self.assertEqual(page.evaluate("document.getElementById('head-user').textContent"),
                                 "Guest")
                self.assertTrue(self.desktop.main_windows())
                self.assert_keeps_running(program)
                if reply is not None:
                    self.assertEqual(len(self.service.heartbeats("launch")), 1)
                self.assertEqual(places_holding(harness.ARGS.key, program, self.desktop,
                                                program.pages), [])
                program.stop()

    def test_a_launch_heartbeat_stalling_past_the_time_out_delays_the_window_only(self):
        self.service.answer("heartbeat.php:launch", Reply(delay=TIME_OUT + 10))
        program = self.start(self.new_home("launch-stalled"))
        launch = wait_for("the launch heartbeat", lambda: self.service.heartbeats("launch"), 20)[0]
        while time.monotonic() < launch["received"] + TIME_OUT - 1.0:
            self.assertEqual(self.desktop.any_window("Corvessa"), [],
                             "a window appeared while the heartbeat was still waited for")
            self.assertTrue(program.running(), program.error_text())
            time.sleep(0.2)  # the pace of a check that holds until the time-out
        wait_for("the main window after the time-out", self.desktop.main_windows, 8)
        self.assertLess(time.monotonic(), launch["received"] + TIME_OUT + 8)
        self.assertNotIn("answered", self.service.heartbeats("launch")[0])
        self.assert_keeps_running(program)

    # --- the web service during sign-up and pledge ---

    def fill_and_send_sign_up(self, page):
        page.evaluate(f"""(() => {{
            const set = (id, value) => {{ document.getElementById(id).value = value; }};
            set('reg-name', {SIGN_UP['name']!r});
            set('reg-mobile', {SIGN_UP['mobile']!r});
            set('reg-email', {SIGN_UP['email']!r});
            document.getElementById('reg-terms').checked = true;
            document.getElementById('register-error').textContent = '';
            document.getElementById('btn-register').click();
        }})()""")

    def sign_up_error(self, page):
        return page.wait_until(
            "the sign-up's error line",
            "(() => { const e = document.getElementById('register-error');"
            " return !e.classList.contains('hidden') && e.textContent"
            " && !document.getElementById('btn-register').disabled ? e.textContent : null; })()",
            TIME_OUT + 10)

    def assert_not_signed_up(self, home):
        self.assertEqual(query(home, "SELECT registered, full_name, mobile, email FROM settings"),
                         [(0, "", "", "")])
        self.assertEqual(query(home, "SELECT * FROM product_registration"), [])
        self.assertEqual(self.service.heartbeats("registration"), [])

    def test_a_failing_service_during_sign_up_and_pledge_stores_only_what_it_should(self):
        home = self.new_home("sign-up")
        program = self.start(home, inspected=True)
        page = program.main_page()
        page.wait_until("the registration overlay",
                        "!document.getElementById('register-modal').classList.contains('hidden')",
                        20)

        # Each refusal is shown in the overlay, which stays open, and nothing is stored.
        refusals = [
            ("port closed", None, None),
            ("500 with an accepting body",
             Reply(status=500, body={"success": True, "message": "ok"}),
             'HTTP 500 Internal Server Error: {"success": true, "message": "ok"}'),
            ("not JSON", Reply(body=b"<html>maintenance</html>", content_type="text/html"),
             "Invalid JSON: "),
            ("refused with a message",
             Reply(body={"success": False, "message": "This mobile number is already registered."}),
             "This mobile number is already registered."),
            ("success is not the literal true", Reply(body={"success": 1}), "Registration failed"),
            ("connection dropped", Reply(drop=True), None),
        ]
        for name, reply, expected in refusals:
            with self.subTest(name):
                self.fresh_service()
                if reply is None:
                    self.service.close()
                else:
                    self.service.answer("register.php", reply)
                self.fill_and_send_sign_up(page)
                shown = self.sign_up_error(page)
                self.service.open()
                if expected is None:
                    self.assertTrue(shown.strip())
                elif expected.endswith(": "):
                    self.assertTrue(shown.startswith(expected), shown)
                else:
                    self.assertEqual(shown, expected)
                self.assertFalse(page.evaluate(
                    "document.getElementById('register-modal').classList.contains('hidden')"))
                self.assert_not_signed_up(home)
                if reply is not None:
                    self.assertEqual(len(self.service.to("register.php")), 1)

        # Accepted: stored trimmed, reported once, and the overlay closes.
        self.service.reset()
        self.fill_and_send_sign_up(page)
        page.wait_until("the overlay to close",
                        "document.getElementById('register-modal').classList.contains('hidden')",
                        20)
        device = query(home, "SELECT user_id FROM settings")[0][0]
        self.assertEqual(query(home, "SELECT registered, full_name, mobile, email FROM settings"),
                         [(1, "Asha Rao", "919876543210", "asha@example.com")])
        self.assertEqual(query(home, "SELECT device_id, full_name, mobile, email "
                                     "FROM product_registration"),
                         [(device, "Asha Rao", "919876543210", "asha@example.com")])
        wait_for("the registration heartbeat", lambda: self.service.heartbeats("registration"), 10)

        # A pledge the service does not take stays stored, not synced.
        pledges = [
            ("500", Reply(status=500, body=b"boom", content_type="text/plain"),
             "HTTP 500 Internal Server Error: boom", 0),
            ("refused without a message", Reply(body={"success": False}),
             "Donation save failed", 0),
            ("accepted", Reply(body={"success": True}), "Thank you! Your pledge was saved.", 1),
        ]
        for number, (name, reply, expected, synced) in enumerate(pledges):
            with self.subTest("pledge " + name):
                self.service.reset()
                self.service.answer("eye_donation.php", reply)
                note = f"pledge {number}"
                page.evaluate(f"""(() => {{
                    document.getElementById('pledge-status').textContent = '';
                    document.getElementById('pledge-note').value = {note!r};
                    document.getElementById('btn-pledge').click();
                }})()""")
                shown = page.wait_until("the pledge's status line",
                                        "document.getElementById('pledge-status').textContent",
                                        TIME_OUT + 10)
                self.assertEqual(shown, expected)
                self.assertEqual(query(home, "SELECT device_id, full_name, willing, note, "
                                             "cloud_synced FROM eye_donation_pledge"),
                                 [(device, "Asha Rao", 1, note, synced)])
                self.assertEqual(len(self.service.to("eye_donation.php")), 1)

        self.assert_keeps_running(program, 1.0)
        self.assertEqual(places_holding(harness.ARGS.key, program, self.desktop, program.pages), [])

    # --- the web service when a reminder falls due ---

    def test_a_due_reminder_whose_heartbeat_fails_is_logged_and_shown(self):
        home = self.home_of_an_earlier_run("due-reminder")
        change_database(home, "UPDATE settings SET blink_interval_min = 1")
        device = query(home, "SELECT user_id FROM settings")[0][0]
        self.service.answer("heartbeat.php:heartbeat",
                            Reply(status=500, body=b"<h1>Internal Server Error</h1>",
                                  content_type="text/html"))
        program = self.start(home, inspected=True)
        page = program.main_page()
        # The first cycle is one minute long.
        beat = wait_for("the reminder's heartbeat", lambda: self.service.heartbeats("heartbeat"),
                        90, step=0.5)[0]
        self.assertGreaterEqual(beat["received"] - program.started, 55)
        self.assertEqual(beat["status"], 500)
        self.assertEqual(beat["body"]["device_id"], device)
        rows = query(home, "SELECT user_id, reminder_type, action FROM reminder_logs")
        self.assertEqual(rows, [(device, "blink", "shown")])
        # The display follows although the report failed: the pop-up opens.
        page.wait_until("the reminder pop-up", REMINDER_SHOWN, 10)
        self.assertTrue(self.desktop.main_windows())
        # The next cycle has begun from the full minute.
        countdown = page.run_async("window.__CORVESSA__.invoke('get_countdown')")
        self.assertTrue(countdown["ok"], countdown)
        self.assertGreater(countdown["value"]["remaining"], 45)
        self.assertEqual(countdown["value"]["interval_min"], 1)
        self.assert_keeps_running(program, 2.0)
        self.assertEqual(len(self.service.heartbeats("heartbeat")), 1)

    def test_a_burst_of_close_requests_closes_a_window_once(self):
        program = self.start(self.new_home("close-burst"), inspected=True)
        main_page = program.main_page()

        def clock_opens():
            main_page.evaluate("window.__CORVESSA__.invoke('hide_main_window'), true")
            wait_for("the clock window", lambda: self.desktop.windows(CLOCK_TITLE), 15)

        def clock_closes():
            wait_for("the clock to close",
                     lambda: not self.desktop.windows(CLOCK_TITLE, visible_only=False), 10)

        # From the clock page itself: its close button's command and the
        # window's own close, several of each in one turn of the page.
        clock_opens()
        clock_page = program.page(lambda title, address: address == "cv://app/clock.html")
        clock_page.wait_until("the clock page", "document.readyState === 'complete'", 15)
        # Later, so that the inspector hears back before the page goes.
        clock_page.evaluate("""setTimeout(() => {
            for (let i = 0; i < 5; i++) window.__CORVESSA__.invoke('close_clock').catch(() => {});
            for (let i = 0; i < 3; i++) window.__CORVESSA__.op('window.close').catch(() => {});
        }, 300), true""")
        clock_closes()

        # From the main page: showing the main window closes the clock too.
        clock_opens()
        main_page.evaluate("""(() => {
            for (let i = 0; i < 5; i++) {
                window.__CORVESSA__.invoke('show_main_window');
                window.__CORVESSA__.invoke('close_clock');
            }
            return true;
        })()""")
        clock_closes()

        # A later close still works: nothing stays pending.
        clock_opens()
        main_page.evaluate("window.__CORVESSA__.invoke('close_clock'), true")
        clock_closes()
        self.assert_keeps_running(program, 1.0)
        self.assertEqual(toolkit_complaints(program.error_text()), [])

    # --- the web process ---

    def kill_web_processes(self, program):
        """Kills the program's web processes as a crash would; the pids killed."""
        killed = program.web_processes()
        for pid in killed:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return killed

    def test_a_killed_web_process_is_replaced_and_the_next_reminder_shows_its_pop_up(self):
        home = self.home_of_an_earlier_run("web-process-killed")
        change_database(home, "UPDATE settings SET blink_interval_min = 1")
        device = query(home, "SELECT user_id FROM settings")[0][0]
        program = self.start(home, inspected=True)
        # Both windows up: the main one hidden, the clock open.
        program.main_page().evaluate("window.__CORVESSA__.invoke('hide_main_window'), true")
        wait_for("the clock window", lambda: self.desktop.windows(CLOCK_TITLE), 15)
        program.page(lambda title, address: address == "cv://app/clock.html")
        dead = self.kill_web_processes(program)
        self.assertTrue(dead, "the program has no web process")

        # The main page runs its start-up again, and its bridge answers.
        page = program.main_page_again(dead)
        countdown = page.run_async("window.__CORVESSA__.invoke('get_countdown')")
        self.assertTrue(countdown["ok"], countdown)
        self.assertEqual(countdown["value"]["interval_min"], 1)
        # The clock shows its page again.
        clock_page = program.page(lambda title, address: address == "cv://app/clock.html")
        clock_page.wait_until("the clock page", "document.readyState === 'complete'", 15)
        clock = self.desktop.geometry(self.desktop.windows(CLOCK_TITLE)[0])
        wait_for("the clock page to render", lambda: self.desktop.colours_in(clock) > 16, 20,
                 step=0.5)

        # The first cycle is one minute long: its reminder brings the main
        # window up with the new page, which opens its pop-up.
        page.wait_until("the reminder pop-up", REMINDER_SHOWN, 90, step=0.5)
        self.assertEqual(query(home, "SELECT user_id, reminder_type, action FROM reminder_logs"),
                         [(device, "blink", "shown")])
        areas = wait_for("the main window",
                         lambda: self.desktop.sized_windows(MAIN_TITLE, 300), 10)
        # A rendered page has many colours; a blank view has one or two.
        wait_for("the main page to render", lambda: self.desktop.colours_in(areas[0][1]) > 64,
                 20, step=0.5)
        self.assert_keeps_running(program, 1.0)
        self.assertEqual(toolkit_complaints(program.error_text()), [])

    def test_a_web_process_that_keeps_dying_is_started_again_at_a_slowing_pace(self):
        program = self.start(self.new_home("web-process-keeps-dying"), inspected=True)
        program.main_page()
        # Each process dies once it has run a while, as under a page that
        # crashes it. Not at once: WebKit's own start-up of a web process
        # aborts the program when the process dies before it has said hello.
        first_seen, killed = {}, set()
        deadline = time.monotonic() + 20.0
        while time.monotonic() < deadline:
            now = time.monotonic()
            for pid in program.web_processes():
                if now - first_seen.setdefault(pid, now) >= 1.5:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    killed.add(pid)
            self.assertTrue(program.running(), program.error_text())
            time.sleep(0.05)  # the pace of the look-out for new web processes
        # A reload at once after every end would start a process every two
        # seconds or so; paced, the waits grow, and a busy machine only
        # starts fewer.
        self.assertGreaterEqual(len(first_seen), 3, "the page was not loaded again after an end")
        self.assertLessEqual(len(first_seen), 7, f"{len(first_seen)} web processes in 20 s")

        # Left alone, the page comes back whole: the last reload is paced too,
        # so its web process may start well after the last end.
        page = program.main_page_again(killed, timeout=90)
        countdown = page.run_async("window.__CORVESSA__.invoke('get_countdown')")
        self.assertTrue(countdown["ok"], countdown)
        self.assert_keeps_running(program, 1.0)


if __name__ == "__main__":
    harness.main()
