// Memory across recordings in the real web view: the host, signed in against the stand-ins,
// records ten 30-second consultations in a row from WebKit's mock microphone, driven like a user
// through WebKitWebDriver (real pointer input: the audio needs a real gesture), finishing each. The
// main window's web process is measured after a full collection (the probe's) once the first and
// once the tenth recording is done. Run by scripts/bench-recordings.sh, never by the tests.
// BENCH_RELEASE=1 measures after the engine's own release of memory instead (what it does when the
// system runs short: caches emptied, compiled code dropped, a collection, free pages returned), to
// tell what the page keeps from what the engine would give back. Taken after every recording, the
// release also changes what later recordings find, so it is a mode of its own.
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, expect, it } from "vitest";
import { makeHostEnv, root, run, sleep, startHost, stopHost, waitUntil } from "../../tests/host/harness";
import {
  cloudOrigin,
  signInFromLoginScreen,
  startStandin,
  stopStandin,
  useCurlAsBrowser,
} from "../../tests/host/standin";
import type { WebDriverSession } from "../../tests/host/webdriver";

const count = Number(process.env.RECORDINGS ?? 10);
const seconds = Number(process.env.RECORDING_SECONDS ?? 30);
const probeDir = resolve(root, process.env.BENCH_PROBE_BUILD ?? "build/debug/tools/bench");
const limitMiB = 10e6 / 2 ** 20; // 10 MB
const release = Boolean(process.env.BENCH_RELEASE);
const measuredAfter = release ? "the engine's release of memory" : "a collection";

const listening = "[role=button][data-state]";
const listeningIs = (state: string) =>
  `return document.querySelector("${listening}")?.dataset.state === ${JSON.stringify(state)}`;
const recordedSeconds = `(() => { const t = document.querySelector("time[datetime^=PT]"); if (!t) return 0;
  const [h, m, s] = t.textContent.split(":").map(Number); return h * 3600 + m * 60 + s; })()`;
const hasButton = (text: string) =>
  `return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`;

// The page's side is what is measured: the recording, its encoding, the upload of the whole file.
// The stand-in answers every upload at once with a transcript rather than running its recogniser,
// whose minutes per recording on a loaded machine would only stretch the run.
const cannedTranscription = {
  id: "TRN_bench",
  userId: "usr_bench",
  organizationId: null,
  transcript: "The patient has had a headache for three days. Her blood pressure is normal.",
  audioLength: seconds,
  wordCount: 14,
  totalTranscriptionTime: 1,
  languages: ["en"],
  primaryLanguage: "en",
  provider: "standin",
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
};
const uploads = async () =>
  (
    (await (
      await fetch(`${cloudOrigin}/__control/log?method=POST&path=/v1/transcriptions`)
    ).json()) as { requests: unknown[] }
  ).requests.length;

/**
 * One process's memory in MiB from its smaps: `anonymous`, what the target is measured in (the
 * process's own heaps, stacks, JavaScript and WebAssembly memory: what a leak grows), and for the
 * record `private` and `pss`, which also count file-backed and graphics buffers that come and go
 * by tens of MB between two samples and move with whatever else on the machine maps the same files.
 */
function memory(pid: number): { anonymous: number; private: number; pss: number } {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kib = (field: string) => Number(new RegExp(`^${field}:\\s+(\\d+)`, "m").exec(rollup)?.[1] ?? 0);
  return {
    anonymous: kib("Anonymous") / 1024,
    private: (kib("Private_Clean") + kib("Private_Dirty")) / 1024,
    pss: kib("Pss") / 1024,
  };
}

