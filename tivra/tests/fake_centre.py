#!/usr/bin/env python3
"""Stand-in for the configuration centre, on the standard library only.

  fake_centre.py serve SOCKET CERT KEY CA DATAFILE LOGFILE ADDR PARENT
      Serves the node's service-information endpoint on the Unix socket
      SOCKET and the centre's command and subscriber URLs over HTTPS (mutual
      TLS, client certificates checked against CA) on ADDR, and names ADDR
      and its port in the service information. Prints "READY <https port>"
      once listening; ends when process PARENT does. Every request is
      appended to LOGFILE as one JSON line
      {"path": ..., "body": <parsed JSON or text>, "content_type": ..., "t": <time>};
      HTTPS connections add the lines "<open>" and "<closed>".
      DATAFILE is read afresh for each request:
        "objects": {"<object name>": [records...]}   what queries return
        "fail_queries": n       the next n queries get "returncode" "1"
        "bare_zero": true       queries get "returncode" "0" without payload
        "fail_subscriber": n    the next n subscriber reports get "returncode" "1"
        "refuse_reports": [taskid, ...]   sync-state reports of these get "1"
        "hold": {"<cmdtype>": n}  requests of that "cmdtype" ("Query",
                                "reportstate") are held, in arrival order,
                                all but the first n; taking the key away
                                releases them all

  fake_centre.py push HOST PORT CA [CERT KEY] < BODY
      Posts BODY to https://HOST:PORT/alpha/v1/callback and prints
      {"status": n, "content_type": ..., "body": ...} or {"error": ...}.

  fake_centre.py pushmany HOST PORT CA CERT KEY < BODIES
      Posts each line of BODIES in turn on one connection and prints one
      such line per answer.
"""
import http.client
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

LOCK = threading.Lock()


def log_request(logfile, path, raw, content_type=None):
    try:
        body = json.loads(raw.decode("utf-8")) if raw else None
    except ValueError:
        body = raw.decode("utf-8", "replace")
    entry = {"path": path, "body": body, "t": time.time()}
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
            self.reply(200, [{"ip": self.server.addr, "port": str(self.server.https_port)},
                             {"ip": "192.0.2.1", "port": "1"}])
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

    def data(self):
        with LOCK:
            with open(self.server.datafile) as f:
                return json.load(f)

    def take_one(self, key):
        """True when the counter KEY of the data file was above 0; counts it down."""
        with LOCK:
            with open(self.server.datafile) as f:
                data = json.load(f)
            if data.get(key, 0) <= 0:
                return False
            data[key] -= 1
            tmp = self.server.datafile + ".centre"
            with open(tmp, "w") as f:
                json.dump(data, f)
            os.replace(tmp, self.server.datafile)
            return True

    def hold(self, cmdtype):
        """Holds the request while the data file says so (see the usage)."""
        with LOCK:
            ticket = self.server.tickets.get(cmdtype, 0)
            self.server.tickets[cmdtype] = ticket + 1
        while True:
            held = self.data().get("hold", {})
            if cmdtype not in held or ticket < held[cmdtype]:
                return
            time.sleep(0.02)

    def do_POST(self):
        raw = self.read_body()
        log_request(self.server.logfile, self.path, raw, self.headers.get("Content-Type", ""))
        try:
            msg = json.loads(raw.decode("utf-8"))
        except ValueError:
            self.reply(400, {"returncode": "1", "returnmsg": "bad json"})
            return
        if self.path == "/tzo/config/subscriber":
            if self.take_one("fail_subscriber"):
                self.reply(200, {"returncode": "1", "returnmsg": "not now"})
            else:
                self.reply(200, {"returncode": "0", "returnmsg": "subscribed"})
        elif self.path == "/cm/v1/command":
            payload = msg.get("payload", {})
            cmdtype = payload.get("cmdtype")
            self.hold(cmdtype)
            if cmdtype == "Query":
                self.answer_query(payload)
            elif payload.get("taskid") in self.data().get("refuse_reports", []):
                self.reply(200, {"returncode": "1", "returnmsg": "refused"})
            else:
                self.reply(200, {"returncode": "0", "returnmsg": "ok"})
        else:
            self.reply(404, {"returncode": "1", "returnmsg": "no such path"})

    def answer_query(self, payload):
        if self.take_one("fail_queries"):
            self.reply(200, {"returncode": "1", "returnmsg": "busy"})
            return
        data = self.data()
        if data.get("bare_zero"):
            self.reply(200, {"returncode": "0", "returnmsg": "nothing"})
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


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def serve(sock, cert, key, ca, datafile, logfile, addr, parent):
    threading.Thread(target=watch_parent, args=(int(parent),), daemon=True).start()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.load_verify_locations(ca)
    ctx.verify_mode = ssl.CERT_REQUIRED
    https = TlsServer((addr, 0), Centre)
    https.socket = ctx.wrap_socket(https.socket, server_side=True)
    https.datafile = datafile
    https.logfile = logfile
    https.tickets = {}
    if os.path.exists(sock):
        os.unlink(sock)
    unix = UnixServer(sock, ServiceInfo)
    unix.logfile = logfile
    unix.addr = addr
    unix.https_port = https.server_address[1]
    threading.Thread(target=unix.serve_forever, daemon=True).start()
    print("READY %d" % https.server_address[1], flush=True)
    https.serve_forever()


def post_push(conn, body):
    """Posts one push on conn and prints the answer as a JSON line; False on error."""
    try:
        conn.request("POST", "/alpha/v1/callback", body=body,
                     headers={"Content-Type": "text/plain"})
        rsp = conn.getresponse()
        data = rsp.read()
        print(json.dumps({"status": rsp.status,
                          "content_type": rsp.getheader("Content-Type", ""),
                          "body": data.decode("latin-1")}), flush=True)
        return True
    except (OSError, ssl.SSLError, http.client.HTTPException) as e:
        print(json.dumps({"error": type(e).__name__}), flush=True)
        return False


def push(host, port, ca, cert=None, key=None):
    ctx = ssl.create_default_context(cafile=ca)
    if cert:
        ctx.load_cert_chain(cert, key)
    conn = http.client.HTTPSConnection(host, int(port), context=ctx, timeout=30)
    post_push(conn, sys.stdin.buffer.read())


def pushmany(host, port, ca, cert, key):
    ctx = ssl.create_default_context(cafile=ca)
    ctx.load_cert_chain(cert, key)
    conn = http.client.HTTPSConnection(host, int(port), context=ctx, timeout=30)
    for line in sys.stdin.buffer.read().splitlines():
        if not post_push(conn, line):
            conn.close()
            conn = http.client.HTTPSConnection(host, int(port), context=ctx, timeout=30)


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(*sys.argv[2:10])
    elif sys.argv[1] == "push":
        push(*sys.argv[2:])
    elif sys.argv[1] == "pushmany":
        pushmany(*sys.argv[2:7])
