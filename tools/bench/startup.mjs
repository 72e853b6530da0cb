// Start-up, memory and round trips of the host against the bare anchor window, started
// alternately in one run (pairs, the first of each pair alternating), both observed by the same
// probe (probe_shim + probe_extension + probe.js). Prints medians and ratios host/bare.
// BENCH_DETAIL=1 also prints, at each memory sample, every process of the tree with its PSS by
// kind of mapping, its anonymous and private memory (which, unlike the PSS of shared libraries,
// do not move with whatever else on the machine maps the same files) and threads, and each
// page's JavaScript heap and malloc figures.
//   node tools/bench/startup.mjs <host> <bare_window> <probe folder> [pairs]
// Needs an X display with a window manager, a session bus and the stand-ins on their ports
// (scripts/bench-startup.sh provides them).
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { clock, median, ProbedRun, sleep, treeDetail } from "./probed.mjs";

const [host, bare, probeDir, pairsText] = process.argv.slice(2);
const pairs = Number(pairsText ?? process.env.PAIRS ?? 7);
const idleAtMs = Number(process.env.IDLE_AT_MS ?? 9000);
// Idle: at a fixed time after exec, and at least this long after the page was ready.
const settleMs = Number(process.env.SETTLE_MS ?? 3000);
const chatSettleMs = Number(process.env.CHAT_SETTLE_MS ?? 6000);
const roundTrips = Number(process.env.ROUND_TRIPS ?? 2000);
const distDir = resolve("dist/apps/app-native");
const detail = Boolean(process.env.BENCH_DETAIL);
const targets = { login: 1.3, paint: 1.2, idle: 1.2, chat: 1.4, roundtrip: 1.2 };

async function untilMs(run, ms) {
  const wait = run.started + ms - clock();
  if (wait > 0) await sleep(wait);
}

/** BENCH_DETAIL=1: the tree's PSS per process and kind of mapping, and each page's JS heap. */
async function printDetail(run, title) {
  if (!detail) return;
  const text = treeDetail(run.child.pid, (pid) => run.events().findLast((e) => e.pid === pid)?.path ?? "");
  const pages = [...new Set(run.events().map((e) => e.pid))].filter((pid) => pid);
  const asked = clock();
  for (const pid of pages) run.command(pid, "sizes");
  const sizes = [];
  for (const pid of pages) {
    const hit = await run.waitFor((e) => e.what === "sizes" && e.pid === pid && e.at >= asked, 2000);
    if (hit) sizes.push(`    page ${pid} ${hit.path}: ${hit.more}`);
  }
  console.log(`  ${title}:\n${text}\n${sizes.join("\n")}`);
}

/** BENCH_DETAIL=1: each page's events in order, in ms after exec. */
function timeline(run) {
  const pages = new Map();
  for (const e of run.events()) {
    if (!e.pid || e.what === "sizes") continue;
    const key = `${e.pid} ${e.path}`;
    if (!pages.has(key)) pages.set(key, []);
    pages.get(key).push(`${e.what}${["link-loaded", "ui-stall", "busy"].includes(e.what) ? `(${e.more})` : ""} ${(e.at - run.started).toFixed(0)}`);
  }
  return [...pages].map(([page, list]) => `    ${page}: ${list.join(", ")}`).join("\n");
}

/**
 * Where the time to `reached` went: up to its page's navigation (processes, windows, the web
 * view) and the page's own part after it (fetching, scripts, rendering). A build's change to the
 * page shows in the second, which varies far less from run to run than the whole.
 */
function navigationSplit(run, reached, samePage = (e) => e.pid === reached.pid) {
  const navigation = reached && run.events().find((e) => e.what === "navigation-start" && samePage(e));
  if (!navigation) return { toNavigation: NaN, page: NaN };
  return { toNavigation: navigation.at - run.started, page: reached.at - navigation.at };
}

async function measureBare() {
  const run = new ProbedRun(bare, "bare", probeDir);
  try {
    const first = await run.waitFor((e) => e.what === "first-message");
    const paint = await run.waitFor((e) => e.what === "visible-paint");
    const page = await run.waitFor((e) => e.what === "first-contentful-paint");
    await untilMs(run, Math.max(idleAtMs, (first?.at ?? 0) - run.started + settleMs));
    const idle = run.memory();
    if (detail) console.log(`  bare timeline (ms after exec):\n${timeline(run)}`);
    await printDetail(run, `bare idle ${idle.toFixed(1)} MiB`);
    run.command(page.pid, `roundtrip ${roundTrips}`);
    const trip = await run.waitFor((e) => e.what === "roundtrip");
    return {
      login: first ? first.at - run.started : NaN,
      // The bare window notes its first message from its own process, not the page's: its one page.
      ...navigationSplit(run, first, () => true),
      paint: paint ? paint.at - run.started : NaN,
      idle,
      roundtrip: trip ? Number(trip.more) : NaN,
    };
  } finally {
    await run.stop();
  }
}