/** BENCH_DETAIL=1: where the web process's anonymous memory lies, by kind of mapping, and its threads. */
function detail(pid: number): string {
  const buckets = new Map<string, number>();
  let key = "";
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 2 ** 20;
      const name = head[3];
      key = name
        ? name.replace(/\(deleted\)|[0-9]+/g, "").slice(0, 40)
        : size >= 1024 ? "anon>=1G" : size >= 1 ? `anon${size.toFixed(1)}M` : "anon<1M";
      continue;
    }
    const field = /^(Anonymous|Private_Dirty):\s+(\d+)/.exec(line);
    if (field?.[1] === "Anonymous") {
      buckets.set(key, (buckets.get(key) ?? 0) + Number(field[2]) / 1024);
      if (key.startsWith("anon") && key.endsWith("M")) buckets.set(`#${key}`, (buckets.get(`#${key}`) ?? 0) + 1);
    }
  }
  const names = new Map<string, number>();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const name = readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim().replace(/[0-9]+/g, "#");
    names.set(name, (names.get(name) ?? 0) + 1);
  }
  const threads = [...names].map(([name, n]) => `${name}×${n}`).join(" ");
  const top = [...buckets]
    .filter(([k, mib]) => mib >= 1 && !k.startsWith("#"))
    .sort((a, b) => b[1] - a[1])
    .map(([k, mib]): [string, number] => [buckets.has(`#${k}`) ? `${k}(×${buckets.get(`#${k}`)})` : k, mib]);
  return `threads ${threads}; ` + top.map(([k, mib]) => `${k || "?"} ${mib.toFixed(1)}`).join(", ");
}

const h = makeHostEnv("recordings");
const out = join(h.dir, "probe.out");
writeFileSync(out, "");
Object.assign(h.env, {
  LD_PRELOAD: join(probeDir, "libbench_probe_shim.so"),
  BENCH_PROBE_EXTENSION_DIR: join(probeDir, "extension"),
  BENCH_PROBE_SCRIPT: resolve(root, "tools/bench/probe.js"),
  BENCH_PROBE_OUT: out,
  BENCH_PROBE_DIR: h.dir,
  BENCH_PROBE_TEXT: "Login",
});
useCurlAsBrowser(h);

const events = () =>
  readFileSync(out, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const [what, path, pid, , ...more] = line.split(" ");
      return { what, path, pid: Number(pid), more: more.join(" ") };
    });

let session: WebDriverSession | undefined;
let standin: Awaited<ReturnType<typeof startStandin>> | undefined;
afterAll(async () => {
  await stopHost(h, session);
  await stopStandin(standin);
});

