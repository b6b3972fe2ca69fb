"""Servers on 127.0.0.1 for the program to reach: a stand-in for the maker's web
service that each test can make misbehave, and a web server of another origin."""

import json
import socket
import threading
import time
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def close_socket(sock):
    """Closes a socket; the shutdown first wakes a thread blocked on it."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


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
                    time.sleep(reply.delay)  # a slow service, as the test asks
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
