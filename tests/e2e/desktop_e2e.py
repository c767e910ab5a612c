#!/usr/bin/env python3
"""End-to-end checks of the cards' display modes on an X server that really switches them: Xorg with the
dummy video driver (tests/e2e/xorg-dummy.conf: 1920x1080 at the start, 1280x1024, 1024x768, 800x600 and
640x480 among its modes), started by each case with -displayfd (the harness of run_e2e.py otherwise).

  modes_set_and_back  each card sets its own mode and gives the desktop's back on Escape, a window-manager
                      close request, SIGTERM and SIGINT; its window leaves the screen before the mode changes
  modes_two_cards     with one card running, the other, started in either order, says which card holds the
                      screen, exits with 1 and leaves the first card's mode and focus alone; the desktop's
                      mode is back once the first ends (Escape, a close request or SIGTERM), and the second
                      then starts normally
  modes_signals       SIGTERM at a table of moments from exec to the first frame ends each card by that
                      signal, with the desktop's mode back

The error box, on Xvfb (a screen too small for either card, so that the start fails):

  box_modal           the box is modal for its form: when the form takes the focus the box takes it back,
                      and an Escape sent to the form while the box is open is dropped, not played to the
                      form after OK; keys reach the form once the box has closed
  box_tiny            on a 320x240 screen the box, its message wrapped, lies wholly on the screen

Keys SDL has no scan code for, on Xvfb:

  keys_unnamed        testform gets XF86Launch3, XF86Launch4, XF86TouchpadToggle, XF86WLAN, XF86RFKill and a
                      key bound to a spare key code as 255, and Play as itself, each once
  card_key_unnamed    XF86Launch3, released in Florrin's greeting, starts the fall: the bars follow and the
                      card ends by itself with exit code 0

Exit code 77 (a skip) only when Xorg or its dummy driver (Xvfb for the box) is not installed. Works as root, with no stdin and
no DISPLAY.
"""

import ctypes
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from run_e2e import (BUTTON_FACE, CARDS, FORM_PLACES, SKIP, Failure, Program, XClient, Xvfb,  # noqa: E402
                     by_signal, case_parser, clean_env, die_with_parent, end_by_close_request, end_by_escape,
                     end_with_escape, gone_tiles, lit_mask, missing_tools, on_xvfb, run_case, start_card,
                     start_failing_card, start_program, stop_process, wait_for_screen, wait_until, write_png)
from cards_e2e import lit, start  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"
# The mode Xorg starts in: the desktop's mode that every card must give back.
DESKTOP = "1920x1080"


class Xorg(Xvfb):
    """Xorg on the dummy driver, with the repository's config and nothing from the machine's own."""

    def __init__(self, workdir):
        self.log = os.path.join(workdir, "xorg.log")
        empty = tempfile.mkdtemp(dir=workdir)
        self.start("Xorg", ["Xorg", "-config", os.path.join(HERE, "xorg-dummy.conf"), "-configdir", empty,
                            "-logfile", self.log, "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts"], 30)
        self.width, self.height = (int(n) for n in DESKTOP.split("x"))
        if self.mode() != DESKTOP:
            raise Failure(f"Xorg started in {self.mode()}, expected {DESKTOP}")

    def mode(self):
        """The screen's current size, as xrandr reports it."""
        found = re.search(r"current (\d+) x (\d+)", self.run("xrandr", "--current").stdout)
        if not found:
            raise Failure("xrandr shows no current size")
        return f"{found.group(1)}x{found.group(2)}"


