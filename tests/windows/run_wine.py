#!/usr/bin/env python3
"""Florrin.exe and Penwyn.exe under Wine, on an Xvfb of their own inside a Wine virtual desktop.

Each card takes its mode and draws what it should (card 1's tiles, and with --gentle its dim ones; card 2's
finished flowers and lines),
Escape ends it with exit code 0, and a desktop too small for the card's mode gives the mode's exact
message in a modal error box. Penwyn's version record is read from the .exe and compared with
card2/VersionInfo.h. One Wine prefix, made in a scratch folder, serves every case (it takes ~10 s).

Usage: run_wine.py --bin build-windows/bin --version-header card2/VersionInfo.h
                   [--checks build-windows/tests/windows_backend_checks.exe] [--artifacts DIR] [--dpi N]
Exit code 0 when every case passes, 1 on a failure, 77 when Wine or Xvfb is missing.
"""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

# The X server and the waits of the desktop end-to-end harness.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from run_e2e import Failure, Xvfb, wait_until  # noqa: E402

SKIP = 77
SCREEN_W, SCREEN_H = 1024, 768

BLACK = (0, 0, 0)
YELLOW = (255, 255, 0)
LIME = (0, 255, 0)
GREEN = (0, 128, 0)
RED = (255, 0, 0)
GOLD = (255, 200, 0)


def in_565(actual, expected):
    """Whether an 8-bit colour read off the screen is `expected` after a trip through RGB565."""
    for value, want, bits in zip(actual, expected, (5, 6, 5)):
        low = (want >> (8 - bits)) << (8 - bits)
        if not low <= value <= low | ((1 << (8 - bits)) - 1):
            return False
    return True


class Shot:
    def __init__(self, data, width):
        self.data = data
        self.width = width

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def count(self, colour, x0, y0, x1, y1, step=1):
        return sum(1 for y in range(y0, y1, step) for x in range(x0, x1, step)
                   if in_565(self.pixel(x, y), colour))


class Session:
    """A Wine prefix in a scratch folder, the Xvfb the programs show on and the programs run in it."""

    def __init__(self, workdir, dpi=96):
        self.workdir = workdir
        self.dpi = dpi
        self.xvfb = None
        self.booted = False
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
        self.env.update(WINEPREFIX=os.path.join(workdir, "prefix"), WINEDEBUG="-all", WINEARCH="win64",
                        # No Mono or Gecko installer may ask anything: CI has no one to answer.
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.use_screen(SCREEN_W, SCREEN_H)
        started = time.monotonic()
        self.run(["wineboot", "-i"], timeout=180)
        # Wine's OpenGL renderer is slow on Xvfb; the GDI one is enough for 2D.
        self.reg_add(r"HKCU\Software\Wine\Direct3D", "renderer", "gdi")
        # Every program runs in the virtual desktop "Cards", as large as the screen.
        self.reg_add(r"HKCU\Software\Wine\Explorer", "Desktop", "Cards")
        # The screen's pixels per inch, as a user's display scaling sets them (96 is 100 %).
        self.reg_add(r"HKCU\Control Panel\Desktop", "LogPixels", str(dpi), "REG_DWORD")
        self.reg_add(r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts", "LogPixels",
                     str(dpi), "REG_DWORD")
        self.booted = True
        self.size_desktop()
        print(f"Wine prefix ready in {time.monotonic() - started:.1f} s")

    def use_screen(self, width, height):
        """A new X server of this size; the modes Wine offers go no larger."""
        self.stop_x()
        self.width, self.height = width, height
        self.xvfb = Xvfb(f"{width}x{height}x24")
        self.env["DISPLAY"] = self.xvfb.display
        if self.booted:
            self.size_desktop()

    def size_desktop(self):
        self.reg_add(r"HKCU\Software\Wine\Explorer\Desktops", "Cards", f"{self.width}x{self.height}")

    def run(self, args, timeout=60):
        result = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=timeout)
        if result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed with {result.returncode}: {result.stderr[-500:]}")
        return result

    def reg_add(self, key, name, value, kind="REG_SZ"):
        self.run(["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"])

    def screenshot(self):
        result = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        if result.returncode != 0 or len(result.stdout) != self.width * self.height * 3:
            raise Failure("screenshot failed: " + result.stderr.decode(errors="replace")[-300:])
        return Shot(result.stdout, self.width)

    def save(self, shot, name):
        path = os.path.join(self.workdir, name + ".png")
        subprocess.run(["convert", "-size", f"{self.width}x{self.height}", "-depth", "8", "rgb:-", path],
                       input=shot.data, check=True, timeout=30)
        return path

    def key(self, key):
        subprocess.run(["xdotool", "key", key], env=self.env, stdin=subprocess.DEVNULL, timeout=10,
                       capture_output=True)

    def stop_x(self):
        if self.xvfb is None:
            return
        # The virtual desktop and every program of the prefix go with their X server.
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=30)
        self.xvfb.stop()
        self.xvfb = None

    def close(self):
        self.stop_x()


