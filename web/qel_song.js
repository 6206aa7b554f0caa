// A song in the WebAssembly engine: loading, the song's facts, the rows and
// the WAV file, for render.mjs (node) and the page's render worker.
// Plain script: a CommonJS module under node, globalThis.QelSong elsewhere.
(function (root) {
  "use strict";

  // Copies `bytes` (or a string's UTF-8 and its terminating 0) into the
  // module's memory; the caller frees the pointer.
  function copyIn(qel, bytes) {
    const pointer = qel._malloc(Math.max(bytes.length, 1));
    qel.HEAPU8.set(bytes, pointer);
    return pointer;
  }
  function copyString(qel, text) {
    const size = qel.lengthBytesUTF8(text) + 1;
    const pointer = qel._malloc(size);
    qel.stringToUTF8(text, pointer, size);
    return pointer;
  }
  function copyInts(qel, values) {
    const pointer = qel._malloc(Math.max(values.length, 1) * 4);
    qel.HEAP32.set(values, pointer >> 2);
    return pointer;
  }

  // Loads module bytes, or compiles a song source read from `path` (its
  // samples beside it in the module's file system). The routes of the units
  // choice.mute names and, with any choice.solo, of every instrument neither
  // soloed nor downstream of one carry nothing. On failure `error` holds
  // { message, line, column } (line and column from 1, 0 when the mistake
  // has no place in a source).
  function loadSong(qel, bytes, isSource, path, choice) {
    const handle = qel._qw_new();
    const data = copyIn(qel, bytes);
    const pathPointer = copyString(qel, path);
    const loaded = qel._qw_load(handle, data, bytes.length, isSource ? 1 : 0, pathPointer);
    qel._free(data);
    qel._free(pathPointer);
    const song = { qel, handle, error: null, warnings: [] };
    song.close = () => {
      if (song.handle !== 0) qel._qw_delete(song.handle);
      song.handle = 0;
    };
    if (!loaded) {
      song.error = {
        message: qel.UTF8ToString(qel._qw_error(handle)),
        line: qel._qw_error_line(handle),
        column: qel._qw_error_column(handle),
      };
      song.close();
      return song;
    }
    const solo = (choice && choice.solo) || [];
    const mute = (choice && choice.mute) || [];
    if (solo.length > 0 || mute.length > 0) {
      const soloPointer = copyInts(qel, solo);
      const mutePointer = copyInts(qel, mute);
      qel._qw_choose(handle, soloPointer, solo.length, mutePointer, mute.length);
      qel._free(soloPointer);
      qel._free(mutePointer);
    }
    if (!qel._qw_start(handle)) {
      song.error = { message: qel.UTF8ToString(qel._qw_error(handle)), line: 0, column: 0 };
      song.close();
      return song;
    }
    for (let i = 0; i < qel._qw_warning_count(handle); ++i) song.warnings.push(qel.UTF8ToString(qel._qw_warning(handle, i)));
    song.rows = qel._qw_rows(handle);
    song.rowsPerBar = qel._qw_rows_per_bar(handle);
    song.frames = qel._qw_frames(handle);
    song.tempo = qel._qw_tempo(handle);
    song.units = [];
    for (let u = 0; u < qel._qw_unit_count(handle); ++u) {
      song.units.push({
        index: u,
        type: qel.UTF8ToString(qel._qw_unit_type(handle, u)),
        name: qel.UTF8ToString(qel._qw_unit_name(handle, u)),
      });
    }
    song.rowsRendered = 0;
    // The next row: { frames, samples (Int16Array of 2 × frames, a copy),
    // sent (per unit, 1 when it sounded) }, or null past the last row.
    song.renderRow = () => {
      const frames = qel._qw_render_row(handle);
      if (frames === 0) return null;
      song.rowsRendered += 1;
      const at = qel._qw_samples(handle);
      const samples = new Int16Array(qel.HEAPU8.buffer.slice(at, at + frames * 4));
      const sentAt = qel._qw_sent_units(handle);
      const sent = qel.HEAPU8.slice(sentAt, sentAt + song.units.length);
      return { frames, samples, sent };
    };
    // The source of a loaded module (its samples written into `dir`), or
    // null with song.error set.
    song.decompile = (dir) => {
      const dirPointer = copyString(qel, dir);
      const text = qel._qw_decompile(handle, dirPointer);
      qel._free(dirPointer);
      if (text === 0) {
        song.error = { message: qel.UTF8ToString(qel._qw_error(handle)), line: 0, column: 0 };
        return null;
      }
      return qel.UTF8ToString(text);
    };
    song.wavHeader = (frames) => {
      const at = qel._qw_wav_header(handle, frames);
      return qel.HEAPU8.slice(at, at + qel._qw_wav_header_size(handle));
    };
    return song;
  }

  // The whole 16-bit WAV file of a song just loaded: the header, then every
  // row's samples.
  function renderWav(song) {
    const data = new Uint8Array(song.frames * 4);
    let at = 0;
    for (let row = song.renderRow(); row !== null; row = song.renderRow()) {
      data.set(new Uint8Array(row.samples.buffer), at);
      at += row.frames * 4;
    }
    return wavFile(song.wavHeader(at / 4), data.subarray(0, at));
  }

  function wavFile(header, data) {
    const wav = new Uint8Array(header.length + data.length);
    wav.set(header, 0);
    wav.set(data, header.length);
    return wav;
  }

  const api = { loadSong, renderWav, wavFile };
  if (typeof module === "object" && module.exports) {
    module.exports = api;
  } else {
    root.QelSong = api;
  }
})(globalThis);