async function measureHost() {
  const run = new ProbedRun(host, "host", probeDir);
  try {
    const login = await run.waitFor((e) => e.what === "text" && e.path === "/login");
    await untilMs(run, Math.max(idleAtMs, (login?.at ?? 0) - run.started + settleMs));
    // What the user sees first is the splash window; "main" paints only once shown, when the
    // splash ends (under load the splash can close before its page has painted at all). For both
    // programs the first visible paint is the first frame on screen that shows the page's content
    // (the probe's "visible-paint").
    const paints = run.events().filter((e) => e.what === "visible-paint");
    const paint = paints.length ? paints.reduce((a, b) => (a.at <= b.at ? a : b)) : undefined;
    const idle = run.memory();
    if (detail) console.log(`  host timeline (ms after exec):\n${timeline(run)}`);
    await printDetail(run, `host idle ${idle.toFixed(1)} MiB`);
    let roundtrip = NaN;
    let chat = NaN;
    let loaded;
    if (login) {
      run.command(login.pid, "loaded");
      loaded = await run.waitFor((e) => e.what === "loaded" && e.pid === login.pid);
      run.command(login.pid, `roundtrip ${roundTrips}`);
      const trip = await run.waitFor((e) => e.what === "roundtrip" && e.pid === login.pid);
      roundtrip = trip ? Number(trip.more) : NaN;
      run.command(login.pid, "click Login");
      const atChat = await run.waitFor((e) => e.what === "navigated" && e.more === "/chat", 30_000);
      if (atChat) {
        await sleep(chatSettleMs);
        chat = run.memory();
        await printDetail(run, `host chat ${chat.toFixed(1)} MiB`);
      }
    }
    return {
      login: login ? login.at - run.started : NaN,
      ...navigationSplit(run, login),
      paint: paint ? paint.at - run.started : NaN,
      idle,
      chat,
      roundtrip,
      loaded: loaded?.more,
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
  ["paint", "exec -> first visible paint of the page (host: first window)", "ms", m(bareRuns, "paint"), m(hostRuns, "paint")],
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
console.log(
  `  of which up to the page's navigation: bare ${m(bareRuns, "toNavigation").toFixed(1)} ms, host ${m(hostRuns, "toNavigation").toFixed(1)} ms; ` +
    `the page's own part: bare ${m(bareRuns, "page").toFixed(1)} ms, host ${m(hostRuns, "page").toFixed(1)} ms`,
);
// What the login screen loaded, from the last host run: no file may carry code of the editor,
// the database, the Markdown renderer or the animation library (each known by a text that its
// code carries), and the style rules that apply to the page against all that were loaded.
const libraries = { editor: "ProseMirror", database: "RxDB", markdown: "micromark", animation: "data-framer" };
const loadedAtLogin = hostRuns.map((r) => r.loaded).filter(Boolean).at(-1);
if (loadedAtLogin) {
  const [rules, applying, list] = loadedAtLogin.split(" ");
  const files = (list ?? "").split(",").filter(Boolean);
  const found = [];
  for (const file of files) {
    const path = join(distDir, file);
    if (!existsSync(path)) {
      found.push(`${file} (not in ${distDir}: the host embeds another build)`);
      continue;
    }
    const text = readFileSync(path, "utf8");
    for (const [library, marker] of Object.entries(libraries)) if (text.includes(marker)) found.push(`${library} in ${file}`);
  }
  if (!files.length) found.push("nothing seen: the probe found no file of the page");
  over ||= found.length > 0;
  console.log(`  login screen: ${files.length} files loaded; ${found.length ? `LIBRARIES LOADED: ${found.join(", ")}` : "no editor, database, Markdown or animation code"}`);
  console.log(`  login screen: ${applying} of ${rules} style rules loaded apply to the page (${((100 * applying) / rules).toFixed(0)} %)`);
}
process.exitCode = over ? 1 : 0;