it(`keeps the web process's memory flat over ${count} recordings of ${seconds} s`, async () => {
  standin = await startStandin();
  await fetch(`${cloudOrigin}/__control/reset`, { method: "POST", body: "{}" });
  const scripted = await fetch(`${cloudOrigin}/__control/script`, {
    method: "POST",
    body: JSON.stringify({
      method: "POST",
      path: "/v1/transcriptions",
      answer: { status: 200, body: cannedTranscription },
      persist: true,
    }),
  });
  expect(scripted.ok).toBe(true);
  session = await startHost(h);
  const s = session;
  await signInFromLoginScreen(s);
  const page = (await waitUntil(() => events().find((e) => e.what === "text" && e.path === "/login"))).pid;

  async function collected() {
    const reply = release ? "released" : "collected";
    const before = events().filter((e) => e.what === reply).length;
    writeFileSync(join(h.dir, `cmd-${page}`), release ? "release" : "collect");
    await waitUntil(() => events().filter((e) => e.what === reply).length > before);
    // The lowest of a few samples a second apart: what stays, not what passes through.
    const samples: ReturnType<typeof memory>[] = [];
    for (let n = 0; n < 3; n++) {
      await sleep(1000);
      samples.push(memory(page));
    }
    const lowest = (field: keyof ReturnType<typeof memory>) => Math.min(...samples.map((m) => m[field]));
    const live = events().filter((e) => e.what === reply).at(-1)?.more ?? "";
    return { anonymous: lowest("anonymous"), private: lowest("private"), pss: lowest("pss"), live };
  }

  /** BENCH_DETAIL=1: the live JavaScript objects by kind, after the collection just made. */
  async function liveTypes(): Promise<Record<string, number>> {
    const reported = () => events().filter((e) => e.what === "types");
    const before = reported().length;
    writeFileSync(join(h.dir, `cmd-${page}`), "types");
    await waitUntil(() => reported().length > before);
    return JSON.parse(reported().at(-1)?.more ?? "{}") as Record<string, number>;
  }
  let firstTypes: Record<string, number> | undefined;
  /** The kinds whose counts moved most since the first recording. */
  const typesMoved = (now: Record<string, number>) =>
    Object.entries(now)
      .map(([kind, n]): [string, number] => [kind, n - (firstTypes?.[kind] ?? 0)])
      .filter(([, moved]) => moved !== 0)
      .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1]))
      .slice(0, 12)
      .map(([kind, moved]) => `${kind} ${moved > 0 ? "+" : ""}${moved}`)
      .join(", ");

  const figures: number[] = [];
  for (let i = 1; i <= count; i++) {
    await s.waitFor(hasButton("Consultation"), 60_000);
    await s.clickText("Consultation");
    await s.waitFor(listeningIs("recording"), 60_000);
    await s.waitFor(`return ${recordedSeconds} >= ${seconds}`, (seconds + 60) * 1000);
    await s.pointerClick(listening);
    await s.waitFor(hasButton("Finish & Create Documents"), 60_000);
    await s.clickText("Finish & Create Documents");
    // The upload has reached the stand-in; then the transcript and the documents it starts.
    await waitUntil(async () => (await uploads()) >= i, 120_000);
    await s
      .waitFor(`return document.body.innerText.includes("Open Transcription")`, 120_000)
      .catch(() => console.log(`recording ${i}: no transcript yet; measured all the same`));
    await sleep(5000);
    const mib = await collected();
    figures.push(mib.anonymous);
    console.log(
      `recording ${i}/${count}: web process ${mib.anonymous.toFixed(1)} MiB anonymous after ${measuredAfter} ` +
        `(private ${mib.private.toFixed(1)}, pss ${mib.pss.toFixed(1)})`,
    );
    if (process.env.BENCH_DETAIL) {
      console.log(`  ${mib.live}\n  ${detail(page)}`);
      const types = await liveTypes();
      firstTypes ??= types;
      if (i > 1) console.log(`  objects since recording 1: ${typesMoved(types)}`);
    }
  }
  if (process.env.BENCH_DETAIL) {
    // Whether the growth belongs to the signed-in user's records (emptied at sign-out) or lies
    // below them, and whether it goes on while nothing happens.
    await sleep(60_000);
    console.log(`after a further idle minute: ${(await collected()).anonymous.toFixed(1)} MiB anonymous`);
    await s.pointerClick("[aria-haspopup=menu]");
    await s.waitFor(`return !!document.querySelector("[role=menu]")`);
    await s.clickText("Sign out", "[role=menuitem]");
    await sleep(3000);
    try {
      const id = (await run("xdotool", ["search", "--name", "^Sign out of MARVEK$"])).stdout.split("\n")[0];
      if (id) {
        await run("xdotool", ["windowactivate", "--sync", id]);
        await run("xdotool", ["key", "--clearmodifiers", "Return"]);
      }
    } catch {
      // no confirmation asked
    }
    await s.waitFor(`return location.pathname === "/login"`, 20_000);
    await sleep(5000);
    console.log(`after signing out: ${(await collected()).anonymous.toFixed(1)} MiB anonymous`);
    console.log(`  objects since recording 1: ${typesMoved(await liveTypes())}`);
  }
  const growth = figures[figures.length - 1] - figures[0];
  // Two single figures carry a spread of about ±3 MiB from run to run; the growth per recording
  // fitted over all of them from the second on (the first loads the card's code) is steadier,
  // and the figure to compare two builds by.
  const steady = figures.slice(1);
  if (steady.length >= 3) {
    const mid = (steady.length - 1) / 2;
    const mean = steady.reduce((sum, mib) => sum + mib, 0) / steady.length;
    let sxy = 0;
    let sxx = 0;
    steady.forEach((mib, n) => {
      sxy += (n - mid) * (mib - mean);
      sxx += (n - mid) ** 2;
    });
    console.log(`growth per recording, fitted over recordings 2 to ${count}: ${(sxy / sxx).toFixed(2)} MiB`);
  }
  console.log(
    `web process's memory (anonymous, after ${measuredAfter}) after recording ${count} against after recording 1: ${growth >= 0 ? "+" : ""}${growth.toFixed(1)} MiB ` +
      `(target: within 10 MB) ${Math.abs(growth) <= limitMiB ? "OK" : "OVER TARGET"}`,
  );
  expect(Math.abs(growth)).toBeLessThanOrEqual(limitMiB);
});
