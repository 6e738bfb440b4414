#!/usr/bin/env python3
"""Checks that a shared library exports exactly the names of its version script.

check_exports.py LIB SCRIPT [NODE]
Every defined dynamic symbol must match an entry of the script's global list
(C names as written, C++ names demangled), and every entry that names one
symbol exactly (no wildcard) must be exported. With NODE, every one of them
must be defined under that version node and no other.
"""
import fnmatch
import re
import subprocess
import sys


def parse_script(path):
    text = open(path).read()
    text = re.sub(r"#[^\n]*|/\*.*?\*/", "", text, flags=re.S)
    m = re.search(r"global\s*:(.*?)local\s*:", text, flags=re.S)
    if not m:
        sys.exit(f"{path}: no global/local sections")
    body = m.group(1)
    c_names, cxx_names = [], []
    for block in re.finditer(r'extern\s+"C\+\+"\s*\{(.*?)\}\s*;', body, flags=re.S):
        for entry in block.group(1).split(";"):
            entry = entry.strip()
            if entry:
                cxx_names.append((entry.strip('"'), entry.startswith('"')))
    body = re.sub(r'extern\s+"C\+\+"\s*\{.*?\}\s*;', "", body, flags=re.S)
    for entry in body.split(";"):
        entry = entry.strip()
        if entry:
            c_names.append(entry)
    return c_names, cxx_names


def exported(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    names, versions = [], []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] not in ("A",):
            name, _, version = parts[2].partition("@")
            names.append(name)
            versions.append(version.lstrip("@"))
    demangled = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    return list(zip(names, demangled)), dict(zip(names, versions))


def main():
    lib, script = sys.argv[1], sys.argv[2]
    node = sys.argv[3] if len(sys.argv) > 3 else None
    c_names, cxx_names = parse_script(script)
    syms, versions = exported(lib)
    errors = []
    if node is not None:
        for mangled, plain in syms:
            if versions[mangled] != node:
                errors.append(f"not under {node}: {plain} ({versions[mangled] or 'unversioned'})")
    for mangled, plain in syms:
        ok = any(fnmatch.fnmatchcase(mangled, p) for p in c_names) or any(
            (plain == p) if quoted else fnmatch.fnmatchcase(plain, p)
            for p, quoted in cxx_names)
        if not ok:
            errors.append(f"exported but not listed: {plain}")
    have_mangled = {m for m, _ in syms}
    have_plain = {p for _, p in syms}
    for p in c_names:
        if not any(ch in p for ch in "*?[") and p not in have_mangled:
            errors.append(f"listed but not exported: {p}")
    for p, quoted in cxx_names:
        if quoted and p not in have_plain:
            errors.append(f"listed but not exported: {p}")
    for e in errors:
        print(e)
    print(f"{lib}: {len(syms)} exported symbols, {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