class ModeWatcher(XClient):
    """Records, in the server's own order, the unmapping of a window and every mode change (XRandR's screen
    and CRTC notifications): which came first is what a user would have seen."""

    RR_SCREEN_CHANGE_MASK, RR_CRTC_CHANGE_MASK = 1, 2
    UNMAP_NOTIFY, STRUCTURE_NOTIFY_MASK = 18, 1 << 17

    def __init__(self, display, window):
        super().__init__(display)
        randr = ctypes.CDLL("libXrandr.so.2")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        randr.XRRQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int)]
        if not randr.XRRQueryExtension(self.display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise Failure("the X server has no XRandR")
        self.randr_events = (event_base.value, event_base.value + 1)
        randr.XRRSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        randr.XRRSelectInput(self.display, self.x.XDefaultRootWindow(self.display),
                             self.RR_SCREEN_CHANGE_MASK | self.RR_CRTC_CHANGE_MASK)
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XSelectInput(self.display, window, self.STRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.display, 0)

    def events(self):
        """"unmap" and "mode" in the order the server sent them, so far."""
        self.x.XSync(self.display, 0)
        seen, event = [], (ctypes.c_long * 24)()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))
            kind = ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0]
            if kind == self.UNMAP_NOTIFY:
                seen.append("unmap")
            elif kind in self.randr_events:
                seen.append("mode")
        return seen


def check_desktop_back(xorg, title, how):
    # The card gives the mode back before it exits: no waiting for it here.
    if xorg.mode() != DESKTOP:
        raise Failure(f"{title}: the screen is at {xorg.mode()} after {how}, expected the desktop's {DESKTOP}")


def start_in_mode(path, title, mode, xorg, workdir):
    program, window = start_card(path, title, xorg, tempfile.mkdtemp(dir=workdir))
    try:
        wait_until(f"{title}'s mode {mode}", lambda: xorg.mode() == mode, 10)
    except Exception:
        program.kill()
        raise
    return program, window


ENDINGS = [("Escape", end_by_escape, 0), ("a window-manager close request", end_by_close_request, 0),
           ("SIGTERM", by_signal(signal.SIGTERM), -signal.SIGTERM),
           ("SIGINT", by_signal(signal.SIGINT), -signal.SIGINT)]


def case_modes_set_and_back(args, xorg, workdir):
    for option, title, mode in CARDS:
        for how, end, expected in ENDINGS:
            program, window = start_in_mode(getattr(args, option), title, mode, xorg, workdir)
            watcher = ModeWatcher(xorg.display, window)
            try:
                end(xorg, program, window)
                code = program.wait(10, how)
                if code != expected:
                    raise Failure(f"{title}: exit code {code} after {how}, expected {expected}; "
                                  f"stderr: {program.stderr()[-1000:]}")
                check_desktop_back(xorg, title, how)
                events = watcher.events()
                if "unmap" not in events or "mode" not in events or events.index("unmap") > events.index("mode"):
                    raise Failure(f"{title}: after {how} the server saw {events}: the window must leave the "
                                  f"screen before the mode changes back, or its last frame shows on the desktop")
                print(f"{title}: {mode} set; {how} gives {DESKTOP} back (exit code {code}), the window gone "
                      f"first: {events}")
            finally:
                watcher.close()
                program.kill()


TWO_CARD_ENDINGS = ENDINGS[:3]


def run_on_terminal(command, env, timeout):
    """Runs `command` with its stderr on a pseudo-terminal, as when typed at one; the stderr in .stderr."""
    controller, terminal = pty.openpty()
    try:
        proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=terminal, preexec_fn=die_with_parent)
        os.close(terminal)
        terminal = None
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise
        text = b""
        while select.select([controller], [], [], 0)[0]:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal closed with the program
                break
            if not chunk:
                break
            text += chunk
        return subprocess.CompletedProcess(command, proc.returncode, "", text.decode(errors="replace"))
    finally:
        os.close(controller)
        if terminal is not None:
            os.close(terminal)


