// The page's render worker: renders the song ahead of playback, row by row,
// into a cache of the whole song's 16-bit samples (the WAV file's data), and
// keeps the ring the audio worklet plays from filled a little ahead of what is
// heard. A new version of the song (an edit, a mute or solo) renders beside
// the one playing and takes over at a bar line once it has got there, so the
// sound goes on without a gap.
//
// The ring is a SharedArrayBuffer when the page is cross-origin isolated,
// otherwise chunks posted to the worklet; either way each frame put in it has
// a number (`written` counts them) and the worklet says how many it has
// played, which the worker maps back to a take and a frame of the song.
//
// Every take is a song of the library's C API in one module instance; the
// library keeps each song's place in the shared random source, so takes
// render interleaved row by row.
"use strict";
importScripts("qel.js", "qel_song.js");

const kRate = 44100;
const kAheadFrames = 16384; // in the ring ahead of what is heard: 0.37 s
// The ring is topped up once this much is free, so a stretch put in it is at
// least this long but where the song, a loop or a version ends: the chunks
// waiting in the worklet (without shared memory) stay a few dozen.
const kTopUpFrames = 1024;
const kSliceMs = 12; // rendering between looks at the ring and the messages
const kReadySeconds = 4; // the take being heard renders first while less than this lies ready past the feed
const kStatusMs = 40;
const kMeterFrames = 2048; // the level meter's window, before the frame heard
const kSongsDir = "/songs"; // a directory per song loaded: /songs/1/, …

let qel = null;
// The song: how it was given (to build new versions from) and the units
// silenced. Its files (the source's samples) are in the module's file system,
// in the song's own directory.
let given = null; // { kind: "source" | "module", path, bytes }
let choice = { solo: [], mute: [] };
let versions = 0;
// The take playing, and the next version waiting for its bar line.
let current = null;
let pending = null;
// Playback: the next frame of `current` to put in the ring, the row a seek
// waits for, the loop (in bars).
let feedFrame = 0;
let seekRow = -1;
let loop = null;
let ended = false;
// The ring.
let port = null;
let ring = null; // { samples: Int16Array, counters: Int32Array [written, played, flush to] }
let written = 0;
let playedReported = 0;
let segments = []; // { at: ring frame, take, frame }: where each stretch in the ring comes from
let wantWav = false;
let lastStatus = 0;

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

let loads = 0;

function removeTree(dir) {
  for (const name of qel.FS.readdir(dir)) {
    if (name === "." || name === "..") continue;
    const path = `${dir}/${name}`;
    if (qel.FS.isDir(qel.FS.stat(path).mode)) removeTree(path);
    else qel.FS.unlink(path);
  }
  qel.FS.rmdir(dir);
}

// A new song directory holding `files` ({ name, bytes }, names relative to it).
function writeSongFiles(files) {
  const dir = `${kSongsDir}/${++loads}`;
  qel.FS.mkdirTree(dir);
  for (const f of files) {
    const path = `${dir}/${f.name}`;
    qel.FS.mkdirTree(path.slice(0, path.lastIndexOf("/")));
    qel.FS.writeFile(path, new Uint8Array(f.bytes));
  }
  return dir;
}

// A take: one version of the song (opened from `path`), and the cache its
// rows render into.
function makeTake(song, path) {
  if (song.error) return song;
  let cache;
  try {
    cache = new Int16Array(song.frames * 2);
  } catch (e) {
    song.close();
    const message = `${path}: ${song.frames} frames are more than this page can hold`;
    return { error: { message, line: 0, column: 0 } };
  }
  return {
    version: ++versions,
    song,
    units: song.units,
    rows: song.rows,
    rowsPerBar: song.rowsPerBar,
    frames: song.frames,
    warnings: song.warnings,
    cache,
    rendered: 0,
    rowsRendered: 0,
    rowStart: song.rowStart,
    sent: new Uint8Array(Math.max(song.rows * song.units.length, 1)),
    complete: false,
  };
}

function finish(take) {
  if (take.song !== null) {
    take.song.close();
    take.song = null;
  }
}

function renderRow(take) {
  const row = take.song.renderRow();
  if (row === null) {
    take.complete = true;
    finish(take);
    return;
  }
  take.cache.set(row.samples, take.rendered * 2);
  take.sent.set(row.sent, take.rowsRendered * take.units.length);
  take.rendered += row.frames;
  take.rowsRendered += 1;
}

// The row of `take` holding `frame` (of the rows rendered).
function rowAt(take, frame) {
  let low = 0;
  let high = Math.max(take.rowsRendered - 1, 0);
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (take.rowStart[middle] <= frame) low = middle;
    else high = middle - 1;
  }
  return low;
}

