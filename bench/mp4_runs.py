#!/usr/bin/env python3
"""Records each whole card as an MP4 with cardrec (seed 1), a few times, and measures how much faster than
real time the recording is made: the card's length (ffprobe's duration of the video) over the wall time of
the run, the median of the runs; the CPU time (user + system, all the encoder's threads), the file's size
and whether every run gave the same bytes are given beside it. With CARDS_BENCH_CARDREC_BEFORE naming
another cardrec, that one is measured too, alternating with this one, for a before/after comparison in the
same run. Prints one JSON object per card (and recorder) on stdout.

usage: mp4_runs.py <bin dir> [runs]     (default 3 runs a card)
"""
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

CARDS = ("florrin", "penwyn")


def timed_run(command, output):
    before = os.times()
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    with open(output, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return wall, cpu, digest


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    binaries = {"after": os.path.join(sys.argv[1], "cardrec")}
    if os.environ.get("CARDS_BENCH_CARDREC_BEFORE"):
        binaries["before"] = os.environ["CARDS_BENCH_CARDREC_BEFORE"]
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 3
    with tempfile.TemporaryDirectory() as work:
        for card in CARDS:
            results = {which: ([], [], set()) for which in binaries}
            for _ in range(runs):
                for which, binary in binaries.items():
                    output = os.path.join(work, f"{card}-{which}.mp4")
                    wall, cpu, digest = timed_run([binary, card, output, "--seed", "1"], output)
                    walls, cpus, digests = results[which]
                    walls.append(wall)
                    cpus.append(cpu)
                    digests.add(digest)
            for which, (walls, cpus, digests) in results.items():
                output = os.path.join(work, f"{card}-{which}.mp4")
                length = float(subprocess.run(
                    ["ffprobe", "-v", "error", "-show_entries", "format=duration",
                     "-of", "default=noprint_wrappers=1:nokey=1", output],
                    check=True, capture_output=True, text=True).stdout)
                print(json.dumps({"card": card, "which": which, "length_s": length,
                                  "wall_s": statistics.median(walls), "cpu_s": statistics.median(cpus),
                                  "bytes": os.path.getsize(output), "same_bytes": len(digests) == 1,
                                  "runs": runs}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
