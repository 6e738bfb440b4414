#!/usr/bin/env python3
"""Fails when a library's read-only data names the source checkout.

check_source_paths.py SOURCE_DIR LIB_DIR
Log records take their file names from __FILE__, which the build maps to
paths relative to the project root; a record naming the build machine's
checkout means a library was built without that mapping.
"""
import os
import subprocess
import sys


def main():
    source, lib_dir = os.path.realpath(sys.argv[1]), sys.argv[2]
    libs = sorted(f for f in os.listdir(lib_dir) if ".so" in f and not os.path.islink(os.path.join(lib_dir, f)))
    if not libs:
        print(f"no libraries under {lib_dir}: build first")
        return 1
    failures = 0
    needle = (source + "/").encode()
    for name in libs:
        r = subprocess.run(["objcopy", "-O", "binary", "--only-section=.rodata",
                            os.path.join(lib_dir, name), "/dev/stdout"], capture_output=True)
        if r.returncode != 0:
            print(f"{name}: objcopy failed: {r.stderr.decode(errors='replace').strip()}")
            failures += 1
            continue
        at = r.stdout.find(needle)
        if at >= 0:
            end = r.stdout.find(b"\0", at)
            print(f"{name}: names {r.stdout[at:end].decode(errors='replace')}")
            failures += 1
    print(f"{len(libs)} libraries read, {failures} naming {source}/")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
