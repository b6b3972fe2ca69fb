"""A client of WebKit's own remote inspector, through which a test reads and
drives the program's real pages without any hook in the program."""

import html
import json
import re
import threading
import time
import urllib.request

import websocket

from service import close_socket
from waits import wait_for


class InspectorConnection:
    """A WebSocket connection to one inspector target, through websocket-client.

    Its failures come out as ConnectionError, an OSError as those of the
    socket below are, so a caller handles one kind of error.
    """

    def __init__(self, port, path, timeout=10):
        try:
            # As a plain client asks: no Origin header.
            self.ws = websocket.create_connection(f"ws://127.0.0.1:{port}{path}", timeout=timeout,
                                                  suppress_origin=True, skip_utf8_validation=True)
        except websocket.WebSocketException as error:
            raise ConnectionError(f"the inspector refused the connection: {error}") from None
        self.ws.settimeout(None)

    def send(self, text):
        try:
            self.ws.send(text)
        except websocket.WebSocketException as error:
            raise ConnectionError(f"the inspector's connection is gone: {error}") from None

    def send_close(self):
        """Asks the inspector to end the connection; it answers with a close of its own."""
        try:
            self.ws.send_close()
        except (OSError, websocket.WebSocketException):
            pass

    def receive(self):
        try:
            opcode, data = self.ws.recv_data()
        except websocket.WebSocketException as error:
            raise ConnectionError(f"the inspector closed the connection: {error}") from None
        if opcode == websocket.ABNF.OPCODE_CLOSE:
            raise ConnectionError("the inspector closed the connection")
        return data.decode("utf-8", "replace")

    def close(self):
        sock = self.ws.sock  # None once the client has seen the connection end
        if sock:
            close_socket(sock)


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
        self.ws = InspectorConnection(port, socket_path)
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
        time.sleep(0.25)  # the pace of the attempts
