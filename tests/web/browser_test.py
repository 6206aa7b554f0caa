"""The player page in headless Chromium, served from 127.0.0.1.

Plays the built-in song for a few seconds and compares the samples the audio
worklet played with qelwav's render; drops a song source on the page; makes
an edit with a mistake (shown at its line and column, the last good version
playing on) and one without (taking over at a bar line without a gap, its
warning listed at qelwav's line and column);
downloads the WAV and compares its bytes with qelwav's render of the edited
source; seeks to a bar, loops one, mutes a unit (the download then equal to
qelwav --mute), pauses and plays on; drops a module, whose decompiled source
fills the editor, and one refused with qelwav's message; plays from the
shared ring when the page is served cross-origin isolated. Saves a
screenshot of the page in WORK_DIR.

    /usr/bin/python3 browser_test.py QELWAV DIST_DIR WORK_DIR
"""

import base64
import functools
import http.server
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

RATE = 44100
HEADER_BYTES = 44
PLAY_SECONDS = 3
# The worklet keeps this much of what it plays: past the edits below.
CAPTURE_SECONDS = 40
SPLICE_FRAMES = 4096


class Handler(http.server.SimpleHTTPRequestHandler):
    isolated = False

    def end_headers(self):
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()

    def log_message(self, *args):
        pass


def serve(directory, isolated):
    handler = functools.partial(type("H", (Handler,), {"isolated": isolated}), directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def browser(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--autoplay-policy=no-user-gesture-required",
                 "--window-size=1400,900"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def wait_for(driver, script, what, seconds=60, args=()):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = driver.execute_script(script, *args)
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}; page says: "
                         f"{driver.find_element(By.ID, 'message').text!r}")


def status(driver):
    return driver.execute_script("return window.qelPlayer.player.status")


def native_wav(qelwav, work, name, source=None):
    output = work / f"{name}.wav"
    command = [qelwav, "-q", "-o", str(output)]
    if source is not None:
        command.insert(1, str(source))
    subprocess.run(command, check=True)
    return output.read_bytes()


def mute_wav(qelwav, work, source, unit):
    output = work / "muted.wav"
    subprocess.run([qelwav, "-q", str(source), "--mute", unit, "-o", str(output)], check=True)
    return output.read_bytes()


def captured(driver):
    text = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        window.qelPlayer.capture().then((c) => {
          const bytes = new Uint8Array(c.buffer, c.byteOffset, c.byteLength);
          let s = "";
          for (let i = 0; i < bytes.length; i += 32768) s += String.fromCharCode(...bytes.subarray(i, i + 32768));
          done(btoa(s));
        });""")
    return base64.b64decode(text)


def check_played(driver, native, seconds):
    """Plays `seconds` of the song loaded and compares the worklet's samples."""
    wait_for(driver, f"const s = window.qelPlayer.player.status; return s && s.frame > {seconds * RATE};",
             f"{seconds} s of playback")
    played = captured(driver)[:seconds * RATE * 4]
    assert len(played) == seconds * RATE * 4, f"captured {len(played)} bytes, not {seconds * RATE * 4}"
    expected = native[HEADER_BYTES:HEADER_BYTES + len(played)]
    if played != expected:
        first = next(i for i in range(len(played)) if played[i] != expected[i])
        raise AssertionError(f"the worklet's samples differ from qelwav's from frame {first // 4}")


def drop(driver, name, data):
    driver.execute_script("""
        const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], arguments[0]));
        document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));""",
                          name, base64.b64encode(data).decode())


def download(driver, downloads, expected):
    """Clicks Download and compares the file with qelwav's bytes."""
    target = downloads / "first_song.wav"
    target.unlink(missing_ok=True)
    driver.find_element(By.ID, "download").click()
    end = time.monotonic() + 60
    while not (target.exists() and target.stat().st_size == len(expected)) and time.monotonic() < end:
        time.sleep(0.1)
    assert target.exists(), "no WAV downloaded"
    assert target.read_bytes() == expected, "the downloaded WAV differs from qelwav's"




def edit(driver, text):
    driver.execute_script("""
        const editor = document.getElementById("source");
        editor.value = arguments[0];
        editor.dispatchEvent(new Event("input"));""", text)


