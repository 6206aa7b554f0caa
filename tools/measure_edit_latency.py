#!/usr/bin/env python3
"""Measures the write-and-listen loop: the time from saving a change to a song
source to the audio device receiving the changed sound.

    tools/measure_edit_latency.py SONG.toml [--start BAR:ROW] [--runs N] [-- QELWAV OPTIONS]

It plays a copy of SONG.toml with `qelwav --play --watch` through SDL's disk
audio driver, which writes what the device receives to a file in real time,
then saves the copy with the master volume changed (the first `volume = N`
line), as an editor does: a new file renamed over the old. The file's growth
is sampled every half millisecond; the latency is the time from the rename to
the moment the first device buffer holding the new version's sound was
written. The new version's sound is found by rendering it to a WAV file and
looking for the row the player reports switching at, past the short fade
from the old version that begins the row. A real device plays a
buffer about one buffer (23 ms) after it is written, and a sound server adds
its own latency; neither is in the figure.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QELWAV = os.path.join(ROOT, "build", "qelwav")
QELSONG = os.path.join(ROOT, "build", "qelsong")
BUFFER_BYTES = 1024 * 4  # one device buffer: 1,024 frames of 16-bit stereo
FADE_BYTES = 441 * 4  # the fade from the old version at the switch


def row_layout(text):
    """Frames a row and rows a bar: the song's tempo and lines per beat."""
    tempo = int(re.search(r"^tempo = (\d+)", text, re.M).group(1))
    lines = int(re.search(r"^lines_per_beat = (\d+)", text, re.M).group(1))
    return 2646000 // (tempo * lines), 4 * lines


def measure(song_dir, text, changed, start, options):
    song = os.path.join(song_dir, "song.toml")
    played = os.path.join(song_dir, "played.raw")
    with open(song, "w") as f:
        f.write(text)
    if os.path.exists(played):
        os.remove(played)
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=played)
    with open(os.path.join(song_dir, "err.txt"), "w") as err:
        player = subprocess.Popen([QELWAV, "--play", "--watch", song, "--start", start] + options, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    time.sleep(2.0)
    with open(song + ".new", "w") as f:
        f.write(changed)
    saved = time.monotonic()
    os.rename(song + ".new", song)
    sizes = []
    while time.monotonic() < saved + 3.0:
        sizes.append((time.monotonic(), os.path.getsize(played)))
        time.sleep(0.0005)
    player.terminate()
    player.wait()
    report = open(os.path.join(song_dir, "err.txt")).read()
    at = re.search(r"reloaded, playing from (\d+):(\d+)", report)
    if not at:
        sys.exit("the player did not reload:\n" + report)
    return (int(at.group(1)), int(at.group(2))), saved, sizes, open(played, "rb").read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("song")
    parser.add_argument("--start", default="0")
    parser.add_argument("--runs", type=int, default=3)
    argv = sys.argv[1:]
    options = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:len(argv) - len(options) - (1 if options else 0)])
    args.options = options
    text = open(args.song).read()
    changed, count = re.subn(r"^volume = (\d+)$", lambda m: f"volume = {int(m.group(1)) * 3 // 4}", text, 1, re.M)
    if count == 0:
        sys.exit(f"{args.song}: no 'volume = N' line to change")
    with tempfile.TemporaryDirectory() as song_dir:
        # Sample files are found beside the song.
        for name in os.listdir(os.path.dirname(os.path.abspath(args.song))):
            if name.endswith(".wav"):
                os.symlink(os.path.join(os.path.dirname(os.path.abspath(args.song)), name), os.path.join(song_dir, name))
        new_song = os.path.join(song_dir, "new.toml")
        with open(new_song, "w") as f:
            f.write(changed)
        subprocess.run([QELSONG, "compile", new_song, "-o", os.path.join(song_dir, "new.qek")], check=True)
        subprocess.run([QELWAV, "-q", os.path.join(song_dir, "new.qek"), "-o", os.path.join(song_dir, "new.wav")],
                       check=True)
        rendered = open(os.path.join(song_dir, "new.wav"), "rb").read()[44:]
        row_frames, rows_per_bar = row_layout(text)
        for _ in range(args.runs):
            (bar, row), saved, sizes, played = measure(song_dir, text, changed, args.start, args.options)
            start = (bar * rows_per_bar + row) * row_frames * 4
            after_fade = rendered[start + FADE_BYTES:start + FADE_BYTES + 4 * BUFFER_BYTES]
            at = played.find(after_fade)
            if at < 0:
                sys.exit("the new version's sound was not found in what the device received")
            # The first device buffer holding any of the new version: the one
            # the fade begins in.
            first_buffer_end = ((at - FADE_BYTES) // BUFFER_BYTES + 1) * BUFFER_BYTES
            written = next(t for t, size in sizes if size >= first_buffer_end)
            print(f"switched at {bar}:{row:02d}: {1000 * (written - saved):.0f} ms from the save to the device")


if __name__ == "__main__":
    main()