// What to render next: the take being heard while little of it lies ready,
// then the next version, then the rest of the take being heard.
function takeToRender() {
  if (current && !current.complete) {
    if (seekRow >= current.rowsRendered || current.rendered < feedFrame + kReadySeconds * kRate) return current;
  }
  if (pending && !pending.complete) return pending;
  if (current && !current.complete) return current;
  return null;
}

// The ring.
function played() {
  return ring ? Atomics.load(ring.counters, 1) : playedReported;
}

function flush() {
  if (ring) Atomics.store(ring.counters, 2, written);
  else if (port) port.postMessage({ flush: written });
  segments = [];
}

function startSegment(take, frame) {
  segments.push({ at: written, take, frame });
}

function put(take, from, frames) {
  const samples = take.cache.subarray(from * 2, (from + frames) * 2);
  if (ring) {
    const ringFrames = ring.samples.length / 2;
    const at = written % ringFrames;
    const first = Math.min(frames, ringFrames - at);
    ring.samples.set(samples.subarray(0, first * 2), at * 2);
    ring.samples.set(samples.subarray(first * 2), 0);
    Atomics.store(ring.counters, 0, written + frames);
  } else {
    const copy = samples.slice();
    port.postMessage({ at: written, samples: copy }, [copy.buffer]);
  }
  written += frames;
}

function rowsOfLoop(take) {
  const rpb = take.rowsPerBar;
  const from = Math.min(loop.from * rpb, take.rows);
  const to = Math.min((loop.to + 1) * rpb, take.rows);
  return [from, to];
}

// The bar line the next version takes over at: the first at or after the
// feed, as a bar number.
function switchBar() {
  const row = rowAt(current, feedFrame);
  const rpb = current.rowsPerBar;
  return current.rowStart[row] === feedFrame && row % rpb === 0 ? row / rpb : Math.floor(row / rpb) + 1;
}

function feed() {
  if (!current || !port || seekRow >= current.rowsRendered) return;
  if (seekRow >= 0) {
    feedFrame = current.rowStart[seekRow];
    seekRow = -1;
    ended = false;
    startSegment(current, feedFrame);
  }
  let space = kAheadFrames - (written - played());
  if (space < kTopUpFrames) return;
  while (space > 0) {
    let limit = current.rendered;
    // The next version takes over at the bar line once it has rendered it.
    if (pending) {
      const bar = switchBar();
      const row = bar * current.rowsPerBar;
      const newRow = bar * pending.rowsPerBar;
      if (row <= current.rowsRendered && (pending.rowsRendered > newRow || pending.complete)) {
        if (current.rowStart[row] === feedFrame) {
          const old = current;
          const from = feedFrame;
          current = pending;
          pending = null;
          finish(old);
          feedFrame = current.rowStart[Math.min(newRow, current.rowsRendered)];
          startSegment(current, feedFrame);
          post({ type: "switched", version: current.version, bar, from, to: feedFrame });
          continue;
        }
        limit = Math.min(limit, current.rowStart[row]);
      }
    }
    if (loop) {
      const [from, to] = rowsOfLoop(current);
      if (to <= current.rowsRendered && to > from) {
        const end = current.rowStart[to];
        if (feedFrame >= end) {
          feedFrame = current.rowStart[from];
          startSegment(current, feedFrame);
          continue;
        }
        limit = Math.min(limit, end);
      }
    }
    const frames = Math.min(space, limit - feedFrame);
    if (frames <= 0) {
      if (current.complete && feedFrame >= current.rendered && !pending) ended = true;
      break;
    }
    put(current, feedFrame, frames);
    feedFrame += frames;
    space -= frames;
  }
}

// What is heard: the take and its frame, from the worklet's count.
function heard() {
  const count = played();
  while (segments.length > 1 && segments[1].at <= count) segments.shift();
  if (segments.length === 0 || segments[0].at > count) return null;
  const s = segments[0];
  return { take: s.take, frame: Math.min(s.frame + (count - s.at), s.take.rendered) };
}

function status() {
  const now = performance.now();
  if (now - lastStatus < kStatusMs || !current) return;
  lastStatus = now;
  const h = heard();
  const message = {
    type: "status",
    version: current.version,
    rendered: current.rendered / current.frames,
    ended: ended && h !== null && h.frame >= current.rendered,
    pending: pending !== null,
  };
  if (h !== null) {
    const take = h.take;
    const row = rowAt(take, h.frame);
    message.heardVersion = take.version;
    message.frame = h.frame;
    message.row = row;
    message.rowsPerBar = take.rowsPerBar;
    // Peak levels over the last frames heard, 0..1 of full scale.
    const levels = [0, 0];
    for (let f = Math.max(h.frame - kMeterFrames, 0); f < h.frame; ++f) {
      levels[0] = Math.max(levels[0], Math.abs(take.cache[2 * f]));
      levels[1] = Math.max(levels[1], Math.abs(take.cache[2 * f + 1]));
    }
    message.levels = levels.map((v) => v / 32768);
    const units = take.units.length;
    message.sounding = Array.from(take.sent.subarray(row * units, (row + 1) * units));
  }
  post(message);
}

