#!/usr/bin/python3
"""The development build against the finished one.

Run by tests/desktop/run inside a private session bus, with a development
build whose page server is 127.0.0.1:--dev-port (a free port picked for the
run) and the finished desktop build. A stand-in server on that port serves a
marked copy of pages/; the development build must show the copy, take changes
on reload and answer its commands and shell operations; the finished program
must never connect to the address `make dev` serves on.
"""

import os
import pwd
import socket
import subprocess
import tempfile
import threading

import harness
from harness import DesktopTestCase
from processes import end_processes
from program import InspectedProgram
from service import PageServer, close_socket
from waits import wait_for
from x_session import CLOCK_TITLE

TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png"}


def built_pages():
    """The pages as the development build embeds them, its script bundled."""
    return os.path.join(os.path.dirname(os.path.abspath(harness.ARGS.dev_binary)), "pages")


def marked_pages(marker):
    """The pages as the server gives them, with `marker` in an element of each HTML page."""
    pages = {}
    root = built_pages()
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                body = f.read()
            if name.endswith(".html"):
                mark = f'<p id="dev-marker" hidden>{marker}</p></body>'.encode()
                assert b"</body>" in body, name
                body = body.replace(b"</body>", mark, 1)
            key = "/" + os.path.relpath(path, root).replace(os.sep, "/")
            pages[key] = (TYPES.get(os.path.splitext(name)[1], "application/octet-stream"), body)
    return pages


def marker_is(marker):
    return f"document.getElementById('dev-marker')?.textContent === {marker!r}"


class ConnectionCounter:
    """A listening socket that only counts the connections it accepts."""

    def __init__(self, host, port):
        self.sock = socket.socket()
        # Connections of an earlier server on the port may linger in TIME_WAIT;
        # a server still listening there makes the bind fail all the same.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.sock.bind((host, port))
        except OSError as error:
            self.sock.close()
            raise AssertionError(f"{host}:{port} is taken ({error}): is a development "
                                 "server running? Stop it for this test") from None
        self.sock.listen(16)
        self.accepted = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.accepted += 1
            conn.close()

    def count(self):
        with self.lock:
            return self.accepted

    def close(self):
        close_socket(self.sock)


