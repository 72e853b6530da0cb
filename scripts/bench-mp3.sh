#!/usr/bin/env bash
# MP3 encoding cost: the page's MP3 module (mp3.wasm through our glue, apps/app-native/src/audio/mp3)
# run in a real WebKitGTK web view (the bare window of tools/bench serving the files) against
# Debian's native lame, side by side in one run, on the same ten minutes of speech with the same
# settings (16 kHz mono, constant 16 kbit/s). The page encodes one second per call; so does this.
# Target: the page's module costs at most 1.6x what lame spends.
#   ROUNDS=5 PRESET=debug scripts/bench-mp3.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${ROUNDS:-5}
TARGET=${TARGET:-1.6}
PRESET=${PRESET:-debug}
BARE=build/$PRESET/tools/bench/bare_window
[ -x "$BARE" ] || cmake --build "build/$PRESET" --target bare_window >/dev/null

for tool in flite lame node; do
  command -v "$tool" >/dev/null || { echo "bench-mp3: $tool is missing (make setup)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/speech.txt" <<'TEXT'
Good morning. I have had a sore throat for four days, and a mild fever since yesterday.
I am taking paracetamol twice a day. There is no cough and no shortness of breath.
On examination the throat is red with swollen tonsils, and there are tender glands in the neck.
We agreed on a course of antibiotics for seven days, plenty of fluids, and a review next week
if things do not settle. Please come back sooner if you find it hard to swallow or breathe.
TEXT
# flite's rms voice speaks at 16 kHz mono already, the rate the page records at.
flite -voice rms -f "$work/speech.txt" -o "$work/piece.wav"

cat >"$work/driver.mjs" <<'NODE'
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

const [work, roundsText, targetText, bare] = process.argv.slice(2);
const rounds = Number(roundsText);
const target = Number(targetText);
const require = createRequire(join(process.cwd(), "apps/app-native/package.json"));
const ts = require("typescript");

// The page's own glue, as the bundle has it (types stripped).
const source = readFileSync("apps/app-native/src/audio/mp3/Mp3Encoder.ts", "utf8");
const { outputText } = ts.transpileModule(source, {
  compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
});
const site = join(work, "site");
mkdirSync(site);
writeFileSync(join(site, "Mp3Encoder.mjs"), outputText);
copyFileSync(require.resolve("wasm-media-encoders/wasm/mp3"), join(site, "mp3.wasm"));

// Ten minutes: the spoken piece repeated, as a 16-bit PCM WAV for lame and floats for the page.
const piece = readFileSync(join(work, "piece.wav"));
const dataAt = piece.indexOf("data") + 8;
const rate = piece.readUInt32LE(24);
const channels = piece.readUInt16LE(22);
if (rate !== 16000 || channels !== 1) throw new Error(`flite gave ${rate} Hz x ${channels}`);
const pcm = piece.subarray(dataAt);
const seconds = 600;
const frames = rate * seconds;
const data = Buffer.alloc(frames * 2);
for (let at = 0; at < data.length; at += pcm.length) pcm.copy(data, at, 0, Math.min(pcm.length, data.length - at));
const header = Buffer.from(piece.subarray(0, 44));
header.write("RIFF", 0, "ascii");
header.writeUInt32LE(36 + data.length, 4);
header.write("data", 36, "ascii");
header.writeUInt32LE(data.length, 40);
const wavPath = join(work, "speech-10min.wav");
writeFileSync(wavPath, Buffer.concat([header, data]));
const samples = new Float32Array(frames);
for (let i = 0; i < frames; i++) samples[i] = data.readInt16LE(i * 2) / 32768;
writeFileSync(join(site, "speech.f32"), Buffer.from(samples.buffer));

function native() {
  const out = join(work, "native.mp3");
  const started = process.hrtime.bigint();
  const run = spawnSync("lame", ["--quiet", "-m", "m", "--cbr", "-b", "16", "--resample", "16", wavPath, out]);
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (run.status !== 0) throw new Error(`lame failed: ${run.stderr}`);
  return { ms, bytes: readFileSync(out) };
}

// The page: a new encoder per round, as each recording has; making it is not counted, encoding
// is. A first round lets the engine compile the module's hot code before measuring.
writeFileSync(
  join(site, "index.html"),
  `<!doctype html><meta charset="utf-8"><script type="module">
const post = (text) => window.webkit.messageHandlers.anchor.postMessage(text);
try {
  const { Mp3Encoder } = await import("./Mp3Encoder.mjs");
  const module = await WebAssembly.compile(await (await fetch("mp3.wasm")).arrayBuffer());
  const samples = new Float32Array(await (await fetch("speech.f32")).arrayBuffer());
  const rate = ${rate};
  async function round() {
    const encoder = await Mp3Encoder.create(module, { sampleRate: rate, channels: 1, bitRate: 16 });
    const chunks = [];
    const started = performance.now();
    for (let at = 0; at < samples.length; at += rate) chunks.push(encoder.encode(samples.subarray(at, at + rate)));
    chunks.push(encoder.flush());
    const ms = performance.now() - started;
    encoder.free();
    const bytes = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const c of chunks) { bytes.set(c, at); at += c.length; }
    return { ms, bytes };
  }
  await round();
  for (let i = 0; i < ${rounds}; i++) {
    const { ms, bytes } = await round();
    const head = [...bytes.subarray(0, 4)].map((b) => b.toString(16).padStart(2, "0")).join("");
    await post("round " + JSON.stringify({ ms, size: bytes.length, head }));
  }
  await post("exit:0");
} catch (error) {
  await post("error " + String(error && error.stack || error));
  await post("exit:1");
}
</script>`,
);

function page() {
  return new Promise((resolvePage, reject) => {
    const child = spawn(bare, ["--serve", site], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => (out += chunk));
    child.on("error", reject);
    child.on("exit", (code) => {
      const rounds = out.split("\n").filter((l) => l.startsWith("round ")).map((l) => JSON.parse(l.slice(6)));
      if (code !== 0 || !rounds.length) reject(new Error(`the web view's encoder failed (${code}): ${out}`));
      else resolvePage(rounds);
    });
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const nativeRuns = [];
for (let round = 0; round < rounds; round++) nativeRuns.push(native());
const pageRuns = await page();
const nativeMs = nativeRuns.map((r) => r.ms);
const pageMs = pageRuns.map((r) => r.ms);
const last = { n: nativeRuns.at(-1), p: pageRuns.at(-1) };

const perSecond = (ms) => (ms / seconds).toFixed(3);
const ratio = median(pageMs) / median(nativeMs);
// Same settings: the same frame header (MPEG-2 layer III, 16 kbit/s, 16 kHz, mono) and size.
const nativeHead = last.n.bytes.subarray(0, 4).toString("hex");
const sameFormat = nativeHead === last.p.head && last.n.bytes.length === last.p.size;
console.log(`audio: ${seconds} s of speech, 16 kHz mono, CBR 16 kbit/s; ${rounds} rounds, medians`);
console.log(`native lame : ${median(nativeMs).toFixed(0)} ms  = ${perSecond(median(nativeMs))} ms per second of audio  (rounds: ${nativeMs.map((v) => v.toFixed(0)).join(" ")})`);
console.log(`page module in the web view : ${median(pageMs).toFixed(0)} ms  = ${perSecond(median(pageMs))} ms per second of audio  (rounds: ${pageMs.map((v) => v.toFixed(0)).join(" ")})`);
console.log(`outputs     : ${last.n.bytes.length} and ${last.p.size} bytes, frame headers ${nativeHead} / ${last.p.head}: ${sameFormat ? "same format" : "FORMATS DIFFER"}`);
console.log(`ratio       : ${ratio.toFixed(2)}x (target <= ${target}x) ${ratio <= target ? "OK" : "OVER TARGET"}`);
process.exitCode = ratio <= target && sameFormat ? 0 : 1;
NODE
scripts/with-display.sh node "$work/driver.mjs" "$work" "$ROUNDS" "$TARGET" "$BARE"
