#!/usr/bin/env python3
"""Each fact about the cards has one home, and everything else reads it: this fails on a copy of one
left outside its home, and on a changelog that does not follow the version. Each rule names a fact, the pattern a restatement of it shows, the files it may
appear in (its home) and the tracked files searched. Usage: check_facts.py SOURCE_DIR"""
import fnmatch
import os
import re
import subprocess
import sys
import time

CODE = ["*.cpp", "*.h", "*.js", "*.mjs", "*.py", "*.sh", "*.in", "*.1", "*.6", "*.cmake", "CMakeLists.txt"]

# (fact, pattern, homes, searched): homes and searched are fnmatch patterns of paths in the repository.
RULES = [
    ("card 1's photosensitivity warning", r"photosensitive epilepsy|changes colour about \d+ times",
     ["card1/flash_warning.txt"], CODE),
    ("the Escape key's code", r"(?i)\b(k?escape\w*)\s*=\s*(27|0x1b)\b|\bkey\w*\s*==\s*(27|0x1b)\b",
     ["platform/include/platform/keys.h"], CODE),
    ("the default refresh rate", r"(?i)(refresh\w*|(?<!frame)rate\w*|hz)\s*(=|\?|:|<=\s*0\s*\)\s*\w+\s*=)[^;\n]*\b60\b(?!\s*[*/])"
     r"|1000\s*/\s*60\b|\{\s*\d+,\s*\d+,\s*(16|32),\s*60\s*\}",
     ["backends/common/display_defaults.h", "backends/*/tests/*"],
     ["backends/*", "cards/*", "tools/*", "card1/*", "card2/*"]),
    ("how long card 1's warning is shown", r"(?i)warning\w*\s*(=|:)\s*3000\b", ["cards/catalogue.h"], CODE),
    ("the offered mode list", r"\{\s*640,\s*480\b", ["backends/common/display_defaults.h"],
     ["backends/*", "cards/*", "tools/*"]),
    ("which card flashes, which skips line 0 (the catalogue's)",
     r"""(cardName|card)\s*===?\s*['"](florrin|penwyn)['"]""", [], ["backends/web/pages/*"]),
    ("the cards' names with their titles and modes",
     r"""\(\s*["']florrin["']\s*,\s*["']Florrin["']|["']florrin["']\s*:\s*\(\s*["']800x600""", [],
     ["tests/e2e/*", "bench/*"]),
    ("the cards' tick counts (their units')", r"\b(543|2200)\b(?!\s*(1080|2008))",
     ["card1/Unit1.h", "card2/Unit1.h"], ["cards/*", "bench/*", "tools/*", "backends/web/pages/*", "tests/e2e/*.py"]),
    ("the greeting lines' layout (the units')",
     r"TextOut\(\s*\d+\s*,\s*\d+\s*\*|Font\.Size\s*=\s*\d+|layout\.(Left|Top|LineStep|FontSize)\s*=\s*[1-9]|"
     r"\d+-point bold face|kText[XY]\s*=\s*\d+|kLineStep\s*=\s*\d+",
     ["card1/Unit1.h", "card2/Unit1.h"], ["cards/*", "bench/*", "backends/web/pages/*", "card1/Unit1.cpp", "card2/Unit1.cpp"]),
]


def release_facts(source):
    """The version lives in the top CMakeLists.txt; the changelogs follow it, with one date."""
    def read(path):
        with open(f"{source}/{path}", encoding="utf-8") as file:
            return file.read()
    version = re.search(r"project\(\w+ VERSION ([\d.]+)", read("CMakeLists.txt")).group(1)
    problems = []
    debian = re.match(r"\S+ \(([\d.]+)-\d+\)", read("debian/changelog"))
    if not debian or debian.group(1) != version:
        problems.append(f"debian/changelog: its first entry is not version {version}")
    dates = [re.search(r"^ -- .*>  (.+)$", read(path), re.M) for path in ("debian/changelog", "dist/changelog")]
    if not all(dates) or dates[0].group(1) != dates[1].group(1):
        problems.append("dist/changelog: its date is not debian/changelog's")
    heading = re.search(r"^## (\S+) — (\d{4}-\d\d-\d\d)$", read("CHANGELOG.md"), re.M)
    if not heading or heading.group(1) != version:
        problems.append(f"CHANGELOG.md: its first entry is not version {version}")
    elif dates[0] and time.strftime("%Y-%m-%d", time.strptime(dates[0].group(1)[5:16], "%d %b %Y")) != heading.group(2):
        problems.append("CHANGELOG.md: its first entry's date is not debian/changelog's")
    return problems


def main():
    source = sys.argv[1]
    listing = subprocess.run(["git", "ls-files"], cwd=source, capture_output=True, text=True)
    if listing.returncode == 0:
        files = listing.stdout.split()
    else:  # an unpacked tarball: every file but the build folders
        files = [os.path.relpath(os.path.join(folder, name), source)
                 for folder, dirs, names in os.walk(source)
                 for name in names if not os.path.relpath(folder, source).startswith(("build", ".git"))]
    found = []
    for fact, pattern, homes, searched in RULES:
        regex = re.compile(pattern)
        for path in files:
            name = path.rsplit("/", 1)[-1]
            if any(fnmatch.fnmatch(path, home) for home in homes):
                continue
            if not any(fnmatch.fnmatch(path, glob) or fnmatch.fnmatch(name, glob) for glob in searched):
                continue
            if searched is CODE and path.endswith(".md"):
                continue
            with open(f"{source}/{path}", encoding="utf-8", errors="replace") as file:
                for number, line in enumerate(file, 1):
                    if regex.search(line):
                        found.append(f"{path}:{number}: {fact} restated: {line.strip()}")
    found += release_facts(source)
    # This file names the patterns, not the facts.
    found = [f for f in found if not f.startswith("tests/check_facts.py:")]
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} restated facts: read them from their homes instead")
        return 1
    print(f"no fact of {len(RULES)} restated outside its home")
    return 0


if __name__ == "__main__":
    sys.exit(main())
