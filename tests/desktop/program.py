"""The program under test: started in a session, with or without WebKit's
inspector, and what it leaves behind (its streams, its database)."""

import atexit
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time

import harness
from inspector import inspect
from processes import alive, process_tree, read_comm
from service import free_port
from waits import wait_for


_COPIES = {}


def reachable_copy(path):
    """A copy of the file at `path` that every user may run, in a folder of this
    run's own: another user may not be able to enter the checkout (a clone in
    root's home, say)."""
    if path not in _COPIES:
        folder = tempfile.mkdtemp(prefix="corvessa-for-users-")
        atexit.register(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(path))
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
        _COPIES[path] = copy
    return _COPIES[path]


class Program:
    """The program, started by `wrapper` (a command that runs its argument, often
    as another user) when one is given; then from a copy that any user can reach."""

    def __init__(self, desktop, home, binary=None, env=None, wrapper=()):
        self.home = home
        self.stdout = open(os.path.join(home, "..", os.path.basename(home) + ".out"), "w+")
        self.stderr = open(os.path.join(home, "..", os.path.basename(home) + ".err"), "w+")
        environment = dict(desktop.env, HOME=home, **(env or {}))
        self.wrapped = bool(wrapper)
        self.started = time.monotonic()
        binary = binary or harness.ARGS.binary
        if wrapper:
            binary = reachable_copy(binary)
        self.process = subprocess.Popen([*wrapper, binary], env=environment,
                                        stdout=self.stdout, stderr=self.stderr, cwd=home)

    def running(self):
        return self.process.poll() is None

    def web_processes(self):
        """The pids of the program's web processes (WebKit's page content)."""
        # The kernel cuts a command name to 15 characters.
        return {pid for pid in process_tree(self.process.pid)
                if read_comm(f"/proc/{pid}/comm") == "WebKitWebProcess"[:15]}

    def error_text(self):
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read()

    def output_text(self):
        self.stdout.flush()
        self.stdout.seek(0)
        return self.stdout.read()

    def stop(self):
        if self.process.poll() is None:
            # A wrapper's end would leave the program running on its own.
            below = process_tree(self.process.pid)[1:] if self.wrapped else []
            self.process.kill()
            self.process.wait()
            for pid in below:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            # Not children of ours, so not waited for above: until they end, their
            # windows are up and a program started next would be taken for them.
            wait_for("the wrapped program to end", lambda: not any(map(alive, below)), 15)
        self.stdout.close()
        self.stderr.close()


TOOLKIT_COMPLAINT = re.compile(r"(GLib|GLib-GObject|Gdk|Gtk)-(WARNING|CRITICAL)|invalid unclassed pointer")


def run_once(desktop, home, service):
    """Runs the program in `home` until its launch heartbeat, so that the home
    holds the database an earlier run made."""
    program = Program(desktop, home)
    try:
        wait_for("the earlier run's launch heartbeat", lambda: service.heartbeats("launch"), 20)
    finally:
        program.stop()


def toolkit_complaints(text):
    """The lines of a program's standard error where GLib, GDK or GTK report a misuse."""
    return [line for line in text.splitlines() if TOOLKIT_COMPLAINT.search(line)]


def database_of(home):
    return os.path.join(home, ".corvessa", "corvessa.db")


def query(home, sql, params=()):
    """Reads the program's database without writing to it."""
    with sqlite3.connect(f"file:{database_of(home)}?mode=ro", uri=True, timeout=10) as db:
        return db.execute(sql, params).fetchall()


def change_database(home, sql, params=()):
    db = sqlite3.connect(database_of(home), timeout=10)
    try:
        with db:
            db.execute(sql, params)
    finally:
        db.close()


class InspectedProgram(Program):
    """The program with WebKit's remote inspector on a port of its own."""

    def __init__(self, desktop, home, env=None, binary=None):
        self.inspector_port = free_port()
        # libproxy 0.5 (Debian 13) can deadlock GLib when the inspector first asks
        # for a proxy; the tests reach only 127.0.0.1, so no resolver is needed.
        inspector = {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{self.inspector_port}",
                     "GIO_USE_PROXY_RESOLVER": "dummy"}
        super().__init__(desktop, home, binary=binary, env=dict(env or {}, **inspector))
        self.pages = []

    def page(self, matches, timeout=30):
        page = inspect(self.inspector_port, matches, timeout)
        self.pages.append(page)
        return page

    def main_page(self, timeout=40):
        """The main window's page once its start-up has run its first commands."""
        page = self.page(lambda title, address: address.startswith("cv://app/index.html"), timeout)
        page.wait_until("the main page's start-up", "document.getElementById('app-version')"
                        ".textContent === 'v1.0.0'", timeout)
        return page

    def main_page_again(self, dead, timeout=40):
        """The main page as main_page gives it once a web process has started
        after the ones in `dead` ended, through new inspector connections: a
        connection to a page whose web process died hears nothing more."""
        wait_for("a web process started after the last end", lambda: self.web_processes() - dead,
                 timeout)
        for page in self.pages:
            page.close()
        self.pages.clear()
        return self.main_page(timeout)

    def stop(self):
        for page in self.pages:
            page.close()
        super().stop()


def places_holding(secret, program, desktop, pages=()):
    """Every output of a run that holds `secret`: the program's streams, every
    file under its home folder, the notifications, the pages and their consoles."""
    found = []
    needle = secret.encode()
    if secret in program.output_text():
        found.append("standard output")
    if secret in program.error_text():
        found.append("standard error")
    if secret in desktop.notifications():
        found.append("notifications")
    for folder, _, files in os.walk(program.home):
        for name in files:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(path)
            except OSError:
                pass
    for page in pages:
        try:
            if secret in (page.evaluate("document.documentElement.outerHTML") or ""):
                found.append("page " + page.evaluate("location.href"))
        except AssertionError:
            pass
        if any(secret in line for line in page.console):
            found.append("console")
    return found
