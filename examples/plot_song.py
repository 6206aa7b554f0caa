#!/usr/bin/python3
"""Renders a song through the qel module and plots its waveform and the
loudness of each bar into a PNG.

    plot_song.py SONG.toml|SONG.qek [-o song.png]     (no SONG: the built-in song)

The loudness of a bar is the RMS level of its frames, both channels, in dB
below a full-scale 16-bit sine's (0 dB = RMS of 32,767 / sqrt(2))."""
import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt
import numpy as np
import qel

SILENCE_DB = -120.0  # the floor a silent bar is drawn at


def bar_loudness(song, samples):
    """(bar start seconds, dB) for every bar of the song."""
    rows_per_bar = 4 * song.lines_per_beat
    starts, levels = [], []
    for first_row in range(0, song.rows, rows_per_bar):
        begin = song.frame_of_row(first_row)
        end = song.frame_of_row(min(first_row + rows_per_bar, song.rows))
        part = samples[begin:end].astype(np.float64)
        rms = np.sqrt(np.mean(part * part)) if part.size else 0.0
        full_scale = 32767.0 / np.sqrt(2.0)
        levels.append(20.0 * np.log10(rms / full_scale) if rms > 0 else SILENCE_DB)
        starts.append(begin / song.sample_rate)
    return np.array(starts), np.array(levels)


def plot(song, title, path):
    samples = song.render(dtype="int16")
    seconds = np.arange(samples.shape[0]) / song.sample_rate
    figure, (wave, loud) = plt.subplots(2, 1, figsize=(12, 6), sharex=True)
    # Every frame would be millions of points: the plot takes each block's
    # extremes, which draws the same outline.
    step = max(1, samples.shape[0] // 4000)
    mono = samples.astype(np.float64).mean(axis=1) / 32768.0
    blocks = mono[: mono.size // step * step].reshape(-1, step)
    x = seconds[: blocks.shape[0] * step : step]
    wave.fill_between(x, blocks.min(axis=1), blocks.max(axis=1), linewidth=0, color="tab:blue")
    wave.set_ylim(-1.0, 1.0)
    wave.set_ylabel("amplitude")
    wave.set_title(title)
    starts, levels = bar_loudness(song, samples)
    widths = np.diff(np.append(starts, seconds[-1] if seconds.size else 0.0))
    loud.bar(starts, levels - SILENCE_DB, width=widths, bottom=SILENCE_DB, align="edge", color="tab:orange",
             edgecolor="white")
    loud.set_ylim(max(SILENCE_DB, levels.min() - 6.0) if levels.size else SILENCE_DB, 0.0)
    loud.set_ylabel("bar loudness (dB RMS)")
    loud.set_xlabel("seconds")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("song", nargs="?", help="a song source or module (default: the built-in song)")
    parser.add_argument("-o", "--output", default="song.png", help="the PNG to write (default: song.png)")
    args = parser.parse_args()
    try:
        song = qel.open(args.song) if args.song else qel.builtin()
    except qel.Error as error:
        print(f"plot_song.py: {error}", file=sys.stderr)
        return 2
    title = song.tags["title"] or (args.song or "built-in song")
    plot(song, title, args.output)
    print(f"wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
