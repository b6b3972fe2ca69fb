"""Runs a script in a page of a running WebKitGTK program through WebKit's own
remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER in the program's environment).

The program itself is unchanged: the inspector server is WebKit's, switched on
for the benchmark process only. The socket speaks the inspector protocol of a
"WebPage" target, whose page commands travel inside Target.sendMessageToTarget.
"""

import base64
import json
import os
import re
import socket
import struct
import time
import urllib.request


def targets(address):
    """(title, url, socket path) of every inspectable page, from the server's list page."""
    with urllib.request.urlopen(f"http://{address}/", timeout=5) as answer:
        html = answer.read().decode("utf-8", "replace")
    found = re.findall(r'class="targetname">([^<]*)</div><div class="targeturl">([^<]*)</div>'
                       r".*?ws=' \+ window\.location\.host \+ '([^']+)'", html)
    return [(title, url, path) for title, url, path in found]


class WebSocket:
    """Just enough of RFC 6455 for one text conversation on loopback."""

    def __init__(self, address, path, timeout=30):
        host, port = address.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {path} HTTP/1.1\r\nHost: {address}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the inspector closed the connection during the handshake")
            head += chunk
        status = head.split(b"\r\n", 1)[0]
        if b" 101 " not in status:
            raise ConnectionError(f"the inspector refused the socket: {status!r}")
        self.buffer = head.split(b"\r\n\r\n", 1)[1]

    def close(self):
        self.sock.close()

    def send(self, text):
        data = text.encode()
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if second & 0x80 else None
            payload = self._read(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the inspector closed the socket")
            if opcode == 0x9:
                continue
            message += payload
            if first & 0x80:
                return message.decode("utf-8", "replace")


class PageSession:
    """One page target of a WebPage socket: evaluate scripts, get their values."""

    def __init__(self, address, path, timeout=30):
        self.ws = WebSocket(address, path, timeout)
        self.next_id = 1
        self.target = None
        deadline = time.monotonic() + timeout
        while self.target is None:
            if time.monotonic() > deadline:
                raise TimeoutError("the inspector announced no page target")
            message = json.loads(self.ws.receive())
            if message.get("method") == "Target.targetCreated":
                info = message["params"]["targetInfo"]
                if info.get("type") == "page":
                    self.target = info["targetId"]

    def close(self):
        self.ws.close()

    def command(self, method, params):
        inner_id = self.next_id
        self.next_id += 1
        inner = json.dumps({"id": inner_id, "method": method, "params": params})
        self.ws.send(json.dumps({"id": inner_id, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target, "message": inner}}))
        while True:
            message = json.loads(self.ws.receive())
            if message.get("method") != "Target.dispatchMessageFromTarget":
                if message.get("id") == inner_id and "error" in message:
                    raise RuntimeError(message["error"])
                continue
            reply = json.loads(message["params"]["message"])
            if reply.get("id") == inner_id:
                if "error" in reply:
                    raise RuntimeError(reply["error"])
                return reply["result"]

    def evaluate(self, expression):
        """The value of an expression; a promise is awaited."""
        result = self.command("Runtime.evaluate", {"expression": expression})
        if result.get("wasThrown"):
            raise RuntimeError(f"the page script threw: {result['result']}")
        value = result["result"]
        if value.get("subtype") == "promise" or value.get("className") == "Promise":
            result = self.command("Runtime.awaitPromise", {"promiseObjectId": value["objectId"],
                                                           "returnByValue": True})
            if result.get("wasThrown"):
                raise RuntimeError(f"the page's promise was rejected: {result['result']}")
        elif "objectId" in value:
            result = self.command("Runtime.callFunctionOn", {
                "objectId": value["objectId"], "functionDeclaration": "function() { return this; }",
                "returnByValue": True})
        return result["result"].get("value")
