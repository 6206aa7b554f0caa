#!/usr/bin/env python3
"""Measures a rendered song: loudness overall and per 8-bar block, true peak,
clipping, DC, stereo width, silences, the level of the last 50 ms, the
sample-to-sample jumps that stand out of their surroundings (clicks), how
much each bar loses folded to mono, the octave bands of the whole song, which
8-bar blocks repeat the block before them (their row-by-band spectra
correlating at --repeat or more), the loudest 16 bars against the next loudest
16 that do not overlap them, and (given a stems directory) how many bars each
instrument is heard in. With --check, the bounds a finished song must keep
are checked and the status is 1 when one fails.

    tools/measure_song.py output.wav [--stems DIR] [--spectrogram docs/song.png]
                          [--row-frames N] [--bar-rows N] [--block-bars N] [--block-start BAR]
                          [--check] [--max-repeats N] [--min-climax LU]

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
CLICK_RATIO = 40.0  # a jump this many times its surroundings counts as a click in --check
OCTAVES = [31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]  # octave band centres, Hz
REPEAT_BANDS = 24  # bands (of equal width on a log scale, 40 Hz..16 kHz) of a row's spectrum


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


def window_loudness(momentary, start, end):
    """Loudness of start..end seconds, from the 400 ms windows lying inside it."""
    return gated_loudness([m for t, m in momentary if t - 0.4 >= start - 1e-6 and t <= end + 1e-6])


def block_loudness(momentary, offset, block_seconds, duration):
    """Loudness of each block of block_seconds from offset on."""
    out = []
    for i in range(math.ceil((duration - offset) / block_seconds - 1e-9)):
        start, end = offset + i * block_seconds, min(offset + (i + 1) * block_seconds, duration)
        out.append(window_loudness(momentary, start, end))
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


def band_edges(low, high, count):
    return np.geomspace(low, high, count + 1)


def row_band_spectra(samples, rate, row_frames):
    """Each row's energy in REPEAT_BANDS log-spaced bands, in dB (rows × bands), of the mid signal."""
    mid = samples.mean(axis=1) / 32768.0
    rows = int(len(mid) // row_frames)
    size = int(round(row_frames))
    window = np.hanning(size)
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    edges = band_edges(40.0, 16000.0, REPEAT_BANDS)
    which = np.digitize(freqs, edges) - 1
    out = np.empty((rows, REPEAT_BANDS))
    for r in range(rows):
        start = int(round(r * row_frames))
        chunk = mid[start:start + size]
        if len(chunk) < size:
            chunk = np.pad(chunk, (0, size - len(chunk)))
        power = np.abs(np.fft.rfft(chunk * window)) ** 2
        bands = np.bincount(which[(which >= 0) & (which < REPEAT_BANDS)],
                            weights=power[(which >= 0) & (which < REPEAT_BANDS)], minlength=REPEAT_BANDS)
        out[r] = 10 * np.log10(bands + 1e-12)
    return out


def block_repeats(spectra, block_rows):
    """For each block after the first: (block index, correlation with the block before)."""
    out = []
    for b in range(1, len(spectra) // block_rows):
        a = spectra[(b - 1) * block_rows:b * block_rows].ravel()
        c = spectra[b * block_rows:(b + 1) * block_rows].ravel()
        if a.std() == 0 or c.std() == 0:
            out.append((b, 1.0 if a.std() == c.std() else 0.0))
        else:
            out.append((b, float(np.corrcoef(a, c)[0, 1])))
    return out


def octave_bands(samples, rate):
    """The whole song's level in each octave band of OCTAVES, dB relative to full scale (mid signal)."""
    mid = samples.mean(axis=1) / 32768.0
    size = 1 << 15
    window = np.hanning(size)
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    power = np.zeros(len(freqs))
    count = 0
    for start in range(0, max(len(mid) - size, 0) + 1, size // 2):
        chunk = mid[start:start + size]
        if len(chunk) < size:
            break
        power += np.abs(np.fft.rfft(chunk * window)) ** 2
        count += 1
    power /= max(count, 1)
    levels = []
    for centre in OCTAVES:
        inside = (freqs >= centre / math.sqrt(2)) & (freqs < centre * math.sqrt(2))
        levels.append(10 * math.log10(power[inside].sum() + 1e-20))
    return levels


def mono_fold_loss(samples, bar_frames):
    """For each bar heard: (bar, dB lost when left and right are summed to mono)."""
    out = []
    x = samples.astype(np.float64)
    for bar, start in enumerate(range(0, len(x), bar_frames)):
        chunk = x[start:start + bar_frames]
        if np.abs(chunk).max(initial=0) <= SILENCE:
            continue
        stereo = (chunk ** 2).sum(axis=1).mean() / 2
        mono = (chunk.mean(axis=1) ** 2).mean()
        out.append((bar, 10 * math.log10(stereo / max(mono, 1e-12))))
    return out


def loudest_stretches(momentary, bar_seconds, bars, span):
    """The loudest span-bar stretch starting on a bar line, and the loudest that does not overlap it.

    Returns ((first bar, LUFS), (first bar, LUFS)); either may be None."""
    stretches = [(b, window_loudness(momentary, b * bar_seconds, (b + span) * bar_seconds))
                 for b in range(0, max(bars - span, 0) + 1)]
    stretches = [s for s in stretches if s[1] > -math.inf]
    if not stretches:
        return None, None
    top = max(stretches, key=lambda s: s[1])
    apart = [s for s in stretches if s[0] + span <= top[0] or s[0] >= top[0] + span]
    return top, (max(apart, key=lambda s: s[1]) if apart else None)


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
    ap.add_argument("--repeat", type=float, default=0.985,
                    help="correlation at which an 8-bar block repeats the one before (default %(default)s)")
    ap.add_argument("--check", action="store_true",
                    help="check the bounds (clicks, peak, DC, tail, mono fold, low mids, repeats, climax); "
                         "status 1 when one fails")
    ap.add_argument("--max-repeats", type=int, default=2,
                    help="blocks that may repeat the block before them under --check (default %(default)s)")
    ap.add_argument("--min-climax", type=float,
                    help="LU the loudest 16 bars must lie over the next loudest 16 under --check (default: not checked)")
    ap.add_argument("--band-checks", action="store_true",
                    help="under --check, also the 250 Hz octave and the mono fold of every bar")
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
    bars = math.ceil(n / bar_frames)
    folds = mono_fold_loss(data, bar_frames)
    worst_fold = max(folds, key=lambda f: f[1]) if folds else None
    if worst_fold:
        print(f"mono fold           worst bar {worst_fold[0]} loses {worst_fold[1]:.1f} dB; "
              f"{sum(1 for f in folds if f[1] > 4.5)} bars lose more than 4.5 dB")
    levels = octave_bands(data, rate)
    print("octave bands (dB)   " + "  ".join(f"{c:g}:{lv:.1f}" for c, lv in zip(OCTAVES, levels)))
    low_mid = levels[3] - (levels[2] + levels[4]) / 2
    print(f"250 Hz octave       {low_mid:+.1f} dB against the mean of the 125 and 500 Hz octaves")
    block_rows = int(args.block_bars * args.bar_rows)
    repeats = block_repeats(row_band_spectra(data, rate, row_frames), block_rows)
    repeated = [(b, c) for b, c in repeats if c >= args.repeat]
    print(f"{args.block_bars}-bar blocks that repeat the one before (correlation ≥ {args.repeat}): "
          f"{len(repeated)} of {len(repeats)}"
          + ("" if not repeated else ": " + ", ".join(f"bars {b * args.block_bars}–{(b + 1) * args.block_bars - 1}"
                                                       f" ({c:.3f})" for b, c in repeated)))
    climax = None
    if measured:
        top, second = loudest_stretches(measured[2], bar_frames / rate, bars, 16)
        if top:
            print(f"loudest 16 bars     bars {top[0]}–{top[0] + 15} at {top[1]:.1f} LUFS")
        if top and second:
            climax = top[1] - second[1]
            print(f"next loudest 16     bars {second[0]}–{second[0] + 15} at {second[1]:.1f} LUFS "
                  f"(the loudest {climax:+.1f} LU over it)")
    if args.stems:
        print("bars heard per stem (of", math.ceil(n / bar_frames), "bars)")
        for name in sorted(os.listdir(args.stems)):
            if name.endswith(".wav"):
                print(f"  {name:28s} {bars_heard(os.path.join(args.stems, name), bar_frames)}")
    if args.spectrogram:
        subprocess.run(["sox", args.wav, "-n", "remix", "1,2", "spectrogram", "-x", "1600", "-y", "513",
                        "-t", args.title, "-o", args.spectrogram], check=True)
        print(f"spectrogram         {args.spectrogram}")
    if args.check:
        clicks = sum(1 for _, _, _, ratio in jumps(data, 50, rate // 100) if ratio >= CLICK_RATIO)
        dc_db = max(db(abs(float(d)) * 32768) for d in dc)
        checks = [
            (f"clicks ≤ 2 ({clicks})", clicks <= 2),
            (f"last 50 ms below −50 dBFS ({db(tail_peak):.1f})", db(tail_peak) < -50),
            (f"DC below −50 dBFS ({dc_db:.1f})", dc_db < -50),
        ]
        if measured:
            checks.append((f"true peak ≤ −1 dBTP ({measured[1]:.1f})", measured[1] <= -1.0))
        if args.band_checks:
            checks.append((f"250 Hz octave no more than 4 dB under its neighbours ({low_mid:+.1f})", low_mid >= -4))
            if worst_fold:
                checks.append((f"no bar losing more than 4.5 dB folded to mono ({worst_fold[1]:.1f})",
                               worst_fold[1] <= 4.5))
            checks.append((f"at most {args.max_repeats} repeating blocks ({len(repeated)})",
                           len(repeated) <= args.max_repeats))
        if args.min_climax is not None:
            checks.append((f"loudest 16 bars ≥ {args.min_climax} LU over the next "
                           f"({'none' if climax is None else f'{climax:+.1f}'})",
                           climax is not None and climax >= args.min_climax))
        for text, ok in checks:
            print(f"{'pass' if ok else 'FAIL'}  {text}")
        if not all(ok for _, ok in checks):
            sys.exit(1)


if __name__ == "__main__":
    main()