class Program:
    def __init__(self, session, exe, args=()):
        self.name = os.path.basename(exe)
        self.err_path = os.path.join(session.workdir, self.name + ".stderr")
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(["wine", exe, *args], env=session.env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def alive(self):
        if self.proc.poll() is not None:
            raise Failure(f"{self.name} ended early with {self.proc.returncode}: {self.stderr()[-500:]}")
        return True

    def ends_with_zero(self, how, timeout=20):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name} still running {timeout} s after {how}")
        if code != 0:
            raise Failure(f"{self.name}: exit code {code} after {how}, expected 0; stderr: {self.stderr()[-500:]}")

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()


def florrin_tiles(shot):
    """What is wrong with the screen as card 1's tile backdrop at 800 x 600 (None when nothing is)."""
    area = 800 * 600 // 16  # every 4th pixel both ways
    shares = {name: shot.count(colour, 0, 0, 800, 600, 4) / area
              for name, colour in (("yellow", YELLOW), ("lime", LIME), ("green", GREEN), ("red", RED))}
    if sum(shares.values()) < 0.85 or min(shares["yellow"], shares["lime"], shares["green"]) < 0.1 \
            or shares["red"] < 0.03:
        return "tile colours cover " + ", ".join(f"{k} {v:.0%}" for k, v in shares.items())
    # The virtual desktop took the 800 x 600 mode: nothing beyond it.
    beyond = shot.count(BLACK, 800, 0, SCREEN_W, SCREEN_H, 4) + shot.count(BLACK, 0, 600, 800, SCREEN_H, 4)
    if beyond < (SCREEN_W * SCREEN_H - 800 * 600) // 16:
        return "something is drawn outside the 800 x 600 mode"
    return None


def penwyn_line_pixels(shot, line):
    top = 25 * line + 10
    return shot.count(LIME, 512, top, shot.width, top + 25)


def penwyn_finished(shot):
    """What is wrong with the screen as card 2's finished picture (None when nothing is)."""
    problems = []
    # Greeting lines 1-3 and 6 carry text, 4 and 5 are blank; nothing below.
    for line, has_text in ((1, True), (2, True), (3, True), (4, False), (5, False), (6, True), (7, False)):
        pixels = penwyn_line_pixels(shot, line)
        if has_text != (pixels > 100):
            problems.append(f"greeting line {line} has {pixels} text pixels")
    # Three star blossoms (gold, red, yellow centres) on lime stems, one in each third of the left part.
    for third in range(3):
        x0 = 100 + third * 200
        blossom = {name: shot.count(colour, x0, 190, x0 + 230, 430, 2)
                   for name, colour in (("gold", GOLD), ("red", RED), ("yellow", YELLOW))}
        stem = shot.count(LIME, x0 + 80, 430, x0 + 150, 680)
        if blossom["gold"] < 2500 or blossom["red"] < 300 or blossom["yellow"] < 100 or stem < 500:
            problems.append(f"flower {third + 1}: {blossom}, stem {stem} pixels")
    return "; ".join(problems) or None


def case_florrin(session, bin_dir):
    program = Program(session, os.path.join(bin_dir, "Florrin.exe"))
    try:
        problem = []

        def tiles():
            program.alive()
            shot = session.screenshot()
            problem[:] = [florrin_tiles(shot)]
            return shot if problem[0] is None else None

        try:
            shot = wait_until("card 1's tiles", tiles, 60)
        except Failure as e:
            raise Failure(f"{e}: {problem[0] if problem else ''}")
        print(f"Florrin: 800x600 tiles on screen ({session.save(shot, 'florrin_tiles')})")
        session.key("Escape")
        program.ends_with_zero("Escape")
        print("Florrin: Escape ends it with exit code 0")
    finally:
        program.kill()


