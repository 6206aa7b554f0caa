// Renders a module (.qek) or a song source (.toml) to a 16-bit WAV file with
// the WebAssembly engine: the same bytes as qelwav's.
//   node render.mjs MODULE.qek|SONG.toml OUT.wav
// Exit status: 0 success, 1 input/output failure, 2 bad usage or bad song.
import { readFileSync, writeFileSync, renameSync, unlinkSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const kExitIo = 1;
const kExitBadInput = 2;

function fail(status, message) {
  process.stderr.write(`render.mjs: ${message}\n`);
  process.exit(status);
}

const args = process.argv.slice(2);
if (args.length !== 2) fail(kExitBadInput, "usage: node render.mjs MODULE.qek|SONG.toml OUT.wav");
const [input, output] = args;

let bytes;
try {
  bytes = readFileSync(input);
} catch (e) {
  fail(kExitIo, `${input}: ${e.code === "ENOENT" ? "No such file or directory" : e.message}`);
}

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const createQel = require(resolve(here, "qel.js"));
const { loadSong, renderWav } = require(resolve(here, "qel_song.js"));
const qel = createQel({ print: () => {}, printErr: (text) => process.stderr.write(text + "\n") });

// A song source reads its samples beside it: its directory is mounted at the
// same path inside the module's file system, so messages name the real file.
const isSource = input.endsWith(".toml");
let path = input;
if (isSource) {
  const dir = resolve(dirname(input));
  qel.FS.mkdirTree(dir);
  qel.FS.mount(qel.NODEFS, { root: dir }, dir);
  path = input.startsWith("/") ? input : `${dir}/${basename(input)}`;
}

const song = loadSong(qel, bytes, isSource, path);
if (song.error) fail(kExitBadInput, song.error.message);
for (const warning of song.warnings) process.stderr.write(`render.mjs: ${input}: warning: ${warning}\n`);
const wav = renderWav(song);
song.close();

// Written under a temporary name beside the target, renamed when complete.
const temporary = `${dirname(resolve(output))}/.qel-${process.pid}-${basename(output)}`;
try {
  writeFileSync(temporary, wav);
  renameSync(temporary, output);
} catch (e) {
  try {
    unlinkSync(temporary);
  } catch {}
  fail(kExitIo, `${output}: ${e.message}`);
}
