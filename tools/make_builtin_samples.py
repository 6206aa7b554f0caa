#!/usr/bin/env python3
"""Synthesises the built-in song's two sampler hits as 16-bit mono 22,050 Hz
WAV files in song/samples/. The files are checked in; the build reads them and
does not run this script. Run it again only to change the sounds:

    python3 tools/make_builtin_samples.py

clap.wav  5,120 samples: white noise from a 32-bit congruential generator
          under three quick hand-clap bursts and an exponential tail,
          rounded to integers ties-to-even.
chop.wav  4,160 samples: the word "hey" spoken by espeak-ng (voice en-us+f3,
          200 words a minute, pitch 60), its leading silence cut by sox,
          the first 4,160 samples kept with a 4 ms fade-in and a 50 ms
          fade-out, normalised to −1 dBFS. Needs espeak-ng and sox.
"""
import math
import os
import struct
import subprocess
import tempfile
import wave

RATE = 22050


def clap(samples):
    state = 12345
    out = []
    # Three short bursts 9 ms apart, as several hands never meet at once,
    # then the room's decay.
    bursts = (0, 200, 400)
    for i in range(samples):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        noise = ((state >> 16) & 0x7FFF) / 16383.5 - 1.0
        env = math.exp(-max(i - 400, 0) / 900.0)
        for b in bursts:
            if b <= i < b + 200:
                env = max(env, math.exp(-(i - b) / 60.0))
        out.append(round(noise * 24000.0 * env))
    return out


def chop(path, samples):
    with tempfile.TemporaryDirectory() as tmp:
        spoken = os.path.join(tmp, "hey.wav")
        subprocess.run(["espeak-ng", "-v", "en-us+f3", "-s", "200", "-p", "60", "-w", spoken, "hey!"], check=True)
        subprocess.run(["sox", spoken, "-r", str(RATE), "-b", "16", "-c", "1", path,
                        "silence", "1", "0.005", "2%", "trim", "0", "%ds" % samples,
                        "fade", "t", "0.004", "%ds" % samples, "0.05", "norm", "-1"], check=True)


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
    chop(os.path.join(out, "chop.wav"), 4160)


if __name__ == "__main__":
    main()