def case_modes_two_cards(args, xorg, workdir):
    for first, second in (CARDS, CARDS[::-1]):
        (first_option, first_title, first_mode), (second_option, second_title, second_mode) = first, second
        for how, end, expected in TWO_CARD_ENDINGS:
            program, window = start_in_mode(getattr(args, first_option), first_title, first_mode, xorg, workdir)
            x = XClient(xorg.display)
            try:
                try:
                    # Typed at a terminal: the refusal goes to stderr alone (monitors_e2e.py has the box).
                    refused = run_on_terminal([getattr(args, second_option)], clean_env(DISPLAY=xorg.display), 15)
                except subprocess.TimeoutExpired:
                    raise Failure(f"{second_title} still runs 15 s after it started beside {first_title}: it did "
                                  f"not refuse the screen")
                reason = f"{second_title}: the screen is held by {first_title}"
                if refused.returncode != 1 or reason not in refused.stderr:
                    raise Failure(f"{second_title} beside {first_title}: exit code {refused.returncode}, stderr "
                                  f"{refused.stderr[-800:]!r}; expected 1 and {reason!r}")
                if xorg.mode() != first_mode or program.proc.poll() is not None or x.focus() != window:
                    raise Failure(f"{second_title}'s refusal disturbed {first_title}: screen {xorg.mode()}, "
                                  f"exit code {program.proc.poll()}, focus on {x.focus()} (its window {window})")
                end(xorg, program, window)
                code = program.wait(10, how)
                if code != expected:
                    raise Failure(f"{first_title}: exit code {code} after {how}, expected {expected}")
                check_desktop_back(xorg, first_title, how)
                print(f"{first_title} first: {second_title} refused ({refused.stderr.strip()}); {how} ends "
                      f"{first_title}, screen back at {DESKTOP}")
            finally:
                x.close()
                program.kill()
        # Once the first has ended, the second takes the screen as usual.
        program, _ = start_in_mode(getattr(args, second_option), second_title, second_mode, xorg, workdir)
        try:
            end_by_escape(xorg, program, None)
            if program.wait(10, "Escape") != 0:
                raise Failure(f"{second_title}: exit code {program.proc.returncode} after Escape")
            check_desktop_back(xorg, second_title, "Escape")
            print(f"{second_title} after {first_title} has ended: {second_mode} set, {DESKTOP} back on Escape")
        finally:
            program.kill()


# Milliseconds from exec to SIGTERM: the whole start-up, before and after the signal handlers exist, before
# and after SDL's event queue does, while the mode is set; "frame" is once the window holds the focus.
SIGNAL_DELAYS_MS = list(range(0, 201, 10)) + [250, 300, 400, "frame"]
# A lost signal never ends the card. Before the card opens its window a signal ends it at once; once
# the card runs, within tens of milliseconds on an idle machine. Xorg announces direct rendering even on
# the dummy driver, so the card starts Mesa's software GL there, and a signal that comes while it starts
# waits for that start and its teardown: up to a second on two cores shared by a dozen busy processes.
SIGNAL_LIMIT_S = 3.0


def case_modes_signals(args, xorg, workdir):
    for option, title, mode in CARDS:
        path = getattr(args, option)
        ended_in = []
        for delay in SIGNAL_DELAYS_MS:
            if delay == "frame":
                program, _ = start_in_mode(path, title, mode, xorg, workdir)
            else:
                program = Program(path, clean_env(DISPLAY=xorg.display), tempfile.mkdtemp(dir=workdir))
                # The moment of the signal, not a wait for anything: Popen returns once the exec is done.
                time.sleep(delay / 1000)
            try:
                sent = time.monotonic()
                program.proc.send_signal(signal.SIGTERM)
                try:
                    code = program.proc.wait(10)
                except subprocess.TimeoutExpired:
                    raise Failure(f"{title}: SIGTERM {delay} ms after exec was lost: still running 10 s later, "
                                  f"screen {xorg.mode()}")
                took = time.monotonic() - sent
                if code != -signal.SIGTERM or took > SIGNAL_LIMIT_S:
                    raise Failure(f"{title}: SIGTERM {delay} ms after exec: exit code {code} after {took:.2f} s, "
                                  f"expected death by SIGTERM within {SIGNAL_LIMIT_S} s; "
                                  f"stderr {program.stderr()[-800:]!r}")
                check_desktop_back(xorg, title, f"SIGTERM {delay} ms after exec")
                ended_in.append(f"{delay}: {took * 1000:.0f}")
            finally:
                program.kill()
        print(f"{title}: SIGTERM at each moment ends it by the signal with {DESKTOP} back; ms after exec: ms "
              f"to the end: {', '.join(ended_in)}")


