#!/usr/bin/env python3
"""Stages the install of a build tree and builds hosts against it.

check_staged_hosts.py BUILD_DIR MANIFEST
MANIFEST has one line per library a host links: name, a C name it exports
(may be empty) and its public headers, tab-separated. For each library a C
host (referring to the C name) and a C++ host (including every public
header, so that the include paths of what the library requires must come
along, and linking the library) are built with nothing but `pkg-config --cflags --libs <name>`
against the staged tree, and run without LD_LIBRARY_PATH.
"""
import os
import shlex
import subprocess
import sys
import tempfile


def write_host(path, name, symbol, head, stdio):
    lines = head + [f"#include <{stdio}>", "int main(void)", "{"]
    if symbol:
        lines += [f"    void (*volatile p)(void) = {symbol};", f'    printf("{name} %d\\n", p != 0);']
    else:
        lines += [f'    printf("{name} 1\\n");']
    lines += ["    return 0;", "}", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def run(cmd, env, cwd):
    return subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True, shell=True)


def main():
    build, manifest = sys.argv[1], sys.argv[2]
    libs = []
    for line in open(manifest):
        line = line.rstrip("\n")
        if line:
            name, symbol, headers = (line.split("\t") + ["", ""])[:3]
            libs.append((name, symbol, headers.split()))
    failures = []
    with tempfile.TemporaryDirectory(prefix="staged-hosts-") as tmp:
        stage = os.path.join(tmp, "stage")
        r = subprocess.run(["cmake", "--install", build, "--prefix", stage], capture_output=True, text=True)
        if r.returncode != 0:
            print(r.stdout, r.stderr)
            return 1
        env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "LIBRARY_PATH", "CPATH")}
        env["PKG_CONFIG_PATH"] = os.path.join(stage, "lib", "pkgconfig")
        for name, symbol, headers in libs:
            flags = run("pkg-config --cflags --libs " + shlex.quote(name), env, tmp)
            if flags.returncode != 0:
                failures.append(f"{name}: pkg-config: {flags.stderr.strip()}")
                continue
            c_src = os.path.join(tmp, f"{name}_host.c")
            cxx_src = os.path.join(tmp, f"{name}_host.cpp")
            # The C host refers to the name, declared by itself; the C++
            # host includes every public header (whose own includes the
            # pkg-config file must make reachable) and links the library.
            write_host(c_src, name, symbol, [f"extern void {symbol}(void);"] if symbol else [], "stdio.h")
            write_host(cxx_src, name, "", [f'#include "{h}"' for h in headers], "cstdio")
            for compiler, src in (("gcc", c_src), ("g++ -std=c++17", cxx_src)):
                exe = src + ".bin"
                cmd = f"{compiler} {shlex.quote(src)} -o {shlex.quote(exe)} $(pkg-config --cflags --libs {shlex.quote(name)})"
                built = run(cmd, env, tmp)
                if built.returncode != 0:
                    failures.append(f"{name}: {cmd}\n{built.stderr.strip()}")
                    continue
                ran = run(shlex.quote(exe), env, tmp)
                if ran.returncode != 0 or ran.stdout != f"{name} 1\n":
                    failures.append(f"{name}: {exe} exited {ran.returncode}: {ran.stdout.strip()} {ran.stderr.strip()}")
                    continue
                print(f"{name}: {compiler.split()[0]} host built from the stage and ran")
            # Every library in the stage finds its siblings by itself.
            lib = os.path.join(stage, "lib", f"lib{name}.so")
            dyn = subprocess.run(["readelf", "-d", lib], capture_output=True, text=True).stdout
            if "(RUNPATH)" not in dyn or "Library runpath: [$ORIGIN]" not in dyn:
                failures.append(f"{name}: lib{name}.so has no RUNPATH of just $ORIGIN")
    for f in failures:
        print("FAIL", f)
    print(f"{len(libs)} libraries, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
