#!/usr/bin/env python3
"""End-to-end checks of the cards where a mode switch only pretends: Weston (nested in an Xvfb of the
output's size, as in run_wayland.py) at 1920x1080 and 2560x1440, the card's picture measured on a screenshot
of the whole output and saved in the artifacts.

  xwayland_scaled  through Weston's XWayland, with both DISPLAY and WAYLAND_DISPLAY set as in a Wayland
                   desktop session: Florrin's first backdrop fills the output's height, 4:3, centred, black
                   on either side; Escape ends it with 0
  wayland_aspect   the same on Weston directly (WAYLAND_DISPLAY only): the picture keeps its 4:3 shape
                   rather than being stretched to the output's

Exit code 77 (a skip) only when Weston (or, for xwayland_scaled, Xwayland) is not installed. Works as root,
with no stdin and no DISPLAY.
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import Failure, case_parser, end_with_escape, missing_tools, run_case, wait_until  # noqa: E402
from run_wayland import SKIP, Weston, start, wait_for_shot  # noqa: E402

OUTPUTS = [(1920, 1080), (2560, 1440)]


def lit_box(shot, width, height):
    """(left, top, right, bottom) of the pixels that are not black, the right and bottom ones excluded;
    None when all are black."""
    left, right, top, bottom = width, 0, None, 0
    stride = width * 3
    for y in range(height):
        row = shot[y * stride:(y + 1) * stride]
        stripped = row.lstrip(b"\0")
        if not stripped:
            continue
        top = y if top is None else top
        bottom = y + 1
        left = min(left, (len(row) - len(stripped)) // 3)
        right = max(right, (len(row.rstrip(b"\0")) + 2) // 3)
    return None if top is None else (left, top, right, bottom)


def fit_of(shot, width, height):
    """Whether the picture fills the output's height at 4:3, centred, and what it is."""
    left, top, right, bottom = lit_box(shot, width, height)
    shown_w, shown_h = right - left, bottom - top
    expected_w = round(height * 4 / 3)
    fits = abs(shown_h - height) <= 1 and abs(shown_w - expected_w) <= 1 and abs(left - (width - expected_w) // 2) <= 1
    return fits, (f"{shown_w}x{shown_h} at {left},{top}: {shown_h / height:.1%} of the output's height, "
                  f"aspect {shown_w / shown_h:.4f}")


def fitted_backdrop(width, height, seen):
    # Florrin's tiles are opaque: its backdrop lights all its picture, however scaled, until the dissolve
    # takes tiles away one by one, which leaves the picture's edges in place for a good while. Until the
    # compositor has made the window full screen, the picture shows in a window below its panel.
    def drawn(shot):
        box = lit_box(shot, width, height)
        if not box:
            return False
        rows = range(box[1], box[3], 8)
        lit = sum(len(shot[y * width * 3:(y + 1) * width * 3].replace(b"\0\0\0", b"")) for y in rows) // 3
        if (box[2] - box[0]) * (box[3] - box[1]) < 480_000 or lit < 0.5 * (box[2] - box[0]) * len(rows):
            return False
        fits, seen[:] = fit_of(shot, width, height)[0], [fit_of(shot, width, height)[1]]
        return fits
    return drawn


def measure(args, workdir, where, extra, env_of):
    for width, height in OUTPUTS:
        weston = Weston(workdir, width, height, extra=extra)
        try:
            program = start(args.florrin, weston, workdir, **env_of(weston))
            try:
                seen = []
                try:
                    shot = wait_for_shot(weston, program, "Florrin", "the backdrop at 4:3, centred, the output's "
                                         "full height", fitted_backdrop(width, height, seen), 60)
                except Failure as failure:
                    raise Failure(f"Florrin {where}, {width}x{height}: {failure}; the picture last seen: "
                                  f"{seen or 'none'}")
                saved = weston.save(args.artifacts, f"{where.replace(' ', '-')}-{width}x{height}", shot)
                print(f"Florrin {where}, {width}x{height}: {seen[0]} ({saved})")
                end_with_escape(weston, program, "Florrin")
            finally:
                program.kill()
        finally:
            weston.stop()


def xwayland_display(weston):
    found = wait_until("XWayland's display in Weston's log",
                       lambda: re.search(r"xserver listening on display (:\d+)", weston.log()), 20)
    return found.group(1)


def case_xwayland_scaled(args, workdir):
    measure(args, workdir, "through XWayland", ["--xwayland"], lambda weston: {"DISPLAY": xwayland_display(weston)})


def case_wayland_aspect(args, workdir):
    measure(args, workdir, "on Wayland", [], lambda weston: {})


CASES = {"xwayland_scaled": case_xwayland_scaled, "wayland_aspect": case_wayland_aspect}


def main():
    args = case_parser(__doc__, CASES).parse_args()
    if shutil.which("weston") is None or (args.case == "xwayland_scaled" and shutil.which("Xwayland") is None):
        print("Weston or Xwayland is not installed: skipped")
        return SKIP
    if missing_tools(("Xvfb", "xdotool", "weston-screenshooter", "convert")):
        return 1
    return run_case(CASES, args, label="e2e wayland")


if __name__ == "__main__":
    sys.exit(main())
