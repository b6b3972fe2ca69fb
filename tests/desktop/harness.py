"""Pieces shared by the desktop tests of the real program.

An X session (Xvfb, openbox, trayer, a stand-in notification server), a
stand-in for the maker's web service that each test can make misbehave, the
program itself, and a client of WebKit's own remote inspector, through which a
test reads and drives the program's real pages without any hook in the program.
"""

import argparse
import atexit
import base64
import html
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAIN_TITLE = "Corvessa - Eye Wellness"
CLOCK_TITLE = "Corvessa Clock"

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


def remove_workdir(path):
    """Removes a test's files unless CORVESSA_KEEP_DESKTOP_FILES asks to keep them."""
    if os.environ.get("CORVESSA_KEEP_DESKTOP_FILES"):
        print(f"files kept in {path}", file=sys.stderr)
    else:
        shutil.rmtree(path, ignore_errors=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# --- the stand-in web service ---


class QuietServer(ThreadingHTTPServer):
    """A server whose handlers may be cut off (a dropped or abandoned request) without noise."""
    allow_reuse_address = True
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


@dataclass
class Reply:
    """What the stand-in answers: a status and body, after a delay, or a dropped connection."""
    status: int = 200
    body: object = None  # bytes as they are; anything else is written as JSON
    content_type: str = "application/json"
    delay: float = 0.0
    drop: bool = False

    def payload(self):
        if isinstance(self.body, bytes):
            return self.body
        body = {"success": True, "data": []} if self.body is None else self.body
        return json.dumps(body).encode()


class StandInService:
    """The maker's web service on 127.0.0.1: records every request; answers by endpoint.

    Behaviours are keyed by the endpoint's file name ("register.php"), or for
    heartbeats by "heartbeat.php:<event_type>", which wins over the plain name.
    """

    def __init__(self, port):
        self.port = port
        self.requests = []
        self.behaviours = {}
        self.lock = threading.Lock()
        self.server = None
        self.open()

    def open(self):
        if self.server:
            return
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
                reply = service.behaviour_for(record)
                if reply.delay:
                    time.sleep(reply.delay)
                if reply.drop:
                    record["dropped"] = time.monotonic()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                body = reply.payload()
                record["status"] = reply.status
                # Stamped before the reply leaves, so nothing the program does
                # in answer can come earlier.
                record["answered"] = time.monotonic()
                try:
                    self.send_response(reply.status)
                    self.send_header("Content-Type", reply.content_type)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    record["unread"] = True  # the program gave up waiting

            do_GET = answer
            do_POST = answer

        self.server = QuietServer(("127.0.0.1", self.port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        """Closes the port: connections are refused until open() again."""
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def behaviour_for(self, record):
        endpoint = record["path"].split("?", 1)[0].rsplit("/", 1)[-1]
        body = record["body"]
        with self.lock:
            if endpoint == "heartbeat.php" and isinstance(body, dict):
                specific = self.behaviours.get(f"heartbeat.php:{body.get('event_type')}")
                if specific:
                    return specific
            return self.behaviours.get(endpoint) or self.behaviours.get("*") or Reply()

    def answer(self, endpoint, reply):
        with self.lock:
            self.behaviours[endpoint] = reply

    def reset(self, **behaviours):
        with self.lock:
            self.requests.clear()
            self.behaviours = dict(behaviours)

    def snapshot(self):
        with self.lock:
            return [dict(r) for r in self.requests]

    def to(self, endpoint):
        return [r for r in self.snapshot() if r["path"].split("?", 1)[0].endswith("/" + endpoint)]

    def heartbeats(self, event_type):
        return [r for r in self.to("heartbeat.php")
                if isinstance(r["body"], dict) and r["body"].get("event_type") == event_type]

    def clear(self):
        with self.lock:
            self.requests.clear()

    def stop(self):
        self.close()


class PageServer:
    """A web server of another origin on 127.0.0.1: serves given pages, records what reaches it."""

    def __init__(self, pages, port=0):
        self.pages = dict(pages)  # path -> (content type, bytes)
        self.requests = []
        self.lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                with server.lock:
                    server.requests.append({"method": self.command, "path": self.path,
                                            "body": raw.decode("utf-8", "replace")})
                found = server.pages.get(self.path.split("?", 1)[0])
                kind, body = found or ("text/plain", b"not here")
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            do_GET = answer
            do_POST = answer

        self.server = QuietServer(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def snapshot(self):
        with self.lock:
            return [dict(r) for r in self.requests]

    def reports(self, path="/report"):
        return [json.loads(r["body"]) for r in self.snapshot()
                if r["method"] == "POST" and r["path"] == path]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# --- the X session ---


def start_bus(spawn):
    """Starts a private bus daemon by `spawn(argv, pass_fds=...)`; the address it prints."""
    read_end, write_end = os.pipe()
    spawn(["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
          pass_fds=[write_end])
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        address = pipe.readline().strip()
    if not address:
        raise AssertionError("the bus daemon printed no address")
    return address


def end_processes(processes, grace):
    """Ends each process, the last started first: asked to, then killed after `grace` seconds."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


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


# --- the sound server ---


class SoundServer:
    """A PulseAudio server with one null sink, as a desktop session has one, and
    recordings of what is played to it. No sound device is needed.

    Programs reach it through `env`; a program started without it has no sound
    server (as root, PulseAudio's clients never start one of their own). `env`
    also points PipeWire's clients at a folder without a daemon, so that none
    the machine may run answers them.
    """

    RATE = 8000  # samples a second of a recording: mono, signed 16-bit

    def __init__(self, workdir):
        self.folder = os.path.join(workdir, "sound")
        os.makedirs(os.path.join(self.folder, "runtime"), exist_ok=True)
        socket_path = os.path.join(self.folder, "native")
        no_pipewire = os.path.join(self.folder, "no-pipewire")
        os.makedirs(no_pipewire, mode=0o700, exist_ok=True)
        self.env = {"PULSE_SERVER": "unix:" + socket_path, "PIPEWIRE_RUNTIME_DIR": no_pipewire}
        self.process = None
        script = os.path.join(self.folder, "server.pa")
        with open(script, "w") as f:
            f.write(f"load-module module-native-protocol-unix auth-anonymous=1 socket={socket_path}\n"
                    "load-module module-null-sink sink_name=speakers\n"
                    "set-default-sink speakers\n")
        self.script = script

    def start(self):
        env = dict(os.environ, HOME=self.folder, XDG_CONFIG_HOME=self.folder,
                   PULSE_RUNTIME_PATH=os.path.join(self.folder, "runtime"), **self.env)
        env.pop("DISPLAY", None)
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disallow-module-loading", "-n", "-F", self.script],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the sound server", lambda: subprocess.run(
            ["pactl", "info"], env=dict(os.environ, **self.env), capture_output=True).returncode == 0,
            15)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def record(self, name):
        return Recording(self, os.path.join(self.folder, name + ".raw"))


class PipeWireServer:
    """PipeWire with its session manager and its PulseAudio service, headless:
    one null sink named as SoundServer's, so that Recording reads it the same
    way. `env` reaches both services; `native_env` PipeWire's alone."""

    RATE = SoundServer.RATE
    # Large periods: a loaded machine then leaves no gaps in a tone.
    SINK = """context.properties = { default.clock.quantum = 2048 default.clock.min-quantum = 2048 }
context.objects = [
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = speakers
               media.class = Audio/Sink audio.position = [ MONO ] } }
]
"""

    def __init__(self, workdir):
        self.folder = os.path.join(workdir, "pipewire")
        self.runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        config = os.path.join(self.folder, "config")
        os.makedirs(os.path.join(config, "pipewire", "pipewire.conf.d"), exist_ok=True)
        with open(os.path.join(config, "pipewire", "pipewire.conf.d", "speakers.conf"), "w") as f:
            f.write(self.SINK)
        self.native_env = {"PIPEWIRE_RUNTIME_DIR": self.runtime}
        self.env = dict(self.native_env,
                        PULSE_SERVER="unix:" + os.path.join(self.runtime, "pulse", "native"))
        self.server_env = dict(os.environ, HOME=self.folder, XDG_CONFIG_HOME=config,
                               XDG_RUNTIME_DIR=self.runtime, **self.native_env)
        self.server_env.pop("DISPLAY", None)
        self.processes = []

    def start(self):
        for program in ("pipewire", "wireplumber", "pipewire-pulse"):
            self.processes.append(subprocess.Popen(
                [program], env=self.server_env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
        # The sink exists and the session manager has made it the default.
        wait_for("PipeWire's sink", lambda: "Default Sink: speakers" in subprocess.run(
            ["pactl", "info"], env=dict(os.environ, **self.env), capture_output=True,
            text=True).stdout, 15)

    def stop(self):
        end_processes(self.processes, 10)

    def record(self, name):
        return Recording(self, os.path.join(self.folder, name + ".raw"))


class Recording:
    """What the sink plays from now on, read from its monitor into a file."""

    def __init__(self, server, path):
        self.path = path
        self.file = open(path, "wb")
        # A short latency: the null sink wakes at the pace of its clients, so a
        # recorder with a long one would hold back the start of every stream.
        self.process = subprocess.Popen(
            ["parec", "--device=speakers.monitor", "--format=s16le", "--channels=1",
             f"--rate={server.RATE}", "--latency-msec=20"],
            env=dict(os.environ, **server.env), stdout=self.file, stderr=subprocess.DEVNULL)
        self.rate = server.RATE
        wait_for("the recording to start", lambda: self.seconds() > 0.2, 15, step=0.05)

    def seconds(self):
        """How far the recording has come: the moment of something done now."""
        return os.path.getsize(self.path) / 2 / self.rate

    def stop(self):
        """The recording's samples."""
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.file.close()
        with open(self.path, "rb") as f:
            data = f.read()
        return struct.unpack(f"<{len(data) // 2}h", data[:len(data) // 2 * 2])


# --- the program ---


def children_map():
    """Every process's children, by the parent's pid."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        parents.setdefault(ppid, []).append(int(name))
    return parents


def process_tree(root):
    """`root` and every process below it."""
    parents = children_map()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(parents.get(pid, []))
    return tree


def read_comm(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return "?"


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
        binary = binary or ARGS.binary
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
        self.stdout.close()
        self.stderr.close()


TOOLKIT_COMPLAINT = re.compile(r"(GLib|GLib-GObject|Gdk|Gtk)-(WARNING|CRITICAL)|invalid unclassed pointer")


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


# --- WebKit's remote inspector ---


class WebSocket:
    """The client side of RFC 6455, just enough for the inspector's text messages."""

    def __init__(self, host, port, path, timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("the inspector closed the connection during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError("the inspector refused the connection: " + head.decode("latin-1"))
        self.sock.settimeout(None)
        self.send_lock = threading.Lock()

    def send(self, text):
        self._frame(0x1, text.encode())

    def send_close(self):
        """Asks the inspector to end the connection; it answers with a close of its own."""
        try:
            self._frame(0x8, struct.pack("!H", 1000))
        except OSError:
            pass

    def _frame(self, opcode, data):
        mask = os.urandom(4)
        size = len(data)
        if size < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | size)
        elif size < 65536:
            header = struct.pack("!BBH", 0x80 | opcode, 0xFE, size)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0xFF, size)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        with self.send_lock:
            self.sock.sendall(header + mask + masked)

    def _exactly(self, size):
        out = b""
        while len(out) < size:
            chunk = self.sock.recv(size - len(out))
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            out += chunk
        return out

    def receive(self):
        message = b""
        while True:
            first, second = self._exactly(2)
            opcode = first & 0x0F
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", self._exactly(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", self._exactly(8))[0]
            mask = self._exactly(4) if second & 0x80 else None
            payload = self._exactly(size)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 8:
                raise ConnectionError("the inspector closed the connection")
            if opcode in (0, 1, 2):
                message += payload
                if first & 0x80:
                    return message.decode("utf-8", "replace")

    def close(self):
        close_socket(self.sock)


def close_socket(sock):
    """Closes a socket; the shutdown first wakes a thread blocked on it."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


def inspector_targets(port):
    """The web views that WebKit offers for inspection: (title, address, socket path)."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5) as reply:
            listing = reply.read().decode("utf-8", "replace")
    except OSError:
        return []
    rows = re.findall(r'<div class="targetname">(.*?)</div><div class="targeturl">(.*?)</div>'
                      r".*?'(/socket/[^']+)'", listing)
    return [(html.unescape(t), html.unescape(u), p) for t, u, p in rows]


# A live page target answers at once. One whose web process has died never
# does, nor does a connection that came while the inspector still held the one
# before it: past this wait, a connection is made again.
ANSWER_WAIT = 5.0


class InspectedPage:
    """One web view of the program, driven through the inspector's page target.

    WebKit may swap the page's target when it navigates; the newest one is used.
    """

    def __init__(self, port, socket_path, console=True):
        self.ws = WebSocket("127.0.0.1", port, socket_path)
        self.console_wanted = console
        self.target = None
        self.ended = False
        self.next_id = 1
        self.answers = {}
        self.console = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        try:
            with self.cond:
                if not self.cond.wait_for(lambda: self.target or self.ended, ANSWER_WAIT):
                    raise AssertionError("the inspector named no page target")
                if self.ended:
                    raise ConnectionError("the inspector closed the connection")
        except BaseException:
            self.close()
            raise

    def _read(self):
        while True:
            try:
                message = json.loads(self.ws.receive())
            except (ConnectionError, OSError, ValueError):
                with self.cond:
                    self.ended = True
                    self.cond.notify_all()
                return
            method = message.get("method")
            params = message.get("params", {})
            with self.cond:
                info = params.get("targetInfo", {})
                if method == "Target.targetCreated" and not info.get("isProvisional"):
                    self._use(info["targetId"])
                elif method == "Target.didCommitProvisionalTarget":
                    self._use(params["newTargetId"])
                elif method == "Target.dispatchMessageFromTarget":
                    inner = json.loads(params["message"])
                    if "id" in inner:
                        self.answers[inner["id"]] = inner
                    elif inner.get("method") == "Console.messageAdded":
                        self.console.append(inner["params"]["message"].get("text", ""))
                self.cond.notify_all()

    def _use(self, target):
        self.target = target
        if not self.console_wanted:
            return
        # Console messages of every document count; nobody waits for this answer.
        inner = json.dumps({"id": 0, "method": "Console.enable", "params": {}})
        try:
            self.ws.send(json.dumps({"id": 0, "method": "Target.sendMessageToTarget",
                                     "params": {"targetId": target, "message": inner}}))
        except OSError:
            pass  # the connection's end reaches the reader next

    def command(self, method, params=None, timeout=15):
        with self.cond:
            number = self.next_id
            self.next_id += 1
            target = self.target
        gone = AssertionError(f"the inspector closed the connection before it answered {method}")
        inner = json.dumps({"id": number, "method": method, "params": params or {}})
        try:
            self.ws.send(json.dumps({"id": number, "method": "Target.sendMessageToTarget",
                                     "params": {"targetId": target, "message": inner}}))
        except OSError:
            raise gone from None
        deadline = time.monotonic() + timeout
        with self.cond:
            while number not in self.answers:
                if self.ended:
                    raise gone
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"the inspector did not answer {method} in {timeout} s")
                self.cond.wait(left)
            answer = self.answers.pop(number)
        if "error" in answer:
            raise AssertionError(f"{method} failed: {answer['error']}")
        return answer["result"]

    def evaluate(self, expression, timeout=15):
        """The value of a script expression in the page, as JSON gives it back."""
        result = self.command("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                              timeout)
        if result.get("wasThrown"):
            raise AssertionError(f"the page threw: {result['result'].get('description')}")
        return result["result"].get("value")

    def run_async(self, expression, timeout=15):
        """Settles a promise that `expression` gives: {"ok": bool, "value": its value or error}."""
        with self.cond:
            slot = f"__cvtest{self.next_id}"
        self.evaluate(f"""(window.{slot} = null, Promise.resolve().then(() => ({expression}))
            .then(v => {{ window.{slot} = {{ok: true, value: v === undefined ? null : v}}; }},
                  e => {{ window.{slot} = {{ok: false, value: String(e)}}; }}), true)""")
        return self.wait_until(f"the page's promise {expression[:60]}", f"window.{slot}", timeout)

    def wait_until(self, what, expression, timeout, step=0.25):
        def holds():
            try:
                return self.evaluate(expression)
            except AssertionError:
                return None  # between two documents
        return wait_for(what, holds, timeout, step)

    def close(self):
        """Closes as the protocol asks and waits for the inspector's reply, so that
        it lets the target go before the next connection to it comes."""
        self.ws.send_close()
        with self.cond:
            self.cond.wait_for(lambda: self.ended, ANSWER_WAIT)
        self.ws.close()


def inspect(port, matches, timeout=30, console=True):
    """Connects to the program's web view whose (title, address) satisfies `matches`;
    without console, the page's console messages are not collected.

    A view keeps its target when its web process dies, and a connection made
    before the page is loaded again never hears the new one: a connection that
    is not answered is made again."""
    deadline = time.monotonic() + timeout
    while True:
        found = wait_for("the web view among the inspector's targets",
                         lambda: [p for t, u, p in inspector_targets(port) if matches(t, u)],
                         max(0.0, deadline - time.monotonic()), step=0.25)
        try:
            page = InspectedPage(port, found[0], console)
        except (AssertionError, OSError) as error:
            failure = error
        else:
            try:
                page.evaluate("true", ANSWER_WAIT)
                return page
            except (AssertionError, OSError) as error:
                failure = error
                page.close()
        if time.monotonic() > deadline:
            raise AssertionError(f"no connection to the web view answered in {timeout} s "
                                 f"(the last: {failure})")
        time.sleep(0.25)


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


# --- running a test file ---


class DesktopTestCase(unittest.TestCase):
    """One X session and one stand-in service for the tests of a class, a home folder per test."""

    workdir_prefix = "corvessa-desktop-"

    @classmethod
    def setUpClass(cls):
        # Class cleanups also run when a later step of the set-up fails.
        cls.workdir = tempfile.mkdtemp(prefix=cls.workdir_prefix)
        cls.addClassCleanup(remove_workdir, cls.workdir)
        cls.service = StandInService(ARGS.port)
        cls.addClassCleanup(cls.service.stop)
        cls.desktop = Desktop(cls.workdir)
        cls.addClassCleanup(cls.desktop.stop)
        cls.desktop.start()

    def new_home(self, name):
        home = os.path.join(self.workdir, name)
        os.makedirs(home)
        return home



def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--key", default="corvessa-desk-client-token")
    # A development build beside the finished one, its page server's port, and
    # the address `make dev` serves on, which no finished build may contact.
    parser.add_argument("--dev-binary")
    parser.add_argument("--dev-port", type=int)
    parser.add_argument("--dev-default")
    ARGS, rest = parser.parse_known_args()
    unittest.main(module="__main__", argv=[sys.argv[0], "-v", *rest])
