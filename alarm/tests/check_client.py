#!/usr/bin/env python3
"""Posts alarm-check requests over TLS, as the operations agent does.

  check_client.py HOST PORT CA [CERT KEY] < REQUESTS

REQUESTS holds one JSON object per line: {"path": ..., "body_hex": ...}.
Each request goes out on a connection of its own (server name "localhost",
verified against CA; CERT and KEY are the client certificate). Prints one
JSON line per request: {"status": n, "content_type": ..., "body_hex": ...}
or {"error": ...}.
"""
import http.client
import json
import ssl
import sys


def main():
    host, port, ca = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    ctx = ssl.create_default_context(cafile=ca)
    if len(sys.argv) > 5:
        ctx.load_cert_chain(sys.argv[4], sys.argv[5])
    for line in sys.stdin:
        if not line.strip():
            continue
        req = json.loads(line)
        body = bytes.fromhex(req["body_hex"])
        try:
            # The server's certificate names localhost: connect to HOST and
            # verify that name.
            conn = http.client.HTTPSConnection(host, port, context=ctx, timeout=10)
            conn.sock = ctx.wrap_socket(
                __import__("socket").create_connection((host, port), timeout=10),
                server_hostname="localhost")
            conn.request("POST", req["path"], body=body, headers={"Content-Type": "text/plain"})
            rsp = conn.getresponse()
            data = rsp.read()
            out = {"status": rsp.status, "content_type": rsp.getheader("Content-Type", ""),
                   "body_hex": data.hex()}
            conn.close()
        except Exception as e:  # noqa: BLE001 - the test reads every failure
            out = {"error": repr(e)}
        print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
