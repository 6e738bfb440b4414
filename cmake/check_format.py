#!/usr/bin/env python3
"""Fails when clang-format would change a C or C++ file of the tree.

check_format.py SOURCE_DIR CLANG_FORMAT
The style is the .clang-format at the root; build trees are passed over.
"""
import os
import subprocess
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")


def sources(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs
                         if not d.startswith(".") and d != "build" and not d.startswith("build-")
                         and d != "__pycache__")
        for name in sorted(files):
            if name.endswith(SUFFIXES):
                yield os.path.join(top, name)


def main():
    root, clang_format = os.path.realpath(sys.argv[1]), sys.argv[2]
    if not os.path.isfile(os.path.join(root, ".clang-format")):
        print(f"no .clang-format in {root}")
        return 1
    files = list(sources(root))
    bad = []
    # One file a call: a failing call then names exactly the file that is off.
    for path in files:
        r = subprocess.run([clang_format, "--dry-run", "--Werror", "--style=file", path],
                           capture_output=True, text=True)
        if r.returncode != 0:
            bad.append(os.path.relpath(path, root))
            first = r.stderr.strip().splitlines()[:3]
            print("\n".join(first))
    for path in bad:
        print(f"not formatted: {path} (clang-format -i {path})")
    print(f"{len(files)} files read, {len(bad)} not formatted")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
