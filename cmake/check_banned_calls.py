#!/usr/bin/env python3
"""Fails on a call of an unbounded string function in the libraries' code.

check_banned_calls.py SOURCE_DIR [DIR...]

strcpy, strcat, sprintf, vsprintf, gets and strtok write or read past any
buffer they are not told the size of (strtok also keeps hidden state across
threads); the libraries use their bounded forms of libvestolk (strcpy_s,
snprintf_s, ...) or of the C library (snprintf, strtok_r). Reads every C and
C++ file under the given folders of SOURCE_DIR (by default each library's
folder and common/), leaving out tests, benchmarks and fuzz targets, with
comments, string and character literals blanked, and prints file:line of
each of those names called, plain or qualified (std::strcpy (...)). Names
that merely contain one (snprintf, strtok_r, my_strcpy) do not count, nor
does a member of that name (x.gets()).
"""
import os
import re
import sys

BANNED = ("strcpy", "strcat", "sprintf", "vsprintf", "gets", "strtok")
LIBRARY_DIRS = ("runlog", "transport", "tivra", "alarm", "base", "compression", "pcre",
                "sqlexporter", "bp_framework", "bp_protocol", "bp_msg_resend", "httpclient",
                "sftpclient", "nsc", "common")
SKIPPED_DIRS = {"tests", "bench", "fuzz"}
SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl")
# Not preceded by a name character, "." or "->" (a member), optionally
# qualified with "::" / "std::", then "(".
CALL = re.compile(r"(?<![\w.>])(?:(?:std)?::\s*)?(" + "|".join(BANNED) + r")\s*\(")


def is_in_number(text, i):
    start = i
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] in "_'"):
        start -= 1
    return start < i and text[start].isdigit()


def blank_code(text):
    """The text with comments and literals replaced by spaces, newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and re.match(r'R"([^()\\\s]{0,16})\(', text[i:]) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delim = re.match(r'R"([^()\\\s]{0,16})\(', text[i:]).group(1)
            end = text.find(")" + delim + '"', i)
            end = n if end < 0 else end + len(delim) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            # A digit separator (1'000, 0xff'ff) is no character literal.
            if c == "'" and is_in_number(text, i):
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def sources(root, dirs):
    for d in dirs:
        top = os.path.join(root, d)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames[:] = sorted(x for x in dirnames if x not in SKIPPED_DIRS and not x.endswith(".corpus"))
            for name in sorted(filenames):
                if name.endswith(SUFFIXES):
                    yield os.path.join(dirpath, name)


def main():
    if len(sys.argv) < 2:
        print("usage: check_banned_calls.py SOURCE_DIR [DIR...]")
        return 2
    root = sys.argv[1]
    dirs = sys.argv[2:] or LIBRARY_DIRS
    files = 0
    found = 0
    for path in sources(root, dirs):
        files += 1
        with open(path, errors="replace") as f:
            code = blank_code(f.read())
        for lineno, line in enumerate(code.splitlines(), 1):
            for m in CALL.finditer(line):
                print(f"{os.path.relpath(path, root)}:{lineno}: {m.group(1)}")
                found += 1
    print(f"{files} files read, {found} calls of {', '.join(BANNED)}")
    if files == 0:
        print(f"no sources under {root}")
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
