// Start-up, memory and round trips of the host against the bare anchor window, started
// alternately in one run (pairs, the first of each pair alternating), both observed by the same
// probe (probe_shim + probe_extension + probe.js). Prints medians and ratios host/bare.
//   node tools/bench/startup.mjs <host> <bare_window> <probe folder> [pairs]
// Needs an X display with a window manager, a session bus and the stand-ins on their ports
// (scripts/bench-startup.sh provides them).
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const [host, bare, probeDir, pairsText] = process.argv.slice(2);
const pairs = Number(pairsText ?? process.env.PAIRS ?? 7);
const idleAtMs = Number(process.env.IDLE_AT_MS ?? 9000);
// Idle: at a fixed time after exec, and at least this long after the page was ready.
const settleMs = Number(process.env.SETTLE_MS ?? 3000);
const chatSettleMs = Number(process.env.CHAT_SETTLE_MS ?? 6000);
const roundTrips = Number(process.env.ROUND_TRIPS ?? 2000);
const caFile = resolve("build/standin/ca.pem");
const targets = { login: 1.3, paint: 1.2, idle: 1.2, chat: 1.4, roundtrip: 1.2 };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const clock = () => performance.timeOrigin + performance.now();
const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** Every descendant of pid, itself included. */
function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

/** Proportional set size in MiB of one process, or of all of them together. */
function pss(pids) {
  let kib = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      kib += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}

/** One start of a program under the probe, with its own user folders. */
class ProbedRun {
  constructor(binary, name, extraEnv = {}) {
    this.dir = mkdtempSync(join(tmpdir(), `bench-${name}-`));
    this.out = join(this.dir, "probe.out");
    writeFileSync(this.out, "");
    const bin = join(this.dir, "bin");
    mkdirSync(bin);
    // The system browser of sign-in: follows the authorization page to the loopback listener.
    writeFileSync(
      join(bin, "xdg-open"),
      `#!/bin/sh\nexec curl -sS -L --max-redirs 5 --cacert "${caFile}" --retry 20 --retry-connrefused --retry-delay 0 -o /dev/null "$1" >/dev/null 2>&1\n`,
    );
    chmodSync(join(bin, "xdg-open"), 0o755);
    const runtime = join(this.dir, "runtime");
    mkdirSync(runtime, { mode: 0o700 });
    const env = {
      ...process.env,
      PATH: `${bin}:${process.env.PATH}`,
      HOME: this.dir,
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: join(this.dir, "data"),
      XDG_CONFIG_HOME: join(this.dir, "config"),
      XDG_CACHE_HOME: join(this.dir, "cache"),
      LD_PRELOAD: join(probeDir, "libbench_probe_shim.so"),
      BENCH_PROBE_EXTENSION_DIR: join(probeDir, "extension"),
      BENCH_PROBE_SCRIPT: resolve("tools/bench/probe.js"),
      BENCH_PROBE_OUT: this.out,
      BENCH_PROBE_DIR: this.dir,
      BENCH_PROBE_TEXT: "Login",
      ...extraEnv,
    };
    this.started = clock();
    this.child = spawn(binary, [], { env, stdio: "ignore" });
  }

  events() {
    return readFileSync(this.out, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => {
        const [what, path, pid, at, ...more] = line.split(" ");
        return { what, path, pid: Number(pid), at: Number(at), more: more.join(" ") };
      });
  }

  async waitFor(test, timeoutMs = 30_000) {
    const limit = Date.now() + timeoutMs;
    for (;;) {
      const hit = this.events().find(test);
      if (hit) return hit;
      if (Date.now() > limit || this.child.exitCode !== null) return undefined;
      await sleep(50);
    }
  }

  command(pid, text) {
    writeFileSync(join(this.dir, `cmd-${pid}`), text);
  }

  memory() {
    return pss(processTree(this.child.pid));
  }

