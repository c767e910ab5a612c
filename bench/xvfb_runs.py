#!/usr/bin/env python3
"""Runs each card for real under its own Xvfb at the card's mode and measures what only a real run shows:
CPU use over the run (user + system time over wall time, from one second in, so start-up is left out),
the time from exec to the first presented frame, and the peak resident set. Card 1 gets a key once its
greeting is up. Prints one JSON object per card on stdout.

usage: xvfb_runs.py <bin dir> [card ...]     (cards: florrin, penwyn; default both)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

# Seconds after start at which to start pressing a key, for a card that waits for one: the greeting
# begins about 18.3 s in, and keys before it are ignored.
KEY_AFTER_S = 19.0
STARTUP_EXCLUDED_S = 1.0
RUN_TIMEOUT_S = 120

# The X server and the CPU reading of the desktop end-to-end harness.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from run_e2e import Xvfb, catalogue, cpu_seconds  # noqa: E402


def run_card(bin_dir, name):
    card = catalogue(os.path.join(bin_dir, name))[name]
    screen = f"{card['width']}x{card['height']}x24"
    key_after = KEY_AFTER_S if card["waitsForKey"] else None
    xvfb = Xvfb(screen)
    display = xvfb.display
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY",)}
    env.update(DISPLAY=display, CARDS_PRESENT_STATS="1")
    try:
        with tempfile.TemporaryFile() as err:
            exec_ns = time.time_ns()
            start = time.monotonic()
            proc = subprocess.Popen([os.path.join(bin_dir, name)], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err)
            time.sleep(STARTUP_EXCLUDED_S)
            cpu_from = cpu_seconds(proc.pid)
            wall_from = time.monotonic()
            next_key = start + key_after if key_after is not None else None
            status = None
            while status is None and time.monotonic() - start < RUN_TIMEOUT_S:
                if next_key is not None and time.monotonic() >= next_key:
                    # Harmless before the greeting; the first one in the greeting starts the fall.
                    subprocess.run(["xdotool", "key", "a"], env=env, capture_output=True, timeout=10)
                    next_key += 2.0
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid == 0:
                    status = None
                    time.sleep(0.05)
            if status is None:
                proc.kill()
                _, status, usage = os.wait4(proc.pid, 0)
            wall = time.monotonic() - wall_from
            cpu = usage.ru_utime + usage.ru_stime - cpu_from
            err.seek(0)
            stderr = err.read().decode(errors="replace")
        first = re.search(r"first present at (\d+)\.(\d{9})", stderr)
        startup_ms = None
        if first:
            startup_ms = (int(first.group(1)) * 10**9 + int(first.group(2)) - exec_ns) / 1e6
        return {"card": name, "exit": os.waitstatus_to_exitcode(status), "wall_s": wall,
                "cpu_share": cpu / wall if wall > 0 else None, "startup_ms": startup_ms,
                "peak_rss_mb": usage.ru_maxrss / 1024.0, "stats": stderr.strip().splitlines()[-1:]}
    finally:
        xvfb.stop()


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    for name in sys.argv[2:] or list(catalogue(os.path.join(sys.argv[1], "cards.json"))):
        print(json.dumps(run_card(sys.argv[1], name)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
