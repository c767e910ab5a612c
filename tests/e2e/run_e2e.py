#!/usr/bin/env python3
"""End-to-end checks of testform and of the two cards on the desktop backend, each case under its own Xvfb.

  window      the window covers the screen with the expected pixels; rows presented one or two at a time
              reach the screen and the rest stays; the error box shows on stderr and on screen and closes
              with Return and with Escape; Escape then ends the program with 0
  signals     SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE end the program through its loop: it cleans up,
              then ends by the signal
  no_display  with DISPLAY unset, and pointing at a display with no server, it exits non-zero at once
              with the reason on stderr

  card_exits       each card ends with exit code 0 on Escape, a window-manager close request and its window
                   destroyed by another client, and by the signal itself on SIGINT, SIGTERM, SIGHUP, SIGQUIT
                   and SIGPIPE; the screen keeps its size and a hidden window is never mapped again; a second
                   instance beside the first crashes neither
  card_form_close  Florrin, a key pressed through its greeting, closes its own form after the bars: exit 0
  card_bad_env     no display, or SDL_VIDEODRIVER naming a driver that cannot start: a reason (SDL's own for
                   the driver) and a non-zero exit
  card_failed_start  a screen too small for any mode: the error box with the stop icon, closed with Return;
                   then the form at its stored place and size, painted, idle without CPU, and Escape ends it
                   with 0; SIGINT and SIGTERM with the box open end the card within a second
  card_screens     30-bit and 8-bit screens: a quick non-zero exit naming the pixel format
  card_x_lost      each card's X server killed, or shut down, under it: the card ends by itself within 5 s
                   with a non-zero code and the reason on stderr, using next to no CPU meanwhile
  card_minimise    under openbox, each card minimised and restored three times: Florrin's dissolve resumes
                   with the tiles it had removed, none added for the time minimised; Penwyn's picture is
                   cleared and its run starts over

Exit code 77 (a skip) only when Xvfb is not installed. Works as root, with no stdin and no DISPLAY.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
SCREEN_W, SCREEN_H = 1024, 768

# What testform draws (it fills the whole surface, which takes the mode's size).
RED = (255, 0, 0)
BOX_BLUE = (0, 128, 255)
WHITE = (255, 255, 255)
YELLOW = (255, 255, 0)
EXPECTED_PIXELS = [
    ((30, 40), RED, "background near the top-left corner"),
    ((SCREEN_W - 2, SCREEN_H - 2), RED, "background at the bottom-right corner: the window covers the screen"),
    ((200, 150), BOX_BLUE, "inside the box"),
    ((100, 150), WHITE, "the box's left edge"),
    ((299, 150), WHITE, "the box's right edge, inside its rectangle"),
    ((300, 150), RED, "just right of the box: rectangles leave their right edge out"),
    ((300, 300), YELLOW, "on the line"),
    ((300, 301), RED, "under the line"),
]


# The renderers the backend meets: SDL's first choice (GL here, paced by the driver's wait) and the
# software fallback (paced by the backend's own frame schedule).
RENDERERS = [("default renderer", {}), ("software renderer", {"SDL_RENDER_DRIVER": "software"})]


class Failure(Exception):
    pass


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class XClient:
    """Just enough Xlib to see the top-level windows and the keyboard focus. xdotool cannot read the
    error box's UTF-8 title, so the box is found as the window that declares itself transient for ours."""

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        ulong_p = ctypes.POINTER(ctypes.c_ulong)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ulong_p, ulong_p,
                                 ctypes.POINTER(ulong_p), ctypes.POINTER(ctypes.c_uint)]
        x.XGetTransientForHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ulong_p]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XGetInputFocus.argtypes = [ctypes.c_void_p, ulong_p, ctypes.POINTER(ctypes.c_int)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler.argtypes = [X_ERROR_HANDLER]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        self.x = x
        # A window may vanish between listing and asking about it; Xlib would otherwise end the harness.
        self.ignore_errors = X_ERROR_HANDLER(lambda display, event: 0)
        x.XSetErrorHandler(self.ignore_errors)
        self.display = x.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure("cannot open " + display + " through Xlib")

    def close(self):
        self.x.XCloseDisplay(self.display)

    def transients_of(self, window):
        """Mapped top-level windows that are transient for `window`."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.x.XQueryTree(self.display, self.x.XDefaultRootWindow(self.display), ctypes.byref(root),
                                 ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
            return []
        found = []
        for i in range(count.value):
            owner, attributes = ctypes.c_ulong(), XWindowAttributes()
            if (self.x.XGetTransientForHint(self.display, children[i], ctypes.byref(owner)) and
                    owner.value == window and
                    self.x.XGetWindowAttributes(self.display, children[i], ctypes.byref(attributes)) and
                    attributes.map_state == IS_VIEWABLE):
                found.append(children[i])
        if children:
            self.x.XFree(children)
        return found

    def request_close(self, window):
        """What a window manager sends when the user closes a window: WM_PROTOCOLS / WM_DELETE_WINDOW."""
        x = self.x
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        protocols = x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        delete = x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        # XClientMessageEvent: type, serial, send_event, display, window, message_type, format, data.l[5].
        event = (ctypes.c_long * 24)()
        event[0] = 33  # ClientMessage
        event[3] = self.display
        event[4] = window
        event[5] = protocols
        event[6] = 32
        event[7] = delete
        x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        x.XFlush(self.display)

    def geometry(self, window):
        """(x, y, width, height) of a top-level window; with no window manager, x and y are on the screen."""
        attributes = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        return attributes.x, attributes.y, attributes.width, attributes.height

    def watch_mapping(self, window):
        """From now on, remembers every map, unmap and destroy of `window` (read them with mapping_events)."""
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        STRUCTURE_NOTIFY_MASK = 1 << 17
        self.x.XSelectInput(self.display, window, STRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.display, 0)

    def mapping_events(self):
        """The names of the map, unmap and destroy events received so far, in order."""
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XSync(self.display, 0)
        names = {17: "destroy", 18: "unmap", 19: "map"}
        seen = []
        event = (ctypes.c_long * 24)()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))
            kind = ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0]
            if kind in names:
                seen.append(names[kind])
        return seen

    def pointer_shows(self):
        """Whether the mouse pointer, where it is now, has a visible picture (XFixes' cursor image)."""

        class CursorImage(ctypes.Structure):
            _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                        ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                        ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong))]

        fixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
        fixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
        fixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        image = fixes.XFixesGetCursorImage(self.display)
        if not image:
            raise Failure("XFixes gives no cursor image")
        pixels = image.contents.pixels
        shows = any((pixels[i] >> 24) & 0xFF for i in range(image.contents.width * image.contents.height))
        self.x.XFree(image)
        return shows

    def focus(self):
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x.XGetInputFocus(self.display, ctypes.byref(window), ctypes.byref(revert))
        return window.value