  async stop() {
    const tree = processTree(this.child.pid);
    this.child.kill("SIGTERM");
    await Promise.race([new Promise((r) => this.child.once("exit", r)), sleep(3000)]);
    for (const pid of tree) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    await sleep(300);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

async function untilMs(run, ms) {
  const wait = run.started + ms - clock();
  if (wait > 0) await sleep(wait);
}

async function measureBare() {
  const run = new ProbedRun(bare, "bare");
  try {
    const first = await run.waitFor((e) => e.what === "first-message");
    const paint = await run.waitFor((e) => e.what === "first-contentful-paint");
    await untilMs(run, Math.max(idleAtMs, (first?.at ?? 0) - run.started + settleMs));
    const idle = run.memory();
    run.command(paint.pid, `roundtrip ${roundTrips}`);
    const trip = await run.waitFor((e) => e.what === "roundtrip");
    return {
      login: first ? first.at - run.started : NaN,
      paint: paint ? paint.at - run.started : NaN,
      idle,
      roundtrip: trip ? Number(trip.more) : NaN,
    };
  } finally {
    await run.stop();
  }
}

async function measureHost() {
  const run = new ProbedRun(host, "host");
  try {
    const login = await run.waitFor((e) => e.what === "text" && e.path === "/login");
    await untilMs(run, Math.max(idleAtMs, (login?.at ?? 0) - run.started + settleMs));
    // What the user sees first is the splash window; "main" paints only once shown, when the
    // splash ends (under load the splash can close before its page has painted at all).
    const paints = run.events().filter((e) => e.what === "first-contentful-paint");
    const paint = paints.length ? paints.reduce((a, b) => (a.at <= b.at ? a : b)) : undefined;
    const idle = run.memory();
    let roundtrip = NaN;
    let chat = NaN;
    if (login) {
      run.command(login.pid, `roundtrip ${roundTrips}`);
      const trip = await run.waitFor((e) => e.what === "roundtrip" && e.pid === login.pid);
      roundtrip = trip ? Number(trip.more) : NaN;
      run.command(login.pid, "click Login");
      const atChat = await run.waitFor((e) => e.what === "navigated" && e.more === "/chat", 30_000);
      if (atChat) {
        await sleep(chatSettleMs);
        chat = run.memory();
      }
    }
    return {
      login: login ? login.at - run.started : NaN,
      paint: paint ? paint.at - run.started : NaN,
      idle,
      chat,
      roundtrip,
    };
  } finally {
    await run.stop();
  }
}

const bareRuns = [];
const hostRuns = [];
for (let i = 0; i < pairs; i++) {
  const order = i % 2 === 0 ? ["bare", "host"] : ["host", "bare"];
  for (const which of order) {
    if (which === "bare") bareRuns.push(await measureBare());
    else hostRuns.push(await measureHost());
  }
  const b = bareRuns.at(-1);
  const h = hostRuns.at(-1);
  console.log(
    `pair ${i + 1}/${pairs}: bare first message ${b.login.toFixed(0)} ms, paint ${b.paint.toFixed(0)} ms, ` +
      `${b.idle.toFixed(1)} MiB | host Login ${h.login.toFixed(0)} ms, paint ${h.paint.toFixed(0)} ms, ` +
      `${h.idle.toFixed(1)} MiB idle, ${h.chat.toFixed(1)} MiB at chat`,
  );
}

const m = (runs, key) => median(runs.map((r) => r[key]));
const rows = [
  ["login", "exec -> first message (bare) / \"Login\" in main (host)", "ms", m(bareRuns, "login"), m(hostRuns, "login")],
  ["paint", "exec -> first contentful paint (host: first window)", "ms", m(bareRuns, "paint"), m(hostRuns, "paint")],
  ["idle", "process tree PSS at the idle login screen", "MiB", m(bareRuns, "idle"), m(hostRuns, "idle")],
  ["chat", "process tree PSS at the chat after sign-in", "MiB", m(bareRuns, "idle"), m(hostRuns, "chat")],
  ["roundtrip", "round trip: script message (bare) / command (host)", "ms", m(bareRuns, "roundtrip"), m(hostRuns, "roundtrip")],
];
console.log(`\nmedians of ${pairs} pairs, ratio host/bare:`);
let over = false;
for (const [key, label, unit, b, h] of rows) {
  const ratio = h / b;
  const ok = ratio <= targets[key];
  over ||= !ok;
  const digits = unit === "ms" && b < 10 ? 3 : 1;
  console.log(
    `  ${label.padEnd(58)} bare ${b.toFixed(digits).padStart(8)} ${unit}  host ${h.toFixed(digits).padStart(8)} ${unit}  ` +
      `${ratio.toFixed(2)}x (target <= ${targets[key]}x) ${ok ? "OK" : "OVER TARGET"}`,
  );
}
if (existsSync(probeDir)) process.exitCode = over ? 1 : 0;
