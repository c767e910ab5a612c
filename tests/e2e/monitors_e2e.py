#!/usr/bin/env python3
"""End-to-end checks of the cards on desktops of two and three monitors: Xorg with the dummy video driver
(tests/e2e/xorg-dummy.conf with a virtual screen large enough for three monitors), each output given its
modes with `xrandr --addmode` and laid out with `xrandr`, each case on a server of its own.

  monitors_endings   for each layout (primary at and away from the origin, side by side and stacked, two
                     and three outputs), a card is ended by Escape, SIGTERM, SIGSEGV and SIGKILL: afterwards
                     every output's mode, position, rotation and primary flag and the screen's size are what
                     they were before; while the card runs only the primary output has changed, and only its
                     mode. After SIGKILL the desktop's layout is still on the server, and the next card puts
                     it back as it starts (and gives back the desktop's layout, not the killed card's, at
                     its end). Ending by a signal keeps the signal as the exit status.

The xrandr state before, during and after each run is printed. Exit code 77 (a skip) only when Xorg or its
dummy driver is not installed. Works as root, with no stdin and no DISPLAY.
"""

import os
import re
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from run_e2e import (CARDS, SKIP, Failure, Xvfb, by_signal, case_parser, end_by_escape,  # noqa: E402
                     missing_tools, run_case, start_card, stop_process, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"
MODES = ["1920x1080", "1280x1024", "1024x768", "800x600", "640x480"]

# name: xrandr's arguments for the layout (the primary output is the one the cards play on).
LAYOUTS = {
    "two side by side, primary on the right": [
        "--output", "DUMMY1", "--mode", "1280x1024", "--pos", "0x0",
        "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "1280x0", "--primary"],
    "two side by side, primary at the origin": [
        "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--primary",
        "--output", "DUMMY1", "--mode", "1920x1080", "--pos", "1920x0"],
    "two stacked, primary below": [
        "--output", "DUMMY1", "--mode", "1920x1080", "--pos", "0x0",
        "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x1080", "--primary"],
    "three side by side, primary in the middle, not the first output": [
        "--output", "DUMMY0", "--mode", "1280x1024", "--pos", "0x0",
        "--output", "DUMMY1", "--mode", "1920x1080", "--pos", "1280x0", "--primary",
        "--output", "DUMMY2", "--mode", "1024x768", "--pos", "3200x0"],
}


class MonitorsXorg(Xvfb):
    """Xorg on the dummy driver, its virtual screen large enough for three monitors in a row or a column."""

    def __init__(self, workdir):
        with open(os.path.join(HERE, "xorg-dummy.conf")) as f:
            config = f.read()
        config = re.sub(r"Virtual \d+ \d+", "Virtual 5760 3240", config)
        config = re.sub(r"VideoRam \d+", "VideoRam 131072", config)
        path = os.path.join(workdir, "xorg-monitors.conf")
        with open(path, "w") as f:
            f.write(config)
        empty = tempfile.mkdtemp(dir=workdir)
        self.start("Xorg", ["Xorg", "-config", path, "-configdir", empty, "-logfile",
                            os.path.join(workdir, "xorg.log"), "-nolisten", "tcp", "-noreset", "-novtswitch",
                            "-sharevts"], 30)
        self.width, self.height = 1920, 1080
        for output in ("DUMMY0", "DUMMY1", "DUMMY2"):
            for mode in MODES:
                self.xrandr("--addmode", output, mode)

    def xrandr(self, *args):
        result = self.run("xrandr", *args)
        if result.returncode != 0:
            raise Failure(f"xrandr {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def layout(self):
        """The screen's size and, for each connected output, its geometry, rotation and primary flag, as
        xrandr reports them: 'screen 3200x1080; DUMMY0 primary 1920x1080+1280+0 normal; ...'."""
        text = self.xrandr("--current")
        size = re.search(r"current (\d+) x (\d+)", text)
        if not size:
            raise Failure("xrandr shows no current size")
        parts = [f"screen {size.group(1)}x{size.group(2)}"]
        for line in text.splitlines():
            found = re.match(r"(\S+) connected (primary )?(\d+x\d+\+\d+\+\d+)? ?(left|right|inverted)?", line)
            if found:
                name, primary, geometry, rotation = found.groups()
                parts.append(f"{name}{' primary' if primary else ''} {geometry or 'off'} {rotation or 'normal'}")
        return "; ".join(parts)

    def set_layout(self, arguments):
        # Outputs left over from another layout are switched off first.
        for output in ("DUMMY0", "DUMMY1", "DUMMY2"):
            if output not in arguments:
                arguments = arguments + ["--output", output, "--off"]
        self.xrandr(*arguments)
        # A full query, once: the outputs given modes only now show as connected after the server probes.
        self.xrandr()


def expected_during(before, mode):
    """The layout while a card runs: the primary output in the card's mode at its own place, the rest as
    before; the screen large enough for every output and no larger."""
    parts = before.split("; ")
    boxes, during = [], []
    for part in parts[1:]:
        name, *flags = part.split()
        geometry = flags[-2]
        if "primary" in flags and geometry != "off":
            geometry = mode + geometry[geometry.index("+"):]
            flags[-2] = geometry
        if geometry != "off":
            size, x, y = re.match(r"(\d+x\d+)\+(\d+)\+(\d+)", geometry).groups()
            width, height = (int(n) for n in size.split("x"))
            boxes.append((int(x) + width, int(y) + height))
        during.append(" ".join([name] + flags))
    screen = f"screen {max(b[0] for b in boxes)}x{max(b[1] for b in boxes)}"
    return "; ".join([screen] + during)


def primary_mode_is(xorg, mode):
    return re.search(r" connected primary " + mode + r"\+", xorg.xrandr("--current")) is not None


def settled_layout(xorg, expected, what):
    """The layout once it is `expected`: SDL switches the mode first, and the card then sets the other
    outputs right, as the card's window is shown. Fails with the layout seen last."""
    seen = []
    try:
        wait_until(what, lambda: seen.append(xorg.layout()) or seen[-1] == expected, 5)
    except Failure:
        raise Failure(f"{what}: the layout is {seen[-1]}, expected {expected}")
    return seen[-1]


ENDINGS = [("Escape", end_by_escape, 0), ("SIGTERM", by_signal(signal.SIGTERM), -signal.SIGTERM),
           ("SIGSEGV", by_signal(signal.SIGSEGV), -signal.SIGSEGV),
           ("SIGKILL", by_signal(signal.SIGKILL), -signal.SIGKILL)]


def run_card(xorg, card, workdir):
    option, title, mode = card
    program, window = start_card(card_paths[option], title, xorg, tempfile.mkdtemp(dir=workdir))
    try:
        wait_until(f"{title}'s mode {mode} on the primary output", lambda: primary_mode_is(xorg, mode), 10)
    except Exception:
        program.kill()
        raise
    return program, window


def case_monitors_endings(args, workdir):
    xorg = MonitorsXorg(workdir)
    try:
        for name, arguments in LAYOUTS.items():
            xorg.set_layout(arguments)
            before = xorg.layout()
            print(f"{name}:\n  before:  {before}")
            for n, (how, end, expected) in enumerate(ENDINGS):
                card = CARDS[n % 2]
                title, mode = card[1], card[2]
                program, window = run_card(xorg, card, workdir)
                try:
                    during = settled_layout(xorg, expected_during(before, mode), f"{name}: while {title} runs")
                    end(xorg, program, window)
                    code = program.wait(10, how)
                    if code != expected:
                        raise Failure(f"{name}: {title} ended by {how} with {code}, expected {expected}; "
                                      f"stderr: {program.stderr()[-800:]}")
                    refused = [line for line in program.stderr().splitlines() if "refused a request" in line]
                    if refused:
                        raise Failure(f"{name}: {title} after {how}: {refused}")
                finally:
                    program.kill()
                after = xorg.layout()
                print(f"  {title} during: {during}\n  {title} after {how}: {after}")
                if how == "SIGKILL":
                    # Nothing of the killed card could run: the next card puts the desktop's layout back
                    # as it starts, then plays in its own mode and gives the desktop's back at its end.
                    other = CARDS[(n + 1) % 2]
                    program, window = run_card(xorg, other, workdir)
                    try:
                        during = settled_layout(xorg, expected_during(before, other[2]),
                                                f"{name}: {other[1]} after the killed {title}")
                        end_by_escape(xorg, program, window)
                        if program.wait(10, "Escape") != 0:
                            raise Failure(f"{name}: {other[1]} ended with {program.proc.returncode}")
                    finally:
                        program.kill()
                    after = xorg.layout()
                    print(f"  {other[1]} after the killed {title}, during: {during}; after Escape: {after}")
                if after != before:
                    raise Failure(f"{name}: after {how} the layout is {after}, expected {before}")
    finally:
        stop_process(xorg.proc)


CASES = {"monitors_endings": case_monitors_endings}
card_paths = {}


def main():
    args = case_parser(__doc__, CASES).parse_args()
    if shutil.which("Xorg") is None or not os.path.exists(DUMMY_DRIVER):
        print("Xorg or its dummy video driver is not installed: skipped")
        return SKIP
    if missing_tools(("xdotool", "xrandr")):
        return 1
    card_paths.update(florrin=args.florrin, penwyn=args.penwyn)
    return run_case(CASES, args)


if __name__ == "__main__":
    sys.exit(main())