def case_florrin_gentle(session, bin_dir):
    """Florrin.exe --gentle: its tiles fill the mode in dim colours (no channel above 100), no bright ones."""
    program = Program(session, os.path.join(bin_dir, "Florrin.exe"), ["--gentle"])
    try:
        found = []

        def dim_tiles():
            program.alive()
            shot = session.screenshot()
            samples = [shot.pixel(x, y) for y in range(0, 600, 8) for x in range(0, 800, 8)]
            dim = sum(1 for p in samples if 20 < max(p) <= 100)
            bright = sum(1 for p in samples if max(p) > 100)
            found[:] = [f"{dim} dim and {bright} bright of {len(samples)} samples"]
            return shot if dim >= 0.85 * len(samples) and bright == 0 else None

        try:
            shot = wait_until("card 1's gentle tiles", dim_tiles, 60)
        except Failure as e:
            raise Failure(f"{e}: {found[0] if found else ''}")
        print(f"Florrin --gentle: dim tiles on screen, {found[0]} ({session.save(shot, 'florrin_gentle')})")
        session.key("Escape")
        program.ends_with_zero("Escape")
    finally:
        program.kill()


def case_penwyn(session, bin_dir):
    exe = os.path.join(bin_dir, "Penwyn.exe")
    # Escape while it draws the first stem.
    program = Program(session, exe)
    try:
        wait_until("card 2's first stem", lambda: program.alive() and session.screenshot().count(
            LIME, 300, 500, 500, 700) > 100, 60)
        session.key("Escape")
        program.ends_with_zero("Escape")
        print("Penwyn: draws its first stem at 1024x768; Escape ends it with exit code 0")
    finally:
        program.kill()
    # The whole run.
    program = Program(session, exe)
    try:
        # The last greeting line comes at tick 2006; the card closes itself at tick 2200.
        shot = wait_until("card 2's last greeting line",
                          lambda: program.alive() and (lambda s: s if penwyn_line_pixels(s, 6) > 100 else None)(
                              session.screenshot()), 150, interval=0.2)
        path = session.save(shot, "penwyn_finished")
        problem = penwyn_finished(shot)
        if problem:
            raise Failure(f"Penwyn: finished picture wrong ({path}): {problem}")
        print(f"Penwyn: three flowers and the greeting lines on screen ({path})")
        program.ends_with_zero("its last tick", timeout=60)
        print("Penwyn: ends by itself with exit code 0")
    finally:
        program.kill()


def box_pixels(shot):
    """How many pixels of the screen have the light face of a message box (the card draws none)."""
    data = shot.data
    return sum(1 for i in range(0, len(data), 3) if data[i] >= 0xE0 and data[i + 1] >= 0xE0 and data[i + 2] >= 0xE0)


def case_mode_failure(session, bin_dir):
    """A 640x480 screen has no mode for either card: the box says so, and Escape still ends the card."""
    session.use_screen(640, 480)
    for exe, message in (("Florrin.exe", "Display mode cannot be changed (800x600 16bit)"),
                         ("Penwyn.exe", "Display mode cannot be changed (1024x768 16bit)")):
        program = Program(session, os.path.join(bin_dir, exe))
        try:
            title = exe[:-4]
            # The backend copies the box's text to stderr, as "<title>: <text>".
            wait_until(f"{exe}'s error message", lambda: program.alive() and f"{title}: " in program.stderr(), 60)
            text = program.stderr().split(f"{title}: ", 1)[1].splitlines()[0]
            if text != message:
                raise Failure(f"{exe}: error box says {text!r}, expected {message!r}")
            # The box is modal: the program waits in it until it is answered, then carries on.
            shot = wait_until(f"{exe}'s error box on screen",
                              lambda: program.alive() and (lambda s: s if box_pixels(s) > 10000 else None)(
                                  session.screenshot()), 60)
            path = session.save(shot, exe[:-4].lower() + "_mode_box")
            session.key("Return")
            wait_until(f"{exe}'s error box to close",
                       lambda: program.alive() and box_pixels(session.screenshot()) < 100, 30)
            session.key("Escape")
            program.ends_with_zero("the box's OK and Escape")
            print(f"{exe}: {text!r} in a modal box ({path}); Escape then ends it with exit code 0")
        finally:
            program.kill()


