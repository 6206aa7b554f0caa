"""examples/dask_render.py on a LocalCluster of two worker processes on the
loopback interface: 20 tempo variants of a song, each WAV the bytes qelwav
writes for the same source and --tail (the song ends quiet, so the tail's
rule ends it at once), the index naming every one."""
import json
import os
import pathlib
import re
import subprocess

import pytest

QELWAV = os.environ["QELWAV"]
SOURCE_DIR = pathlib.Path(os.environ["QEL_SOURCE_DIR"])
FIRST_SONG = SOURCE_DIR / "examples" / "first_song.toml"


@pytest.mark.dask
def test_twenty_variants_on_two_workers_are_qelwavs(tmp_path):
    out = tmp_path / "out"
    subprocess.run(["/usr/bin/python3", str(SOURCE_DIR / "examples" / "dask_render.py"), "--variants", "20",
                    "--workers", "2", "--tail", "2", str(FIRST_SONG), "-o", str(out)], check=True, timeout=600)
    index = json.loads((out / "index.json").read_text())["songs"]
    assert [s["tempo"] for s in index] == list(range(120, 140))
    assert len({s["worker"] for s in index}) <= 2
    assert all(s["worker"].startswith("tcp://127.0.0.1:") and s["warnings"] == [] for s in index)
    text = FIRST_SONG.read_text()
    for entry in index:
        source = tmp_path / entry["song"]
        source.write_text(re.sub(r"(?m)^tempo\s*=\s*\d+", f"tempo = {entry['tempo']}", text, count=1))
        expected = tmp_path / "expected.wav"
        subprocess.run([QELWAV, "-q", str(source), "--tail", "2", "-o", str(expected)], check=True)
        assert (out / entry["file"]).read_bytes() == expected.read_bytes(), entry["song"]
    assert sorted(p.name for p in out.iterdir()) == sorted([s["file"] for s in index] + ["index.json"])
