#!/usr/bin/env python3
"""Prints, for every language file in res/, the keys it lacks, with their German texts.

The reference is res/german.lng (every window text and message) plus every
translate("key", "German default") call under src/. Window texts that are missing even from
german.lng are found by the test suite: tst_localizer lists them, and with
CRVP_LNG_EXPECTED=<file> it writes the complete German file the code expects.

Usage: scripts/lng-missing.py [language ...]   (default: all six)
Exit status 1 when something is missing.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RES = os.path.join(HERE, "res")
LANGUAGES = ["german", "english", "spanish", "french", "portuguese", "italian"]
CALL = re.compile(r'\btranslate\(\s*"(\w+)"\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", "r": "\r"}


def unescape(body):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), body)


def quote(text):
    """A text as a language file writes it: quoted pieces, control characters as #codes."""
    out, open_piece = "", False
    for c in text:
        if 0 < ord(c) < 0x20:
            out += ('"' if open_piece else "") + "#%d" % ord(c)
            open_piece = False
            continue
        if not open_piece:
            out += '"'
        open_piece = True
        out += '""' if c == '"' else c
    return (out + ('"' if open_piece else "")) or '""'


def read_lng(path):
    """section (lower case) -> {key (lower case): (key, raw value)}, first entry of a key wins."""
    sections, current = {}, None
    raw = open(path, "rb").read()
    if raw[:2] in (b"\xff\xfe", b"\xfe\xff"):
        text = raw.decode("utf-16")
    else:
        text = raw.decode("utf-8-sig", errors="replace")
    for line in text.splitlines():
        t = line.strip()
        if not t or t[0] in ";#":
            continue
        if t.startswith("[") and t.endswith("]"):
            current = sections.setdefault(t[1:-1].strip().lower(), {})
        elif "=" in t and current is not None and t.index("=") > 0:
            key, value = t.split("=", 1)
            current.setdefault(key.strip().lower(), (key.strip(), value.strip()))
    return sections


def code_messages():
    keys = {}
    for folder, _, files in os.walk(os.path.join(HERE, "src")):
        for name in files:
            if name.endswith((".cpp", ".h")):
                text = open(os.path.join(folder, name), encoding="utf-8", errors="replace").read()
                for m in CALL.finditer(text):
                    keys.setdefault(m.group(1), "".join(unescape(l) for l in LITERAL.findall(m.group(2))))
    return keys


def main():
    languages = sys.argv[1:] or LANGUAGES
    german = read_lng(os.path.join(RES, "german.lng"))
    # section -> [(key, German value as written)]
    reference = {s: list(v.values()) for s, v in german.items()}
    strings = reference.setdefault("strings", [])
    known = {k.lower() for k, _ in strings}
    for key, text in sorted(code_messages().items()):
        if key.lower() not in known:
            strings.append((key, quote(text)))
    missing_any = False
    for language in languages:
        path = os.path.join(RES, language + ".lng")
        if not os.path.exists(path):
            print("%s: file not found" % path)
            missing_any = True
            continue
        have = read_lng(path)
        lines = []
        for section, entries in reference.items():
            lacking = [(k, v) for k, v in entries if k.lower() not in have.get(section, {})]
            if lacking:
                lines.append("[%s]" % section)
                lines += ["%s=%s" % (k, v) for k, v in lacking]
        if lines:
            missing_any = True
            print("== %s lacks (German texts given):" % path)
            print("\n".join(lines))
    return 1 if missing_any else 0


if __name__ == "__main__":
    sys.exit(main())
