#!/usr/bin/env python3
"""Stages the install of a build tree and builds hosts against it.

check_staged_hosts.py BUILD_DIR MANIFEST README FRAMEWORK_DIR
MANIFEST has one line per library: name, kind, a C name it exports (may be
empty) and its public headers, tab-separated. The kind says how a host
takes the library in: "link" (it links it), "process" (it links it and
provides names the library leaves to the process) or "plugin" (the service
framework loads it with dlopen; nothing links it).

For each library, against the staged tree and with nothing but
`pkg-config --cflags --libs`, run without LD_LIBRARY_PATH:
- a C host (referring to the C name) and a C++ host (including every public
  header, so that the include paths of what it requires must come along);
  a plug-in gets the C++ host only, from the Cflags of its headers, and its
  .pc must not link it; every system header those headers read must belong
  to a package whose pkg-config module the .pc requires;
- the first host of the library's README section, which starts with the
  staged header names; when the section says what it prints, it must;
- for "process" and "plugin" libraries, every name the library leaves to the
  process must be covered by the section's sentence "The host process must
  provide ...", whose backquoted items are names (a function, a class or
  object with its members, `NS::` for a whole namespace) or `libNAME` (all
  that library exports); each item must cover some name. A "process" host
  links the libraries of that sentence besides; a plug-in's first host is
  the framework's side, linked with the framework stand-in of FRAMEWORK_DIR,
  and loads the rest itself.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

SENTENCE = "The host process must provide"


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


def readme_sections(path):
    """The first README section of each library: {name: text}, the library
    taken from the heading's "(libNAME"."""
    sections = {}
    name, lines = None, []
    for line in open(path).read().split("\n") + ["## end"]:
        if line.startswith("## "):
            if name and name not in sections:
                sections[name] = "\n".join(lines)
            m = re.search(r"\(`?lib(\w+)", line)
            name, lines = (m.group(1) if m else None), []
        else:
            lines.append(line)
    return sections


def first_host(text):
    """The first indented code block that starts with an #include, and what
    the text right after it says the host prints (None if it does not)."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line.startswith("    #include"):
            block = []
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
                block.append(lines[j][4:])
                j += 1
            after = " ".join(lines[j:j + 3])
            m = re.match(r"\s*It prints `([^`]*)`", after)
            return "\n".join(block).rstrip() + "\n", (m.group(1) if m else None)
    return None, None


def provided_items(text):
    text = re.sub(r"\s+", " ", text)
    i = text.find(SENTENCE)
    if i < 0:
        return None
    m = re.search(r"\.(\s|$)", text[i:])
    sentence = text[i:i + (m.start() if m else len(text))]
    return re.findall(r"`([^`]+)`", sentence)


def demangle(names):
    if not names:
        return []
    r = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True, text=True)
    return r.stdout.split("\n")[:len(names)]


def unresolved(lib):
    """Names the library leaves to the process: those its needed libraries
    do not define."""
    r = subprocess.run(["ldd", "-r", lib], capture_output=True, text=True)
    return sorted({m.group(1).split("@")[0]
                   for m in re.finditer(r"undefined symbol: (\S+)", r.stdout + r.stderr)})


def exported(lib):
    r = subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True, text=True)
    return {line.split()[-1].split("@")[0] for line in r.stdout.splitlines() if line.strip()}


def covers(item, name, plain, stage_lib):
    if item.startswith("lib") and os.path.exists(os.path.join(stage_lib, item + ".so")):
        return name in exported(os.path.join(stage_lib, item + ".so"))
    plain = re.sub(r"^(typeinfo name for|typeinfo for|vtable for|VTT for) ", "", plain)
    if item.endswith("::"):
        return plain.startswith(item)
    return plain == item or plain.startswith(item + "(") or plain.startswith(item + "::")


def check_provided(name, items, stage_lib):
    """Problems with the README's list of what the process provides."""
    problems = []
    names = unresolved(os.path.join(stage_lib, f"lib{name}.so"))
    plains = demangle(names)
    used = set()
    for n, p in zip(names, plains):
        hits = [i for i in items if covers(i, n, p, stage_lib)]
        used.update(hits)
        if not hits:
            problems.append(f"{name}: needs {p} from the process; the README's \"{SENTENCE}\" does not list it")
    for i in items:
        if i not in used:
            problems.append(f"{name}: the README lists `{i}` among what the process must provide; the library needs none of it")
    return problems


