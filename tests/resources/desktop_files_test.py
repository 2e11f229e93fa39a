#!/usr/bin/env python3
"""Checks the desktop entry and the MIME types it declares.

The shared MIME package must be well-formed, accepted by update-mime-database, and its globs
must match the files Tervalis opens and leave other files alone. The desktop entry must declare
exactly the package's types, so the desktop offers Tervalis for those files and no others.
"""
import fnmatch
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

NS = "{http://www.freedesktop.org/standards/shared-mime-info}"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def desktop_mime_types(path):
    types = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("MimeType="):
                if types is not None:
                    fail("MimeType is given twice")
                value = line.rstrip("\n")[len("MimeType="):]
                if not value.endswith(";"):
                    fail("MimeType must end with ';'")
                types = value[:-1].split(";")
    if types is None:
        fail("no MimeType line")
    return types


def package_globs(path):
    root = ET.parse(path).getroot()
    if root.tag != NS + "mime-info":
        fail("root element is " + root.tag)
    globs = {}
    for mime in root.findall(NS + "mime-type"):
        globs[mime.get("type")] = [g.get("pattern") for g in mime.findall(NS + "glob")]
    return globs


def matching_type(globs, name):
    # Globs are case-insensitive unless marked otherwise; none of ours is.
    hits = [t for t, patterns in globs.items()
            if any(fnmatch.fnmatchcase(name.lower(), p.lower()) for p in patterns)]
    if len(hits) > 1:
        fail(f"{name} matches several types: {hits}")
    return hits[0] if hits else None


def main():
    desktop, package = sys.argv[1], sys.argv[2]
    globs = package_globs(package)
    declared = desktop_mime_types(desktop)
    if sorted(declared) != sorted(globs):
        fail(f"desktop entry declares {declared}, the package defines {sorted(globs)}")
    if "application/octet-stream" in declared:
        fail("the desktop entry claims every unknown binary file")

    cases = {
        "pass.kss": "application/x-tervalis-kss",
        "PASS.KSS": "application/x-tervalis-kss",
        "we171008.wod": "application/x-tervalis-wod",
        "we171008": "application/x-tervalis-wod",
        "weather.txt": None,
        "weekly-notes": None,
        "notes.wod": None,
        "capture.kss.txt": None,
    }
    for name, expected in cases.items():
        got = matching_type(globs, name)
        if got != expected:
            fail(f"{name}: expected {expected}, got {got}")

    tool = shutil.which("update-mime-database")
    if tool is None:
        fail("update-mime-database is missing (package shared-mime-info)")
    with tempfile.TemporaryDirectory() as tmp:
        packages = os.path.join(tmp, "mime", "packages")
        os.makedirs(packages)
        shutil.copy(package, os.path.join(packages, "tervalis.xml"))
        run = subprocess.run([tool, os.path.join(tmp, "mime")], capture_output=True, text=True,
                             env=dict(os.environ, XDG_DATA_DIRS=tmp))
        if run.returncode != 0:
            fail("update-mime-database rejects the package: " + run.stderr)
        with open(os.path.join(tmp, "mime", "globs2"), encoding="utf-8") as f:
            registered = f.read()
        for mime_type, patterns in globs.items():
            for pattern in patterns:
                if f":{mime_type}:{pattern}" not in registered:
                    fail(f"{pattern} of {mime_type} is not in the built database")
    print("ok")


if __name__ == "__main__":
    main()