class Cover(XClient):
    """A plain black window of our own, mapped over a part of the screen and taken away again: the window
    under it must be painted anew, which shows that its program has been round its loop."""

    def __init__(self, display):
        super().__init__(display)
        x = self.x
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                          ctypes.c_ulong]
        for name in ("XMapRaised", "XDestroyWindow"):
            getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

    def cover(self, left, top, size):
        window = self.x.XCreateSimpleWindow(self.display, self.x.XDefaultRootWindow(self.display), left, top,
                                            size, size, 0, 0, 0)
        self.x.XMapRaised(self.display, window)
        self.x.XSync(self.display, 0)
        return window

    def uncover(self, window):
        self.x.XDestroyWindow(self.display, window)
        self.x.XSync(self.display, 0)


def painted_again(screen, program, title, left, top, what):
    """Covers a part of the form and waits until the card paints it again; fails if the card ends."""
    cover = Cover(screen.display)
    try:
        def face_at(colour):
            def check():
                if program.proc.poll() is not None:
                    raise Failure(f"{title} ended with {program.proc.returncode} {what}")
                return screen.pixel(screen.screenshot(), left + 20, top + 20) == colour
            return check
        window = cover.cover(left + 10, top + 10, 40)
        wait_until("the cover on the screen", face_at((0, 0, 0)), 10)
        cover.uncover(window)
        wait_until(f"{title} painting its form again", face_at(BUTTON_FACE), 10)
    finally:
        cover.close()


def case_box_modal(args, workdir):
    screen = Xvfb("900x580x24")
    try:
        for option, title, mode in CARDS:
            program, window, box, x = start_failing_card(getattr(args, option), title, screen, workdir, mode)
            try:
                wait_until("the keyboard focus on the error box", lambda: x.focus() == box, 5)
                # What a click on the form does under a window manager: the form takes the focus.
                screen.run("xdotool", "windowfocus", str(window))
                wait_until("the box taking the focus back from the form", lambda: x.focus() == box, 5)
                # Escape reaches the form itself while the box is open.
                screen.run("xdotool", "key", "--window", str(window), "Escape")
                screen.key("Return")
                wait_until("the error box to close on Return", lambda: not x.transients_of(window), 10)
                played = "after the box closed: the Escape sent to the form while it was open was played"

                def focus_on_form():
                    if program.proc.poll() is not None:
                        raise Failure(f"{title} ended with {program.proc.returncode} {played}")
                    return x.focus() == window

                wait_until("the keyboard focus back on the form", focus_on_form, 5)
                # Twice round the loop: a played Escape would have ended the card before the second paint.
                left, top, _, _ = FORM_PLACES[option]
                for _ in range(2):
                    painted_again(screen, program, title, left, top, played)
                end_with_escape(screen, program, title, what="Escape after the box")
                print(f"{title}: the box took the focus back from the form; an Escape sent to the form while it "
                      f"was open was dropped; Escape after the box ends the card with 0")
            finally:
                x.close()
                program.kill()
    finally:
        screen.stop()


def case_box_tiny(args, workdir):
    screen = Xvfb("320x240x24")
    try:
        for option, title, mode in CARDS:
            program, window, box, x = start_failing_card(getattr(args, option), title, screen, workdir, mode)
            try:
                left, top, width, height = x.geometry(box)
                write_png(os.path.join(args.artifacts, f"{option}-box-320x240.png"), screen.width, screen.height,
                          screen.screenshot())
                # The box's one-pixel border lies outside its geometry.
                if left < 1 or top < 1 or left + width + 1 > screen.width or top + height + 1 > screen.height:
                    raise Failure(f"{title}: the box at {left},{top} sized {width}x{height} does not fit the "
                                  f"{screen.width}x{screen.height} screen")
                print(f"{title}: the box at {left},{top} sized {width}x{height} fits the "
                      f"{screen.width}x{screen.height} screen")
            finally:
                x.close()
                program.kill()
    finally:
        screen.stop()


