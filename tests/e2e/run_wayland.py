#!/usr/bin/env python3
"""End-to-end checks of testform and the two cards on a real Wayland compositor: Weston, nested in an Xvfb
of its own (x11 backend, pixman renderer) or on its headless backend. Every program runs with
WAYLAND_DISPLAY only (DISPLAY unset), so it goes through SDL's Wayland driver; keys are typed into the
Xvfb that shows Weston's window, and Weston hands them on through its seat; screenshots come from Weston.

  testform  an 800x600 output: every known pixel of the X11 tests at its place; presents of one row
            reach the screen; a 1024x768 output: the 800x600 mode fills it, scaled; Escape ends it with 0
  florrin   a 1024x768 output: the backdrop fills the whole output (800x600 scaled as on a mode switch),
            the dissolve runs, Escape ends it with 0; a second run, a space typed each second, ends by itself
            after the greeting and the bars with 0
  penwyn    a 1024x768 output: the first stem in lime, Escape ends it with 0; a second run ends by itself
            with 0, and its length matches the frame rate measured on that compositor before and after
  small     a 640x480 output: each card says "Display mode cannot be changed (...)" in an error box drawn in
            its form's window (no zenity or other program needed), Return closes it, and Escape ends it
  headless  Weston's headless backend (no seat): each card ends at once with a reason and a non-zero code,
            no crash; with DISPLAY also set it uses X11 there instead and Escape ends it with 0

Exit code 77 (a skip) only when Weston is not installed. Works as root, with no stdin and no DISPLAY.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import (CARDS, EXPECTED_PIXELS, WINDOW_TITLES, Failure, Program, XClient, Xvfb, case_parser,  # noqa: E402
                     catalogue, clean_env, die_with_parent, end_with_escape, lit_mask, matches_565, missing_tools,
                     press_until_it_ends, run_case, stop_process, wait_until, write_png)

SKIP = 77
SOCKET = "wl-cards"
RED, LIME = (255, 0, 0), (0, 255, 0)


class Weston:
    """Weston with a runtime directory and socket of its own. The x11 backend opens its output as a window
    on an Xvfb of the output's size, so the window covers that screen and takes the typed keys."""

    def __init__(self, workdir, width, height, backend="x11", extra=()):
        self.width, self.height = width, height
        self.runtime = tempfile.mkdtemp(dir=workdir, prefix="xdg-")
        os.chmod(self.runtime, 0o700)
        self.xvfb = Xvfb(f"{width}x{height}x24") if backend == "x11" else None
        self.log_path = os.path.join(self.runtime, "weston.log")
        command = ["weston", f"--backend={backend}-backend.so", f"--socket={SOCKET}", f"--width={width}",
                   f"--height={height}",
                   # No screen blanking or locking while a long card runs without input.
                   "--idle-time=0"]
        if backend == "x11":
            # The screenshooter is offered only with --debug.
            command += ["--use-pixman", "--debug", "--output-count=1"]
        command += list(extra)
        env = clean_env(XDG_RUNTIME_DIR=self.runtime)
        if self.xvfb:
            env["DISPLAY"] = self.xvfb.display
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                         preexec_fn=die_with_parent)
        try:
            wait_until("Weston's socket", self.listening, 20)
            if self.xvfb:
                self.window = wait_until("Weston's window on its Xvfb", self.output_window, 20)
                # Keys typed into the Xvfb go to the window with the X focus.
                self.xvfb.run("xdotool", "windowfocus", "--sync", str(self.window))
        except Exception:
            self.stop()
            raise

    def listening(self):
        if self.proc.poll() is not None:
            raise Failure(f"weston ended with {self.proc.returncode}: {self.log()[-1500:]}")
        return os.path.exists(os.path.join(self.runtime, SOCKET))

    def output_window(self):
        self.listening()
        found = self.xvfb.run("xdotool", "search", "--onlyvisible", "--class", "Weston").stdout.split()
        return int(found[0]) if found else None

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def env(self, **extra):
        """What a program needs to reach this compositor, and nothing of X."""
        return clean_env(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=SOCKET, **extra)

    def key(self, key):
        self.xvfb.key(key)

    def screenshot(self):
        with tempfile.TemporaryDirectory(dir=self.runtime) as shots:
            result = subprocess.run(["weston-screenshooter"], env=self.env(), cwd=shots, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=20)
            files = [name for name in os.listdir(shots) if name.endswith(".png")]
            if result.returncode != 0 or len(files) != 1:
                raise Failure(f"weston-screenshooter: exit code {result.returncode}, files {files}, "
                              f"{result.stderr.strip()}")
            converted = subprocess.run(["convert", os.path.join(shots, files[0]), "-depth", "8", "rgb:-"],
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        data = converted.stdout
        if converted.returncode != 0 or len(data) != self.width * self.height * 3:
            raise Failure(f"screenshot of {len(data)} bytes, expected {self.width * self.height * 3}: "
                          f"{converted.stderr.decode(errors='replace')}")
        return data

    def pixel(self, shot, x, y):
        i = (y * self.width + x) * 3
        return tuple(shot[i:i + 3])

    def save(self, artifacts, name, shot):
        path = os.path.join(artifacts, f"wayland-{name}.png")
        write_png(path, self.width, self.height, shot)
        return path

    def stop(self):
        stop_process(self.proc)
        if self.xvfb:
            self.xvfb.stop()


def start(path, weston, workdir, **env):
    return Program(path, weston.env(**env), tempfile.mkdtemp(dir=workdir))


def running(program, name):
    if program.proc.poll() is not None:
        raise Failure(f"{name} ended early with {program.proc.returncode}: {program.stderr()[-1500:]}")


def wait_for_shot(weston, program, name, what, test, timeout):
    """The first screenshot of which `test` is true, while the program still runs."""
    def shot():
        running(program, name)
        taken = weston.screenshot()
        return taken if test(taken) else None
    return wait_until(what, shot, timeout)


# ----------------------------------------------------------------------------------------------- testform

def testform_pixels(width, height):
    """The X11 tests' known pixels of testform's 800x600 surface, the corner one moved to this corner."""
    return [((width - 2, height - 2) if x >= width else (x, y), colour, what)
            for (x, y), colour, what in EXPECTED_PIXELS]


def case_testform(args, workdir):
    # 1:1 on an output of the mode's size: every pixel where the X11 tests find it.
    weston = Weston(workdir, 800, 600)
    try:
        program = start(args.program, weston, workdir)
        try:
            expected = testform_pixels(800, 600)
            mismatch = []

            def as_drawn(shot):
                mismatch[:] = [f"pixel ({x}, {y}), {what}: got {weston.pixel(shot, x, y)}, expected {colour}"
                               for (x, y), colour, what in expected
                               if not matches_565(weston.pixel(shot, x, y), colour)]
                return not mismatch
            try:
                shot = wait_for_shot(weston, program, "testform", "testform's frame", as_drawn, 20)
            except Failure:
                raise Failure("; ".join(mismatch) or "no frame")
            saved = weston.save(args.artifacts, "testform", shot)
            print(f"testform, 800x600 output: every known pixel as drawn ({saved})")
            # One new green row a tick below the line: every row must reach the screen.
            weston.key("l")
            rows = wait_for_shot(weston, program, "testform", "the 50 added rows",
                                 lambda s: all(matches_565(weston.pixel(s, 300, y), LIME) for y in range(400, 450)),
                                 15)
            kept = [what for (x, y), colour, what in expected if not matches_565(weston.pixel(rows, x, y), colour)]
            if kept or not matches_565(weston.pixel(rows, 300, 450), RED):
                raise Failure(f"after presents of single rows the rest changed: {kept}, (300, 450) "
                              f"{weston.pixel(rows, 300, 450)}")
            print("testform: rows presented one at a time reach the screen through Weston, the rest stays")
            end_with_escape(weston, program, "testform")
            print("testform: Escape through Weston's seat ends it with exit code 0")
        finally:
            program.kill()
    finally:
        weston.stop()

    # The 800x600 mode on a 1024x768 output: scaled up to fill it, as a mode switch would show it. The
    # compositor may smooth the scaled picture, so only points well inside one colour are checked.
    weston = Weston(workdir, 1024, 768)
    try:
        program = start(args.program, weston, workdir)
        try:
            points = [((30, 40), RED, "background near the top-left corner"),
                      ((798, 598), RED, "background at the bottom-right corner"),
                      ((200, 150), (0, 128, 255), "inside the box"),
                      ((500, 500), RED, "background low in the middle")]

            def screen(x, y):
                return min(1023, int((x + 0.5) * 1024 / 800)), min(767, int((y + 0.5) * 768 / 600))
            mismatch = []

            def scaled(shot):
                mismatch[:] = [f"surface ({x}, {y}) at screen {screen(x, y)}, {what}: got "
                               f"{weston.pixel(shot, *screen(x, y))}, expected {colour}"
                               for (x, y), colour, what in points
                               if not matches_565(weston.pixel(shot, *screen(x, y)), colour)]
                return not mismatch
            try:
                shot = wait_for_shot(weston, program, "testform", "the scaled frame", scaled, 20)
            except Failure:
                raise Failure("800x600 on 1024x768: " + ("; ".join(mismatch) or "no frame"))
            black = [(x, y) for x, y in ((0, 0), (1023, 0), (0, 767), (1023, 767), (1023, 384), (512, 767))
                     if weston.pixel(shot, x, y) == (0, 0, 0)]
            if black:
                raise Failure(f"800x600 on 1024x768: black at the output's edge {black}: not scaled to fill it")
            print(f"testform, 1024x768 output: the 800x600 mode fills it, scaled "
                  f"({weston.save(args.artifacts, 'testform-scaled', shot)})")
            end_with_escape(weston, program, "testform")
        finally:
            program.kill()
    finally:
        weston.stop()


# ------------------------------------------------------------------------------------------------ the cards

def case_florrin(args, workdir):
    weston = Weston(workdir, 1024, 768)
    try:
        program = start(args.florrin, weston, workdir)
        try:
            area = 1024 * 768
            # Tiles are opaque: before the dissolve the scaled backdrop lights the whole output; had it not
            # been scaled, 800x600 of it would leave 39% of the output black.
            shot = wait_for_shot(weston, program, "Florrin", "the backdrop",
                                 lambda s: lit_mask(s, 1024, 768).bit_count() > area // 2, 20)
            lit = lit_mask(shot, 1024, 768).bit_count()
            print(f"Florrin: first backdrop lights {lit / area:.1%} of the 1024x768 output "
                  f"({weston.save(args.artifacts, 'florrin', shot)})")
            if lit < area * 0.97:
                raise Failure(f"Florrin: the backdrop lights only {lit / area:.1%} of the output: the 800x600 mode "
                              f"does not fill it")
            # A scaled tile is 64x64: the dissolve shows as whole tiles going black.
            gone = wait_for_shot(weston, program, "Florrin", "the dissolve's first gone tiles",
                                 lambda s: area - lit_mask(s, 1024, 768).bit_count() > 3 * 64 * 64, 60)
            print(f"Florrin: the dissolve runs, {(area - lit_mask(gone, 1024, 768).bit_count()) / 4096:.0f} "
                  f"scaled tiles gone ({weston.save(args.artifacts, 'florrin-dissolve', gone)})")
            end_with_escape(weston, program, "Florrin")
            print("Florrin: Escape through Weston's seat ends it with exit code 0")
        finally:
            program.kill()

        # The natural end: a key released in the greeting lets the text fall, then the bars, then the card
        # closes its own form. Other keys do nothing before the greeting, so one a second is safe throughout.
        program = start(args.florrin, weston, workdir)
        try:
            took = press_until_it_ends(weston, program, "Florrin", 150)
            print(f"Florrin: with a space through Weston's seat each second, the form closed itself after the "
                  f"bars: exit code 0 after {took:.1f} s")
        finally:
            program.kill()
    finally:
        weston.stop()


def frame_rate(args, weston):
    result = subprocess.run([args.frame_rate, "3"], env=weston.env(), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=60, preexec_fn=die_with_parent)
    found = re.search(r"rate ([\d.]+) .* mode (\S+)", result.stdout)
    if result.returncode != 0 or not found:
        raise Failure(f"frame_rate: exit code {result.returncode}, {result.stdout!r} {result.stderr[-500:]!r}")
    return float(found.group(1)), found.group(2)


def case_penwyn(args, workdir):
    weston = Weston(workdir, 1024, 768)
    try:
        program = start(args.penwyn, weston, workdir)
        try:
            def lime_in(s):
                return sum(matches_565(weston.pixel(s, x, y), LIME) for y in range(0, 768, 2) for x in range(0, 1024, 2))

            # Waited on in lime itself: while Weston fades a new surface in, the stem shows darker.
            shot = wait_for_shot(weston, program, "Penwyn", "the first stem in lime",
                                 lambda s: lit_mask(s, 1024, 768).bit_count() > 300 and lime_in(s) * 4 >= 150, 30)
            print(f"Penwyn: drawing, {lime_in(shot) * 4} pixels of lime "
                  f"({weston.save(args.artifacts, 'penwyn-start', shot)})")
            end_with_escape(weston, program, "Penwyn")
            print("Penwyn: Escape through Weston's seat ends it with exit code 0")
        finally:
            program.kill()

        # The natural end, one tick a frame: the run takes as long as the compositor's frames make it.
        before, mode = frame_rate(args, weston)
        program = start(args.penwyn, weston, workdir, CARDS_PRESENT_STATS="1")
        began = time.monotonic()
        try:
            code = program.wait(args.penwyn_timeout, "its natural end was due")
            length = time.monotonic() - began
            if code != 0:
                raise Failure(f"Penwyn: ended by itself with exit code {code}; stderr {program.stderr()[-1500:]!r}")
        finally:
            program.kill()
        after, _ = frame_rate(args, weston)
        stats = [line for line in program.stderr().splitlines() if "presents" in line]
        low, high = min(before, after), max(before, after)
        # The sleeps aside, all its ticks at the measured rate. Loose bounds, since the machine is shared and
        # load only slows the compositor down, but a card paced by a 60 Hz clock of its own (faster than
        # the compositor's frames) or waiting two frames a tick falls outside.
        penwyn = catalogue(args.penwyn)["penwyn"]
        card_rate = penwyn["closeTick"] / max(0.1, length - penwyn["secondsPaused"])
        print(f"Penwyn: ended by itself with exit code 0 after {length:.1f} s; compositor mode {mode}, "
              f"measured {before:.1f} frames/s before and {after:.1f} after; the card's ticks "
              f"{card_rate:.1f}/s (at 60 Hz the run would take {penwyn['closeTick'] / 60 + penwyn['secondsPaused']:.1f} s)")
        print("  " + (stats[-1] if stats else "no present statistics"))
        if not 0.6 * low <= card_rate <= 1.2 * high:
            raise Failure(f"Penwyn: {card_rate:.1f} ticks a second over its run, the compositor gave "
                          f"{low:.1f} to {high:.1f} frames a second: the ticks do not follow its frames")
    finally:
        weston.stop()


def box_shown(shot, width=640, height=480):
    """Whether the error box shows: its dark blue caption and the stop icon's red."""
    seen = {tuple(shot[i:i + 3]) for i in range(0, width * height * 3, 3 * 3)}
    return (any(matches_565(pixel, (0, 0, 128)) for pixel in seen) and
            any(matches_565(pixel, RED) for pixel in seen))


def case_small(args, workdir):
    # An output smaller than every acceptable mode: the failure is said, the card stays until Escape.
    weston = Weston(workdir, 640, 480)
    try:
        for option, title, mode in CARDS:
            program = start(getattr(args, option), weston, workdir)
            try:
                expected = f"{title}: Display mode cannot be changed ({mode} 16bit)"
                wait_until("the mode failure on stderr", lambda: running(program, title) or
                           expected in program.stderr().splitlines(), 15)
                # The error box, drawn by the card in its form's window: no extra program needed.
                shot = wait_for_shot(weston, program, title, "the error box in the form's window", box_shown, 15)
                weston.save(args.artifacts, f"{option}-small", shot)
                weston.key("Return")
                wait_for_shot(weston, program, title, "the error box to close on Return",
                              lambda shot: not box_shown(shot), 15)
                end_with_escape(weston, program, title)
                print(f"{title}, 640x480 output: '{expected}' in the box drawn in its form, closed with Return; "
                      f"Escape through Weston's seat ends it with 0")
            finally:
                program.kill()
    finally:
        weston.stop()


def case_headless(args, workdir):
    weston = Weston(workdir, 1024, 768, backend="headless")
    try:
        # SDL's own start-up under a compositor with no seat, shown for the record.
        plain = subprocess.run([args.frame_rate, "1"], env=weston.env(), stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=30, preexec_fn=die_with_parent)
        print(f"a plain SDL program under the headless backend: exit code {plain.returncode}")
        for option, title, _ in CARDS:
            path = getattr(args, option)
            began = time.monotonic()
            try:
                result = subprocess.run([path], env=weston.env(), stdin=subprocess.DEVNULL, capture_output=True,
                                        text=True, timeout=15, preexec_fn=die_with_parent)
            except subprocess.TimeoutExpired:
                raise Failure(f"{title}, headless compositor: still running after 15 s")
            reason = [line for line in result.stderr.splitlines()
                      if re.match(rf"{title}: no display available \(.*WAYLAND_DISPLAY={SOCKET} offers no seat", line)]
            if result.returncode <= 0 or not reason:
                raise Failure(f"{title}, headless compositor: exit code {result.returncode}, expected a non-zero "
                              f"exit (not a signal) with the missing seat as the reason; stderr {result.stderr!r}")
            print(f"{title}, headless compositor: exit code {result.returncode} after "
                  f"{time.monotonic() - began:.2f} s, {reason[0]}")

            # With an X display beside it, the card runs there: SDL takes X11 first anyway, and a Wayland
            # driver asked for by name is turned away with a word on stderr.
            for asked, extra in (("DISPLAY set", {}), ("DISPLAY set and SDL_VIDEODRIVER=wayland",
                                                       {"SDL_VIDEODRIVER": "wayland"})):
                xvfb = Xvfb()
                try:
                    program = Program(path, weston.env(DISPLAY=xvfb.display, **extra), tempfile.mkdtemp(dir=workdir))
                    try:
                        def shown():
                            running(program, title)
                            return xvfb.visible_windows(WINDOW_TITLES[title])
                        window = wait_until(f"the {title} window on X11", shown, 20)[0]
                        note = rf"offers no seat, so no keyboard; using X11 at DISPLAY={xvfb.display}"
                        if extra and not re.search(note, program.stderr()):
                            raise Failure(f"{title}, {asked}: no word of X11 being used instead: {program.stderr()!r}")
                        # Keys go where the focus is: the card has started once its window holds it.
                        x = XClient(xvfb.display)
                        try:
                            wait_until(f"the keyboard focus on the {title} window", lambda: x.focus() == window, 15)
                        finally:
                            x.close()
                        end_with_escape(xvfb, program, f"{title}, {asked}", what="Escape on X11")
                        print(f"{title}, headless compositor, {asked}: runs on X11, Escape ends it with 0")
                    finally:
                        program.kill()
                finally:
                    xvfb.stop()
    finally:
        weston.stop()


CASES = {"testform": case_testform, "florrin": case_florrin, "penwyn": case_penwyn, "small": case_small,
         "headless": case_headless}


def main():
    parser = case_parser(__doc__, CASES)
    parser.add_argument("--frame-rate", dest="frame_rate", help="the frame_rate program")
    parser.add_argument("--penwyn-timeout", type=float, default=240)
    args = parser.parse_args()
    if shutil.which("weston") is None:
        print("Weston is not installed: skipped")
        return SKIP
    if missing_tools(("weston-screenshooter", "Xvfb", "xdotool", "convert")):
        return 1
    return run_case(CASES, args, "wayland")


if __name__ == "__main__":
    sys.exit(main())
