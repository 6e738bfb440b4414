#!/usr/bin/env python3
"""Stand-in for the configuration centre, on the standard library only.

  fake_centre.py serve SOCKET CERT KEY CA DATAFILE LOGFILE
      Serves the node's service-information endpoint on the Unix socket
      SOCKET and the centre's command and subscriber URLs over HTTPS (mutual
      TLS, client certificates checked against CA) on 127.0.0.1. Prints
      "READY <https port>" once listening. Every request is appended to
      LOGFILE as one JSON line
      {"path": ..., "body": <parsed JSON or text>, "content_type": ...};
      HTTPS connections add the lines "<open>" and "<closed>".
      Query replies come from DATAFILE, read afresh for each query:
      {"objects": {"<object name>": [records...]}, "fail_queries": n}
      ("fail_queries": the next n queries are answered with "returncode" "1").

  fake_centre.py push HOST PORT CA [CERT KEY] < BODY
      Posts BODY to https://HOST:PORT/alpha/v1/callback and prints
      {"status": n, "content_type": ..., "body": ...} or {"error": ...}.
"""
import http.client
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading

LOCK = threading.Lock()


def log_request(logfile, path, raw, content_type=None):
    try:
        body = json.loads(raw.decode("utf-8")) if raw else None
    except ValueError:
        body = raw.decode("utf-8", "replace")
    entry = {"path": path, "body": body}
    if content_type is not None:
        entry["content_type"] = content_type
    with LOCK:
        with open(logfile, "a") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()


class Base(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def address_string(self):
        return "peer"

    def reply(self, status, obj):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        self.do_POST()


class ServiceInfo(Base):
    def do_POST(self):
        raw = self.read_body()
        log_request(self.server.logfile, self.path, raw, self.headers.get("Content-Type", ""))
        if self.path == "/comPlugin/serviceInfo?serviceName=CMCenter":
            self.reply(200, [{"ip": "127.0.0.1", "port": str(self.server.https_port)},
                             {"ip": "127.0.0.2", "port": "1"}])
        else:
            self.reply(404, {"error": "no such path"})


class Centre(Base):
    # Connections are logged as they open and close, so a test can tell when
    # every exchange of the SDK has ended.
    def setup(self):
        super().setup()
        log_request(self.server.logfile, "<open>", b"")

    def finish(self):
        try:
            super().finish()
        finally:
            log_request(self.server.logfile, "<closed>", b"")

    def do_POST(self):
        raw = self.read_body()
        log_request(self.server.logfile, self.path, raw, self.headers.get("Content-Type", ""))
        try:
            msg = json.loads(raw.decode("utf-8"))
        except ValueError:
            self.reply(400, {"returncode": "1", "returnmsg": "bad json"})
            return
        if self.path == "/tzo/config/subscriber":
            self.reply(200, {"returncode": "0", "returnmsg": "subscribed"})
        elif self.path == "/cm/v1/command":
            payload = msg.get("payload", {})
            if payload.get("cmdtype") == "Query":
                self.answer_query(payload)
            else:
                self.reply(200, {"returncode": "0", "returnmsg": "ok"})
        else:
            self.reply(404, {"returncode": "1", "returnmsg": "no such path"})

    def answer_query(self, payload):
        with LOCK:
            with open(self.server.datafile) as f:
                data = json.load(f)
            if data.get("fail_queries", 0) > 0:
                data["fail_queries"] -= 1
                with open(self.server.datafile, "w") as f:
                    json.dump(data, f)
                self.reply(200, {"returncode": "1", "returnmsg": "busy"})
                return
        objects = []
        for entry in payload.get("objects", []):
            obj = entry.get("object", {})
            records = data.get("objects", {}).get(obj.get("name"))
            if records is not None:
                objects.append({"object": obj, "data": records})
        self.reply(200, {"returncode": "0", "returnmsg": "ok", "payload": {"objects": objects}})


class UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve(sock, cert, key, ca, datafile, logfile):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.load_verify_locations(ca)
    ctx.verify_mode = ssl.CERT_REQUIRED
    https = TlsServer(("127.0.0.1", 0), Centre)
    https.socket = ctx.wrap_socket(https.socket, server_side=True)
    https.datafile = datafile
    https.logfile = logfile
    if os.path.exists(sock):
        os.unlink(sock)
    unix = UnixServer(sock, ServiceInfo)
    unix.logfile = logfile
    unix.https_port = https.server_address[1]
    threading.Thread(target=unix.serve_forever, daemon=True).start()
    print("READY %d" % https.server_address[1], flush=True)
    https.serve_forever()


def push(host, port, ca, cert=None, key=None):
    body = sys.stdin.buffer.read()
    ctx = ssl.create_default_context(cafile=ca)
    if cert:
        ctx.load_cert_chain(cert, key)
    try:
        conn = http.client.HTTPSConnection(host, int(port), context=ctx, timeout=30)
        conn.request("POST", "/alpha/v1/callback", body=body,
                     headers={"Content-Type": "text/plain"})
        rsp = conn.getresponse()
        data = rsp.read()
        print(json.dumps({"status": rsp.status,
                          "content_type": rsp.getheader("Content-Type", ""),
                          "body": data.decode("latin-1")}))
    except (OSError, ssl.SSLError, http.client.HTTPException) as e:
        print(json.dumps({"error": type(e).__name__}))


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(*sys.argv[2:8])
    elif sys.argv[1] == "push":
        push(*sys.argv[2:])
