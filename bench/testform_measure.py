#!/usr/bin/env python3
"""Measures the desktop backend with testform under its own Xvfb, once per SDL renderer: frames drawn, the
present statistics and the CPU of one core used by the program and by Xvfb, first while it draws, then
while only its 30 ms timer ticks (drawing paused with 'p'). Prints a report; there is no goal to pass.

usage: testform_measure.py <testform> [seconds per phase, default 5]
"""
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from run_e2e import (RENDERERS, SCREEN_H, SCREEN_W, Xvfb, cpu_seconds, end_with_escape,  # noqa: E402
                     start_program)


def measure(testform, seconds):
    class Args:
        program = testform

    def cpu_percent(program, xvfb):
        start = time.monotonic()
        cpu0, server0 = cpu_seconds(program.proc.pid), cpu_seconds(xvfb.proc.pid)
        time.sleep(seconds)
        wall = time.monotonic() - start
        cpu1, server1 = cpu_seconds(program.proc.pid), cpu_seconds(xvfb.proc.pid)
        return 100 * (cpu1 - cpu0) / wall, 100 * (server1 - server0) / wall

    print(f"testform per renderer, {seconds:.0f} s drawing and {seconds:.0f} s with drawing paused "
          f"(30 ms timer, {SCREEN_W}x{SCREEN_H} surface, Xvfb; load average {os.getloadavg()[0]:.1f})")
    for renderer, env in RENDERERS:
        xvfb = Xvfb()
        try:
            with tempfile.TemporaryDirectory() as workdir:
                program, _ = start_program(Args, xvfb, workdir, CARDS_PRESENT_STATS="1", **env)
                try:
                    drawing, drawing_server = cpu_percent(program, xvfb)
                    xvfb.key("p")
                    idle, idle_server = cpu_percent(program, xvfb)
                    end_with_escape(xvfb, program, renderer, timeout=5)
                finally:
                    program.kill()
                frames = re.search(r"frames (\d+)", program.stdout())
                stats = [line for line in program.stderr().splitlines() if "presents" in line]
        finally:
            xvfb.stop()
        print(f"  {renderer}: {frames.group(1) if frames else '?'} frames; CPU of one core while drawing: "
              f"program {drawing:.1f}%, Xvfb {drawing_server:.1f}%; timer only: program {idle:.1f}%, "
              f"Xvfb {idle_server:.1f}%")
        print("    " + (stats[-1] if stats else "no present statistics"))


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    measure(sys.argv[1], float(sys.argv[2]) if len(sys.argv) == 3 else 5.0)
