#!/usr/bin/env python3
"""End-to-end checks of the cards as a user meets them, each case under its own Xvfb (the harness of
run_e2e.py).

  keys_ru         with the Russian layout, testform gets the code of each key's place or meaning: Cyrillic
                  letters as their Latin places, the ISO <> key, media and browser keys, and a key with no
                  known code as 255
  card_keys_ru    with the Russian layout (setxkbmap ru), the key with Ф on it, released in Florrin's
                  greeting, starts the fall: the bars follow and the card ends by itself with exit code 0
  card_new_show   two launches of Florrin, one after the other, remove their tiles in different orders
  card_titles     Florrin's window is titled with its form's caption, "Form1"; Penwyn's with the
                  application's title, "Penwyn"
  card_warning    Florrin started from a terminal (stderr a pty) prints the photosensitivity warning once;
                  started otherwise (as from a menu) it prints nothing; --gentle prints nothing and draws
                  its tiles dim, where the card as it is shows bright ones

Exit code 77 (a skip) only when Xvfb is not installed. Works as root, with no stdin and no DISPLAY.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from run_e2e import (SCREEN_W, SKIP, Failure, Program, case_parser, clean_env, die_with_parent,  # noqa: E402
                     end_with_escape, gone_tiles, lit_mask, missing_tools, on_xvfb, run_case, wait_for_first_frame,
                     wait_for_screen, wait_until, write_png, SCREEN_H)

TILE = 50
COLUMNS, ROWS = 16, 12
# X key code of the key left of S on a PC keyboard: A in the US layout, Ф in the Russian one.
KEYCODE_A_POSITION = 38


def start(path, xvfb, workdir):
    """Starts a card and waits for its first frame."""
    program = Program(path, clean_env(DISPLAY=xvfb.display), tempfile.mkdtemp(dir=workdir))
    try:
        wait_for_first_frame(xvfb, program, os.path.basename(path))
    except Exception:
        program.kill()
        raise
    return program


def lit(shot, x, y):
    i = (y * SCREEN_W + x) * 3
    return shot[i] | shot[i + 1] | shot[i + 2]


def grid_offset(shot):
    """Where Florrin's tile grid lies: (x mod 50, y mod 50) of the tiles' top-left corners, found from the
    edges of the black squares that removed tiles leave (the most common column and row where a black run
    starts after a lit pixel)."""
    xs, ys = [0] * TILE, [0] * TILE
    for y in range(1, 650):
        for x in range(1, 850):
            if not lit(shot, x, y):
                if lit(shot, x - 1, y):
                    xs[x % TILE] += 1
                if lit(shot, x, y - 1):
                    ys[y % TILE] += 1
    return xs.index(max(xs)), ys.index(max(ys))


def gone_cells(shot):
    """The removed tiles, as (column, row) of the screen's own tile grid: a tile is gone when its whole
    square is black. The map repeats every 800 x 600 pixels, so one 800 x 600 part shows every tile."""
    ox, oy = grid_offset(shot)
    gone = set()
    for row in range(ROWS):
        for column in range(COLUMNS):
            x0, y0 = ox + TILE * column, oy + TILE * row
            if not any(lit(shot, x, y) for y in range(y0, y0 + TILE) for x in range(x0, x0 + TILE)):
                gone.add((column, row))
    return gone


def same_order(first, second):
    """Whether the tiles of the shorter removal list are the first of the longer one: the grids of two runs
    are shifted against each other by the drift and bob, so any shift of the map counts."""
    small, large = sorted((first, second), key=len)
    return any({((c + dx) % COLUMNS, (r + dy) % ROWS) for c, r in small} <= large
               for dx in range(COLUMNS) for dy in range(ROWS))


def russian_layout(xvfb):
    result = xvfb.run("setxkbmap", "ru")
    query = xvfb.run("setxkbmap", "-query").stdout
    if result.returncode != 0 or "ru" not in query:
        raise Failure(f"setxkbmap ru failed: {result.stderr} {query}")
    return query.split()[-1]


# X key codes (evdev, as Xvfb has them) and the virtual-key codes the form must get under the Russian layout.
KEYS_RU = [(38, "Ф", 0x41), (52, "Я", 0x5A), (47, "Ж", 0xBA), (49, "Ё", 0xC0), (59, "Б", 0xBC),
           (13, "4", 0x34), (94, "the ISO key <>", 0xE2), (121, "Mute", 0xAD), (122, "Volume Down", 0xAE),
           (172, "Play", 0xB3), (166, "Browser Back", 0xA6), (180, "Browser Home", 0xAC),
           (232, "Brightness Down (no code)", 0xFF), (65, "Space", 0x20)]


def case_keys_ru(args, xvfb, workdir):
    layout = russian_layout(xvfb)
    program = start(args.program, xvfb, workdir)
    try:
        for keycode, name, vk in KEYS_RU:
            expected = f"key up {vk}"
            xvfb.run("xdotool", "key", "--clearmodifiers", str(keycode))
            try:
                wait_until(f"{expected} for {name}", lambda: expected in program.stdout().splitlines(), 10)
            except Failure:
                raise Failure(f"layout {layout}: {name} (key code {keycode}) did not reach the form as {vk}; "
                              f"it got: {program.stdout().splitlines()}")
            print(f"layout {layout}: {name} (key code {keycode}) reaches the form as {vk:#04x}")
        end_with_escape(xvfb, program, "testform")
    finally:
        program.kill()


def case_card_keys_ru(args, xvfb, workdir):
    query = russian_layout(xvfb)
    program = start(args.florrin, xvfb, workdir)
    try:
        # The dissolve ends on a black screen (2 s of pause); the greeting lines then slide in.
        wait_for_screen(xvfb, "every tile gone", lambda shot: gone_tiles(shot) == COLUMNS * ROWS, 120)
        wait_for_screen(xvfb, "the greeting", lambda shot: lit_mask(shot) != 0, 30)
        xvfb.run("xdotool", "key", "--clearmodifiers", str(KEYCODE_A_POSITION))
        # The fall takes 161 ticks and the bars 61: the bars fill the screen's width.
        shot = wait_for_screen(xvfb, "the bars after the fall",
                               lambda shot: all(lit(shot, x, 300) or lit(shot, x, 320) for x in range(0, 800, 40)),
                               60)
        write_png(os.path.join(args.artifacts, "florrin-ru-bars.png"), SCREEN_W, SCREEN_H, shot)
        code = program.wait(30, "the bars")
        if code != 0:
            raise Failure(f"Florrin: exit code {code} after the fall; stderr: {program.stderr()[-1000:]}")
        print(f"Florrin, layout {query}: the key Ф (key code {KEYCODE_A_POSITION}) started the "
              f"fall; bars, then exit code 0")
    finally:
        program.kill()


def case_card_new_show(args, xvfb, workdir):
    runs = []
    for launch in (1, 2):
        program = start(args.florrin, xvfb, workdir)
        try:
            # A few tiles gone, and far from all: the start of the removal order.
            shot = wait_for_screen(xvfb, "the first removed tiles", lambda shot: 6 <= gone_tiles(shot), 60)
            write_png(os.path.join(args.artifacts, f"florrin-launch-{launch}.png"), SCREEN_W, SCREEN_H, shot)
            cells = gone_cells(shot)
            if not 6 <= len(cells) <= 150:
                raise Failure(f"launch {launch}: {len(cells)} tiles found gone, expected 6 to 150")
            runs.append(cells)
            program.proc.send_signal(signal.SIGTERM)
            program.wait(10, "SIGTERM")
        finally:
            program.kill()
    print(f"Florrin: {len(runs[0])} and {len(runs[1])} tiles gone in the two launches")
    if same_order(*runs):
        raise Failure(f"two launches removed their tiles in the same order: {sorted(runs[0])} and "
                      f"{sorted(runs[1])}")
    print("Florrin: the two launches removed different tiles first")


def window_name(xvfb, window):
    result = xvfb.run("xdotool", "getwindowname", str(window))
    return result.stdout.strip()


def case_card_titles(args, xvfb, workdir):
    for path, title in ((args.florrin, "Form1"), (args.penwyn, "Penwyn")):
        program = start(path, xvfb, workdir)
        try:
            windows = xvfb.visible_windows(".*")
            names = {window: window_name(xvfb, window) for window in windows}
            if title not in names.values():
                raise Failure(f"{os.path.basename(path)}: no window titled {title!r}; titles: {names}")
            window = [w for w, n in names.items() if n == title][0]
            net_name = xvfb.run("xprop", "-id", str(window), "_NET_WM_NAME").stdout.strip()
            if f'"{title}"' not in net_name:
                raise Failure(f"{os.path.basename(path)}: _NET_WM_NAME is {net_name!r}, expected {title!r}")
            print(f"{os.path.basename(path)}: window titled {title!r} ({net_name})")
            end_with_escape(xvfb, program, os.path.basename(path))
        finally:
            program.kill()


class FlorrinRun(Program):
    """Florrin with arguments, its stderr a terminal (a pty) or a file."""

    def __init__(self, path, env, workdir, args, terminal):
        self.out_path = os.path.join(workdir, "stdout.txt")
        self.err_path = os.path.join(workdir, "stderr.txt")
        self.master = None
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            if terminal:
                self.master, slave = os.openpty()
            self.proc = subprocess.Popen([path, *args], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=slave if terminal else err, preexec_fn=die_with_parent,
                                         start_new_session=True)
            if terminal:
                os.close(slave)
        self.terminal_text = b""

    def stderr(self):
        if self.master is not None:
            while True:  # the pty says EIO once the program has closed it and it is drained
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.terminal_text += chunk
            return self.terminal_text.decode(errors="replace")
        return super().stderr()


def case_card_warning(args, xvfb, workdir):
    for flags, terminal, warned, dim in (([], True, True, False), ([], False, False, False),
                                         (["--gentle"], True, False, True)):
        program = FlorrinRun(args.florrin, clean_env(DISPLAY=xvfb.display), tempfile.mkdtemp(dir=workdir),
                             flags, terminal)
        how = f"florrin {' '.join(flags)} with stderr {'a terminal' if terminal else 'a file'}"
        try:
            # Tiles cover the screen from the first frame on.
            shot = wait_for_screen(xvfb, f"the tiles of {how}",
                                   lambda shot: bin(lit_mask(shot)).count("1") > SCREEN_W * SCREEN_H * 0.9, 30)
            end_with_escape(xvfb, program, how)
            text = program.stderr()
        finally:
            program.kill()
        count = text.count("PHOTOSENSITIVITY WARNING")
        if count != (1 if warned else 0):
            raise Failure(f"{how}: the warning appears {count} times on stderr: {text[-1500:]!r}")
        brightest = max(shot)
        if (brightest <= 100) != dim:
            raise Failure(f"{how}: the brightest channel on the tiles is {brightest}")
        print(f"{how}: warning printed {count} time(s); brightest channel on the tiles {brightest}")


CASES = {"keys_ru": on_xvfb(case_keys_ru), "card_keys_ru": on_xvfb(case_card_keys_ru),
         "card_new_show": on_xvfb(case_card_new_show), "card_titles": on_xvfb(case_card_titles),
         "card_warning": on_xvfb(case_card_warning)}


def main():
    args = case_parser(__doc__, CASES).parse_args()
    if shutil.which("Xvfb") is None:
        print("Xvfb is not installed: skipped")
        return SKIP
    if missing_tools(("xdotool", "import", "xprop", "setxkbmap")):
        return 1
    return run_case(CASES, args)


if __name__ == "__main__":
    sys.exit(main())
