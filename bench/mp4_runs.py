#!/usr/bin/env python3
"""Records each whole card as an MP4 with cardrec, a few times, and measures how much faster than real time
the recording is made: the card's length (ffprobe's duration of the video) over the wall time of the run,
the median of the runs; the CPU time (user + system, all the encoder's threads) is given beside it. Prints
one JSON object per card on stdout.

usage: mp4_runs.py <bin dir> [runs]     (default 3 runs a card)
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

CARDS = ("florrin", "penwyn")


def timed_run(command):
    before = os.times()
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return wall, cpu


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    cardrec = os.path.join(sys.argv[1], "cardrec")
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 3
    with tempfile.TemporaryDirectory() as work:
        for card in CARDS:
            output = os.path.join(work, card + ".mp4")
            walls, cpus = [], []
            for _ in range(runs):
                wall, cpu = timed_run([cardrec, card, output])
                walls.append(wall)
                cpus.append(cpu)
            length = float(subprocess.run(
                ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration",
                 "-of", "default=noprint_wrappers=1:nokey=1", output],
                check=True, capture_output=True, text=True).stdout)
            print(json.dumps({"card": card, "length_s": length, "wall_s": statistics.median(walls),
                              "cpu_s": statistics.median(cpus), "bytes": os.path.getsize(output),
                              "runs": runs}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
