#!/usr/bin/env python3
"""The Windows download: Florrin.exe and Penwyn.exe with a README in Russian and English, a command file
for Florrin's gentle version, the licence and the font's copyright, in one folder
greeting-cards-VERSION/ of a zip. The README's English photosensitivity warning is card 1's own
(card1/flash_warning.txt). Every entry carries the time EPOCH and fixed attributes, in a fixed order, so
the same programs give the same bytes.

Usage: make_zip.py --bin DIR --version VERSION --epoch SECONDS OUT.zip"""
import argparse
import os
import time
import zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def crlf(text):
    """Text for Windows' editors: CRLF line ends, and a byte order mark so older Notepads read UTF-8."""
    return b"\xef\xbb\xbf" + text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def readme(version):
    with open(os.path.join(ROOT, "card1", "flash_warning.txt"), encoding="utf-8") as file:
        warning = file.read().rstrip("\n")
    with open(os.path.join(ROOT, "dist", "windows", "README.txt.in"), encoding="utf-8") as file:
        text = file.read()
    return text.replace("@VERSION@", version).replace("@FLASH_WARNING@", warning)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the folder with Florrin.exe and Penwyn.exe")
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True, help="the entries' time, in seconds since 1970")
    parser.add_argument("out")
    args = parser.parse_args()

    def read(*path):
        with open(os.path.join(*path), "rb") as file:
            return file.read()

    with open(os.path.join(ROOT, "dist", "windows", "Florrin-gentle.cmd"), encoding="utf-8") as file:
        gentle = file.read()
    entries = [
        ("Florrin.exe", read(args.bin, "Florrin.exe")),
        ("Penwyn.exe", read(args.bin, "Penwyn.exe")),
        ("Florrin-gentle.cmd", gentle.replace("\n", "\r\n").encode("ascii")),
        ("README.txt", crlf(readme(args.version))),
        ("LICENSE.txt", crlf(read(ROOT, "LICENSE").decode("utf-8"))),
        ("FONT-COPYRIGHT.txt", crlf(read(ROOT, "tools", "glyphgen", "FONT-COPYRIGHT").decode("utf-8"))),
    ]
    # A zip's times are local, two-second steps from 1980 on.
    stamp = time.gmtime(max(args.epoch, 315532800))[:6]
    folder = f"greeting-cards-{args.version}/"
    with zipfile.ZipFile(args.out + ".tmp", "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(folder + name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            archive.writestr(info, data, compresslevel=9)
    os.replace(args.out + ".tmp", args.out)
    print(f"{args.out}: {os.path.getsize(args.out)} bytes")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
