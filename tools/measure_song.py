#!/usr/bin/env python3
"""Measures a rendered song: loudness overall and per 8-bar block, true peak,
clipping, DC, stereo width, silences, the level of the last 50 ms, the
sample-to-sample jumps that stand out of their surroundings (clicks), and
(given a stems directory) how many bars each instrument is heard in.

    tools/measure_song.py output.wav [--stems DIR] [--spectrogram docs/song.png]
                          [--row-frames N] [--bar-rows N] [--block-bars N] [--block-start BAR]

Rows are 3,392 frames and bars 16 rows (the built-in song's 195 BPM at 4 rows
a beat) unless --row-frames and --bar-rows say otherwise; --bar-frames sets a
bar's length in frames directly.

Loudness and true peak come from ffmpeg's ebur128 filter (peak=true), the
spectrogram from sox; the rest is computed here from the 16-bit samples with
numpy (Debian: python3-numpy).
"""
import argparse
import math
import os
import re
import subprocess
import sys
import wave

import numpy as np

ROW_FRAMES = 3392  # 195 BPM at 4 rows a beat, 44.1 kHz
BAR_ROWS = 16
SILENCE = 10 ** (-60 / 20) * 32768  # −60 dBFS
JUMP_WINDOW = 256  # frames each side that make a jump's surroundings
JUMP_FLOOR = 8.0  # smallest local level (in 16-bit steps) a jump is measured against
JUMP_MIN = 100  # jumps smaller than this (16-bit steps, −50 dBFS) are never clicks


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 2:
            sys.exit(f"{path}: expected 16-bit stereo")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return data.reshape(-1, 2).astype(np.int32), w.getframerate()


def ebur128(path):
    """Returns (integrated LUFS, true peak dBTP, [(t, momentary LUFS)]) or None."""
    try:
        run = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-v", "verbose", "-i", path, "-af",
                              "ebur128=peak=true", "-f", "null", "-"],
                             capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"ffmpeg unavailable ({e})", file=sys.stderr)
        return None
    integrated = re.findall(r"I:\s+(-?[\d.]+) LUFS", run.stderr)
    peak = re.search(r"True peak:\s+Peak:\s+(-?[\d.]+|-inf) dBFS", run.stderr)
    momentary = [(float(t), float(m)) for t, m in re.findall(r"t:\s*([\d.]+)\s+TARGET:\S+ LUFS\s+M:\s*(-?[\d.]+)",
                                                              run.stderr)]
    return float(integrated[-1]), float(peak.group(1)), momentary


def gated_loudness(momentary):
    """Integrated loudness of a list of 400 ms block loudnesses, gated as ebur128 gates."""
    blocks = np.array([m for m in momentary if m > -70.0])
    if blocks.size == 0:
        return -math.inf
    energy = 10 ** (blocks / 10)
    relative = 10 * math.log10(energy.mean()) - 10
    kept = energy[blocks > relative]
    return 10 * math.log10(kept.mean())


def block_loudness(momentary, offset, block_seconds, duration):
    """Loudness of each block of block_seconds from offset on, from the 400 ms windows lying inside it."""
    out = []
    for i in range(math.ceil((duration - offset) / block_seconds - 1e-9)):
        start, end = offset + i * block_seconds, min(offset + (i + 1) * block_seconds, duration)
        inside = [m for t, m in momentary if t - 0.4 >= start - 1e-6 and t <= end + 1e-6]
        out.append(gated_loudness(inside))
    return out


def jumps(samples, count, separation):
    """The largest sample-to-sample steps measured against the mean step around them.

    Returns (frame, step, local level, ratio) for up to count jumps, each at
    least separation frames from a larger one, in 16-bit steps."""
    step = np.abs(np.diff(samples, axis=0)).max(axis=1).astype(np.float64)
    csum = np.concatenate(([0.0], np.cumsum(step)))
    n = step.size
    idx = np.arange(n)
    lo = np.clip(idx - JUMP_WINDOW, 0, n)
    hi = np.clip(idx + JUMP_WINDOW + 1, 0, n)
    # The surroundings leave out the step itself and its two neighbours each side.
    near_lo = np.clip(idx - 2, 0, n)
    near_hi = np.clip(idx + 3, 0, n)
    total = (csum[hi] - csum[lo]) - (csum[near_hi] - csum[near_lo])
    width = (hi - lo) - (near_hi - near_lo)
    local = np.maximum(total / np.maximum(width, 1), JUMP_FLOOR)
    ratio = np.where(step >= JUMP_MIN, step / local, 0.0)
    found = []
    for i in np.argsort(ratio)[::-1]:
        if ratio[i] <= 0 or len(found) == count:
            break
        if all(abs(int(i) - f[0]) >= separation for f in found):
            found.append((int(i) + 1, step[i], local[i], ratio[i]))
    return found


