// The player page: starts the audio worklet and the render worker, plays
// the built-in song at once, and wires the controls, the unit list, the
// editor and the drop zone to the worker. It renders nothing itself.
"use strict";

const kRate = 44100;
// The shared ring, when the page may share memory: twice what the worker
// keeps in it ahead of what is heard.
const kRingFrames = 32768;
const kEditDelayMs = 250; // typing pauses this long before a recompile

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);

const player = {
  context: null,
  node: null,
  worker: null,
  shared: false,
  song: null, // the "song" message of the song loaded: name, units, rows, rowsPerBar, frames
  version: 0, // the newest version that compiled
  status: null, // the worker's last status
  solo: new Set(),
  mute: new Set(),
  lastError: null,
  switched: null, // the last take-over: { version, bar, from (old frame), to (new frame) }
  waiting: { wav: [], capture: [] },
};

function formatTime(frames) {
  const seconds = frames / kRate;
  const m = Math.floor(seconds / 60);
  const s = seconds - 60 * m;
  return `${m}:${s.toFixed(1).padStart(4, "0")}`;
}

function formatBarRow(row, rowsPerBar) {
  return `${Math.floor(row / rowsPerBar)}:${String(row % rowsPerBar).padStart(2, "0")}`;
}

// A message without the song's directory in the worker's file system.
function shortMessage(text) {
  return text.replace(/^\/songs\/\d+\//, "");
}

function say(text) {
  $("message").textContent = text;
}

async function start() {
  player.shared = self.crossOriginIsolated === true && typeof SharedArrayBuffer === "function";
  const ring = player.shared
    ? { samples: new SharedArrayBuffer(kRingFrames * 4), counters: new SharedArrayBuffer(16) }
    : null;
  const captureSeconds = Number(params.get("capture") || 0);
  player.context = new AudioContext({ sampleRate: kRate, latencyHint: "playback" });
  await player.context.audioWorklet.addModule("ring_worklet.js");
  player.node = new AudioWorkletNode(player.context, "ring-player", {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { ring, captureFrames: Math.round(captureSeconds * kRate) },
  });
  player.node.connect(player.context.destination);
  player.node.port.onmessage = (e) => {
    if (e.data.capture !== undefined) player.waiting.capture.splice(0).forEach((resolve) => resolve(e.data.capture));
  };
  const channel = new MessageChannel();
  player.node.port.postMessage({ feed: channel.port2 }, [channel.port2]);

  player.worker = new Worker("render_worker.js");
  player.worker.onmessage = (e) => onWorkerMessage(e.data);
  const wasm = await (await fetch("qel.wasm")).arrayBuffer();
  player.worker.postMessage({ type: "init", wasm, port: channel.port1, ring }, [wasm, channel.port1]);
  $("ring").textContent = player.shared ? "shared ring" : "ring by messages";
  updatePlayButton();
  await loadBuiltin();
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

async function loadBuiltin() {
  const manifest = await (await fetch("song/song.json")).json();
  const files = [];
  for (const name of manifest.files) files.push({ name, bytes: await fetchBytes(`song/${name}`) });
  const data = await fetchBytes(`song/${manifest.source}`);
  player.worker.postMessage({ type: "load", name: manifest.source, kind: "source", data, files });
}

// Files opened or dropped: the first song source or module, and any WAV
// files beside it, each also at the path the source names it by.
async function loadFiles(list) {
  const all = Array.from(list);
  const song = all.find((f) => /\.(toml|qek)$/i.test(f.name));
  if (!song) {
    say("Drop or open a .toml song source or a .qek module (with the WAV files the source names).");
    return;
  }
  const data = new Uint8Array(await song.arrayBuffer());
  const files = [];
  const wavs = new Map();
  for (const f of all) {
    if (/\.wav$/i.test(f.name)) wavs.set(f.name, new Uint8Array(await f.arrayBuffer()));
  }
  for (const [name, bytes] of wavs) files.push({ name, bytes });
  const kind = /\.toml$/i.test(song.name) ? "source" : "module";
  if (kind === "source") {
    const text = new TextDecoder().decode(data);
    for (const match of text.matchAll(/\b(?:wav|encoded)\s*=\s*"([^"]+)"/g)) {
      const named = match[1];
      const bytes = wavs.get(named.slice(named.lastIndexOf("/") + 1));
      if (bytes && named !== named.slice(named.lastIndexOf("/") + 1)) files.push({ name: named, bytes });
    }
  }
  player.worker.postMessage({ type: "load", name: song.name, kind, data, files });
}

function onWorkerMessage(m) {
  switch (m.type) {
    case "song":
      if (m.source !== undefined) {
        player.song = m;
        player.solo.clear();
        player.mute.clear();
        $("song-name").textContent = m.name;
        $("source").value = m.source === null ? "" : m.source;
        $("bar").max = Math.max(Math.ceil(m.rows / m.rowsPerBar) - 1, 0);
        showError(null);
        const held = player.context.state === "suspended" ? " The browser starts the sound at a click or a key." : "";
        say(`Loaded ${m.name}: ${m.units.length} units, ${m.rows} rows, ${formatTime(m.frames)}.${held}`);
      } else {
        player.song = Object.assign({}, player.song, m, { name: player.song.name });
      }
      player.version = m.version;
      showUnits(m.units);
      showWarnings(m.warnings || []);
      break;
    case "compiled":
      showError(null);
      say(`Version ${m.version} compiled; it takes over at the next bar line.`);
      break;
    case "switched":
      player.switched = m;
      say(`Version ${m.version} playing from bar ${m.bar}.`);
      break;
    case "error":
      if (m.during === "edit") showError(m.error);
      else say(shortMessage(m.error.message));
      break;
    case "status":
      player.status = m;
      showStatus(m);
      break;
    case "wav":
      player.waiting.wav.splice(0).forEach((resolve) => resolve(m.wav));
      break;
  }
}

// A compile error in place: "line:column: message", the line itself with a
// mark under the column, and a click that puts the cursor there.
function showError(error) {
  player.lastError = error;
  const box = $("error");
  const editor = $("source");
  if (!error) {
    box.hidden = true;
    editor.classList.remove("broken");
    return;
  }
  editor.classList.add("broken");
  box.hidden = false;
  const message = shortMessage(error.message);
  if (error.line > 0) {
    const lines = editor.value.split("\n");
    const text = lines[error.line - 1] || "";
    $("error-where").textContent = `line ${error.line}, column ${error.column}`;
    $("error-line").textContent = `${text}\n${" ".repeat(Math.max(error.column - 1, 0))}^`;
  } else {
    $("error-where").textContent = "";
    $("error-line").textContent = "";
  }
  $("error-text").textContent = message;
}

// The song's load warnings, as qelwav says them, under the editor: a
// source's own at their line and column (a click puts the cursor there),
// then its graph's: those of the last version that compiled, kept while an
// edit does not.
function showWarnings(warnings) {
  const list = $("warnings");
  list.replaceChildren();
  for (const w of warnings) {
    const item = document.createElement("li");
    const text = shortMessage(w.message);
    item.textContent = w.line > 0 ? `line ${w.line}, column ${w.column}: ${text.replace(/^[^:]*:\d+:\d+: /, "")}` : text;
    if (w.line > 0) {
      item.className = "placed";
      item.onclick = () => goTo(w);
    }
    list.append(item);
  }
  list.hidden = warnings.length === 0;
}

function goToError() {
  goTo(player.lastError);
}

// Puts the cursor at a message's line and column in the editor.
function goTo(error) {
  if (!error || error.line < 1) return;
  const editor = $("source");
  const lines = editor.value.split("\n");
  let at = 0;
  for (let i = 0; i < error.line - 1 && i < lines.length; ++i) at += lines[i].length + 1;
  at += Math.max(error.column - 1, 0);
  editor.focus();
  editor.setSelectionRange(at, at + 1);
}

function showUnits(units) {
  const body = $("units");
  body.textContent = "";
  for (const u of units) {
    if (u.index === 0) continue;
    const tr = document.createElement("tr");
    tr.dataset.unit = u.index;
    const lamp = document.createElement("td");
    lamp.className = "lamp";
    tr.append(lamp);
    for (const text of [u.index, u.name || u.type, u.name ? u.type : ""]) {
      const td = document.createElement("td");
      td.textContent = text;
      tr.append(td);
    }
    for (const [set, label] of [
      [player.mute, "mute"],
      [player.solo, "solo"],
    ]) {
      const td = document.createElement("td");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.title = `${label} ${u.name || u.type}`;
      box.className = label;
      box.checked = set.has(u.index);
      box.onchange = () => {
        if (box.checked) set.add(u.index);
        else set.delete(u.index);
        player.worker.postMessage({ type: "choose", solo: [...player.solo], mute: [...player.mute] });
      };
      td.append(box);
      tr.append(td);
    }
    body.append(tr);
  }
}

function showStatus(m) {
  if (m.frame !== undefined) {
    $("position").textContent = formatBarRow(m.row, m.rowsPerBar);
    $("time").textContent = `${formatTime(m.frame)} / ${formatTime(player.song ? player.song.frames : 0)}`;
    m.levels.forEach((level, channel) => {
      const db = level > 0 ? 20 * Math.log10(level) : -Infinity;
      const width = Math.max(0, Math.min(1, (db + 60) / 60));
      const bar = $(channel === 0 ? "meter-left" : "meter-right");
      bar.style.width = `${(width * 100).toFixed(1)}%`;
      bar.classList.toggle("hot", level >= 0.99);
    });
    for (const tr of $("units").children) tr.classList.toggle("sounding", m.sounding[Number(tr.dataset.unit)] === 1);
  }
  const next = m.pending ? ", next version rendering" : "";
  $("rendered").textContent = `rendered ${(m.rendered * 100).toFixed(0)}%${next}`;
  if (m.ended) updatePlayButton(true);
}

function updatePlayButton(ended) {
  const running = player.context && player.context.state === "running" && !ended;
  $("play").textContent = running ? "Pause" : "Play";
}

async function togglePlay() {
  if (player.status && player.status.ended) {
    player.worker.postMessage({ type: "seek", bar: 0 });
    await player.context.resume();
  } else if (player.context.state === "running") {
    await player.context.suspend();
  } else {
    await player.context.resume();
  }
  updatePlayButton();
}

function seek() {
  player.worker.postMessage({ type: "seek", bar: Number($("bar").value) || 0 });
}

function setLoop() {
  const on = $("loop").checked;
  const from = Math.max(Number($("loop-from").value) || 0, 0);
  const to = Math.max(Number($("loop-to").value) || 0, from);
  player.worker.postMessage({ type: "loop", loop: on ? { from, to } : null });
}

// The rendered WAV, the bytes qelwav writes for the song as it now stands.
function wav() {
  return new Promise((resolve) => {
    player.waiting.wav.push(resolve);
    player.worker.postMessage({ type: "wav" });
  });
}

async function download() {
  say("Rendering the WAV…");
  const bytes = await wav();
  const name = (player.song ? player.song.name : "song").replace(/\.(toml|qek)$/i, "") + ".wav";
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([bytes], { type: "audio/wav" }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  say(`Downloaded ${name} (${bytes.length} bytes).`);
}

// For the page's tests: the frames the worklet played first.
function capture() {
  return new Promise((resolve) => {
    player.waiting.capture.push(resolve);
    player.node.port.postMessage({ capture: true });
  });
}

function wire() {
  $("play").onclick = togglePlay;
  $("go").onclick = seek;
  $("bar").onkeydown = (e) => {
    if (e.key === "Enter") seek();
  };
  for (const id of ["loop", "loop-from", "loop-to"]) $(id).onchange = setLoop;
  $("download").onclick = download;
  $("open").onchange = (e) => loadFiles(e.target.files);
  $("error").onclick = goToError;
  let timer = 0;
  $("source").oninput = () => {
    clearTimeout(timer);
    timer = setTimeout(() => player.worker.postMessage({ type: "edit", text: $("source").value }), kEditDelayMs);
  };
  document.addEventListener("dragover", (e) => {
    e.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    document.body.classList.remove("dragging");
    loadFiles(e.dataTransfer.files);
  });
  // Browsers start sound only after a gesture: the first one starts it.
  const resume = () => {
    if (player.context && player.context.state === "suspended") {
      player.context.resume().then(() => updatePlayButton());
    }
  };
  document.addEventListener("pointerdown", resume, { once: true });
  document.addEventListener("keydown", resume, { once: true });
}

window.qelPlayer = { player, wav, capture, loadFiles };
wire();
start().catch((e) => say(`The player could not start: ${e.message}`));