def die_with_parent():
    """Runs in each child: the child is killed when the harness dies, even by SIGKILL."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except OSError:
        pass
    # A harness started in the background may have these ignored; the program must see them.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    env.update(extra)
    return env


def in_565(channel8, bits):
    """The 8-bit values a channel can read after going through `bits` bits and back."""
    low = (channel8 >> (8 - bits)) << (8 - bits)
    return low, low | ((1 << (8 - bits)) - 1)


def matches_565(actual, expected):
    for value, want, bits in zip(actual, expected, (5, 6, 5)):
        low, high = in_565(want, bits)
        if not low <= value <= high:
            return False
    return True


def write_png(path, width, height, rgb):
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 6)))
        f.write(chunk(b"IEND", b""))


def stop_process(proc):
    """Asks a helper process (Xvfb, the window manager) to end, and kills it if it does not within 5 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Xvfb:
    def __init__(self, screen=f"{SCREEN_W}x{SCREEN_H}x24"):
        self.width, self.height = (int(n) for n in screen.split("x")[:2])
        # The server must not reset between the programs of one case.
        self.start("Xvfb", ["Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"], 15)

    def start(self, name, command, timeout):
        """Starts the X server `command` (less -displayfd) and waits up to `timeout` s for its display."""
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            command[:1] + ["-displayfd", str(write_fd)] + command[1:], pass_fds=(write_fd,),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=die_with_parent)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + timeout
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                byte = pipe.read(1)
                if not byte:
                    break
                number += byte
        if not number.strip().isdigit():
            self.stop()
            raise Failure(f"{name} did not start: " + self.proc.stderr.read().decode(errors="replace")[-800:])
        self.display = ":" + number.strip().decode()

    def stop(self):
        stop_process(self.proc)

    def run(self, *args, timeout=10):
        return subprocess.run(list(args), env=clean_env(DISPLAY=self.display), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def screenshot(self):
        with tempfile.NamedTemporaryFile(suffix=".rgb") as raw:
            result = self.run("import", "-window", "root", "-depth", "8", "rgb:" + raw.name)
            if result.returncode != 0:
                raise Failure("import failed: " + result.stderr)
            data = raw.read()
        if len(data) != self.width * self.height * 3:
            raise Failure(f"screenshot has {len(data)} bytes, expected {self.width * self.height * 3}")
        return data

    def pixel(self, shot, x, y):
        i = (y * self.width + x) * 3
        return tuple(shot[i:i + 3])

    def windows_of(self, program):
        """The visible windows of a program (by the process id SDL puts on them), whatever their titles."""
        result = self.run("xdotool", "search", "--onlyvisible", "--pid", str(program.proc.pid))
        return [int(w) for w in result.stdout.split()]

    def visible_windows(self, name):
        result = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{name}$")
        return [int(w) for w in result.stdout.split()]

    def key(self, key):
        # Typed at whatever holds the focus, as a person would: no window manager runs, so the program
        # must have taken the focus itself.
        self.run("xdotool", "key", "--clearmodifiers", key)


def pixel(shot, x, y):
    i = (y * SCREEN_W + x) * 3
    return tuple(shot[i:i + 3])


def wait_until(what, predicate, timeout, interval=0.1):
    """Polls `predicate` until it returns something true, which it returns; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise Failure(f"timed out after {timeout} s waiting for {what}")


class Program:
    """testform running under a display, its stdout and stderr in files."""

    def __init__(self, path, env, workdir):
        self.out_path = os.path.join(workdir, "stdout.txt")
        self.err_path = os.path.join(workdir, "stderr.txt")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            # A session of its own: a Ctrl+C at the terminal running the tests is not sent to it as well,
            # and kill() ends its whole group.
            self.proc = subprocess.Popen([path], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         preexec_fn=die_with_parent, start_new_session=True)

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def stdout(self):
        with open(self.out_path) as f:
            return f.read()

    def wait(self, timeout, what):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{os.path.basename(self.proc.args[0])} still running {timeout} s after {what}")

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()


def end_with_escape(screen, program, name, timeout=10, what="Escape"):
    """Types Escape on `screen` (an Xvfb or a Weston) and fails unless the program then ends with 0."""
    screen.key("Escape")
    code = program.wait(timeout, what)
    if code != 0:
        raise Failure(f"{name}: exit code {code} after Escape; stderr: {program.stderr()[-1500:]!r}")


def press_until_it_ends(screen, program, name, limit):
    """Types a space on `screen` each second until the program ends by itself, for `limit` s at the most;
    fails unless it ended with 0. Returns how long it ran, in seconds."""
    began = time.monotonic()
    while program.proc.poll() is None and time.monotonic() - began < limit:
        screen.key("space")
        time.sleep(1)
    code = program.wait(1, f"{limit} s of key presses")
    if code != 0:
        raise Failure(f"{name}: exit code {code} after closing its form; stderr: {program.stderr()[-1500:]!r}")
    return time.monotonic() - began


def start_program(args, xvfb, workdir, **env):
    program = Program(args.program, clean_env(DISPLAY=xvfb.display, **env), workdir)

    def running(check):
        if program.proc.poll() is not None:
            raise Failure(f"testform ended early with {program.proc.returncode}: {program.stderr()}")
        return check()

    try:
        window = wait_until("the testform window", lambda: running(lambda: xvfb.visible_windows("testform")), 15)[0]
        # The first frames come after the mode is set and the timer runs.
        wait_until("the first frame", lambda: running(lambda: matches_565(pixel(xvfb.screenshot(), 30, 40), RED)), 15)
    except Exception:
        program.kill()
        raise
    return program, window


def check_screen(xvfb, artifact):
    """Waits for a screenshot with every checked pixel as drawn: a restore may show one black frame."""
    mismatch = []

    def settled():
        shot = xvfb.screenshot()
        write_png(artifact, SCREEN_W, SCREEN_H, shot)
        mismatch[:] = [f"pixel ({x}, {y}), {what}: got {pixel(shot, x, y)}, expected {colour} in 565"
                       for (x, y), colour, what in EXPECTED_PIXELS if not matches_565(pixel(shot, x, y), colour)]
        return not mismatch

    try:
        wait_until("the drawn frame", settled, 5)
    except Failure:
        raise Failure("; ".join(mismatch))


def check_rows_added(xvfb, artifact):
    """After L, testform presents one new green row a tick: every row must arrive, and the rows that did not
    change must still show the last full frame."""
    xvfb.key("l")
    lime, shot, missing = (0, 255, 0), b"", []

    def all_rows():
        nonlocal shot
        shot = xvfb.screenshot()
        missing[:] = [y for y in range(400, 450) if not matches_565(pixel(shot, 300, y), lime)]
        return not missing

    try:
        wait_until("the 50 added rows", all_rows, 10)
    except Failure:
        write_png(artifact, SCREEN_W, SCREEN_H, shot)
        raise Failure(f"rows {missing[:5]}... of 400-449 not green on the screen ({artifact})")
    write_png(artifact, SCREEN_W, SCREEN_H, shot)
    kept = [what for (x, y), colour, what in EXPECTED_PIXELS if not matches_565(pixel(shot, x, y), colour)]
    if kept:
        raise Failure("after presents of single rows, these no longer show as drawn: " + "; ".join(kept))
    if not matches_565(pixel(shot, 300, 450), RED) or not matches_565(pixel(shot, 600, 420), RED):
        raise Failure(f"the added rows spread: (300, 450) is {pixel(shot, 300, 450)}, (600, 420) is "
                      f"{pixel(shot, 600, 420)}, expected red")


def case_window(args, xvfb, workdir):
    for n, (renderer, env) in enumerate(RENDERERS):
        program, window = start_program(args, xvfb, workdir, **env)
        try:
            artifact = os.path.join(args.artifacts, f"testform-screen-{renderer.split()[0]}.png")
            check_screen(xvfb, artifact)
            print(f"{renderer}: the window covers the screen, every checked pixel as drawn ({artifact})")
            check_rows_added(xvfb, os.path.join(args.artifacts, f"testform-rows-{renderer.split()[0]}.png"))
            print(f"{renderer}: rows presented one or two at a time reach the screen, the rest stays")
            if n == 0:
                check_error_box(args, xvfb, program, window)
            xvfb.key("Escape")
            code = program.wait(5, "Escape")
            if code != 0:
                raise Failure(f"exit code {code} after Escape, expected 0")
            print(f"{renderer}: Escape ends the program with exit code 0")
        except Failure as failure:
            raise Failure(f"{renderer}: {failure}\n--- testform stderr:\n{program.stderr()}")
        finally:
            program.kill()


def check_error_box(args, xvfb, program, window):
    # The error box, closed once with each key that should close it.
    x = XClient(xvfb.display)
    try:
        for n, close_key in enumerate(("Return", "Escape"), start=1):
            xvfb.key("e")
            wait_until("the message on stderr", lambda: program.stderr().count("testform: Error box check.") == n,
                       10)
            box = wait_until("the error box over the window", lambda: x.transients_of(window), 10)[0]
            if n == 1:
                write_png(os.path.join(args.artifacts, "testform-error-box.png"), SCREEN_W, SCREEN_H,
                          xvfb.screenshot())
            # The box takes the keyboard shortly after it appears.
            wait_until("the keyboard focus on the error box", lambda: x.focus() == box, 5)
            xvfb.key(close_key)
            wait_until(f"the error box to close on {close_key}", lambda: not x.transients_of(window), 10)
            if program.proc.poll() is not None:
                raise Failure(f"testform ended after the error box closed on {close_key}")
            wait_until("the keyboard focus back on the window", lambda: x.focus() == window, 5)
            print(f"error box: shown over the window, closed with {close_key}, program carried on")
    finally:
        x.close()


def case_signals(args, xvfb, workdir):
    # The loop ends and everything is given back (the present statistics are printed as the backend goes);
    # then the program ends by the signal itself, so that a shell sees it was stopped.
    for sig in ENDING_SIGNALS:
        program, _ = start_program(args, xvfb, workdir, CARDS_PRESENT_STATS="1")
        try:
            program.proc.send_signal(sig)
            code = program.wait(5, sig.name)
            if code != -sig:
                raise Failure(f"exit code {code} after {sig.name}, expected death by {sig.name} ({-sig}); "
                              f"stderr: {program.stderr()}")
            if not re.search(r"^testform: presents \d+", program.stderr(), re.MULTILINE):
                raise Failure(f"{sig.name}: the backend did not clean up before the end; stderr: {program.stderr()}")
            if "frames " not in program.stdout():
                raise Failure(f"{sig.name}: the program's own output was lost: {program.stdout()!r}")
            if xvfb.visible_windows("testform"):
                raise Failure(f"a testform window is still shown after {sig.name}")
            print(f"{sig.name}: ended through its loop, cleaned up, then by the signal (code {code})")
        finally:
            program.kill()


# Every signal a user sends to end a program: each must give the display back before the program goes.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE)


def free_display_number(first=97):
    n = first
    while os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
        n += 1
    return n


def case_no_display(args, workdir):
    envs = [("DISPLAY unset", clean_env()),
            ("DISPLAY with no server", clean_env(DISPLAY=f":{free_display_number()}"))]
    for what, env in envs:
        start = time.monotonic()
        try:
            result = subprocess.run([args.program], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                    text=True, timeout=10, preexec_fn=die_with_parent)
        except subprocess.TimeoutExpired:
            raise Failure(f"{what}: testform still running after 10 s")
        elapsed = time.monotonic() - start
        if result.returncode <= 0:
            raise Failure(f"{what}: exit code {result.returncode}, expected a non-zero exit (not a signal); "
                          f"stderr: {result.stderr!r}")
        if not re.search(r"^testform: .*display", result.stderr, re.MULTILINE):
            raise Failure(f"{what}: no 'testform: ... display ...' reason on stderr: {result.stderr!r}")
        if elapsed > 5:
            raise Failure(f"{what}: took {elapsed:.1f} s to give up")
        reason = [line for line in result.stderr.splitlines() if line.startswith("testform:")][-1]
        print(f"{what}: exit code {result.returncode} in {elapsed * 1000:.0f} ms, stderr: {reason}")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line; fields[0] here is field 3.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ------------------------------------------------------------------------------------------------ the cards

# Program option, program title, the mode it asks for: filled in by run_case from the card catalogue.
CARDS = []


def catalogue(program):
    """The card catalogue that the build writes beside the programs (bin/cards.json), by card name."""
    with open(os.path.join(os.path.dirname(os.path.abspath(program)), "cards.json"), encoding="utf-8") as file:
        return json.load(file)
# The title of each card's window: Florrin's form has a taskbar button of its own, titled with its caption.
WINDOW_TITLES = {"Florrin": "Form1", "Penwyn": "Penwyn"}


def screen_size(xvfb):
    found = re.search(r"dimensions:\s+(\d+x\d+)", xvfb.run("xdpyinfo").stdout)
    if not found:
        raise Failure("xdpyinfo shows no screen size")
    return found.group(1)


def start_card(path, title, xvfb, workdir, **env):
    program = Program(path, clean_env(DISPLAY=xvfb.display, **env), workdir)

    def shown():
        if program.proc.poll() is not None:
            raise Failure(f"{title} ended early with {program.proc.returncode}: {program.stderr()}")
        return xvfb.visible_windows(WINDOW_TITLES[title])

    try:
        window = wait_until(f"the {title} window", shown, 15)[0]
        # Keys go where the focus is: the card has started once its window holds it.
        x = XClient(xvfb.display)
        try:
            wait_until(f"the keyboard focus on the {title} window", lambda: x.focus() == window, 15)
        finally:
            x.close()
    except Exception:
        program.kill()
        raise
    return program, window


def wait_for_first_frame(xvfb, program, title):
    """Waits for the card's own first frame, anything drawn on the black screen: a window mapped and holding
    the focus may not have been painted yet."""
    def drawn(shot):
        if program.proc.poll() is not None:
            raise Failure(f"{title} ended early with {program.proc.returncode}: {program.stderr()[-1000:]}")
        return lit_mask(shot) != 0

    wait_for_screen(xvfb, f"the first frame of {title}", drawn, 30)


def end_by_escape(xvfb, program, window):
    xvfb.key("Escape")


def end_by_close_request(xvfb, program, window):
    x = XClient(xvfb.display)
    try:
        x.request_close(window)
    finally:
        x.close()


def end_by_destroying_window(xvfb, program, window):
    # Any client may destroy any window; the card must take it as its window closing, not wait for it.
    x = XClient(xvfb.display)
    try:
        x.x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.x.XDestroyWindow(x.display, window)
        x.x.XSync(x.display, 0)
    finally:
        x.close()


def by_signal(sig):
    return lambda xvfb, program, window: program.proc.send_signal(sig)


# How a card is ended, and the exit code it must give: 0 when it ends itself, death by the signal when
# one ends it (after giving the screen back), so that `card && next` does not run next.
EXITS = [("Escape", end_by_escape, 0), ("a window-manager close request", end_by_close_request, 0),
         ("another client destroying its window", end_by_destroying_window, 0)] + [
            (sig.name, by_signal(sig), -sig) for sig in ENDING_SIGNALS]


def case_card_exits(args, xvfb, workdir):
    for option, title, _ in CARDS:
        path = getattr(args, option)
        for how, end, expected in EXITS:
            before = screen_size(xvfb)
            # The present statistics are printed as the backend cleans up: proof the screen was given back.
            program, window = start_card(path, title, xvfb, workdir, CARDS_PRESENT_STATS="1")
            x = XClient(xvfb.display)
            try:
                # Ended once it runs, not while it may still be taking the screen.
                wait_for_first_frame(xvfb, program, title)
                x.watch_mapping(window)
                sent = time.monotonic()
                end(xvfb, program, window)
                code = program.wait(10, how)
                took = time.monotonic() - sent
                if code != expected:
                    raise Failure(f"{title}: exit code {code} after {how}, expected {expected}; "
                                  f"stderr: {program.stderr()}")
                if expected < 0 and took > 1.0:
                    raise Failure(f"{title}: {how} took {took:.2f} s to end it, more than a second")
                after = screen_size(xvfb)
                if after != before:
                    raise Failure(f"{title}: screen {after} after {how}, was {before}: the mode did not return")
                if not re.search(r": presents \d+", program.stderr()):
                    raise Failure(f"{title}: after {how} the backend did not clean up; stderr {program.stderr()!r}")
                if xvfb.visible_windows(WINDOW_TITLES[title]):
                    raise Failure(f"{title}: a window is still shown after {how}")
                # Once hidden on the way out, the window never shows again (a flash of a focused window).
                events = x.mapping_events()
                if "unmap" in events and "map" in events[events.index("unmap"):]:
                    raise Failure(f"{title}: after {how} the window was mapped again after it was hidden: "
                                  f"{events}")
                print(f"{title}: {how} ends it with exit code {code} in {took * 1000:.0f} ms, screen back at {after}, "
                      f"window {events}")
            finally:
                x.close()
                program.kill()
        # A second instance while the first runs: either may refuse the screen, neither may crash.
        first, _ = start_card(path, title, xvfb, workdir)
        second = Program(path, clean_env(DISPLAY=xvfb.display), tempfile.mkdtemp(dir=workdir))
        try:
            # The second has started once it shows a window or has ended.
            wait_until("the second instance to start or end",
                       lambda: second.proc.poll() is not None or xvfb.windows_of(second), 15)
            for program in (second, first):
                if program.proc.poll() is None:
                    program.proc.send_signal(signal.SIGTERM)
                code = program.wait(10, "SIGTERM")
                # Ended by the SIGTERM sent, or by itself: anything else is a crash.
                if code < 0 and code != -signal.SIGTERM:
                    raise Failure(f"{title}: an instance died of signal {-code} with two running; "
                                  f"stderr: {program.stderr()}")
            print(f"{title}: a second instance beside the first: exit codes {second.proc.returncode} and "
                  f"{first.proc.returncode}, no crash")
        finally:
            second.kill()
            first.kill()


def case_card_form_close(args, xvfb, workdir):
    # Florrin closes its own form after the bars; a key released in the greeting starts the fall. Keys
    # other than Escape do nothing in the other phases, so a key every second is safe from the start.
    program, _ = start_card(args.florrin, "Florrin", xvfb, workdir)
    try:
        took = press_until_it_ends(xvfb, program, "Florrin", 60)
        print(f"Florrin: the form closed itself after the bars, exit code 0 after {took:.0f} s")
    finally:
        program.kill()


def case_card_bad_env(args, workdir):
    for option, title, mode in CARDS:
        path = getattr(args, option)
        for what, env in [("DISPLAY unset", clean_env()),
                          ("DISPLAY with no server", clean_env(DISPLAY=f":{free_display_number()}"))]:
            try:
                result = subprocess.run([path], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                        timeout=10, preexec_fn=die_with_parent)
            except subprocess.TimeoutExpired:
                raise Failure(f"{title}, {what}: still running after 10 s")
            if result.returncode <= 0 or not re.search(rf"^{title}: .*display", result.stderr, re.MULTILINE):
                raise Failure(f"{title}, {what}: exit code {result.returncode}, stderr {result.stderr!r}; expected "
                              f"a non-zero exit with the reason")
            print(f"{title}, {what}: exit code {result.returncode}, {result.stderr.strip()}")
        # A video driver named in the environment that cannot start: SDL's reason, not a word about DISPLAY,
        # which names a working server here.
        screen = Xvfb("640x480x24")
        try:
            for driver in ("nosuch", "wayland"):
                env = clean_env(DISPLAY=screen.display, SDL_VIDEODRIVER=driver, XDG_RUNTIME_DIR=workdir)
                try:
                    result = subprocess.run([path], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                            text=True, timeout=10, preexec_fn=die_with_parent)
                except subprocess.TimeoutExpired:
                    raise Failure(f"{title}, SDL_VIDEODRIVER={driver}: still running after 10 s")
                reason = [line for line in result.stderr.splitlines() if line.startswith(f"{title}: ")]
                if (result.returncode <= 0 or not reason or "DISPLAY" in reason[-1] or
                        f"{driver} not available" not in reason[-1]):
                    raise Failure(f"{title}, SDL_VIDEODRIVER={driver}: exit code {result.returncode}, stderr "
                                  f"{result.stderr!r}; expected a non-zero exit with SDL's own reason")
                print(f"{title}, SDL_VIDEODRIVER={driver}: exit code {result.returncode}, {reason[-1]}")
        finally:
            screen.stop()


# Where each card's form stands as stored (left, top, client width, client height), and the face its
# display shows until a frame is presented.
FORM_PLACES = {"florrin": (271, 152, 536, 348), "penwyn": (192, 114, 688, 446)}
BUTTON_FACE = (212, 208, 200)


def start_failing_card(path, title, screen, workdir, mode):
    """Starts a card on a screen too small for it; returns it, its form's window and an XClient once the
    error box is up over the window."""
    program = Program(path, clean_env(DISPLAY=screen.display), tempfile.mkdtemp(dir=workdir))
    x = XClient(screen.display)
    try:
        expected = f"{title}: Display mode cannot be changed ({mode} 16bit)"
        wait_until("the mode failure on stderr", lambda: expected in program.stderr().splitlines(), 15)
        window = wait_until(f"the {title} window", lambda: screen.windows_of(program), 10)[0]
        box = wait_until("the error box over the window", lambda: x.transients_of(window), 10)[0]
        return program, window, box, x
    except Exception:
        x.close()
        program.kill()
        raise


def case_card_failed_start(args, workdir):
    # A screen too small for either card, large enough for both forms as stored.
    screen = Xvfb("900x580x24")
    try:
        for option, title, mode in CARDS:
            check_failed_start(args, getattr(args, option), option, title, mode, screen, workdir)
            check_signals_over_the_box(getattr(args, option), title, mode, screen, workdir)
    finally:
        screen.stop()


def check_failed_start(args, path, option, title, mode, screen, workdir):
    program, window, box, x = start_failing_card(path, title, screen, workdir, mode)
    try:
        # The stop icon: a red disc with a white cross at the box's top left.
        bx, by, _, _ = x.geometry(box)
        shot = screen.screenshot()
        write_png(os.path.join(args.artifacts, f"{option}-error-box.png"), screen.width, screen.height, shot)
        icon = {screen.pixel(shot, bx + i, by + j) for i in range(4, 56) for j in range(4, 56)}
        if (255, 0, 0) not in icon or (255, 255, 255) not in icon:
            raise Failure(f"{title}: the error box shows no stop icon (red with white) at its top left")
        wait_until("the keyboard focus on the error box", lambda: x.focus() == box, 5)
        screen.key("Return")
        wait_until("the error box to close on Return", lambda: not x.transients_of(window), 10)

        # The form as stored, painted, and the desktop around it as it was.
        left, top, width, height = FORM_PLACES[option]
        wait_until(f"the form's window at {left},{top} sized {width}x{height}",
                   lambda: x.geometry(window) == (left, top, width, height), 10)
        inside = [(left + 2, top + 2), (left + width - 3, top + height - 3), (left + width // 2, top + height // 2)]
        outside = [(left - 3, top - 3), (left + width + 2, top + height + 2)]

        def painted():
            shot = screen.screenshot()
            return (all(screen.pixel(shot, px, py) == BUTTON_FACE for px, py in inside) and
                    all(screen.pixel(shot, px, py) != BUTTON_FACE for px, py in outside)) and shot

        shot = wait_until("the form painted in its place", painted, 10)
        write_png(os.path.join(args.artifacts, f"{option}-failed-start.png"), screen.width, screen.height, shot)
        wait_until("the keyboard focus back on the form", lambda: x.focus() == window, 5)
        # Beside the form, over the desktop, the pointer shows.
        screen.run("xdotool", "mousemove", str(left // 2), str(top // 2))
        wait_until("a visible pointer beside the form", x.pointer_shows, 5)

        # Waiting for a key costs no CPU.
        before = cpu_seconds(program.proc.pid)
        time.sleep(2)
        cpu = cpu_seconds(program.proc.pid) - before
        if cpu > 0.2:
            raise Failure(f"{title}: {cpu:.2f} s of CPU in 2 s while it waits for a key after a failed start")
        end_with_escape(screen, program, title, what="Escape after the error box")
        print(f"{title}, {screen.width}x{screen.height} screen: stop icon in the box; then the form at {left},{top} "
              f"sized {width}x{height}, painted; {cpu * 1000:.0f} ms of CPU in 2 s idle; Escape ends it with 0")
    finally:
        x.close()
        program.kill()


def check_signals_over_the_box(path, title, mode, screen, workdir):
    for sig in (signal.SIGINT, signal.SIGTERM):
        program, _, _, x = start_failing_card(path, title, screen, workdir, mode)
        try:
            sent = time.monotonic()
            program.proc.send_signal(sig)
            code = program.wait(10, f"{sig.name} with the error box open")
            took = time.monotonic() - sent
            if code != -sig or took > 1.0:
                raise Failure(f"{title}: {sig.name} with the error box open: exit code {code} after {took:.2f} s, "
                              f"expected death by {sig.name} within a second")
            print(f"{title}: {sig.name} with the error box open ends it in {took * 1000:.0f} ms, code {code}")
        finally:
            x.close()
            program.kill()


def case_card_screens(args, workdir):
    # Screens whose pixels SDL cannot write: the card says so and ends at once with a failure code, rather
    # than running its ticks unseen and unpaced and calling that a success.
    for depth in (30, 8):
        screen = Xvfb(f"1024x768x{depth}")
        try:
            for option, title, _ in CARDS:
                start = time.monotonic()
                try:
                    result = subprocess.run([getattr(args, option)], env=clean_env(DISPLAY=screen.display),
                                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10,
                                            preexec_fn=die_with_parent)
                except subprocess.TimeoutExpired:
                    raise Failure(f"{title}, {depth}-bit screen: still running after 10 s")
                took = time.monotonic() - start
                reason = [line for line in result.stderr.splitlines() if "pixel format" in line]
                if result.returncode <= 0 or not reason or took > 5:
                    raise Failure(f"{title}, {depth}-bit screen: exit code {result.returncode} after {took:.1f} s, "
                                  f"stderr {result.stderr!r}; expected a quick non-zero exit naming the pixel format")
                print(f"{title}, {depth}-bit screen: exit code {result.returncode} in {took * 1000:.0f} ms, "
                      f"{reason[0]}")
        finally:
            screen.stop()


def case_card_x_lost(args, workdir):
    # The X server dies under a running card, suddenly or by its own shutdown: the card must end by itself
    # with a reason and a failure code, without spinning, and with no signal needed.
    for option, title, _ in CARDS:
        for how, sig in [("killed", signal.SIGKILL), ("shut down", signal.SIGTERM)]:
            xvfb = Xvfb()
            try:
                program, _ = start_card(getattr(args, option), title, xvfb, tempfile.mkdtemp(dir=workdir))
                try:
                    wait_for_first_frame(xvfb, program, title)
                    cpu_before = cpu_seconds(program.proc.pid)
                    xvfb.proc.send_signal(sig)
                    xvfb.proc.wait(10)
                    code, cpu_after = wait_with_cpu(program, 5)
                    if code is None:
                        raise Failure(f"{title}: still running 5 s after its X server was {how}, having used "
                                      f"{cpu_seconds(program.proc.pid) - cpu_before:.2f} s of CPU since; "
                                      f"stderr: {program.stderr()[-1000:]!r}")
                    cpu = cpu_after - cpu_before
                    reason = [line for line in program.stderr().splitlines()
                              if re.match(rf"{title}: .*X server", line)]
                    if code <= 0 or not reason:
                        raise Failure(f"{title}, X server {how}: exit code {code}, expected a non-zero exit (not "
                                      f"a signal) with a '{title}: ... X server ...' line; "
                                      f"stderr {program.stderr()[-1000:]!r}")
                    # Ending takes a few milliseconds of CPU; a spin until the deadline takes seconds.
                    if cpu > 0.5:
                        raise Failure(f"{title}, X server {how}: {cpu:.2f} s of CPU between the loss and the exit")
                    print(f"{title}, X server {how}: exit code {code}, {cpu * 1000:.0f} ms of CPU, {reason[0]}")
                finally:
                    program.kill()
            finally:
                xvfb.stop()


def wait_with_cpu(program, timeout):
    """Reaps the program within `timeout` s: its exit code and its total CPU seconds (from the kernel's own
    account, which /proc no longer shows once it is gone), or None while it still runs."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid, status, usage = os.wait4(program.proc.pid, os.WNOHANG)
        if pid:
            program.proc.returncode = os.waitstatus_to_exitcode(status)
            return program.proc.returncode, usage.ru_utime + usage.ru_stime
        time.sleep(0.05)
    return None, None


class Openbox:
    """A window manager on the Xvfb, ready once it has claimed the screen."""

    def __init__(self, xvfb):
        self.proc = subprocess.Popen(["openbox"], env=clean_env(DISPLAY=xvfb.display), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=die_with_parent)
        try:
            wait_until("openbox to manage the screen",
                       lambda: "window id" in xvfb.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout, 15)
        except Failure:
            self.stop()
            raise

    def stop(self):
        stop_process(self.proc)


def lit_mask(shot, width=SCREEN_W, height=SCREEN_H):
    """A bit for every pixel of the top-left `width` x `height` of the screen that is not black."""
    if width != SCREEN_W or height != SCREEN_H:
        shot = b"".join(shot[y * SCREEN_W * 3:(y * SCREEN_W + width) * 3] for y in range(height))
    n = len(shot) // 3
    any_channel = (int.from_bytes(shot[0::3], "big") | int.from_bytes(shot[1::3], "big") |
                   int.from_bytes(shot[2::3], "big")).to_bytes(n, "big")
    return int.from_bytes(any_channel.translate(bytes([0] + [1] * 255)), "big")


def gone_tiles(shot):
    """Florrin's removed tiles: its map of 16 x 12 tiles of 50 x 50 repeats every 800 x 600 pixels, so any
    800 x 600 part of the screen shows every tile's area once, and a removed tile leaves black."""
    return round((800 * 600 - lit_mask(shot, 800, 600).bit_count()) / 2500)


# Minimise and restore: how often, and how long the window stays minimised each time.
CYCLES = 3
MINIMISED_S = 2.0


def wait_for_screen(xvfb, what, test, timeout):
    """The first screenshot of which `test` is true."""
    return wait_until(what, lambda: (lambda shot: test(shot) and shot)(xvfb.screenshot()), timeout)


def minimise_and_restore(xvfb, title, program, window, shown):
    """Takes a screenshot, minimises the window, waits, brings the window back through the window manager
    and waits for a screenshot of which `shown` is true. Returns both and the seconds in which the card may
    have run visibly in between: from the first screenshot to the minimise, from the restore to the second.
    A minimised card has nothing to show: it must wait, not spin."""
    start = time.monotonic()
    before = xvfb.screenshot()
    xvfb.run("xdotool", "windowminimize", "--sync", str(window))
    wait_until(f"the {title} window to be minimised", lambda: not xvfb.visible_windows(WINDOW_TITLES[title]), 5)
    hidden = time.monotonic()
    cpu = cpu_seconds(program.proc.pid)
    time.sleep(MINIMISED_S)
    if program.proc.poll() is not None:
        raise Failure(f"{title} ended while minimised, exit code {program.proc.returncode}")
    cpu = cpu_seconds(program.proc.pid) - cpu
    if cpu > MINIMISED_S / 4:
        raise Failure(f"{title}: {cpu:.2f} s of CPU in {MINIMISED_S:.0f} s minimised")
    back = time.monotonic()
    xvfb.run("xdotool", "windowactivate", "--sync", str(window))
    after = wait_for_screen(xvfb, f"{title} on the screen again after the restore", shown, 10)
    return before, after, (hidden - start) + (time.monotonic() - back)


def save_shots(args, name, cycle, before, after):
    for when, shot in (("before", before), ("after", after)):
        write_png(os.path.join(args.artifacts, f"{name}-minimise-{cycle}-{when}.png"), SCREEN_W, SCREEN_H, shot)


def case_card_minimise(args, xvfb, workdir):
    wm = Openbox(xvfb)
    try:
        check_florrin_resumes(args, xvfb, workdir)
        check_penwyn_starts_over(args, xvfb, workdir)
    finally:
        wm.stop()


def check_florrin_resumes(args, xvfb, workdir):
    # Ticks do nothing while the display is lost, so the dissolve goes on from the tile it had reached: it
    # neither starts over (no tile gone) nor catches up on the time spent minimised (a tile a tick, at most
    # one tick every 30 ms).
    program, window = start_card(args.florrin, "Florrin", xvfb, workdir)
    try:
        # A screen the card has not painted yet is black: every tile would count as gone.
        wait_for_first_frame(xvfb, program, "Florrin")
        wait_for_screen(xvfb, "the dissolve's first gone tile", lambda shot: 0 < gone_tiles(shot) < 192, 30)
        for cycle in range(1, CYCLES + 1):
            shots = minimise_and_restore(xvfb, "Florrin", program, window, lambda shot: gone_tiles(shot) < 192)
            save_shots(args, "florrin", cycle, *shots[:2])
            before, after, visible = gone_tiles(shots[0]), gone_tiles(shots[1]), shots[2]
            most = before + int(visible / 0.030) + 2
            print(f"Florrin, cycle {cycle}: {before} tiles gone before the minimise, {after} after "
                  f"{MINIMISED_S:.0f} s minimised ({visible:.2f} s visible in between: at most {most})")
            if not before <= after <= most:
                raise Failure(f"Florrin, cycle {cycle}: {after} tiles gone after the restore, expected {before} "
                              f"to {most}: the dissolve did not resume where it was")
            if after > 150:
                raise Failure(f"Florrin: the dissolve has almost ended after {cycle} cycles ({after} tiles gone)")
        end_after_restores(xvfb, "Florrin", program)
    finally:
        program.kill()


def check_penwyn_starts_over(args, xvfb, workdir):
    # The restore clears the picture and the repaint starts the run over: what was drawn before the minimise
    # is gone, save where the repaint's stroke back to the first stem's foot and the new first strokes cross
    # it; and the card draws on.
    program, window = start_card(args.penwyn, "Penwyn", xvfb, workdir)
    try:
        for cycle in range(1, CYCLES + 1):
            # Past the first stem and leaf, so most of the picture lies off the stroke back to the foot.
            wait_for_screen(xvfb, "a blossom on the way", lambda shot: lit_mask(shot).bit_count() > 6000, 30)
            shots = minimise_and_restore(xvfb, "Penwyn", program, window, lambda shot: lit_mask(shot) != 0)
            save_shots(args, "penwyn", cycle, *shots[:2])
            before, after = lit_mask(shots[0]), lit_mask(shots[1])
            erased = (before & ~after).bit_count() / before.bit_count()
            print(f"Penwyn, cycle {cycle}: {before.bit_count()} pixels lit before the minimise, "
                  f"{after.bit_count()} just after the restore, {erased:.0%} of the old picture gone")
            if erased < 0.5:
                raise Failure(f"Penwyn, cycle {cycle}: only {erased:.0%} of the picture was gone after the "
                              f"restore: the run did not start over on a cleared screen")
            wait_until("Penwyn drawing again", lambda: lit_mask(xvfb.screenshot()).bit_count() >
                       after.bit_count() + 500, 10)
        end_after_restores(xvfb, "Penwyn", program)
    finally:
        program.kill()


def end_after_restores(xvfb, title, program):
    # The restored window has the keyboard again.
    end_with_escape(xvfb, program, title, what="Escape after the restores")
    print(f"{title}: Escape after the restores ends it with exit code 0")


# ------------------------------------------------------------------------------------- the runner's main

def case_parser(description, cases):
    """The options every e2e script takes, and the case to run, one of `cases`; a script adds its own."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", help="testform")
    parser.add_argument("--florrin")
    parser.add_argument("--penwyn")
    parser.add_argument("--artifacts", default=".")
    parser.add_argument("case", choices=list(cases))
    return parser


def missing_tools(tools):
    """Whether any of `tools` is not on PATH (and says which)."""
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        print("missing tools: " + ", ".join(missing))
    return bool(missing)


def on_xvfb(case):
    """A case that takes (args, xvfb, workdir), run under an Xvfb of its own that goes when it ends."""
    def run(args, workdir):
        xvfb = Xvfb()
        try:
            case(args, xvfb, workdir)
        finally:
            xvfb.stop()
    return run


def run_case(cases, args, label="e2e"):
    """Runs the case `args.case` of `cases` (name: function of args and a temporary folder) and returns the
    exit code: 0 when it passed, 1 when it failed."""
    os.makedirs(args.artifacts, exist_ok=True)
    if args.florrin:
        CARDS[:] = [(name, card["title"], f"{card['width']}x{card['height']}")
                    for name, card in catalogue(args.florrin).items()]
    # ctest stops a test with SIGTERM on timeout; end through finally so the servers go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        with tempfile.TemporaryDirectory() as workdir:
            cases[args.case](args, workdir)
    except Failure as failure:
        print("FAILED: " + str(failure))
        return 1
    print(f"{label} {args.case}: passed")
    return 0


CASES = {"window": on_xvfb(case_window), "signals": on_xvfb(case_signals), "no_display": case_no_display,
         "card_exits": on_xvfb(case_card_exits),
         "card_form_close": on_xvfb(case_card_form_close), "card_bad_env": case_card_bad_env,
         "card_x_lost": case_card_x_lost, "card_minimise": on_xvfb(case_card_minimise),
         "card_failed_start": case_card_failed_start, "card_screens": case_card_screens}


def main():
    args = case_parser(__doc__, CASES).parse_args()
    if args.case not in ("no_display", "card_bad_env") and shutil.which("Xvfb") is None:
        print("Xvfb is not installed: skipped")
        return SKIP
    tools = ("xdotool", "import", "xdpyinfo") + (("openbox", "xprop") if args.case == "card_minimise" else ())
    if args.case != "no_display" and missing_tools(tools):
        return 1
    return run_case(CASES, args)


if __name__ == "__main__":
    sys.exit(main())
