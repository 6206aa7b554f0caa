#!/usr/bin/python3
"""Renders many songs on a Dask cluster through the qel module, one task per
song, into WAV files (the bytes qelwav writes) and a JSON index.

    dask_render.py SONG_OR_DIR... -o OUT_DIR [--scheduler tcp://HOST:8786] [--tail SECONDS]
    dask_render.py --variants 20 SONG.toml -o OUT_DIR

The songs are song sources (.toml) or modules (.qek); a directory stands for
the songs in it. --variants N renders N copies of one song source at tempos
from its own upwards, one beat per minute apart. --tail SECONDS lets reverbs
and delays ring out after each song's last row, as qelwav's --tail. The client reads every song
and sends its bytes with the task, and each task sends its WAV back, so the
workers need the qel module but no shared files. Without --scheduler a
LocalCluster of --workers processes runs on this machine; with it, the
tasks go to that cluster's scheduler (its workers started with `dask
worker tcp://HOST:8786` where `import qel` works)."""
import argparse
import hashlib
import io
import json
import pathlib
import re
import sys
import time
import wave

from dask.distributed import Client, LocalCluster

SONG_SUFFIXES = (".toml", ".qek")


def render_song(name, data, is_source, tail):
    """One task: the song's WAV bytes and what the index says of it."""
    import qel  # on the worker
    from dask.distributed import get_worker

    began = time.perf_counter()
    song = qel.open_source(data.decode("utf-8"), name) if is_source else qel.open_bytes(data)
    song.tail = tail
    samples = song.render(dtype="int16")
    out = io.BytesIO()
    with wave.open(out, "wb") as wav:
        wav.setnchannels(2)
        wav.setsampwidth(2)
        wav.setframerate(song.sample_rate)
        wav.writeframes(samples.astype("<i2").tobytes())
    return out.getvalue(), {
        "frames": len(samples),  # the tail's included
        "seconds": len(samples) / song.sample_rate,
        "tempo": song.tempo,
        "warnings": song.warnings,  # as qelwav says them on loading the song
        "render_seconds": round(time.perf_counter() - began, 3),
        "worker": get_worker().address,
    }


def songs_to_render(args):
    """(name, bytes, is_source) for every song the command line names."""
    if args.variants:
        if len(args.songs) != 1 or not args.songs[0].endswith(".toml"):
            sys.exit("dask_render.py: --variants takes one song source (.toml)")
        path = pathlib.Path(args.songs[0])
        text = path.read_text(encoding="utf-8")
        found = re.search(r"(?m)^tempo\s*=\s*(\d+)", text)
        if found is None:
            sys.exit(f"dask_render.py: {path}: no 'tempo = N' line to vary")
        base = int(found.group(1))
        if base + args.variants - 1 > 255:
            sys.exit(f"dask_render.py: {path}: tempo {base} + {args.variants - 1} passes 255")
        for i in range(args.variants):
            varied = text[: found.start(1)] + str(base + i) + text[found.end(1) :]
            yield f"{path.stem}-{base + i}bpm.toml", varied.encode("utf-8"), True
        return
    for given in map(pathlib.Path, args.songs):
        paths = sorted(p for p in given.iterdir() if p.suffix in SONG_SUFFIXES) if given.is_dir() else [given]
        for p in paths:
            yield p.name, p.read_bytes(), p.suffix == ".toml"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("songs", nargs="+", help="song sources, modules, or directories of them")
    parser.add_argument("-o", "--output", required=True, help="directory for the WAV files and index.json")
    parser.add_argument("--scheduler", help="a running cluster's scheduler, e.g. tcp://10.0.0.5:8786")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default: 2)")
    parser.add_argument("--variants", type=int, default=0, help="render N tempo variants of one song source")
    parser.add_argument("--tail", type=float, default=0.0, metavar="SECONDS",
                        help="let reverbs and delays ring out for up to SECONDS after the last row, as qelwav's")
    args = parser.parse_args()
    if not 0 <= args.tail <= 3600:
        sys.exit(f"dask_render.py: --tail {args.tail:g}: expected seconds from 0 to 3600")

    songs = list(songs_to_render(args))
    names = [name for name, _, _ in songs]
    if len(set(pathlib.Path(n).stem for n in names)) != len(names):
        sys.exit("dask_render.py: two songs would write the same NAME.wav")
    out_dir = pathlib.Path(args.output)
    out_dir.mkdir(parents=True, exist_ok=True)

    # A local cluster listens on the loopback interface only.
    cluster = None if args.scheduler else LocalCluster(
        n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None)
    with Client(args.scheduler or cluster) as client:
        # One task per song; pure=False: a song listed twice renders twice.
        futures = [client.submit(render_song, name, data, is_source, args.tail, key=f"render-{name}", pure=False)
                   for name, data, is_source in songs]
        index = []
        failed = 0
        for (name, _, _), future in zip(songs, futures):
            try:
                wav_bytes, facts = future.result()
            except Exception as error:  # the task's own error, raised again here
                print(f"dask_render.py: {name}: {error}", file=sys.stderr)
                failed += 1
                continue
            target = out_dir / (pathlib.Path(name).stem + ".wav")
            partial = target.with_suffix(".wav.part")
            partial.write_bytes(wav_bytes)
            partial.replace(target)
            index.append({"song": name, "file": target.name, "bytes": len(wav_bytes),
                          "sha256": hashlib.sha256(wav_bytes).hexdigest(), **facts})
    if cluster is not None:
        cluster.close()
    (out_dir / "index.json").write_text(json.dumps({"songs": index}, indent=2) + "\n", encoding="utf-8")
    print(f"rendered {len(index)} of {len(songs)} songs into {out_dir}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
