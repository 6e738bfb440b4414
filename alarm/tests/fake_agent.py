#!/usr/bin/env python3
"""Stand-in for the node's operations agent, on the standard library only.

  fake_agent.py SOCKET LOGFILE SCRIPTFILE

Serves HTTP on the Unix socket SOCKET and prints "READY" once listening.
Every request body is decoded strictly (Base64 without line breaks, then a
UTF-8 JSON text) and appended to LOGFILE as one JSON line:
  {"t": arrival time, "path": ..., "ct": Content-Type, "cl": Content-Length,
   "appid": ..., "gen": "legacy" | "ex", "raw": body, "json": decoded text}
or {"t": ..., "error": ...} when the body does not decode.

Replies are scripted per app id (the legacy request's "service"."appid",
else the first alarm's "appId"): SCRIPTFILE, read afresh for every request,
holds {"<app id>": {"gen": n, "actions": [action, ...]}}; the n-th request
of an app id since its script's "gen" last changed takes the n-th action,
"ok" once the list is used up. Actions:
  ok            the generation's success reply
  json:TEXT     TEXT, Base64-encoded, as the reply
  empty         an empty reply body
  nonb64        a reply body that is not Base64
  status:N      status N with the success reply
  drop          close the connection without a reply
  hold          wait until the file "<LOGFILE>.release-<app id>" exists, then
                the success reply; a test that fails before its release
                frees the reply after 300 s
"""
import base64
import http.server
import json
import os
import socketserver
import sys
import threading
import time

LOCK = threading.Lock()
COUNTS = {}
GENS = {}


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def address_string(self):
        return "agent-peer"

    def log(self, entry):
        with LOCK:
            with open(self.server.logfile, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        arrival = time.time()
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length) if length else b""
        entry = {"t": arrival, "path": self.path, "ct": self.headers.get("Content-Type", ""),
                 "cl": self.headers.get("Content-Length", "")}
        try:
            text = base64.b64decode(raw, validate=True).decode("utf-8")
            obj = json.loads(text)
            if "service" in obj:
                gen, appid = "legacy", obj["service"]["appid"]
            else:
                gen, appid = "ex", obj["payload"]["alarmList"][0]["appId"]
        except Exception as e:  # noqa: BLE001 - every decoding failure is reported
            entry["error"] = repr(e)
            entry["raw"] = raw.decode("latin-1")
            self.log(entry)
            self.reply(400, b"")
            return
        entry.update({"appid": appid, "gen": gen, "raw": raw.decode("ascii"), "json": text})
        self.log(entry)
        try:
            with open(self.server.script) as f:
                script = json.load(f).get(appid, {})
        except (OSError, ValueError):
            script = {}
        actions = script.get("actions", [])
        with LOCK:
            if GENS.get(appid) != script.get("gen"):
                GENS[appid] = script.get("gen")
                COUNTS[appid] = 0
            n = COUNTS.get(appid, 0)
            COUNTS[appid] = n + 1
        action = actions[n] if n < len(actions) else "ok"
        ok = b'{"returncode":"OK"}' if gen == "legacy" else b'{"retCode":0}'
        status = 200
        body = base64.b64encode(ok)
        if action == "drop":
            self.close_connection = True
            return
        if action == "hold":
            release = self.server.logfile + ".release-" + appid
            # Tests release every hold they script: the bound only frees a
            # thread whose test failed, so it must outlast any slow host.
            deadline = time.time() + 300
            while not os.path.exists(release) and time.time() < deadline:
                time.sleep(0.01)
            try:
                os.unlink(release)  # one release per held reply
            except OSError:
                pass
        elif action.startswith("json:"):
            body = base64.b64encode(action[5:].encode())
        elif action == "empty":
            body = b""
        elif action == "nonb64":
            body = b"!!not*base64!!"
        elif action.startswith("status:"):
            status = int(action[7:])
        self.reply(status, body)


def main():
    sock, logfile, script = sys.argv[1:4]
    if os.path.exists(sock):
        os.unlink(sock)
    server = Server(sock, Handler)
    server.logfile = logfile
    server.script = script
    print("READY", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
