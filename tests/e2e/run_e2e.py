#!/usr/bin/env python3
"""End-to-end checks of testform and of the two cards on the desktop backend, each case under its own Xvfb.

  window      the window covers the screen with the expected pixels; the error box shows on stderr and
              on screen and closes with Return and with Escape; Escape then ends the program with 0
  signals     SIGINT and SIGTERM end the program through its loop (exit code 0, not killed)
  no_display  with DISPLAY unset, and pointing at a display with no server, it exits non-zero at once
              with the reason on stderr
  measure     prints present cost and CPU use while drawing and while only the 30 ms timer ticks;
              asserts only that it runs

  card_exits       each card ends with exit code 0 on Escape, a window-manager close request, SIGINT and
                   SIGTERM, and the screen keeps its size; a second instance beside the first crashes neither
  card_form_close  Florrin, a key pressed through its greeting, closes its own form after the bars: exit 0
  card_bad_env     no display: a reason and a non-zero exit; a 640x480 screen: the exact mode failure in the
                   error box, closed with Return, then Escape ends the card with 0

Exit code 77 (a skip) only when Xvfb is not installed. Works as root, with no stdin and no DISPLAY.
"""

import argparse
import ctypes
import ctypes.util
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


class Xvfb:
    def __init__(self, screen=f"{SCREEN_W}x{SCREEN_H}x24"):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp",
             # The server must not reset between the programs of one case.
             "-noreset"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, preexec_fn=die_with_parent)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                byte = pipe.read(1)
                if not byte:
                    break
                number += byte
        if not number.strip().isdigit():
            self.stop()
            raise Failure("Xvfb did not start: " + self.proc.stderr.read().decode(errors="replace")[-500:])
        self.display = ":" + number.strip().decode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def run(self, *args, timeout=10):
        return subprocess.run(list(args), env=clean_env(DISPLAY=self.display), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def screenshot(self):
        with tempfile.NamedTemporaryFile(suffix=".rgb") as raw:
            result = self.run("import", "-window", "root", "-depth", "8", "rgb:" + raw.name)
            if result.returncode != 0:
                raise Failure("import failed: " + result.stderr)
            data = raw.read()
        if len(data) != SCREEN_W * SCREEN_H * 3:
            raise Failure(f"screenshot has {len(data)} bytes, expected {SCREEN_W * SCREEN_H * 3}")
        return data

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


def wait_until(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"timed out after {timeout} s waiting for {what}")


class Program:
    """testform running under a display, its stdout and stderr in files."""

    def __init__(self, path, env, workdir):
        self.out_path = os.path.join(workdir, "stdout.txt")
        self.err_path = os.path.join(workdir, "stderr.txt")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            # A group of its own: the error box is shown by a forked process that must go too.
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


def case_window(args, xvfb, workdir):
    for n, (renderer, env) in enumerate(RENDERERS):
        program, window = start_program(args, xvfb, workdir, **env)
        try:
            artifact = os.path.join(args.artifacts, f"testform-screen-{renderer.split()[0]}.png")
            check_screen(xvfb, artifact)
            print(f"{renderer}: the window covers the screen, every checked pixel as drawn ({artifact})")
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
    for sig in (signal.SIGINT, signal.SIGTERM):
        program, _ = start_program(args, xvfb, workdir)
        try:
            program.proc.send_signal(sig)
            code = program.wait(5, sig.name)
            if code != 0:
                raise Failure(f"exit code {code} after {sig.name}, expected 0 (a clean end of the loop); "
                              f"stderr: {program.stderr()}")
            if xvfb.visible_windows("testform"):
                raise Failure(f"a testform window is still shown after {sig.name}")
            print(f"{sig.name}: ended through its loop, exit code 0")
        finally:
            program.kill()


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


def case_measure(args, xvfb, workdir):
    seconds = 5.0

    def cpu_percent(program):
        start = time.monotonic()
        cpu0, server0 = cpu_seconds(program.proc.pid), cpu_seconds(xvfb.proc.pid)
        time.sleep(seconds)
        wall = time.monotonic() - start
        cpu1, server1 = cpu_seconds(program.proc.pid), cpu_seconds(xvfb.proc.pid)
        return 100 * (cpu1 - cpu0) / wall, 100 * (server1 - server0) / wall

    print(f"measure: testform per renderer, {seconds:.0f} s drawing and {seconds:.0f} s with drawing paused "
          f"(30 ms timer, {SCREEN_W}x{SCREEN_H} surface, Xvfb; load average {os.getloadavg()[0]:.1f})")
    for renderer, env in RENDERERS:
        program, _ = start_program(args, xvfb, workdir, CARDS_PRESENT_STATS="1", **env)
        try:
            drawing, drawing_server = cpu_percent(program)
            xvfb.key("p")
            idle, idle_server = cpu_percent(program)
            xvfb.key("Escape")
            code = program.wait(5, "Escape")
            if code != 0:
                raise Failure(f"{renderer}: exit code {code} after Escape; stderr: {program.stderr()}")
        finally:
            program.kill()
        frames = re.search(r"frames (\d+)", program.stdout())
        stats = [line for line in program.stderr().splitlines() if "presents" in line]
        print(f"  {renderer}: {frames.group(1) if frames else '?'} frames; CPU of one core while drawing: "
              f"program {drawing:.1f}%, Xvfb {drawing_server:.1f}%; timer only: program {idle:.1f}%, "
              f"Xvfb {idle_server:.1f}%")
        print("    " + (stats[-1] if stats else "no present statistics"))


# ------------------------------------------------------------------------------------------------ the cards

# Program option, window title, the mode it asks for.
CARDS = [("florrin", "Florrin", "800x600"), ("penwyn", "Penwyn", "1024x768")]


def screen_size(xvfb):
    found = re.search(r"dimensions:\s+(\d+x\d+)", xvfb.run("xdpyinfo").stdout)
    if not found:
        raise Failure("xdpyinfo shows no screen size")
    return found.group(1)


def start_card(path, title, xvfb, workdir):
    program = Program(path, clean_env(DISPLAY=xvfb.display), workdir)

    def shown():
        if program.proc.poll() is not None:
            raise Failure(f"{title} ended early with {program.proc.returncode}: {program.stderr()}")
        return xvfb.visible_windows(title)

    try:
        window = wait_until(f"the {title} window", shown, 15)[0]
        time.sleep(1)  # the window takes the focus and the timer starts
    except Exception:
        program.kill()
        raise
    return program, window


def end_by_escape(xvfb, program, window):
    xvfb.key("Escape")


def end_by_close_request(xvfb, program, window):
    x = XClient(xvfb.display)
    try:
        x.request_close(window)
    finally:
        x.close()


EXITS = [("Escape", end_by_escape), ("a window-manager close request", end_by_close_request),
         ("SIGINT", lambda xvfb, program, window: program.proc.send_signal(signal.SIGINT)),
         ("SIGTERM", lambda xvfb, program, window: program.proc.send_signal(signal.SIGTERM))]


def case_card_exits(args, xvfb, workdir):
    for option, title, _ in CARDS:
        path = getattr(args, option)
        for how, end in EXITS:
            before = screen_size(xvfb)
            program, window = start_card(path, title, xvfb, workdir)
            try:
                end(xvfb, program, window)
                code = program.wait(10, how)
                if code != 0:
                    raise Failure(f"{title}: exit code {code} after {how}, expected 0; stderr: {program.stderr()}")
                after = screen_size(xvfb)
                if after != before:
                    raise Failure(f"{title}: screen {after} after {how}, was {before}: the mode did not return")
                if xvfb.visible_windows(title):
                    raise Failure(f"{title}: a window is still shown after {how}")
                print(f"{title}: {how} ends it with exit code 0, screen back at {after}")
            finally:
                program.kill()
        # A second instance while the first runs: either may refuse the screen, neither may crash.
        first, _ = start_card(path, title, xvfb, workdir)
        second = Program(path, clean_env(DISPLAY=xvfb.display), tempfile.mkdtemp(dir=workdir))
        try:
            time.sleep(3)
            for program in (second, first):
                if program.proc.poll() is None:
                    program.proc.send_signal(signal.SIGTERM)
                code = program.wait(10, "SIGTERM")
                if code < 0:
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
        start = time.monotonic()
        while program.proc.poll() is None and time.monotonic() - start < 60:
            xvfb.key("space")
            time.sleep(1)
        code = program.wait(1, "60 s of key presses")
        if code != 0:
            raise Failure(f"Florrin: exit code {code} after closing its form; stderr: {program.stderr()}")
        print(f"Florrin: the form closed itself after the bars, exit code 0 after {time.monotonic() - start:.0f} s")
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
        # A screen smaller than every acceptable mode: the failure in the error box, then Escape still ends it.
        small = Xvfb("640x480x24")
        try:
            program = Program(path, clean_env(DISPLAY=small.display), tempfile.mkdtemp(dir=workdir))
            expected = f"{title}: Display mode cannot be changed ({mode} 16bit)"
            try:
                wait_until("the mode failure on stderr", lambda: expected in program.stderr().splitlines(), 15)
                time.sleep(1)
                small.key("Return")
                time.sleep(1)
                if program.proc.poll() is not None:
                    raise Failure(f"{title}: ended when the error box closed, code {program.proc.returncode}")
                small.key("Escape")
                code = program.wait(10, "Escape after the error box")
                if code != 0:
                    raise Failure(f"{title}: exit code {code} after Escape; stderr {program.stderr()!r}")
                print(f"{title}, 640x480 screen: '{expected}', box closed with Return, Escape ends it with 0")
            finally:
                program.kill()
        finally:
            small.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", help="testform")
    parser.add_argument("--florrin")
    parser.add_argument("--penwyn")
    parser.add_argument("--artifacts", default=".")
    parser.add_argument("case", choices=["window", "signals", "no_display", "measure", "card_exits",
                                           "card_form_close", "card_bad_env"])
    args = parser.parse_args()

    if args.case not in ("no_display", "card_bad_env") and shutil.which("Xvfb") is None:
        print("Xvfb is not installed: skipped")
        return SKIP
    missing = [tool for tool in ("xdotool", "import", "xdpyinfo") if shutil.which(tool) is None]
    if args.case != "no_display" and missing:
        print("missing tools: " + ", ".join(missing))
        return 1
    os.makedirs(args.artifacts, exist_ok=True)

    xvfb = None
    # ctest stops a test with SIGTERM on timeout; end through finally so Xvfb goes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        with tempfile.TemporaryDirectory() as workdir:
            if args.case == "no_display":
                case_no_display(args, workdir)
            elif args.case == "card_bad_env":
                case_card_bad_env(args, workdir)
            else:
                xvfb = Xvfb()
                {"window": case_window, "signals": case_signals, "measure": case_measure,
                 "card_exits": case_card_exits, "card_form_close": case_card_form_close}[args.case](
                    args, xvfb, workdir)
    except Failure as failure:
        print("FAILED: " + str(failure))
        return 1
    finally:
        if xvfb:
            xvfb.stop()
    print(f"e2e {args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
