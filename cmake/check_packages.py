#!/usr/bin/env python3
"""Checks that packages.txt installs every system file a build uses.

check_packages.py SOURCE_DIR PACKAGES_TXT BUILD_DIR...

Collects the system files the build trees name: every header of the
compiler's dependency files (*.o.d), every library, compiler and sanitizer
runtime of the link lines (link.txt), maps them to Debian packages with
`dpkg -S`, and fails naming each package that a fresh machine would not have
after `build.sh`: one outside the Depends closure of packages.txt (as apt
installs it, without Recommends) and outside the required and important base
system. A build tree that does not exist is skipped, so the check covers
every build variant that has been made beside the one it runs in.
"""
import os
import re
import shlex
import subprocess
import sys
from collections import defaultdict


def read_packages(path):
    names = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.append(line)
    return names


def is_system(path, project_dirs):
    return os.path.isabs(path) and not any(path == d or path.startswith(d + os.sep) for d in project_dirs)


def depfile_paths(path):
    with open(path, errors="replace") as f:
        text = f.read().replace("\\\n", " ")
    paths = []
    for line in text.splitlines():
        if ":" not in line:
            continue
        # "target: dep dep ..."; a space inside a name is escaped.
        deps = line.split(": ", 1)[1] if ": " in line else ""
        for token in re.split(r"(?<!\\) +", deps.strip()):
            if token:
                paths.append(token.replace("\\ ", " "))
    return paths


def compiler_file(compiler, name):
    r = subprocess.run([compiler, f"-print-file-name={name}"], capture_output=True, text=True)
    found = r.stdout.strip()
    return found if r.returncode == 0 and os.path.isabs(found) and os.path.exists(found) else None


def clang_runtime_dir(compiler):
    r = subprocess.run([compiler, "-print-runtime-dir"], capture_output=True, text=True)
    found = r.stdout.strip()
    return found if r.returncode == 0 and os.path.isdir(found) else None


SANITIZER_RUNTIMES = {"address": "asan", "thread": "tsan", "undefined": "ubsan", "leak": "lsan",
                      "fuzzer": "fuzzer", "fuzzer-no-link": None}


def sanitizer_files(compiler, flag):
    """The runtime libraries that -fsanitize=<list> makes the driver link."""
    files = []
    runtime_dir = clang_runtime_dir(compiler) if "clang" in os.path.basename(compiler) else None
    for name in flag.split("=", 1)[1].split(","):
        short = SANITIZER_RUNTIMES.get(name)
        if not short:
            continue
        if runtime_dir:
            candidates = [f for f in os.listdir(runtime_dir) if f.startswith(f"libclang_rt.{short}")]
            files += [os.path.join(runtime_dir, f) for f in candidates]
        else:
            found = compiler_file(compiler, f"lib{short}.so")
            if found:
                files.append(found)
    return files


def link_paths(path, project_dirs):
    """System files of one link line: the compiler, libraries, runtimes."""
    with open(path) as f:
        tokens = shlex.split(f.read())
    if not tokens:
        return []
    compiler = tokens[0]
    files = [os.path.realpath(compiler)] if os.path.isabs(compiler) else []
    search = []
    for t in tokens[1:]:
        if t.startswith("-L"):
            search.append(t[2:])
    for t in tokens[1:]:
        if t.startswith("-fsanitize="):
            files += sanitizer_files(compiler, t)
        elif t.startswith("-l") and len(t) > 2:
            name = t[2:]
            hits = [os.path.join(d, f"lib{name}{ext}") for d in search for ext in (".so", ".a")]
            hits = [h for h in hits if os.path.exists(h)]
            found = hits[0] if hits else compiler_file(compiler, f"lib{name}.so") or compiler_file(compiler, f"lib{name}.a")
            if found:
                files.append(found)
        elif os.path.isabs(t) and re.search(r"\.(so(\.[0-9]+)*|a)$", t):
            files.append(t)
    return [f for f in files if is_system(f, project_dirs)]


def dpkg_owners(paths):
    """path -> package for every path dpkg knows; /usr-merged aliases tried."""
    aliases = {}
    for p in paths:
        forms = [p, os.path.realpath(p)]
        for form in list(forms):
            for a, b in (("/usr/lib/", "/lib/"), ("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/")):
                if form.startswith(a):
                    forms.append(b + form[len(a):])
                elif form.startswith(b):
                    forms.append(a + form[len(b):])
        for form in forms:
            aliases.setdefault(form, set()).add(p)
    owners = {}
    names = sorted(aliases)
    for i in range(0, len(names), 400):
        r = subprocess.run(["dpkg", "-S", *names[i:i + 400]], capture_output=True, text=True)
        for line in r.stdout.splitlines():
            if line.startswith("diversion ") or ": " not in line:
                continue
            pkgs, path = line.split(": ", 1)
            pkg = pkgs.split(",")[0].strip().split(":")[0]
            for p in aliases.get(path.strip(), ()):
                owners.setdefault(p, pkg)
    return owners


def closure(packages):
    r = subprocess.run(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
                        "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", *packages],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"apt-cache depends failed: {r.stderr.strip()}")
    names = set()
    for line in r.stdout.splitlines():
        if line and not line[0].isspace() and not line.startswith("<"):
            names.add(line.strip().split(":")[0])
    return names


def base_system(candidates):
    r = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Priority}\n", *candidates],
                       capture_output=True, text=True)
    base = set()
    for line in r.stdout.splitlines():
        name, _, priority = line.partition("\t")
        if priority in ("required", "important"):
            base.add(name)
    return base


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    source, packages_txt, builds = os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    builds = list(dict.fromkeys(os.path.realpath(b) for b in builds if os.path.isdir(b)))
    project_dirs = [source] + builds
    used = defaultdict(set)  # system file -> build trees that use it
    for build in builds:
        for root, dirs, files in os.walk(build):
            for f in files:
                full = os.path.join(root, f)
                if f.endswith(".o.d"):
                    paths = [p for p in depfile_paths(full) if is_system(p, project_dirs)]
                elif f == "link.txt":
                    paths = link_paths(full, project_dirs)
                else:
                    continue
                for p in paths:
                    used[os.path.normpath(p)].add(os.path.basename(build))
    if not used:
        print("no dependency files or link lines found: build first")
        return 1
    owners = dpkg_owners(sorted(used))
    listed = read_packages(packages_txt)
    allowed = closure(listed)
    allowed |= base_system(sorted(set(owners.values()) - allowed))
    missing = defaultdict(list)
    unowned = []
    for path in sorted(used):
        pkg = owners.get(path)
        if pkg is None:
            unowned.append(path)
        elif pkg not in allowed:
            missing[pkg].append(path)
    for pkg in sorted(missing):
        files = missing[pkg]
        trees = sorted(set().union(*(used[f] for f in files)))
        print(f"package {pkg} is used but not installed by packages.txt: {files[0]}"
              f"{f' and {len(files) - 1} more' if len(files) > 1 else ''} (in {', '.join(trees)})")
    for path in unowned:
        print(f"{path} belongs to no Debian package (in {', '.join(sorted(used[path]))})")
    print(f"{len(used)} system files of {len(builds)} build trees, from {len(set(owners.values()))} packages; "
          f"{len(allowed)} packages in reach of packages.txt")
    return 1 if missing or unowned else 0


if __name__ == "__main__":
    sys.exit(main())
