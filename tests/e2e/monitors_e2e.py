#!/usr/bin/env python3
"""End-to-end checks of the cards on desktops of two and three monitors: Xorg with the dummy video driver
(tests/e2e/xorg-dummy.conf with a virtual screen large enough for three monitors), each output given its
modes with `xrandr --addmode` and laid out with `xrandr`, each case on a server of its own.

  monitors_endings   for each layout (primary at and away from the origin, side by side and stacked, two
                     and three outputs), a card is ended by Escape, SIGTERM, SIGSEGV and SIGKILL (and, on the
                     first layout, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGSYS): afterwards
                     every output's mode, position, rotation and primary flag and the screen's size are what
                     they were before; while the card runs only the primary output has changed, and only its
                     mode. After SIGKILL the desktop's layout is still on the server, and the next card puts
                     it back as it starts (and gives back the desktop's layout, not the killed card's, at
                     its end). Ending by a signal keeps the signal as the exit status.
  monitors_refusal   a second card started beside the first with stderr going to a file (as from a menu)
                     shows its refusal in a box, ends with 1 once Return closes it, and leaves the first its
                     mode and the keyboard; after xkill of the hold's window the first card holds the screen
                     again, and a second card is still refused

The xrandr state before, during and after each run is printed. Exit code 77 (a skip) only when Xorg or its
dummy driver is not installed. Works as root, with no stdin and no DISPLAY.
"""

import ctypes
import os
import re
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from run_e2e import (CARDS, SKIP, Failure, Program, XClient, Xvfb, by_signal, case_parser,  # noqa: E402
                     clean_env, end_by_escape, missing_tools, run_case, start_card, stop_process, wait_until,
                     write_png)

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

    def size(self):
        found = re.search(r"current (\d+) x (\d+)", self.xrandr("--current"))
        return int(found.group(1)), int(found.group(2))

    def screenshot(self):
        self.width, self.height = self.size()
        return super().screenshot()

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
# The other signals of a crash, on the first layout only: each gives the layout back, then ends the card.
CRASHES = [(sig.name, by_signal(sig), -sig) for sig in (signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
                                                       signal.SIGTRAP, signal.SIGSYS)]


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
        for number, (name, arguments) in enumerate(LAYOUTS.items()):
            xorg.set_layout(arguments)
            before = xorg.layout()
            print(f"{name}:\n  before:  {before}")
            for n, (how, end, expected) in enumerate(ENDINGS + (CRASHES if number == 0 else [])):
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


HOLD_SELECTION = b"_GREETING_CARD_MODE_S0"


def hold_owner(display):
    """The window that holds the screen's selection for a card; 0 when none does."""
    x = XClient(display)
    try:
        x.x.XInternAtom.restype = ctypes.c_ulong
        x.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.x.XGetSelectionOwner.restype = ctypes.c_ulong
        x.x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        return x.x.XGetSelectionOwner(x.display, x.x.XInternAtom(x.display, HOLD_SELECTION, 0))
    finally:
        x.close()


def refused_with_a_box(xorg, card, holder, workdir, args):
    """Starts `card` beside `holder` with stderr going to a file, as from a menu: the refusal must show in
    a box; Return closes it and the card ends with 1, the reason also in the file."""
    option, title, _ = card
    program = Program(card_paths[option], clean_env(DISPLAY=xorg.display), tempfile.mkdtemp(dir=workdir))
    try:
        def box():
            if program.proc.poll() is not None:
                raise Failure(f"{title} beside {holder} ended with {program.proc.returncode} showing no box; "
                              f"stderr {program.stderr()[-500:]!r}")
            return xorg.visible_windows(title)
        wait_until(f"{title}'s refusal box", box, 15)
        shot = xorg.screenshot()
        write_png(os.path.join(args.artifacts, f"monitors-{option}-refused.png"), xorg.width, xorg.height, shot)
        xorg.key("Return")
        code = program.wait(10, "Return in its refusal box")
    finally:
        program.kill()
    reason = f"{title}: the screen is held by {holder}, which is still running"
    if code != 1 or reason not in program.stderr():
        raise Failure(f"{title} beside {holder}: exit code {code}, stderr {program.stderr()[-500:]!r}; expected 1 "
                      f"and {reason!r}")
    return reason


def case_monitors_refusal(args, workdir):
    xorg = MonitorsXorg(workdir)
    try:
        xorg.set_layout(LAYOUTS["two side by side, primary on the right"])
        before = xorg.layout()
        program, window = run_card(xorg, CARDS[0], workdir)
        try:
            x = XClient(xorg.display)
            try:
                settled_layout(xorg, expected_during(before, CARDS[0][2]), "while Florrin runs")
                reason = refused_with_a_box(xorg, CARDS[1], "Florrin", workdir, args)
                # The box takes the keyboard (and Florrin, losing it, gives the desktop its layout as on
                # Alt+Tab); once the box has gone, the keyboard comes back to Florrin.
                wait_until("the keyboard back on Florrin's window", lambda: x.focus() == window, 10)
                if program.proc.poll() is not None:
                    raise Failure(f"the refusal ended Florrin with {program.proc.returncode}")
                print(f"Penwyn beside Florrin, stderr to a file: a box, then exit code 1 ({reason}); Florrin "
                      f"keeps its mode and the keyboard")
                # xkill ends the connection that made the hold's window: the card takes the hold anew, on
                # a window that may get the same id, so the old one is marked first.
                killed = hold_owner(xorg.display)
                xorg.run("xprop", "-id", str(killed), "-f", "_E2E_KILLED", "8s", "-set", "_E2E_KILLED", "yes")
                xorg.run("xkill", "-id", str(killed))

                def taken_anew():
                    owner = hold_owner(xorg.display)
                    return owner and "not found" in xorg.run("xprop", "-id", str(owner), "_E2E_KILLED").stdout
                try:
                    wait_until("the hold taken anew", taken_anew, 10)
                except Failure as failure:
                    raise Failure(f"{failure}: owner {hold_owner(xorg.display)} after xkill of {killed}; Florrin's "
                                  f"exit code {program.proc.poll()}, stderr {program.stderr()[-500:]!r}")
                refused_with_a_box(xorg, CARDS[1], "Florrin", workdir, args)
                print("after xkill of the hold's window, Florrin holds the screen again: Penwyn refused")
            finally:
                x.close()
            end_by_escape(xorg, program, window)
            if program.wait(10, "Escape") != 0:
                raise Failure(f"Florrin ended with {program.proc.returncode}: {program.stderr()[-500:]}")
        finally:
            program.kill()
        if xorg.layout() != before:
            raise Failure(f"after Florrin the layout is {xorg.layout()}, expected {before}")
    finally:
        stop_process(xorg.proc)


CASES = {"monitors_endings": case_monitors_endings, "monitors_refusal": case_monitors_refusal}
card_paths = {}


def main():
    args = case_parser(__doc__, CASES).parse_args()
    if shutil.which("Xorg") is None or not os.path.exists(DUMMY_DRIVER):
        print("Xorg or its dummy video driver is not installed: skipped")
        return SKIP
    if missing_tools(("xdotool", "xrandr", "xkill", "import")):
        return 1
    card_paths.update(florrin=args.florrin, penwyn=args.penwyn)
    return run_case(CASES, args)


if __name__ == "__main__":
    sys.exit(main())
