// A song in the WebAssembly engine, through the C API (include/qel/qel.h):
// opening, the song's facts, rows with the units that sounded in them, and
// the WAV file, for render.mjs (node) and the page's render worker.
// Plain script: a CommonJS module under node, globalThis.QelSong elsewhere.
(function (root) {
  "use strict";

  const kErrorBytes = 4096;
  const kBlockFrames = 4096; // frames per render call
  const kUnitInfoBytes = 24; // qel_unit: index, type, type_name, name, voices, renders (wasm32)
  const kRate = 44100;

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

  // A failure to open: { message, line, column }, the line and column (from
  // 1) of a mistake in a source named `path`, 0 when it has none.
  function openError(message, path) {
    const prefix = `${path}:`;
    const place = message.startsWith(prefix) ? /^(\d+):(\d+): /.exec(message.slice(prefix.length)) : null;
    return { message, line: place ? Number(place[1]) : 0, column: place ? Number(place[2]) : 0 };
  }

  // What qelwav says as it loads the song: [{ message, line, column }], the
  // line and column of a source's own warning, 0 for the graph's and the
  // units'. A module from memory is named as it was given.
  function loadWarnings(qel, handle, path) {
    const warnings = [];
    for (let i = 0; i < qel._qel_warning_count(handle); ++i) {
      const message = qel.UTF8ToString(qel._qel_warning(handle, i)).replace(/^module in memory: /, `${path}: `);
      warnings.push(openError(message, path));
    }
    return warnings;
  }

  // Opens a song: { kind: "file", path } (a .qek or .toml in the module's
  // file system), { kind: "source", path, bytes } (compiled as the file at
  // `path` would be, its samples beside it) or { kind: "module", path, bytes }.
  // choice.mute and choice.solo list units to silence or keep, as qelwav's
  // --mute and --solo. On failure the song's `error` is set.
  function openSong(qel, given, choice) {
    const error = qel._malloc(kErrorBytes);
    const path = copyString(qel, given.path);
    let handle = 0;
    if (given.kind === "file") {
      handle = qel._qel_open_file(path, error, kErrorBytes);
    } else {
      const data = copyIn(qel, given.bytes);
      handle =
        given.kind === "source"
          ? qel._qel_open_source(data, given.bytes.length, path, error, kErrorBytes)
          : qel._qel_open_memory(data, given.bytes.length, error, kErrorBytes);
      qel._free(data);
    }
    const message = qel.UTF8ToString(error);
    qel._free(error);
    qel._free(path);
    if (handle === 0) {
      // A module from memory is "module in memory" to the library: here it
      // has the name it was given.
      return { error: openError(message.replace(/^module in memory: /, `${given.path}: `), given.path) };
    }
    try {
      const song = new Song(qel, handle, choice || {});
      song.warnings = loadWarnings(qel, handle, given.path);
      return song;
    } catch (e) {
      // A mute or solo of a unit the song does not have.
      qel._qel_close(handle);
      return { error: { message: `${given.path}: ${e.message}`, line: 0, column: 0 } };
    }
  }

  class Song {
    constructor(qel, handle, choice) {
      this.qel = qel;
      this.handle = handle;
      this.error = null;
      for (const u of choice.mute || []) this.check(qel._qel_mute(handle, u, 1));
      for (const u of choice.solo || []) this.check(qel._qel_solo(handle, u, 1));
      this.frames = Number(qel._qel_frames(handle));
      this.rows = qel._qel_rows(handle);
      this.rowsPerBar = Math.max(1, 4 * qel._qel_lines_per_beat(handle));
      this.tempo = qel._qel_tempo(handle);
      this.units = [];
      const info = qel._malloc(kUnitInfoBytes);
      for (let u = 0; u < qel._qel_unit_count(handle); ++u) {
        this.check(qel._qel_unit_info(handle, u, info));
        const at = info >> 2;
        this.units.push({
          index: qel.HEAP32[at],
          type: qel.UTF8ToString(qel.HEAPU32[at + 2]),
          name: qel.UTF8ToString(qel.HEAPU32[at + 3]),
          renders: qel.HEAP32[at + 5] === 1,
        });
      }
      qel._free(info);
      // Where each row starts, and the one past the last.
      this.rowStart = new Float64Array(this.rows + 1);
      for (let r = 0; r <= this.rows; ++r) this.rowStart[r] = Number(qel._qel_frame_of_row(handle, BigInt(r)));
      this.row = 0;
      this.mix = qel._malloc(kBlockFrames * 4);
      // One stem buffer per unit that renders, for the units that sounded.
      this.stems = qel._malloc(Math.max(this.units.length, 1) * 4);
      this.stemBuffers = [];
      for (const u of this.units) {
        const buffer = u.renders ? qel._malloc(kBlockFrames * 4) : 0;
        qel.HEAPU32[(this.stems >> 2) + u.index] = buffer;
        this.stemBuffers.push(buffer);
      }
    }

    check(status) {
      if (status < 0) throw new Error(this.qel.UTF8ToString(this.qel._qel_error_message(this.handle)));
      return status;
    }

    // A tail after the last row, as qelwav's --tail SECONDS (0 .. 3600):
    // render() then goes on past `frames` while reverbs and delays ring out.
    setTail(seconds) {
      this.check(this.qel._qel_set_tail(this.handle, seconds, 0));
    }

    // The next `frames` frames as 16-bit samples (a copy), fewer at the end.
    render(frames) {
      const out = new Int16Array(frames * 2);
      let done = 0;
      while (done < frames) {
        const n = this.check(this.qel._qel_render_s16(this.handle, this.mix, Math.min(kBlockFrames, frames - done)));
        if (n === 0) break;
        out.set(this.qel.HEAP16.subarray(this.mix >> 1, (this.mix >> 1) + n * 2), done * 2);
        done += n;
      }
      return done === frames ? out : out.slice(0, done * 2);
    }

    // The next row: { frames, samples (Int16Array, 2 × frames), sent (per
    // unit, 1 when its stem in the row is not all zero: it reached −90 dBFS) },
    // or null past the last row.
    renderRow() {
      if (this.row >= this.rows) return null;
      const frames = this.rowStart[this.row + 1] - this.rowStart[this.row];
      const samples = new Int16Array(frames * 2);
      const sent = new Uint8Array(this.units.length);
      const heap = this.qel.HEAP16;
      for (let done = 0; done < frames; ) {
        const n = this.check(
          this.qel._qel_render_stems_s16(this.handle, this.mix, this.stems, Math.min(kBlockFrames, frames - done))
        );
        if (n === 0) break;
        samples.set(heap.subarray(this.mix >> 1, (this.mix >> 1) + n * 2), done * 2);
        for (let u = 0; u < this.units.length; ++u) {
          const buffer = this.stemBuffers[u] >> 1;
          if (buffer === 0 || sent[u] === 1) continue;
          for (let i = buffer; i < buffer + n * 2; ++i) {
            if (heap[i] !== 0) {
              sent[u] = 1;
              break;
            }
          }
        }
        done += n;
      }
      this.row += 1;
      return { frames, samples, sent };
    }

    close() {
      if (this.handle === 0) return;
      this.qel._qel_close(this.handle);
      this.qel._free(this.mix);
      for (const buffer of this.stemBuffers) if (buffer !== 0) this.qel._free(buffer);
      this.qel._free(this.stems);
      this.handle = 0;
    }
  }

  // The 44-byte header of a 16-bit stereo 44.1 kHz WAV file of `frames`
  // frames, as qelwav writes it.
  function wavHeader(frames) {
    const header = new Uint8Array(44);
    const view = new DataView(header.buffer);
    const text = (at, s) => [...s].forEach((c, i) => (header[at + i] = c.charCodeAt(0)));
    const data = frames * 4;
    text(0, "RIFF");
    view.setUint32(4, 36 + data, true);
    text(8, "WAVE");
    text(12, "fmt ");
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true); // PCM
    view.setUint16(22, 2, true); // channels
    view.setUint32(24, kRate, true);
    view.setUint32(28, kRate * 4, true); // bytes per second
    view.setUint16(32, 4, true); // bytes per frame
    view.setUint16(34, 16, true); // bits per sample
    text(36, "data");
    view.setUint32(40, data, true);
    return header;
  }

  function wavFile(samples) {
    const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
    const wav = new Uint8Array(44 + bytes.length);
    wav.set(wavHeader(bytes.length / 4), 0);
    wav.set(bytes, 44);
    return wav;
  }

  // The whole WAV file of a song just opened.
  // With a tail, whose end only rendering it tells, the song's frames come
  // first and then a second at a time until none are left.
  function renderWav(song) {
    const pieces = [song.render(song.frames)];
    for (let piece; (piece = song.render(kRate)).length > 0; ) pieces.push(piece);
    const samples = new Int16Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
    let at = 0;
    for (const piece of pieces) {
      samples.set(piece, at);
      at += piece.length;
    }
    return wavFile(samples);
  }

  // A module's song source, its samples written into `dir`; null and the
  // reason when it has none.
  function decompile(qel, bytes, dir) {
    const result = qel._qelweb_decompiled_new();
    const data = copyIn(qel, bytes);
    const dirPointer = copyString(qel, dir);
    const text = qel._qelweb_decompile(result, data, bytes.length, dirPointer);
    const out =
      text === 0
        ? { text: null, error: qel.UTF8ToString(qel._qelweb_decompiled_error(result)) }
        : { text: qel.UTF8ToString(text) };
    qel._free(data);
    qel._free(dirPointer);
    qel._qelweb_decompiled_delete(result);
    return out;
  }

  const api = { openSong, renderWav, wavFile, wavHeader, decompile };
  if (typeof module === "object" && module.exports) {
    module.exports = api;
  } else {
    root.QelSong = api;
  }
})(globalThis);