# Keys by keysym, and the code the form must get: SDL has no scan code for most of them on the evdev keymap
# (xdotool binds ssharp, which the US layout lacks, to a spare key code); Play is SDL's own.
UNNAMED_KEYS = [("XF86Launch3", 255), ("XF86Launch4", 255), ("XF86TouchpadToggle", 255), ("XF86WLAN", 255),
                ("XF86RFKill", 255), ("ssharp", 255), ("XF86AudioPlay", 0xB3)]


def case_keys_unnamed(args, xvfb, workdir):
    program, _ = start_program(args, xvfb, workdir)
    try:
        for n, (keysym, vk) in enumerate(UNNAMED_KEYS):
            xvfb.run("xdotool", "key", keysym)
            # Z after each key: its release shows that the key before it has been through the loop.
            xvfb.run("xdotool", "key", "z")
            wait_until(f"the Z after {keysym}", lambda: program.stdout().count("key up 90") == n + 1, 10)
            got = program.stdout().split("key up 90\n")[n].split()
            if got[-3:] != ["key", "up", str(vk)] or got.count("up") != 1:
                raise Failure(f"{keysym} reached the form as {got}, expected one key up {vk}")
            print(f"{keysym}: key up {vk}")
        end_with_escape(xvfb, program, "testform")
    finally:
        program.kill()


def case_card_key_unnamed(args, xvfb, workdir):
    program = start(args.florrin, xvfb, workdir)
    try:
        # The dissolve ends on a black screen (2 s of pause); the greeting lines then slide in.
        wait_for_screen(xvfb, "every tile gone", lambda shot: gone_tiles(shot) == 192, 120)
        wait_for_screen(xvfb, "the greeting", lambda shot: lit_mask(shot) != 0, 30)
        xvfb.run("xdotool", "key", "XF86Launch3")
        # The fall takes 161 ticks and the bars 61: the bars fill the screen's width.
        wait_for_screen(xvfb, "the bars after the fall",
                        lambda shot: all(lit(shot, x, 300) or lit(shot, x, 320) for x in range(0, 800, 40)), 60)
        code = program.wait(30, "the bars")
        if code != 0:
            raise Failure(f"Florrin: exit code {code} after the fall; stderr: {program.stderr()[-1000:]}")
        print("Florrin: XF86Launch3, which SDL has no scan code for, started the fall; bars, then exit code 0")
    finally:
        program.kill()


def on_xorg(case):
    def run(args, workdir):
        xorg = Xorg(workdir)
        try:
            case(args, xorg, workdir)
        finally:
            stop_process(xorg.proc)
    return run


CASES = {"modes_set_and_back": on_xorg(case_modes_set_and_back),
         "modes_two_cards": on_xorg(case_modes_two_cards), "modes_signals": on_xorg(case_modes_signals),
         "box_modal": case_box_modal, "box_tiny": case_box_tiny, "keys_unnamed": on_xvfb(case_keys_unnamed),
         "card_key_unnamed": on_xvfb(case_card_key_unnamed)}


def main():
    args = case_parser(__doc__, CASES).parse_args()
    if not args.case.startswith("modes_"):
        if shutil.which("Xvfb") is None:
            print("Xvfb is not installed: skipped")
            return SKIP
    elif shutil.which("Xorg") is None or not os.path.exists(DUMMY_DRIVER):
        print("Xorg or its dummy video driver is not installed: skipped")
        return SKIP
    if missing_tools(("xdotool", "xrandr", "import")):
        return 1
    return run_case(CASES, args)


if __name__ == "__main__":
    sys.exit(main())
