// Where a page's script time went: reads the samples the probe took of a page's scripts
// (BENCH_PROBE_SAMPLE_MS, see probe_extension.cpp) and prints, for the first WINDOW_MS of them,
// the time by file and by function (the function running, then every function on the stack).
//   node tools/bench/samples.mjs samples-<pid>.json [WINDOW_MS]
// One sample is about a millisecond of the page's thread running script; the engine's own
// module loader and built-ins show as "(engine)".
import { readFileSync } from "node:fs";

const [file, windowText] = process.argv.slice(2);
if (!file) {
  console.error(
    "usage: node tools/bench/samples.mjs samples-<pid>.json [WINDOW_MS]",
  );
  process.exit(2);
}
const windowMs = Number(windowText ?? 500);
const { traces, sources } = JSON.parse(readFileSync(file, "utf8"));
const urls = new Map(sources.map((s) => [s.sourceID, s.url]));
const fileOf = (frame) =>
  (urls.get(frame.sourceID) ?? "(engine)").split("/").pop();
const nameOf = (frame) => `${frame.name || "(anonymous)"} ${fileOf(frame)}`;

const first = traces[0]?.timestamp ?? 0;
const inWindow = traces.filter((t) => (t.timestamp - first) * 1000 <= windowMs);
const selfByFile = new Map();
const selfByFunction = new Map();
const onStack = new Map();
const add = (map, key) => map.set(key, (map.get(key) ?? 0) + 1);
for (const { frames } of inWindow) {
  // The innermost frame may be native code (the engine's parser, a DOM call): it is charged to
  // the script that called it, and named beside it when the engine knows its name.
  const scripted = frames.filter((f) => f.category !== "Unknown Executable");
  const running = scripted[0] ?? frames[0];
  if (!running) continue;
  add(selfByFile, fileOf(running));
  const native =
    frames[0]?.category === "Unknown Executable" && frames[0].name
      ? `${frames[0].name} in `
      : "";
  add(
    selfByFunction,
    `${native}${nameOf(running)}:${running.line}:${running.column}`,
  );
  for (const name of new Set(scripted.map(nameOf))) add(onStack, name);
}

const top = (map, n) =>
  [...map]
    .sort((a, b) => b[1] - a[1])
    .slice(0, n)
    .map(([key, count]) => `  ${String(count).padStart(5)}  ${key}`)
    .join("\n");
console.log(
  `${inWindow.length} samples in the first ${windowMs} ms (of ${traces.length})`,
);
console.log(`running, by file:\n${top(selfByFile, 15)}`);
console.log(`running, by function:\n${top(selfByFunction, 25)}`);
console.log(`on the stack:\n${top(onStack, 25)}`);
