#!/usr/bin/env python3
"""Synthesises the built-in song's two sampler hits as 16-bit mono 22,050 Hz
WAV files in song/samples/. The files are checked in; the build reads them and
does not run this script. Run it again only to change the sounds:

    python3 tools/make_builtin_samples.py

clap.wav  5,120 samples: white noise from a 32-bit congruential generator
          under an exponential decay (time constant 700 samples).
chop.wav  4,160 samples: 220 Hz and 660 Hz sines under a half-sine envelope.

Both are rounded to integers ties-to-even, as the C library's lrint does.
"""
import math
import os
import struct
import wave

RATE = 22050


def clap(samples):
    state = 12345
    out = []
    for i in range(samples):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        noise = ((state >> 16) & 0x7FFF) / 16383.5 - 1.0
        out.append(round(noise * 20000.0 * math.exp(-i / 700.0)))
    return out


def chop(samples):
    out = []
    for i in range(samples):
        t = i / 22050.0
        env = math.sin(3.141592653589793 * i / samples)
        v = math.sin(2 * 3.141592653589793 * 220 * t) * 0.6 + math.sin(2 * 3.141592653589793 * 660 * t) * 0.3
        out.append(round(v * env * 16000.0))
    return out


def write(path, pcm):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(pcm), *pcm))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "song", "samples")
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "clap.wav"), clap(5120))
    write(os.path.join(out, "chop.wav"), chop(4160))


if __name__ == "__main__":
    main()