function sendWav() {
  if (!wantWav || !current || !current.complete) return;
  wantWav = false;
  const wav = QelSong.wavFile(current.cache.subarray(0, current.rendered * 2));
  post({ type: "wav", version: current.version, wav }, [wav.buffer]);
}

function tick() {
  feed();
  const deadline = performance.now() + kSliceMs;
  let busy = false;
  for (let take = takeToRender(); take !== null && performance.now() < deadline; take = takeToRender()) {
    renderRow(take);
    busy = true;
    feed();
  }
  feed();
  status();
  sendWav();
  setTimeout(tick, busy ? 0 : 10);
}

function songMessage(take, extra) {
  return Object.assign(
    {
      type: "song",
      version: take.version,
      units: take.units,
      rows: take.rows,
      rowsPerBar: take.rowsPerBar,
      frames: take.frames,
      warnings: take.warnings,
    },
    extra
  );
}

// A new song from the page: everything starts over at its first bar.
function load(message) {
  const dir = writeSongFiles(message.files || []);
  const bytes = new Uint8Array(message.data);
  const attempt = { kind: message.kind, path: `${dir}/${message.name}`, bytes, dir };
  choice = { solo: [], mute: [] };
  const take = makeTake(QelSong.openSong(qel, attempt, choice), attempt.path);
  if (take.error) {
    removeTree(dir);
    post({ type: "error", during: "load", name: message.name, error: take.error });
    return;
  }
  if (given) removeTree(given.dir);
  given = attempt;
  // A module's source, for the editor: decompiled, with its samples beside it.
  const source = message.kind === "source" ? new TextDecoder().decode(bytes) : QelSong.decompile(qel, bytes, dir).text;
  if (pending) finish(pending);
  if (current) finish(current);
  pending = null;
  current = take;
  loop = null;
  flush();
  seekRow = 0;
  ended = false;
  post(songMessage(take, { name: message.name, kind: message.kind, source }));
}

// A new version: the edited source, or the same song with other units
// silenced; it takes over at a bar line. Returns the error, or null.
function newVersion(next) {
  const take = makeTake(QelSong.openSong(qel, next, choice), next.path);
  if (take.error) return take.error;
  if (pending) finish(pending);
  pending = take;
  post(songMessage(take, {}));
  return null;
}

self.onmessage = (event) => {
  const m = event.data;
  switch (m.type) {
    case "init": {
      const wasmModule = new WebAssembly.Module(m.wasm);
      qel = createQel({
        instantiateWasm(imports, receive) {
          const instance = new WebAssembly.Instance(wasmModule, imports);
          receive(instance, wasmModule);
          return instance.exports;
        },
        print() {},
        printErr(text) {
          console.warn(text);
        },
      });
      qel.FS.mkdirTree(kSongsDir);
      port = m.port;
      if (m.ring) {
        ring = { samples: new Int16Array(m.ring.samples), counters: new Int32Array(m.ring.counters) };
      } else {
        port.onmessage = (e) => {
          playedReported = e.data.played;
        };
      }
      post({ type: "ready" });
      tick();
      break;
    }
    case "load":
      load(m);
      break;
    case "edit": {
      if (!given) break;
      // A module loaded from disk is edited as the source it decompiled to.
      const path = given.kind === "module" ? given.path.replace(/\.qek$/i, "") + ".toml" : given.path;
      const next = { kind: "source", path, bytes: new TextEncoder().encode(m.text), dir: given.dir };
      const error = newVersion(next);
      if (error) {
        post({ type: "error", during: "edit", error });
      } else {
        given = next;
        post({ type: "compiled", version: pending.version });
      }
      break;
    }
    case "choose": {
      if (!given) break;
      choice = { solo: m.solo, mute: m.mute };
      const error = newVersion(given);
      if (error) post({ type: "error", during: "choose", error });
      break;
    }
    case "seek":
      if (!current) break;
      // A jump needs no bar line: a version waiting for one takes over now.
      if (pending) {
        finish(current);
        current = pending;
        pending = null;
      }
      flush();
      seekRow = Math.min(Math.max(m.bar, 0) * current.rowsPerBar, Math.max(current.rows - 1, 0));
      break;
    case "loop": {
      loop = m.loop;
      if (!loop || !current) break;
      // Outside the loop, playback goes to its start.
      const h = heard();
      const [from, to] = rowsOfLoop(current);
      const row = h ? rowAt(current, h.frame) : 0;
      if (row < from || row >= to) {
        flush();
        seekRow = from;
      }
      break;
    }
    case "wav":
      wantWav = true;
      break;
  }
};
