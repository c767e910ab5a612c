#!/usr/bin/env python3
"""Goal 9: cardrec's flash analyser judges a whole card at least 20 times faster than real time. Runs
`cardrec CARD --flash-report` a few times per card (card 1 as it is and gentle, card 2) and prints one goal
line: the card time the report covers over the median wall time of its runs, with the CPU time (user +
system) beside it in the details, and each report's verdict. Then one more line: card 1's gentle version
passes the report (every reading) for each of a few seeds.

usage: flash_runs.py <bin dir> [runs]     (default 3 runs each)
"""
import os
import re
import statistics
import subprocess
import sys
import time

RUNS = (("florrin",), ("florrin", "--gentle"), ("penwyn",))
BOUND = 20
GENTLE_SEEDS = (1, 7, 99, 12345)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    cardrec = os.path.join(sys.argv[1], "cardrec")
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 3
    parts, details, ok = [], [], True
    for run in RUNS:
        walls, cpus, report, status = [], [], "", None
        for _ in range(runs):
            before = os.times()
            start = time.monotonic()
            done = subprocess.run([cardrec, *run, "--flash-report"], capture_output=True, text=True)
            walls.append(time.monotonic() - start)
            after = os.times()
            cpus.append((after.children_user - before.children_user) +
                        (after.children_system - before.children_system))
            report, status = done.stdout, done.returncode
        length = re.search(r"frames, ([0-9.]+) s", report)
        if status not in (0, 1) or not length:
            ok = False
            parts.append(f"{' '.join(run)} failed (exit {status})")
            continue
        card_s, wall, cpu = float(length.group(1)), statistics.median(walls), statistics.median(cpus)
        ok = ok and card_s / wall >= BOUND
        parts.append(f"{' '.join(run)} {card_s / wall:.1f}x")
        details.append(f"flash report of {' '.join(run)}: {card_s:.1f} s of card in {wall:.2f} s wall, "
                       f"{cpu:.2f} s CPU ({card_s / cpu:.1f}x per CPU second), median of {runs}; "
                       f"{report.strip().splitlines()[-1]}")
    print(f"9 flash analysis: {', '.join(parts)} faster than real time (goal >= {BOUND}x) "
          f"{'PASS' if ok else 'FAIL'}")
    for line in details:
        print("  " + line)

    verdicts, gentle_ok = [], True
    for seed in GENTLE_SEEDS:
        done = subprocess.run([cardrec, "florrin", "--gentle", "--seed", str(seed), "--flash-report"],
                              capture_output=True, text=True)
        gentle_ok = gentle_ok and done.returncode == 0
        last = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else f"exit {done.returncode}"
        verdicts.append(f"seed {seed}: {last}")
    print(f"9 gentle version passes for seeds {', '.join(map(str, GENTLE_SEEDS))} "
          f"{'PASS' if gentle_ok else 'FAIL'}")
    for line in verdicts:
        print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