class DevelopmentBuildTest(DesktopTestCase):
    workdir_prefix = "corvessa-dev-"

    def serve(self, pages, port=None):
        server = PageServer(pages, port if port is not None else harness.ARGS.dev_port)
        self.addCleanup(server.stop)
        return server

    def start(self, name, binary):
        self.service.reset()
        program = InspectedProgram(self.desktop, self.new_home(name), binary=binary)
        self.addCleanup(program.stop)
        return program

    def test_the_windows_show_the_development_servers_pages_and_reach_the_program(self):
        dev = f"http://127.0.0.1:{harness.ARGS.dev_port}"
        server = self.serve(marked_pages("first copy"))
        program = self.start("dev", harness.ARGS.dev_binary)
        main = program.page(lambda title, address: address == dev + "/index.html")
        main.wait_until("the served copy in the main window", marker_is("first copy"), 30)
        # The page's own start-up asks for the version over its own bridge code.
        main.wait_until("the main page's start-up", "document.getElementById('app-version')"
                        ".textContent === 'v1.0.0'", 30)
        settings = main.run_async("window.__CORVESSA__.invoke('get_settings')")
        self.assertTrue(settings["ok"], settings)
        self.assertIn("blink_interval_min", settings["value"])
        identifier = main.run_async("window.__CORVESSA__.op('app.identifier')")
        self.assertEqual(identifier, {"ok": True, "value": "com.quillant.corvessa"})
        served = {r["path"].split("?", 1)[0] for r in server.snapshot()}
        self.assertTrue({"/index.html", "/assets/main-BoYrIl3J.js",
                         "/assets/main-CiLS5odw.css"} <= served, served)

        # A page changed on the server shows on reload; the program is the same.
        server.pages = marked_pages("second copy")
        main.evaluate("setTimeout(() => location.reload(), 0), true")
        main.wait_until("the changed copy after a reload", marker_is("second copy"), 30)
        main.wait_until("the reloaded page's start-up", "document.getElementById('app-version')"
                        ".textContent === 'v1.0.0'", 30)

        # The clock window comes from the server too, and its listener (a shell
        # operation) receives the countdown.
        main.run_async("window.__CORVESSA__.invoke('hide_main_window')")
        wait_for("the clock window", lambda: self.desktop.windows(CLOCK_TITLE), 15)
        clock = program.page(lambda title, address: address == dev + "/clock.html")
        clock.wait_until("the served copy in the clock", marker_is("second copy"), 30)
        clock.wait_until("the countdown in the clock",
                         r"/^\d+:\d\d$/.test(document.getElementById('count').textContent)", 30)
        countdown = clock.run_async("window.__CORVESSA__.invoke('get_countdown')")
        self.assertTrue(countdown["ok"], countdown)
        self.assertTrue(program.running())

    def test_a_development_build_admits_no_other_port_of_its_host(self):
        self.serve(marked_pages("dev"))
        near = self.serve({"/near.html": ("text/html", b"<!doctype html><title>near</title>")},
                          port=0)
        program = self.start("near-miss", harness.ARGS.dev_binary)
        main = program.page(lambda title, address: address.endswith("/index.html"))
        main.wait_until("the served copy", marker_is("dev"), 30)
        main.evaluate(f"setTimeout(() => location.assign({near.origin + '/near.html'!r}), 0), true")
        page = program.page(lambda title, address: address == near.origin + "/near.html")
        page.wait_until("the page of another port", "document.title === 'near'", 20)
        self.assert_refused(program, page, "window.__CORVESSA__.op('event.listen', {event: 'x'})")

    def assert_refused(self, program, page, operation):
        """`page` gets neither a command nor `operation`, and the program runs on."""
        command = page.run_async("window.__CORVESSA__.invoke('get_settings')")
        refused = page.run_async(operation)
        self.assertFalse(command["ok"], command)
        self.assertIn("only for the program's own pages", command["value"])
        self.assertFalse(refused["ok"], refused)
        self.assertTrue(program.running())

    def serve_as_nobody(self, pages):
        """`pages` on the development port, served by user nobody from a folder of the test's own."""
        folder = tempfile.mkdtemp(prefix="corvessa-nobodys-pages-")
        self.addCleanup(harness.remove_workdir, folder)
        os.chmod(folder, 0o755)
        for key, (_, body) in pages.items():
            path = os.path.join(folder, key.lstrip("/"))
            os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
            with open(path, "wb") as f:
                f.write(body)
        port = harness.ARGS.dev_port
        server = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             "/usr/bin/python3", "-m", "http.server", str(port), "--bind", "127.0.0.1",
             "--directory", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_processes, [server], 5)

        def answers():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", port)) == 0
        wait_for("nobody's server on the development port", answers, 15)

    def test_a_page_served_on_the_development_port_by_another_user_gets_nothing(self):
        self.serve_as_nobody(marked_pages("nobody's copy"))
        program = self.start("nobodys-server", harness.ARGS.dev_binary)
        dev = f"http://127.0.0.1:{harness.ARGS.dev_port}"
        main = program.page(lambda title, address: address == dev + "/index.html")
        main.wait_until("nobody's copy in the main window", marker_is("nobody's copy"), 30)
        main.wait_until("the page's bridge", "typeof window.__CORVESSA__?.invoke === 'function'", 30)
        self.assert_refused(program, main, "window.__CORVESSA__.op('app.identifier')")
        nobody = pwd.getpwnam("nobody").pw_uid
        refusal = (f"corvessa: refused a development page of {dev}: 127.0.0.1:"
                   f"{harness.ARGS.dev_port} is served by uid {nobody}, not by this user")
        wait_for("the refusal on standard error", lambda: refusal in program.error_text(), 10)

    def test_the_finished_program_never_contacts_the_development_server(self):
        host_port = harness.ARGS.dev_default.removeprefix("http://").rstrip("/")
        host, port = host_port.rsplit(":", 1)
        counter = ConnectionCounter(host, int(port))
        self.addCleanup(counter.close)
        program = self.start("finished", harness.ARGS.binary)
        main = program.main_page()
        self.assertEqual(main.evaluate("location.href"), "cv://app/index.html")
        main.run_async("window.__CORVESSA__.invoke('hide_main_window')")
        clock = program.page(lambda title, address: address == "cv://app/clock.html")
        clock.wait_until("the clock page", "document.readyState === 'complete'", 20)
        self.assertTrue(program.running())
        self.assertEqual(counter.count(), 0, f"the finished program connected to {host_port}")


if __name__ == "__main__":
    harness.main()