def main():
    qelwav, dist, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    root = pathlib.Path(__file__).resolve().parents[2]
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    downloads = work / "downloads"
    downloads.mkdir()
    builtin = native_wav(qelwav, work, "builtin")

    with tempfile.TemporaryDirectory() as profile:
        server = serve(dist, isolated=False)
        driver = browser(profile, downloads)
        try:
            driver.get(f"http://127.0.0.1:{server.server_port}/index.html?capture={CAPTURE_SECONDS}")
            # The built-in song plays at once, from the ring by messages.
            wait_for(driver, "return document.getElementById('ring').textContent === 'ring by messages'",
                     "the ring by messages")
            check_played(driver, builtin, PLAY_SECONDS)
            assert driver.execute_script("return document.getElementById('units').children.length") > 5

            # A dropped song source plays from its first bar.
            source = (root / "examples" / "first_song.toml").read_text()
            drop(driver, "first_song.toml", source.encode())
            wait_for(driver, "return document.getElementById('song-name').textContent === 'first_song.toml'"
                     " && window.qelPlayer.player.status.heardVersion === window.qelPlayer.player.version",
                     "the dropped song playing")
            heard = status(driver)["heardVersion"]

            # A mistake: shown at its line and column; the last good version plays on.
            broken = source.replace("tempo = 120", 'tempo = "fast"', 1)
            assert broken != source
            (work / "broken.toml").write_text(broken)
            native_error = subprocess.run([qelwav, "-q", str(work / "broken.toml"), "-o", str(work / "x.wav")],
                                          capture_output=True, text=True).stderr.strip()
            line, column = native_error.split(":")[2:4]
            edit(driver, broken)
            wait_for(driver, "return !document.getElementById('error').hidden", "the error shown")
            where = driver.find_element(By.ID, "error-where").text
            assert where == f"line {line}, column {column}", f"{where!r} for qelwav's {native_error!r}"
            assert native_error.split(": ", 2)[2] in driver.find_element(By.ID, "error-text").text
            frame = status(driver)["frame"]
            wait_for(driver, f"return window.qelPlayer.player.status.frame > {frame + RATE // 2}",
                     "playback going on past the mistake")
            assert status(driver)["heardVersion"] == heard

            # A good edit takes over at a bar line while playing; its
            # warning (a pattern never placed) is listed at qelwav's place.
            edited = source.replace("tempo = 120", "tempo = 132", 1)
            edited += "\n[pattern.unused]\nunit = \"bass\"\ngrid = \"\"\"\nnote\nC-3\n\"\"\"\n"
            (work / "edited.toml").write_text(edited)
            native_warning = next(w for w in subprocess.run(
                [qelwav, "-q", str(work / "edited.toml"), "-o", str(work / "x.wav")], check=True,
                capture_output=True, text=True).stderr.splitlines() if "never placed" in w)
            _, line, column, said = native_warning.removeprefix("qelwav: ").split(":", 3)
            edit(driver, edited)
            wait_for(driver, "return document.getElementById('error').hidden", "the error cleared")
            wait_for(driver, "return !document.getElementById('warnings').hidden", "the warning shown")
            shown = driver.execute_script(
                "return [...document.querySelectorAll('#warnings li')].map((li) => li.textContent)")
            assert shown == [f"line {line}, column {column}:{said}"], f"{shown!r} for qelwav's {native_warning!r}"
            wait_for(driver, f"return window.qelPlayer.player.status.heardVersion > {heard}",
                     "the edited version heard")
            row = status(driver)["row"]
            wait_for(driver, f"return window.qelPlayer.player.status.row > {row}", "playback going on")
            # Without a gap: the last frames of the old version before the
            # bar line, then the new one's from it, played one after another.
            switched = driver.execute_script("return window.qelPlayer.player.switched")
            old = native_wav(qelwav, work, "first_song-native", root / "examples" / "first_song.toml")[HEADER_BYTES:]
            new = native_wav(qelwav, work, "edited-native", work / "edited.toml")
            splice = (old[(switched["from"] - SPLICE_FRAMES) * 4:switched["from"] * 4] +
                      new[HEADER_BYTES + switched["to"] * 4:HEADER_BYTES + (switched["to"] + SPLICE_FRAMES) * 4])
            assert switched["from"] >= SPLICE_FRAMES and len(splice) == 8 * SPLICE_FRAMES
            assert splice in captured(driver), f"no gapless take-over at bar {switched['bar']}: {switched}"

            # The WAV download: qelwav's bytes for the edited source.
            download(driver, downloads, new)

            # Seek to a bar, then loop another.
            driver.execute_script("document.getElementById('bar').value = 4")
            driver.find_element(By.ID, "go").click()
            wait_for(driver, "const s = window.qelPlayer.player.status; return Math.floor(s.row / s.rowsPerBar) === 4",
                     "bar 4 heard after the seek")
            driver.execute_script("""
                document.getElementById('loop-from').value = 2;
                document.getElementById('loop-to').value = 2;
                const loop = document.getElementById('loop');
                loop.checked = true;
                loop.dispatchEvent(new Event('change'));""")
            wait_for(driver, "const s = window.qelPlayer.player.status; return Math.floor(s.row / s.rowsPerBar) === 2",
                     "bar 2 heard in the loop")
            # Heard until it goes back to the bar's start (the audio clock, not
            # the wall clock, sets when: a busy machine only makes it later).
            rows = [status(driver)["row"]]
            rows_per_bar = status(driver)["rowsPerBar"]
            end = time.monotonic() + 60
            while rows[-1] >= max(rows) and time.monotonic() < end:
                time.sleep(0.05)
                rows.append(status(driver)["row"])
            assert rows[-1] < max(rows), "the loop never went back to its start"
            assert all(r // rows_per_bar == 2 for r in rows), f"rows outside the loop: {sorted(set(rows))}"
            driver.execute_script("""
                const loop = document.getElementById('loop');
                loop.checked = false;
                loop.dispatchEvent(new Event('change'));""")

            # Muting a unit: a new version, whose WAV is qelwav --mute's.
            heard = status(driver)["heardVersion"]
            driver.find_element(By.CSS_SELECTOR, "#units tr[data-unit='2'] input.mute").click()
            wait_for(driver, f"return window.qelPlayer.player.status.heardVersion > {heard}", "the muted version heard")
            download(driver, downloads, mute_wav(qelwav, work, work / "edited.toml", "drums"))

            # Pause holds the position; Play goes on from it.
            driver.find_element(By.ID, "play").click()
            wait_for(driver, "return window.qelPlayer.player.context.state === 'suspended'", "the pause")
            time.sleep(0.3)  # the worklet's last count, then the worker's last status, on their way
            held = status(driver)["frame"]
            time.sleep(0.5)
            assert status(driver)["frame"] == held, "the position moved while paused"
            driver.find_element(By.ID, "play").click()
            wait_for(driver, f"return window.qelPlayer.player.status.frame > {held}", "playing again")

            driver.save_screenshot(str(work / "player.png"))

            # A dropped module plays, its decompiled source in the editor.
            module = work / "night_drive.qek"
            subprocess.run([str(pathlib.Path(qelwav).with_name("qelsong")), "compile",
                            str(root / "examples" / "night_drive.toml"), "-o", str(module)], check=True)
            drop(driver, "night_drive.qek", module.read_bytes())
            wait_for(driver, "return document.getElementById('song-name').textContent === 'night_drive.qek'"
                     " && window.qelPlayer.player.status.heardVersion === window.qelPlayer.player.version"
                     " && window.qelPlayer.player.status.frame > 0", "the dropped module playing")
            assert "[[unit]]" in driver.execute_script("return document.getElementById('source').value")

            # A module that is refused: qelwav's message, and the song before it plays on.
            (work / "short.qek").write_bytes(b"QEL")
            refused = subprocess.run([qelwav, "-q", str(work / "short.qek"), "-o", str(work / "x.wav")],
                                     capture_output=True, text=True).stderr.strip()
            drop(driver, "short.qek", b"QEL")
            wait_for(driver, "return document.getElementById('message').textContent === arguments[0]",
                     "the refusal", args=(refused.replace(str(work) + "/", "").removeprefix("qelwav: "),))
            assert driver.find_element(By.ID, "song-name").text == "night_drive.qek"
        finally:
            driver.quit()
            server.shutdown()

    # Served cross-origin isolated, the page plays from the shared ring.
    with tempfile.TemporaryDirectory() as profile:
        server = serve(dist, isolated=True)
        driver = browser(profile, downloads)
        try:
            driver.get(f"http://127.0.0.1:{server.server_port}/index.html?capture=1")
            wait_for(driver, "return document.getElementById('ring').textContent === 'shared ring'",
                     "the shared ring")
            check_played(driver, builtin, 1)
        finally:
            driver.quit()
            server.shutdown()
    print("browser_test: the page played, edited and downloaded the songs as qelwav renders them")


if __name__ == "__main__":
    main()
