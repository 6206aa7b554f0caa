#!/usr/bin/env python3
"""Measures a rendered song: loudness, clipping, DC, stereo width, silences,
and (given a stems directory) how many bars each instrument is heard in.

    tools/measure_song.py output.wav [--stems DIR] [--spectrogram docs/song.png] [--bar-frames N]

Bars are counted as 16 rows of 3,392 frames (the built-in song's 195 BPM at
4 rows a beat) unless --bar-frames gives another length.

Loudness comes from ffmpeg's ebur128 filter; the spectrogram from sox. The rest
is computed here from the 16-bit samples.
"""
import argparse
import array
import math
import os
import re
import subprocess
import sys
import wave

BAR_FRAMES = 16 * 3392  # 16 rows of 3,392 frames at 195 BPM, 4 lines per beat
SILENCE = 10 ** (-60 / 20) * 32768  # −60 dBFS


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 2:
            sys.exit(f"{path}: expected 16-bit stereo")
        frames = w.getnframes()
        data = array.array("h")
        data.frombytes(w.readframes(frames))
        if sys.byteorder == "big":
            data.byteswap()
        return data, w.getframerate()


def loudness(path):
    try:
        run = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", "ebur128", "-f", "null", "-"],
                             capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        return f"unavailable ({e})"
    found = re.findall(r"I:\s+(-?[\d.]+) LUFS", run.stderr)
    return f"{float(found[-1]):.1f} LUFS" if found else "unavailable"


def bars_heard(path, bar_frames):
    data, _ = read_wav(path)
    heard = 0
    for start in range(0, len(data) // 2, bar_frames):
        chunk = data[2 * start:2 * (start + bar_frames)]
        if chunk and max(abs(min(chunk)), max(chunk)) > SILENCE:
            heard += 1
    return heard


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("wav")
    ap.add_argument("--stems", help="directory of per-unit WAV files")
    ap.add_argument("--spectrogram", help="PNG to draw with sox")
    ap.add_argument("--bar-frames", type=int, default=BAR_FRAMES, help="frames in a bar (default %(default)s)")
    args = ap.parse_args()

    data, rate = read_wav(args.wav)
    n = len(data) // 2
    left, right = data[0::2], data[1::2]
    full = sum(1 for v in data if v in (32767, -32768))
    dc_l = sum(left) / max(n, 1) / 32768
    dc_r = sum(right) / max(n, 1) / 32768
    diff = sum(abs(a - b) for a, b in zip(left, right)) / max(n, 1)

    # Longest stretch below −60 dBFS, in 10 ms windows, leaving out the start and end.
    window = rate // 100
    quiet = []
    for start in range(0, n, window):
        chunk = data[2 * start:2 * (start + window)]
        quiet.append(max(abs(min(chunk)), max(chunk)) < SILENCE)
    first = next((i for i, q in enumerate(quiet) if not q), len(quiet))
    last = len(quiet) - next((i for i, q in enumerate(reversed(quiet)) if not q), len(quiet))
    longest = run = 0
    for q in quiet[first:last]:
        run = run + 1 if q else 0
        longest = max(longest, run)

    print(f"duration            {n / rate:.2f} s ({n} frames)")
    print(f"integrated loudness {loudness(args.wav)}")
    print(f"full-scale samples  {full} ({100 * full / max(len(data), 1):.4f} %)")
    print(f"DC offset           left {100 * dc_l:+.3f} %, right {100 * dc_r:+.3f} % of full scale")
    print(f"left/right diff     {diff:.1f} (mean absolute difference of samples)")
    print(f"longest silence     {longest * window / rate:.2f} s inside the song")
    if args.stems:
        print("bars heard per stem (of", math.ceil(n / args.bar_frames), "bars)")
        for name in sorted(os.listdir(args.stems)):
            if name.endswith(".wav"):
                print(f"  {name:28s} {bars_heard(os.path.join(args.stems, name), args.bar_frames)}")
    if args.spectrogram:
        subprocess.run(["sox", args.wav, "-n", "remix", "1,2", "spectrogram", "-x", "1600", "-y", "513",
                        "-t", "built-in song", "-o", args.spectrogram], check=True)
        print(f"spectrogram         {args.spectrogram}")


if __name__ == "__main__":
    main()
