"""The Python module against qelwav: the same samples for a song source, a
module and the built-in song, in pieces, after seeks, muted, and as stems.
Run by CTest with QELWAV and QELSONG naming the programs and QEL_SOURCE_DIR
the tree."""
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest
import qel

QELWAV = os.environ["QELWAV"]
QELSONG = os.environ["QELSONG"]
SOURCE_DIR = pathlib.Path(os.environ["QEL_SOURCE_DIR"])
FIRST_SONG = SOURCE_DIR / "examples" / "first_song.toml"
NIGHT_DRIVE = SOURCE_DIR / "examples" / "night_drive.toml"


def qelwav(tmp_path, *args, name="out.wav"):
    """qelwav's WAV for `args`, as (16-bit or float) samples of shape (frames, 2)."""
    out = tmp_path / name
    subprocess.run([QELWAV, "-q", "-j", "1", *map(str, args), "-o", str(out)], check=True)
    return wav_samples(out)


def wav_samples(path):
    data = pathlib.Path(path).read_bytes()
    floats = data[20:22] == b"\x03\x00"  # the format tag: 3 is IEEE float
    header = 58 if floats else 44
    return np.frombuffer(data[header:], dtype="<f4" if floats else "<i2").reshape(-1, 2)


def same_bytes(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("dtype,flags", [("int16", []), ("float32", ["--float"])])
def test_song_source_renders_qelwavs_samples(tmp_path, dtype, flags):
    song = qel.open(str(FIRST_SONG))
    samples = song.render(dtype=dtype)
    assert samples.shape == (song.frames, 2) and samples.dtype == np.dtype(dtype)
    assert same_bytes(samples, qelwav(tmp_path, FIRST_SONG, *flags))
    assert song.position == song.frames
    assert song.render().shape == (0, 2)


def test_module_file_and_bytes_render_alike(tmp_path):
    module = tmp_path / "night_drive.qek"
    subprocess.run([QELSONG, "compile", str(NIGHT_DRIVE), "-o", str(module)], check=True)
    expected = qelwav(tmp_path, module)
    assert same_bytes(qel.open(str(module)).render(), expected)
    assert same_bytes(qel.open_bytes(module.read_bytes()).render(), expected)
    assert same_bytes(qel.open_source(NIGHT_DRIVE.read_text(), str(NIGHT_DRIVE)).render(), expected)


def test_pieces_seeks_and_threads_give_the_same_samples():
    whole = qel.open(str(NIGHT_DRIVE)).render()
    song = qel.open(str(NIGHT_DRIVE))
    song.threads = 3
    pieces = []
    for size in [1, 7, 333, 4096, 100000]:
        pieces.append(song.render(frames=size))
    pieces.append(song.render())
    assert same_bytes(np.concatenate(pieces), whole)
    # 16-bit and float calls mixed on one song.
    whole_floats = qel.open(str(NIGHT_DRIVE)).render(dtype="float32")
    song.seek(frame=0)
    at = 0
    for size, dtype in [(1000, "int16"), (1, "float32"), (4095, "float32"), (77, "int16"), (9000, "float32")]:
        expected = (whole if dtype == "int16" else whole_floats)[at : at + size]
        assert same_bytes(song.render(dtype=dtype, frames=size), expected), (at, dtype)
        at += size
    for target in [dict(row=100), dict(frame=123457), dict(frame=0), dict(row=song.rows)]:
        song.seek(**target)
        start = song.frame_of_row(target["row"]) if "row" in target else target["frame"]
        assert song.position == start
        assert same_bytes(song.render(frames=5000), whole[start : start + 5000])


def test_songs_rendered_in_turn_each_render_their_own_samples():
    # Both draw from the engine's random source and noise table; each keeps
    # its place in them.
    paths = [NIGHT_DRIVE, FIRST_SONG, NIGHT_DRIVE]
    wholes = [qel.open(str(p)).render() for p in paths]
    songs = [qel.open(str(p)) for p in paths]
    pieces = [[] for _ in songs]
    while any(s.position < s.frames for s in songs):
        for song, got in zip(songs, pieces):
            got.append(song.render(frames=30011))
    for whole, got in zip(wholes, pieces):
        assert same_bytes(np.concatenate(got), whole)


@pytest.mark.parametrize("choice", [("mute", 5), ("solo", 4), ("solo", 8), ("mute", "bass")])
def test_mute_and_solo_are_qelwavs(tmp_path, choice):
    how, unit = choice
    song = qel.open(str(NIGHT_DRIVE))
    song.render(frames=50000)  # the change holds from the start, wherever it is made
    getattr(song, how)(unit)
    song.seek(frame=0)
    assert same_bytes(song.render(), qelwav(tmp_path, NIGHT_DRIVE, f"--{how}", unit))
    getattr(song, how)(unit, False)
    song.seek(frame=0)
    assert same_bytes(song.render(), qel.open(str(NIGHT_DRIVE)).render())


def test_stems_are_qelwavs_and_sum_to_the_mix(tmp_path):
    song = qel.open(str(NIGHT_DRIVE))
    # qelwav writes float stems beside a WAV, so none clips.
    stems = song.stems(dtype="float32")
    subprocess.run([QELWAV, "-q", "-j", "1", str(NIGHT_DRIVE), "--stems", str(tmp_path / "stems"), "-o",
                    str(tmp_path / "mix.wav")], check=True)
    files = {p.stem: wav_samples(p) for p in (tmp_path / "stems").glob("*.wav")}
    assert files.keys() <= stems.keys()
    for name, samples in files.items():
        assert same_bytes(stems[name], samples), name
    for name in stems.keys() - files.keys():
        assert not stems[name].any(), f"{name}: qelwav keeps every stem with sound"
    # The mix is what the units routed into it sent, at the routes' amounts.
    floats = qel.open(str(NIGHT_DRIVE)).stems(dtype="float32")
    names = {u["index"]: f"{u['index']:02d}-{u['name'] or u['type_name']}" for u in song.units}
    total = np.zeros_like(floats["mix"], dtype=np.float64)
    for route in song.routes:
        if route["destination"] == 0:
            total += floats[names[route["source"]]].astype(np.float64) * np.float32(route["amount"] / 255.0)
    assert np.allclose(total, floats["mix"], rtol=1e-5, atol=1e-7)
    assert same_bytes(floats["mix"], qel.open(str(NIGHT_DRIVE)).render(dtype="float32"))


def test_tail_is_qelwavs(tmp_path):
    song = qel.open(str(NIGHT_DRIVE))
    head = song.render(frames=1000)
    song.tail = 8  # set part-way: the render goes on from where it was
    rest = song.render()
    expected = qelwav(tmp_path, NIGHT_DRIVE, "--tail", 8)
    assert len(expected) > song.frames  # the reverb rings past the last row
    assert same_bytes(np.concatenate([head, rest]), expected)
    assert song.render().shape == (0, 2)
    song = qel.open(str(NIGHT_DRIVE))
    song.tail = 8
    stems = song.stems()
    assert same_bytes(stems["mix"], expected) and all(len(s) == len(expected) for s in stems.values())
    # A whole tail runs its full length, as qelwav's on a pipe.
    song = qel.open(str(FIRST_SONG))
    song.full_tail = True
    song.tail = 2
    samples = song.render()
    assert samples.shape == (song.frames_with_tail, 2) and song.frames_with_tail > song.frames
    piped = subprocess.run([QELWAV, "-q", "-j", "1", str(FIRST_SONG), "--tail", "2", "-o", "-"], check=True,
                           capture_output=True).stdout
    assert samples.tobytes() == piped[44:]


def test_warnings_are_qelwavs(tmp_path):
    source = FIRST_SONG.read_text().replace("[routing]", '[[unit]]\nname = "spare"\ntype = "Clipper"\n\n[routing]')
    source += "\n[pattern.unused]\nunit = \"bass\"\ngrid = \"\"\"\nnote\nC-3\n\"\"\"\n"
    path = tmp_path / "song.toml"
    path.write_text(source)
    song = qel.open(str(path))
    said = subprocess.run([QELWAV, "-q", "-j", "1", str(path), "-o", str(tmp_path / "out.wav")], check=True,
                          capture_output=True, text=True).stderr.splitlines()
    line = source.splitlines().index("[pattern.unused]") + 1
    assert song.warnings[0].startswith(f"{path}:{line}:1: warning: pattern \"unused\" is never placed")
    assert f"{path}: warning: unit 5 spare (Clipper) never renders: nothing reaches it" in song.warnings
    assert [f"qelwav: {w}" for w in song.warnings] == said[:len(song.warnings)]
    assert qel.open_source(source, "named.toml").warnings[0].startswith("named.toml:")
    assert qel.open(str(FIRST_SONG)).warnings == []
    # A module's reader's, named as the module is.
    subprocess.run([QELSONG, "compile", str(FIRST_SONG), "-o", str(tmp_path / "song.qek")], check=True)
    module = (tmp_path / "song.qek").read_bytes() + b"\0"
    warnings = qel.open_bytes(module).warnings
    assert len(warnings) == 1 and warnings[0].startswith("module in memory: warning: 1 byte after the last block")


def test_facts():
    song = qel.open(str(FIRST_SONG))
    assert (song.tempo, song.lines_per_beat, song.rows, song.sample_rate) == (120, 4, 144, 44100)
    assert song.frames == song.frame_of_row(song.rows)
    assert song.tags["title"] == "First Song"
    assert [(u["name"], u["type_name"]) for u in song.units] == [
        ("mix", "MasterTrack"), ("bass", "UnisonSynth"), ("drums", "DrumSynth"), ("drums_cut", "Equalizer"),
        ("room", "Reverb")]
    reference = qel.column_reference()
    out = subprocess.run([QELSONG, "columns", "--json"], check=True,
                         capture_output=True, text=True).stdout
    assert reference == json.loads(out)


@pytest.mark.parametrize("call,message", [
    (lambda: qel.open("/nonexistent/song.qek"), "/nonexistent/song.qek: "),
    (lambda: qel.open_bytes(b"QEL"), "module in memory: "),
    (lambda: qel.open_source("[song]\ntempo = 125\n", "bad.toml"), "bad.toml:1:1: "),
    (lambda: qel.open(str(FIRST_SONG)).render(dtype="int32"), "dtype"),
    (lambda: qel.open(str(FIRST_SONG)).render(frames=-1), "frames -1"),
    (lambda: qel.open(str(FIRST_SONG)).seek(row=145), "outside"),
    (lambda: qel.open(str(FIRST_SONG)).seek(frame=1, row=1), "one of"),
    (lambda: qel.open(str(FIRST_SONG)).mute(5), "unit 5"),
    (lambda: qel.open(str(FIRST_SONG)).solo("nobody"), 'no unit is named "nobody"; expected one of: bass, drums,'),
    (lambda: setattr(qel.open(str(FIRST_SONG)), "threads", 0), "threads 0"),
    (lambda: setattr(qel.open(str(FIRST_SONG)), "tail", 3601), "outside 0..3600"),
])
def test_errors_raise_qel_error(call, message):
    with pytest.raises(qel.Error) as caught:
        call()
    assert message in str(caught.value)


def test_plot_example_writes_a_png(tmp_path):
    png = tmp_path / "song.png"
    subprocess.run(["/usr/bin/python3", str(SOURCE_DIR / "examples" / "plot_song.py"), str(FIRST_SONG), "-o",
                    str(png)], check=True, capture_output=True)
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.full_song
@pytest.mark.parametrize("dtype,flags", [("int16", []), ("float32", ["--float"])])
def test_full_song_builtin_renders_qelwavs_samples(tmp_path, dtype, flags):
    assert same_bytes(qel.builtin().render(dtype=dtype), qelwav(tmp_path, *flags))