def packages(paths):
    """The Debian packages that own the given files."""
    if not paths:
        return {}
    r = subprocess.run(["dpkg", "-S"] + sorted(paths), capture_output=True, text=True)
    owners = {}
    for line in r.stdout.splitlines():
        pkg, _, path = line.partition(": ")
        owners[path] = pkg.split(":")[0]
    return owners


def headers_read(src, cflags, env, cwd):
    r = run(f"g++ -std=c++17 -M {shlex.quote(src)} {cflags}", env, cwd)
    deps = r.stdout.replace("\\\n", " ").split()[2:]
    return {os.path.realpath(d) for d in deps}


# The compiler's and the C and C++ libraries' own headers, which no
# pkg-config file names.
STANDARD_PROBE = "".join(f"#include <{h}>\n" for h in (
    "cstdio", "cstddef", "cstdint", "cstdarg", "ctime", "string", "map", "list", "vector",
    "utility", "stdbool.h", "stddef.h", "stdint.h", "stdarg.h", "time.h"))


def required_system_packages(name, env, cwd, seen=None):
    """Packages of the system pkg-config modules a .pc requires, through the
    project's own modules."""
    seen = set() if seen is None else seen
    found = set()
    r = run(f"pkg-config --print-requires {shlex.quote(name)}", env, cwd)
    for line in r.stdout.splitlines():
        mod = line.split()[0] if line.split() else ""
        if not mod or mod in seen:
            continue
        seen.add(mod)
        path = run(f"pkg-config --path {shlex.quote(mod)}", env, cwd).stdout.strip()
        if path.startswith(env["PKG_CONFIG_PATH"]):
            found |= required_system_packages(mod, env, cwd, seen)
        else:
            found |= set(packages([os.path.realpath(path)]).values())
    return found


