#!/usr/bin/env python3
"""CGI that stores a POST body as KPZ_UPLOAD_DIR/<name>.

The body goes to a temporary name first and is renamed when complete, so a
file under its own name is always whole. "code" in the query picks the status.
"""
import os
import sys
import urllib.parse

query = urllib.parse.parse_qs(os.environ.get("QUERY_STRING", ""))
name = os.path.basename(query.get("name", ["upload"])[0]) or "upload"
code = query.get("code", ["200"])[0]
length = int(os.environ.get("CONTENT_LENGTH", "0") or 0)
directory = os.environ["KPZ_UPLOAD_DIR"]
tmp = os.path.join(directory, "." + name + ".tmp")
left = length
with open(tmp, "wb") as f:
    while left > 0:
        chunk = sys.stdin.buffer.read(min(left, 1 << 20))
        if not chunk:
            break
        f.write(chunk)
        left -= len(chunk)
if left == 0:
    os.rename(tmp, os.path.join(directory, name))
else:
    os.unlink(tmp)
    code = "400"
sys.stdout.write("Status: %s\r\nContent-Type: text/plain\r\n\r\nstored %d\n" % (code, length - left))