def bars_heard(path, bar_frames):
    data, _ = read_wav(path)
    heard = 0
    for start in range(0, len(data), bar_frames):
        chunk = data[start:start + bar_frames]
        if chunk.size and np.abs(chunk).max() > SILENCE:
            heard += 1
    return heard


def db(value):
    return 20 * math.log10(value / 32768) if value > 0 else -math.inf


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("wav")
    ap.add_argument("--stems", help="directory of per-unit WAV files")
    ap.add_argument("--spectrogram", help="PNG to draw with sox")
    ap.add_argument("--title", default="built-in song", help="the spectrogram's title")
    ap.add_argument("--row-frames", type=int, default=ROW_FRAMES, help="frames in a row (default %(default)s)")
    ap.add_argument("--bar-rows", type=int, default=BAR_ROWS, help="rows in a bar (default %(default)s)")
    ap.add_argument("--bar-frames", type=int, help="frames in a bar (default: row frames × bar rows)")
    ap.add_argument("--block-bars", type=int, default=8, help="bars in a loudness block (default %(default)s)")
    ap.add_argument("--block-start", type=int, default=0, help="bar the first loudness block starts at (default 0)")
    ap.add_argument("--jumps", type=int, default=10, help="jumps to list (default %(default)s)")
    args = ap.parse_args()
    bar_frames = args.bar_frames or args.row_frames * args.bar_rows
    row_frames = args.row_frames if not args.bar_frames else args.bar_frames / args.bar_rows

    data, rate = read_wav(args.wav)
    n = len(data)
    full = int(np.count_nonzero((data == 32767) | (data == -32768)))
    dc = data.mean(axis=0) / 32768 if n else np.zeros(2)
    diff = float(np.abs(data[:, 0] - data[:, 1]).mean()) if n else 0.0

    # Longest stretch below −60 dBFS, in 10 ms windows, leaving out the start and end.
    window = rate // 100
    quiet = [np.abs(data[s:s + window]).max() < SILENCE for s in range(0, n, window)]
    first = next((i for i, q in enumerate(quiet) if not q), len(quiet))
    last = len(quiet) - next((i for i, q in enumerate(reversed(quiet)) if not q), len(quiet))
    longest = run = 0
    for q in quiet[first:last]:
        run = run + 1 if q else 0
        longest = max(longest, run)
    tail = data[max(n - rate // 20, 0):]
    tail_peak = int(np.abs(tail).max()) if tail.size else 0
    last_sample = int(np.abs(data[-1]).max()) if n else 0

    measured = ebur128(args.wav)
    print(f"duration            {n / rate:.2f} s ({n} frames)")
    if measured:
        print(f"integrated loudness {measured[0]:.1f} LUFS")
        print(f"true peak           {measured[1]:.1f} dBTP")
    print(f"full-scale samples  {full} ({100 * full / max(data.size, 1):.4f} %)")
    print(f"DC offset           left {100 * dc[0]:+.3f} %, right {100 * dc[1]:+.3f} % of full scale")
    print(f"left/right diff     {diff:.1f} (mean absolute difference of samples)")
    print(f"longest silence     {longest * window / rate:.2f} s inside the song")
    print(f"last 50 ms peak     {tail_peak / 32768:.4f} of full scale ({db(tail_peak):.1f} dBFS); "
          f"last sample {last_sample / 32768:.4f}")
    if measured:
        block = args.block_bars * bar_frames / rate
        print(f"loudness per {args.block_bars} bars (LUFS)")
        offset = args.block_start * bar_frames / rate
        for i, lufs in enumerate(block_loudness(measured[2], offset, block, n / rate)):
            first_bar = args.block_start + i * args.block_bars
            last_bar = min(first_bar + args.block_bars, math.ceil(n / bar_frames)) - 1
            text = f"{lufs:6.1f}" if lufs > -math.inf else "silent"
            print(f"  bars {first_bar:3d}–{last_bar:<3d} {text}")
    print(f"largest jumps against the mean step within {JUMP_WINDOW} frames")
    for frame, step, local, ratio in jumps(data, args.jumps, rate // 100):
        print(f"  row {frame / row_frames:8.2f} ({frame / rate:7.3f} s)  step {step / 32768:.4f}  "
              f"local {local / 32768:.5f}  {ratio:5.1f}×")
    if args.stems:
        print("bars heard per stem (of", math.ceil(n / bar_frames), "bars)")
        for name in sorted(os.listdir(args.stems)):
            if name.endswith(".wav"):
                print(f"  {name:28s} {bars_heard(os.path.join(args.stems, name), bar_frames)}")
    if args.spectrogram:
        subprocess.run(["sox", args.wav, "-n", "remix", "1,2", "spectrogram", "-x", "1600", "-y", "513",
                        "-t", args.title, "-o", args.spectrogram], check=True)
        print(f"spectrogram         {args.spectrogram}")


if __name__ == "__main__":
    main()
