// Renders a module (.qek) or a song source (.toml) to a 16-bit WAV file with
// the WebAssembly engine, through the library's C API: the same bytes as
// qelwav's, and its messages for a song it refuses.
//   node render.mjs [--tail SECONDS] MODULE.qek|SONG.toml OUT.wav
// The song's load warnings go to standard error as qelwav says them.
// Exit status: 0 success, 1 input/output failure, 2 bad usage or bad song.
import { existsSync, renameSync, unlinkSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, dirname, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const kExitIo = 1;
const kExitBadInput = 2;

function fail(status, message) {
  process.stderr.write(`render.mjs: ${message}\n`);
  process.exit(status);
}

const kUsage = "usage: node render.mjs [--tail SECONDS] MODULE.qek|SONG.toml OUT.wav";
const kMaxTailSeconds = 3600;
const args = process.argv.slice(2);
let tailSeconds = 0;
if (args[0] === "--tail") {
  const text = args[1] ?? "";
  tailSeconds = /^\s*[0-9.eE+]+\s*$/.test(text) ? Number(text) : NaN;
  if (!(tailSeconds >= 0 && tailSeconds <= kMaxTailSeconds)) {
    fail(kExitBadInput, `--tail ${JSON.stringify(text)}: expected seconds from 0 to ${kMaxTailSeconds}`);
  }
  args.splice(0, 2);
}
if (args.length !== 2) fail(kExitBadInput, kUsage);
const [input, output] = args;

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const createQel = require(resolve(here, "qel.js"));
const { openSong, renderWav } = require(resolve(here, "qel_song.js"));
const qel = createQel({ print: () => {}, printErr: (text) => process.stderr.write(text + "\n") });

// The module's file system sees the working directory and the input's
// directory (with everything below them) at their own paths, so the input
// opens under the name it was given and messages name it as qelwav does.
const within = (outer, inner) => !relative(outer, inner).startsWith("..");
const cwd = process.cwd();
const inputDir = dirname(resolve(input));
const mounts = within(inputDir, cwd) ? [inputDir] : within(cwd, inputDir) ? [cwd] : [cwd, inputDir];
for (const dir of mounts) {
  qel.FS.mkdirTree(dir);
  qel.FS.mount(qel.NODEFS, { root: dir }, dir);
}
qel.FS.chdir(cwd);

const song = openSong(qel, { kind: "file", path: input });
// A song that cannot be read is an input/output failure, as for qelwav.
if (song.error) fail(existsSync(input) ? kExitBadInput : kExitIo, song.error.message);
for (const warning of song.warnings) process.stderr.write(`render.mjs: ${warning.message}\n`);
if (tailSeconds > 0) song.setTail(tailSeconds);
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
