#!/usr/bin/env python3
"""Records each card as an animated WebP with cardrec (seed 1) several times and measures what a user
waits for: wall and CPU time of the whole recording (user + system, all threads), its peak resident set,
the file's size and bytes (a hash), and the card time it covers (the sum of its frame durations). With
CARDS_BENCH_CARDREC_BEFORE naming another cardrec, that one is measured too, alternating with this one,
for a before/after comparison in the same run. Prints one JSON object per recording on stdout.

usage: recordings.py <bin dir> <repetitions>
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

CARDS = ("penwyn", "florrin")


def covered_ms(data):
    """The sum of the ANMF frame durations of an animated WebP."""
    total, at = 0, 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"ANMF":
            total += int.from_bytes(data[at + 8 + 12:at + 8 + 15], "little")
        at += 8 + size + (size & 1)
    return total


def record(binary, card, folder):
    output = os.path.join(folder, card + ".webp")
    start = time.monotonic()
    proc = subprocess.Popen([binary, card, output, "--seed", "1"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stderr = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    with open(output, "rb") as f:
        data = f.read()
    os.remove(output)
    return {"wall_s": wall, "cpu_s": usage.ru_utime + usage.ru_stime, "peak_rss_mb": usage.ru_maxrss / 1024.0,
            "exit": os.waitstatus_to_exitcode(status), "bytes": len(data),
            "sha256": hashlib.sha256(data).hexdigest(), "card_s": covered_ms(data) / 1000.0,
            "errors": stderr.decode(errors="replace").strip()}


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    binaries = {"after": os.path.join(sys.argv[1], "cardrec")}
    before = os.environ.get("CARDS_BENCH_CARDREC_BEFORE")
    if before:
        binaries["before"] = before
    with tempfile.TemporaryDirectory() as folder:
        for repetition in range(int(sys.argv[2])):
            for card in CARDS:
                for which, binary in binaries.items():
                    result = record(binary, card, folder)
                    result.update(card=card, which=which, repetition=repetition)
                    print(json.dumps(result), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
