#!/usr/bin/env python3
"""Turns the benchmark results (Google Benchmark JSON with repetition aggregates), the callgrind counts,
the Xvfb runs, the recordings and the MP4 recordings into one line per goal: <goal>: <measured> (goal
<bound>) PASS|FAIL, then the details.

Times are medians of CPU time over the repetitions (the machine is shared, so wall time also counts other
people's work), and every comparison is a ratio of two results from the same run. The MP4 recordings are
the exception: how long a user waits for one is wall time, so that goal is judged on it.

usage: goals.py <benchmark json> <callgrind counts json or -> <xvfb runs json lines or ->
                [<recordings json lines or -> [<MP4 recording runs json lines or ->]]
"""
import json
import statistics
import sys

# The recordings' sizes at seed 1 before each frame was encoded as its changed rectangle on all cores.
EARLIER_BYTES = {"penwyn": 137608, "florrin": 14257488}
# The MP4s' limits: card 1 within the usual 10 MB messenger limit, card 2 no larger than its constant
# 60 frames a second file was.
MP4_MOST_BYTES = {"florrin": 10_000_000, "penwyn": 1_179_987}


def load_medians(path):
    with open(path) as f:
        data = json.load(f)
    medians, counters = {}, {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        medians[name] = b["cpu_time"] * scale
        counters[name] = {k: v for k, v in b.items() if isinstance(v, (int, float)) and k not in (
            "cpu_time", "real_time", "iterations", "repetitions", "repetition_index", "threads",
            "family_index", "per_family_instance_index")}
    return medians, counters


def verdict(ok):
    return "PASS" if ok else "FAIL"


def us(seconds):
    return f"{seconds * 1e6:.0f} us"


def recording_goal(runs, details):
    """penwyn.webp at least 40x and florrin.webp 8x faster than real time (median wall), files at most 10 %
    larger than before, the same bytes every time, peak RSS at most 100 MB."""
    bounds = {"penwyn": 40, "florrin": 8}
    parts, ok = [], True
    for which in ("before", "after"):
        for card in bounds:
            mine = [r for r in runs if r["card"] == card and r["which"] == which]
            if not mine:
                continue
            failed = [r for r in mine if r["exit"] != 0]
            wall = statistics.median(r["wall_s"] for r in mine)
            cpu = statistics.median(r["cpu_s"] for r in mine)
            rss = max(r["peak_rss_mb"] for r in mine)
            card_s = mine[0]["card_s"]
            size = mine[0]["bytes"]
            same = len({r["sha256"] for r in mine}) == 1
            details.append(f"recording {card}.webp {which}: {len(mine)} runs, median wall {wall:.2f} s, CPU "
                           f"{cpu:.2f} s for {card_s:.1f} s of card time ({card_s / wall:.1f}x real time wall, "
                           f"{card_s / cpu:.1f}x CPU), {size:,} bytes, peak RSS {rss:.1f} MB"
                           f"{'' if same else ', bytes DIFFER between runs'}"
                           f"{', ' + str(len(failed)) + ' failed: ' + failed[0]['errors'] if failed else ''}")
            if which != "after":
                continue
            grown = size / EARLIER_BYTES[card]
            ok = ok and not failed and card_s / wall >= bounds[card] and grown <= 1.10 and same and rss <= 100
            parts.append(f"{card}.webp {card_s / wall:.1f}x real time, {size:,} bytes ({grown * 100:.0f}%), "
                         f"{'same bytes' if same else 'bytes differ'}, {rss:.0f} MB")
    if not parts:
        return "7 recording: no runs"
    return ("7 recording: " + "; ".join(parts) + " (goal penwyn >= 40x, florrin >= 8x real time wall, <= 110% "
            f"of the earlier size, same bytes, <= 100 MB) {verdict(ok)}")


def main():
    if len(sys.argv) not in (4, 5, 6):
        print(__doc__, file=sys.stderr)
        return 2
    t, counters = load_medians(sys.argv[1])
    callgrind = {}
    if sys.argv[2] != "-":
        with open(sys.argv[2]) as f:
            callgrind = json.load(f)
    xvfb = {}
    if sys.argv[3] != "-":
        with open(sys.argv[3]) as f:
            for line in f:
                if line.strip().startswith("{"):
                    run = json.loads(line)
                    xvfb[run["card"]] = run
    mp4, mp4_before = {}, {}
    if len(sys.argv) == 6 and sys.argv[5] != "-":
        with open(sys.argv[5]) as f:
            for line in f:
                if line.strip().startswith("{"):
                    run = json.loads(line)
                    (mp4_before if run.get("which") == "before" else mp4)[run["card"]] = run
    lines, details = [], []

    # 1. Card 1's heaviest frame.
    memcpy = t["BM_FrameMemcpy565"]
    ours = t["BM_Card1Frame_Ours"]
    peers = {"SDL2 surfaces": t["BM_Card1Frame_SdlSurfaces"], "pixman": t["BM_Card1Frame_Pixman"],
             "cairo": t["BM_Card1Frame_Cairo"]}
    vs_memcpy = ours / memcpy
    # The peers are figures, not goals: SDL2 surfaces cost one blit per tile, which says little of what a
    # viewer sees when drawing takes a fraction of a percent of each 30 ms tick.
    lines.append(f"1 card 1 heaviest frame: {vs_memcpy:.2f}x one memcpy (goal <= 3x memcpy) {verdict(vs_memcpy <= 3)}")
    details.append("card 1 frame, ours against the peers: " +
                   ", ".join(f"{v / ours:.2f}x faster than {k}" for k, v in peers.items()))
    details.append(f"card 1 frame: ours {us(ours)}, " + ", ".join(f"{k} {us(v)}" for k, v in peers.items()) +
                   f"; memcpy of 800x600x2 {us(memcpy)}")
    for name in ("SdlSurfaces", "Pixman", "Cairo"):
        share = counters.get("BM_Card1Frame_" + name, {}).get("differing_share")
        if share is not None:
            details.append(f"card 1 frame, {name} pixels differing from ours: {share * 100:.3f}%")

    # 2. Card 2's picture.
    ours2, cairo2 = t["BM_Card2Picture_Ours"], t["BM_Card2Picture_CairoStrokes"]
    strokes = counters.get("BM_Card2Picture_Ours", {}).get("strokes", 0)
    lines.append(f"2 card 2 picture ({strokes:.0f} strokes): {cairo2 / ours2:.2f}x faster than cairo strokes "
                 f"(goal >= 2x) {verdict(cairo2 / ours2 >= 2)}")
    details.append(f"card 2 picture: ours {us(ours2)}, cairo {us(cairo2)}")

    # 3. Present.
    conversions = []
    for size in ("800/600", "1024/768"):
        conversions.append((size, t[f"BM_Convert565To32_Ours/{size}"] / t[f"BM_FrameMemset32/{size}"],
                            t[f"BM_Convert565To32_Sdl/{size}"] / t[f"BM_FrameMemset32/{size}"]))
    worst = max(c[1] for c in conversions)
    run = t["BM_Card2Upload_ChangedRowsRun"]
    presents = counters["BM_Card2Upload_ChangedRowsRun"]["presents"]
    share = (run / presents) / t["BM_Card2Upload_WholeFrame"]
    ok = worst <= 3 and share <= 0.10
    lines.append(f"3 present: 565 conversion {worst:.2f}x one 32-bit memset, card 2's average upload "
                 f"{share * 100:.1f}% of a whole frame's (goal <= 3x, <= 10%) {verdict(ok)}")
    for size, o, s in conversions:
        details.append(f"565 to 32-bit, {size.replace('/', 'x')}: ours {o:.2f}x memset, SDL_ConvertPixels {s:.2f}x")
    rows = counters["BM_Card2Upload_ChangedRowsRun"].get("rows_share", 0)
    details.append(f"card 2 uploads: {presents:.0f} presents, {rows * 100:.1f}% of the rows on average; whole "
                   f"frame {us(t['BM_Card2Upload_WholeFrame'])}, renderer's full-frame copy after it "
                   f"{us(t['BM_Card2RenderCopy_WholeFrame'])}")

    # 4. CPU under Xvfb.
    if xvfb:
        shares = {k: v.get("cpu_share") for k, v in xvfb.items()}
        ok = all(s is not None and s <= 0.05 for s in shares.values()) and all(v["exit"] == 0 for v in xvfb.values())
        lines.append("4 CPU under Xvfb: " + ", ".join(f"{k} {s * 100:.1f}%" for k, s in shares.items()) +
                     f" of one core (goal <= 5%) {verdict(ok)}")
        for k, v in xvfb.items():
            details.append(f"{k} under Xvfb: exit {v['exit']}, {v['wall_s']:.1f} s; {' '.join(v['stats'])}")
    else:
        lines.append("4 CPU under Xvfb: not measured (--no-xvfb)")

    # 5. Headless runs.
    c1, c2 = t["BM_Card1Run/iterations:1"], t["BM_Card2Run/iterations:1"]
    lines.append(f"5 headless runs: card 2 {c2 * 1e3:.1f} ms, card 1 {c1 * 1e3:.0f} ms "
                 f"(goal <= 100 ms, <= 300 ms) {verdict(c2 <= 0.1 and c1 <= 0.3)}")
    for card, count in callgrind.items():
        details.append(f"{card} headless run under callgrind: {count:,} instructions")

    # 6. Start-up and memory.
    if xvfb:
        starts = {k: v.get("startup_ms") for k, v in xvfb.items()}
        rss = {k: v.get("peak_rss_mb") for k, v in xvfb.items()}
        ok = all(s is not None and s <= 100 for s in starts.values()) and all(r <= 30 for r in rss.values())
        lines.append("6 start-up: " + ", ".join(
            f"{k} {s:.0f} ms" if s is not None else f"{k} no frame" for k, s in starts.items()) +
            "; peak RSS " + ", ".join(f"{k} {r:.1f} MB" for k, r in rss.items()) +
            f" (goal <= 100 ms, <= 30 MB) {verdict(ok)}")
    else:
        lines.append("6 start-up: not measured (--no-xvfb)")

    # 7. Recording.
    if len(sys.argv) >= 5 and sys.argv[4] != "-":
        with open(sys.argv[4]) as f:
            runs = [json.loads(line) for line in f if line.strip().startswith("{")]
        lines.append(recording_goal(runs, details))
    else:
        lines.append("7 recording: not measured")

    # 8. MP4 recording.
    if mp4:
        speeds = {k: v["length_s"] / v["wall_s"] for k, v in mp4.items()}
        ok = (all(s >= 5 for s in speeds.values()) and all(v["same_bytes"] for v in mp4.values()) and
              all(v["bytes"] <= MP4_MOST_BYTES[k] for k, v in mp4.items()))
        lines.append("8 MP4 recording: " + ", ".join(
            f"{k} {speeds[k]:.1f}x real time, {v['bytes'] / 1e6:.2f} MB"
            f"{'' if v['same_bytes'] else ', bytes DIFFER between runs'}" for k, v in mp4.items()) +
            " (goal >= 5x, " + ", ".join(f"{k} <= {b / 1e6:.2f} MB" for k, b in MP4_MOST_BYTES.items()) +
            f", same bytes) {verdict(ok)}")
        for which, results in (("before", mp4_before), ("after", mp4)):
            for k, v in results.items():
                details.append(f"{k} MP4 {which}: {v['length_s']:.2f} s of card in {v['wall_s']:.2f} s wall "
                               f"({v['length_s'] / v['wall_s']:.1f}x real time), {v['cpu_s']:.2f} s CPU "
                               f"({v['length_s'] / v['cpu_s']:.1f}x real time per CPU second), "
                               f"{v['bytes'] / 1e6:.2f} MB; median of {v['runs']}")
    else:
        lines.append("8 MP4 recording: not measured (--no-mp4)")

    print("\n".join(lines))
    print("\ndetails (medians of CPU time):")
    print("\n".join("  " + d for d in details))
    return 0


if __name__ == "__main__":
    sys.exit(main())