def case_backend_checks(session, exe):
    result = subprocess.run(["wine", exe], env=session.env, stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=120)
    if result.returncode != 0:
        raise Failure(f"{os.path.basename(exe)} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    print(result.stdout.strip())
    # The DPI the programs see must be the one set, or the run did not test that DPI.
    seen = re.search(r"screen dpi (\d+)", result.stdout)
    if not seen or int(seen.group(1)) != session.dpi:
        raise Failure(f"the programs see {seen.group(1) if seen else 'no'} dpi, expected {session.dpi}")


def version_resource(exe):
    """The fixed file and product versions and the string table of a PE file's version record."""
    data = open(exe, "rb").read()
    fixed = data.find(struct.pack("<I", 0xFEEF04BD))
    if fixed < 0:
        raise Failure(f"{exe} carries no version record")
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", data, fixed)
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for key in ("FileVersion", "ProductVersion"):
        # A String entry: the key in UTF-16, padded to 32 bits, then the value, NUL-terminated.
        at = data.find(key.encode("utf-16-le") + b"\0\0", fixed)
        if at < 0:
            raise Failure(f"{exe}: no {key} string")
        at += len(key) * 2 + 2
        at += (4 - at % 4) % 4
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        strings[key] = data[at:end].decode("utf-16-le")
    table = re.search(rb"\x00([0-9A-Fa-f]\x00){8}", data[fixed:])
    language = bytes(table.group(0)[1::2]).decode() if table else ""
    return split(file_ms, file_ls), split(product_ms, product_ls), strings, language


def case_version_record(bin_dir, header):
    text = open(header).read()

    def numbers(name):
        return tuple(int(n) for n in re.search(name + r"\[4\]\s*=\s*\{([^}]*)\}", text).group(1).split(","))

    def string(name):
        return re.search(name + r'\s*=\s*"([^"]*)"', text).group(1)

    expected_table = "%04X%04X" % (int(re.search(r"LanguageId\s*=\s*(0x[0-9A-Fa-f]+)", text).group(1), 16),
                                   int(re.search(r"CodePage\s*=\s*(\d+)", text).group(1)))
    expected = (numbers("FileVersion"), numbers("ProductVersion"),
                {"FileVersion": string("FileVersionText"), "ProductVersion": string("ProductVersionText")},
                expected_table)
    actual = version_resource(os.path.join(bin_dir, "Penwyn.exe"))
    if actual[:3] != expected[:3] or actual[3].upper() != expected_table:
        raise Failure(f"Penwyn.exe's version record is {actual}, expected {expected}")
    print(f"Penwyn.exe: version record {actual}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--version-header", required=True)
    parser.add_argument("--checks", help="the backend's own checks (windows_backend_checks.exe), run first")
    parser.add_argument("--artifacts", help="keep screenshots and logs here (default: a scratch folder)")
    parser.add_argument("--dpi", type=int, default=96, help="the screen's pixels per inch in Wine (default 96)")
    args = parser.parse_args()

    failures = []
    try:
        case_version_record(args.bin, args.version_header)
    except Failure as e:
        failures.append(str(e))

    missing = [tool for tool in ("wine", "wineboot", "wineserver", "Xvfb", "xdotool", "import", "convert")
               if shutil.which(tool) is None]
    if missing:
        print("skipped the Wine cases: missing " + ", ".join(missing))
        return 1 if failures else SKIP

    workdir = args.artifacts or tempfile.mkdtemp(prefix="cards-wine-")
    os.makedirs(workdir, exist_ok=True)
    session = Session(workdir, args.dpi)
    print(f"at {args.dpi} dpi")
    try:
        if args.checks:
            try:
                case_backend_checks(session, args.checks)
            except Failure as e:
                failures.append(f"case_backend_checks: {e}")
        for case in (case_florrin, case_florrin_gentle, case_penwyn, case_mode_failure):
            try:
                case(session, args.bin)
            except Failure as e:
                failures.append(f"{case.__name__}: {e}")
    finally:
        session.close()
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    if failures:
        print(f"screenshots and logs kept in {workdir}", file=sys.stderr)
        return 1
    if not args.artifacts:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
