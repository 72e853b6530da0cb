// The probe's bench side: starts a program under the probe with its own user folders, reads
// what the probe reports and hands it commands; measures process trees.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const caFile = resolve("build/standin/ca.pem");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const clock = () => performance.timeOrigin + performance.now();
export const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** Every descendant of pid, itself included. */
export function processTree(pid) {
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
export function pss(pids) {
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
export class ProbedRun {
  constructor(binary, name, probeDir, extraEnv = {}) {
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


// BENCH_DETAIL=1: where a tree's PSS lies, per process and per kind of mapping.
const kinds = [
  ["anon", (n) => n === "" || n.startsWith("[anon")],
  ["brk heap", (n) => n === "[heap]"],
  ["stack", (n) => n.startsWith("[stack")],
  ["shm/memfd", (n) => /^\/memfd:|^\/dev\/shm|SYSV/.test(n)],
  ["gl libs", (n) => /libLLVM|libgallium|\/dri\/|libGL|libEGL|libgbm|libglapi|libvulkan|mesa|libdrm/.test(n)],
  ["gst/pulse libs", (n) => /gstreamer|libgst|pulse|libasound|liborc|libsndfile/.test(n)],
  ["webkit libs", (n) => /libwebkit|libjavascriptcore/.test(n)],
  ["gtk/glib libs", (n) => /libgtk|libgdk|libglib|libgio|libgobject|libpango|libcairo|libharfbuzz|libfreetype|libfontconfig/.test(n)],
  ["icu", (n) => /libicu|icudt/.test(n)],
  ["fonts", (n) => /\.(ttf|otf|ttc|pcf|pfb)$|fontconfig|\.cache-\d/.test(n)],
  ["other libs", (n) => /\.so/.test(n)],
  ["other files", () => true],
];

function processDetail(pid) {
  const sums = new Map();
  let kind = "";
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1].replace(/ \(deleted\)$/, "");
      kind = kinds.find(([, test]) => test(name))[0];
      continue;
    }
    const field = /^Pss:\s+(\d+)/.exec(line);
    if (field) sums.set(kind, (sums.get(kind) ?? 0) + Number(field[1]) / 1024);
  }
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kib = (f) => Number(new RegExp(`^${f}:\\s+(\\d+)`, "m").exec(rollup)?.[1] ?? 0) / 1024;
  const threads = new Map();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim().replace(/[0-9]+/g, "#");
      threads.set(name, (threads.get(name) ?? 0) + 1);
    } catch {
      // gone meanwhile
    }
  }
  return {
    comm: readFileSync(`/proc/${pid}/comm`, "utf8").trim(),
    pss: kib("Pss"),
    anonymous: kib("Anonymous"),
    private: kib("Private_Clean") + kib("Private_Dirty"),
    kinds: sums,
    threads,
  };
}

/** Lines describing every process of the tree; `label(pid)` names the page a web process shows. */
export function treeDetail(rootPid, label = () => "") {
  const lines = [];
  for (const pid of processTree(rootPid)) {
    let d;
    try {
      d = processDetail(pid);
    } catch {
      continue;
    }
    const kindsText = [...d.kinds]
      .filter(([, mib]) => mib >= 0.5)
      .sort((a, b) => b[1] - a[1])
      .map(([k, mib]) => `${k} ${mib.toFixed(1)}`)
      .join(", ");
    const threadsText = [...d.threads].map(([n, c]) => (c > 1 ? `${n}×${c}` : n)).join(" ");
    lines.push(
      `    ${d.comm} ${pid} ${label(pid)}: pss ${d.pss.toFixed(1)} (anon ${d.anonymous.toFixed(1)}, private ${d.private.toFixed(1)}) | ${kindsText}\n` +
        `      threads ${[...d.threads.values()].reduce((a, b) => a + b, 0)}: ${threadsText}`,
    );
  }
  return lines.join("\n");
}
