"""Loopback HTTPS server of the cloud tests (Python 3 standard library only).

Serves scripted replies on 127.0.0.1 at a port the system picks (printed as
the first line on standard output), HTTP/1.1 with keep-alive. Each request is
appended to the log file as one JSON line before it is answered; a route
with "check": "recognize" also verifies the signed recognition request and
logs what it found wrong. The server exits when its standard input closes,
or after 60 seconds.

Usage: https_test_server.py CERT KEY ROUTES_JSON LOG [PACKET_FILE]
Environment: ORVEX_TEST_SECRET_ID, ORVEX_TEST_SECRET_KEY (for the checks).

A route (keyed by the request path, without the query):
  status   (200)     body  (text, "")   repeat [text, count]: body is text*count
  headers  {name: value}; "{port}" in a value (or a text body) becomes the
           server's port
  delay    seconds before answering     close  true: no Content-Length, the
  connection ends the body              check  "recognize"
  cut      true: Content-Length promises 100 bytes more than are sent
  body_b64 base64 of a binary body (in place of body)
"""

import base64
import hashlib
import hmac
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

CERT, KEY, ROUTES, LOG = sys.argv[1:5]
# An empty packet file: any packet is accepted.
PACKET = (open(sys.argv[5], "rb").read() if len(sys.argv) > 5 else b"") or None
SECRET_ID = os.environ.get("ORVEX_TEST_SECRET_ID", "")
SECRET_KEY = os.environ.get("ORVEX_TEST_SECRET_KEY", "").encode("utf-8")
routes = json.load(open(ROUTES, encoding="utf-8"))
log_lock = threading.Lock()
URL_ALPHABET = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")


def unpad(part):
    if not part or set(part) - URL_ALPHABET:
        raise ValueError("not base64url without padding")
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


def recognize_problems(method, headers, body):
    problems = []
    if method != "POST":
        problems.append("method " + method)
    if headers.get("Content-Type") != "application/json":
        problems.append("content type %r" % headers.get("Content-Type"))
    authorization = headers.get("Authorization", "")
    if not authorization.startswith("Token "):
        problems.append("no token")
    else:
        try:
            head, claims, signature = authorization[6:].split(".")
            header = json.loads(unpad(head))
            if header.get("alg") != "HS256" or header.get("typ") != "JWT":
                problems.append("token header %r" % header)
            mac = hmac.new(SECRET_KEY, (head + "." + claims).encode("ascii"), hashlib.sha256)
            if not hmac.compare_digest(unpad(signature), mac.digest()):
                problems.append("signature")
            payload = json.loads(unpad(claims))
            if set(payload) != {"secId", "iat"}:
                problems.append("claims %r" % sorted(payload))
            if payload.get("secId") != SECRET_ID:
                problems.append("secId")
            iat = payload.get("iat")
            if not isinstance(iat, str) or not iat.isdigit() or not iat.isascii():
                problems.append("iat is not a text of digits")
            elif abs(int(iat) - time.time()) > 5:
                problems.append("iat off by %d s" % (int(iat) - time.time()))
        except Exception as error:  # any malformed token is a finding
            problems.append("token: %r" % error)
    try:
        fields = json.loads(body.decode("utf-8"))
        if not isinstance(fields, dict) or set(fields) != {"RecogArrayStr", "ReqV"}:
            problems.append("body members %r" % (sorted(fields) if isinstance(fields, dict) else fields))
        else:
            if fields["ReqV"] != "4.0.x":
                problems.append("ReqV %r" % fields["ReqV"])
            text = fields["RecogArrayStr"]
            packet = base64.b64decode(text, validate=True)
            if base64.b64encode(packet).decode("ascii") != text:
                problems.append("RecogArrayStr is not canonical base64")
            if PACKET is not None and packet != PACKET:
                problems.append("packet differs (%d bytes, %d expected)" % (len(packet), len(PACKET)))
    except Exception as error:
        problems.append("body: %r" % error)
    return problems


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out at once

    def log_message(self, *args):  # quiet: the log file says everything
        pass

    def handle_one(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?")[0]
        route = routes.get(path)
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": dict(self.headers.items()),
            "body_size": len(body),
        }
        if len(body) <= 65536:
            entry["body"] = body.decode("latin-1")
            entry["body_b64"] = base64.b64encode(body).decode("ascii")
        if route and route.get("check") == "recognize":
            entry["problems"] = recognize_problems(self.command, self.headers, body)
        with log_lock:
            with open(LOG, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
        if route is None:
            route = {"status": 404, "body": "not found"}
        if route.get("delay"):
            time.sleep(route["delay"])
        if "repeat" in route:
            text, count = route["repeat"]
            reply = text.encode("utf-8") * count
        elif "body_b64" in route:
            reply = base64.b64decode(route["body_b64"])
        else:
            port = str(self.server.server_address[1])
            reply = route.get("body", "").replace("{port}", port).encode("utf-8")
        self.send_response(route.get("status", 200))
        port = str(self.server.server_address[1])
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value.replace("{port}", port))
        if route.get("close"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            promised = len(reply) + (100 if route.get("cut") else 0)
            self.send_header("Content-Length", str(promised))
            if route.get("cut"):
                self.close_connection = True
        self.end_headers()
        for start in range(0, len(reply), 1 << 20):
            self.wfile.write(reply[start:start + (1 << 20)])

    def do_GET(self):
        try:
            self.handle_one()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_POST = do_GET


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):  # refused handshakes, cut transfers
        pass


def main():
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    # Ends when the test closes our standard input, or after 60 s.
    watcher = threading.Thread(target=sys.stdin.read, daemon=True)
    watcher.start()
    watcher.join(60)
    os._exit(0)


main()