def main():
    build, manifest, readme, framework = sys.argv[1:5]
    libs = []
    for line in open(manifest):
        line = line.rstrip("\n")
        if line:
            name, kind, symbol, headers = (line.split("\t") + ["", "", ""])[:4]
            libs.append((name, kind, symbol, headers.split()))
    sections = readme_sections(readme)
    failures = []
    with tempfile.TemporaryDirectory(prefix="staged-hosts-") as tmp:
        stage = os.path.join(tmp, "stage")
        stage_lib = os.path.join(stage, "lib")
        r = subprocess.run(["cmake", "--install", build, "--prefix", stage], capture_output=True, text=True)
        if r.returncode != 0:
            print(r.stdout, r.stderr)
            return 1
        env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "LIBRARY_PATH", "CPATH")}
        env["PKG_CONFIG_PATH"] = os.path.join(stage_lib, "pkgconfig")

        def build_and_run(label, compiler, src, modules, extra, expect):
            exe = src + ".bin"
            flags = f"$(pkg-config --cflags --libs {' '.join(shlex.quote(m) for m in modules)})" if modules else ""
            cmd = f"{compiler} {shlex.quote(src)} -o {shlex.quote(exe)} {flags} {extra}"
            built = run(cmd, env, tmp)
            if built.returncode != 0:
                failures.append(f"{label}: {cmd}\n{built.stderr.strip()}")
                return
            if expect is None:
                print(f"{label}: built from the stage")
                return
            ran = run(shlex.quote(exe), env, tmp)
            if ran.returncode != 0 or ran.stdout != expect + "\n":
                failures.append(f"{label}: {exe} exited {ran.returncode}, printed {ran.stdout.strip()!r}"
                                f" (expected {expect!r}) {ran.stderr.strip()}")
                return
            print(f"{label}: built from the stage and ran")

        probe = os.path.join(tmp, "standard_probe.cpp")
        with open(probe, "w") as f:
            f.write(STANDARD_PROBE)
        standard_read = headers_read(probe, "", env, tmp)
        standard = set(packages(standard_read).values())

        for name, kind, symbol, headers in libs:
            section = sections.get(name)
            if section is None:
                failures.append(f"{name}: no README section \"## ... (lib{name})\"")
                section = ""
            items = provided_items(section) or []
            if kind in ("process", "plugin"):
                if not items:
                    failures.append(f"{name}: its README section does not say \"{SENTENCE} ...\"")
                failures += check_provided(name, items, stage_lib)
            elif items:
                failures.append(f"{name}: a host links it alone, yet its README section lists what the process must provide")
            # A "process" host links what the README says the process has.
            providers = [i[3:] for i in items if kind == "process" and i.startswith("lib")]
            has_pc = os.path.exists(os.path.join(stage_lib, "pkgconfig", f"{name}.pc"))
            if kind == "plugin" and headers != [] and not has_pc:
                failures.append(f"{name}: public headers staged without a pkg-config file")
            if kind == "plugin" and not headers and has_pc:
                failures.append(f"{name}: a pkg-config file staged for a plug-in that nothing compiles against")
            if kind == "plugin" and has_pc:
                # Only the framework loads it: linked into an executable,
                # its framework names could not be bound.
                libs_l = run(f"pkg-config --libs-only-l {shlex.quote(name)}", env, tmp).stdout.split()
                if f"-l{name}" in libs_l:
                    failures.append(f"{name}: {name}.pc links the plug-in (-l{name})")

            c_src = os.path.join(tmp, f"{name}_host.c")
            cxx_src = os.path.join(tmp, f"{name}_host.cpp")
            # The C host refers to the name, declared by itself; the C++
            # host includes every public header (whose own includes the
            # pkg-config file must make reachable) and links the library.
            hosts = []
            if kind != "plugin":
                write_host(c_src, name, symbol, [f"extern void {symbol}(void);"] if symbol else [], "stdio.h")
                hosts.append(("gcc", c_src))
            if has_pc:
                write_host(cxx_src, name, "", [f'#include "{h}"' for h in headers], "cstdio")
                hosts.append(("g++ -std=c++17", cxx_src))
            if has_pc and headers:
                # Every system header the public headers read belongs to a
                # module that the .pc requires.
                cflags = run(f"pkg-config --cflags {shlex.quote(name)}", env, tmp).stdout.strip()
                read = headers_read(cxx_src, cflags, env, tmp) - standard_read
                read = {h for h in read if not h.startswith(stage + os.sep) and h != os.path.realpath(cxx_src)}
                owners = packages(read)
                needed = required_system_packages(name, env, tmp)
                for h in sorted(read):
                    pkg = owners.get(h)
                    if pkg and pkg not in standard and pkg not in needed:
                        failures.append(f"{name}: its public headers read {h} of package {pkg}, "
                                        f"whose pkg-config module {name}.pc does not require")
                        break
            for compiler, src in hosts:
                build_and_run(f"{name}: {compiler.split()[0]} host", compiler, src,
                              [name] + providers, "", f"{name} 1")

            # The README's first host, after the names of the staged headers.
            for h in re.findall(r"`([^`]+\.h)`", section.lstrip().split("\n\n")[0]):
                if not os.path.exists(os.path.join(stage, "include", name, h)):
                    failures.append(f"{name}: the README names header {h}, not staged under include/{name}/")
            if not section.lstrip().startswith(("Header", "No header")):
                failures.append(f"{name}: its README section does not start with its header names")
            code, expect = first_host(section)
            if code is None:
                failures.append(f"{name}: no first host in its README section")
            else:
                src = os.path.join(tmp, f"{name}_readme_host.cpp")
                with open(src, "w") as f:
                    f.write(code)
                if kind == "plugin":
                    # The framework's side: the framework stand-in in the
                    # process, the plug-ins where the framework finds them.
                    extra = (f"-Wl,--no-as-needed -L{shlex.quote(framework)} -lbpframe_test_standin "
                             f"-Wl,-rpath,{shlex.quote(framework)} -Wl,-rpath,{shlex.quote(stage_lib)}")
                    modules = []
                else:
                    extra, modules = "", [name] + providers
                build_and_run(f"{name}: README host", "g++ -std=c++17", src, modules, extra, expect)

            # Every library in the stage finds its siblings by itself.
            lib = os.path.join(stage_lib, f"lib{name}.so")
            dyn = subprocess.run(["readelf", "-d", lib], capture_output=True, text=True).stdout
            if "(RUNPATH)" not in dyn or "Library runpath: [$ORIGIN]" not in dyn:
                failures.append(f"{name}: lib{name}.so has no RUNPATH of just $ORIGIN")
    for f in failures:
        print("FAIL", f)
    print(f"{len(libs)} libraries, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
