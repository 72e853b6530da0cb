// A minimal WebDriver client for driving the real host: it starts Debian's
// WebKitWebDriver on a free port, opens a session that launches the host
// with its automation flag, runs scripts in the page of the driven window
// and ends the session. Node's own fetch and child processes, nothing else.
//
// The host must be a test build (NIMBO_AUTOMATION compiled in). It drives
// the window named by NIMBO_AUTOMATION_WINDOW ("main" when unset). The
// caller needs an X display (scripts/with-display.sh).
import { spawn, type ChildProcess } from "node:child_process";
import { createServer } from "node:net";

export interface DriverOptions {
  /** The host executable. */
  binary: string;
  /** Arguments for the host; the automation flag is added when missing. */
  args?: string[];
  /** Extra environment for the driver and so for the host it starts. */
  env?: Record<string, string>;
  /** The driver executable (default "WebKitWebDriver" from the PATH). */
  driver?: string;
  /** How long the driver and the session may take to come up (default 30 s). */
  startTimeoutMs?: number;
  /** Limit of one script (default 30 s). */
  scriptTimeoutMs?: number;
  /** Called with every line the driver writes (default: dropped). */
  log?: (line: string) => void;
}

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
    readonly status: number,
  ) {
    super(`${error}: ${message}`);
    this.name = "WebDriverError";
  }
}

export const AUTOMATION_FLAG = "--automation";

/** A port nobody listens on at the moment it is asked for. */
export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class WebDriverSession {
  private constructor(
    private readonly base: string,
    readonly sessionId: string,
    readonly capabilities: Record<string, unknown>,
    private readonly driver: ChildProcess,
  ) {}

  /** Starts the driver, then a session, which launches the host. */
  static async start(options: DriverOptions): Promise<WebDriverSession> {
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const driver = spawn(options.driver ?? "WebKitWebDriver", [`--port=${port}`], {
      env: { ...process.env, ...options.env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const log = options.log ?? (() => {});
    for (const stream of [driver.stdout, driver.stderr]) {
      stream?.setEncoding("utf8");
      stream?.on("data", (chunk: string) => chunk.split("\n").filter(Boolean).forEach(log));
    }
    const exited = new Promise<never>((_, reject) => {
      driver.once("error", reject);
      driver.once("exit", (code, signal) => reject(new Error(`the driver ended (${code ?? signal})`)));
    });
    exited.catch(() => {});

    const limit = Date.now() + (options.startTimeoutMs ?? 30_000);
    try {
      await Promise.race([waitUntilReady(base, limit), exited]);
      const args = [...(options.args ?? [])];
      if (!args.includes(AUTOMATION_FLAG)) args.push(AUTOMATION_FLAG);
      const created = (await Promise.race([
        request(base, "POST", "/session", {
          capabilities: {
            alwaysMatch: {
              "webkitgtk:browserOptions": { binary: options.binary, args },
              timeouts: { script: options.scriptTimeoutMs ?? 30_000 },
            },
          },
        }),
        exited,
      ])) as { sessionId: string; capabilities: Record<string, unknown> };
      return new WebDriverSession(base, created.sessionId, created.capabilities, driver);
    } catch (e) {
      driver.kill("SIGKILL");
      throw e;
    }
  }

  /** Runs a script in the page; `return` gives its value (JSON-compatible). */
  executeScript<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.command("POST", "/execute/sync", { script, args }) as Promise<T>;
  }

  /**
   * Runs a script that finishes by calling its last argument:
   * `const done = arguments[arguments.length - 1]; ...; done(value)`.
   */
  executeAsyncScript<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.command("POST", "/execute/async", { script, args }) as Promise<T>;
  }

  /** Awaits a promise made by `expression` in the page and gives its outcome. */
  async evaluate<T = unknown>(expression: string): Promise<T> {
    const outcome = (await this.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Promise.resolve().then(() => (${expression})).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: error instanceof Error ? { name: error.name, message: error.message } : error }));`,
    )) as { ok: boolean; value?: T; error?: unknown };
    if (!outcome.ok) throw Object.assign(new Error("the page's promise was rejected"), { rejection: outcome.error });
    return outcome.value as T;
  }

  url(): Promise<string> {
    return this.command("GET", "/url") as Promise<string>;
  }

  title(): Promise<string> {
    return this.command("GET", "/title") as Promise<string>;
  }

  navigate(url: string): Promise<unknown> {
    return this.command("POST", "/url", { url });
  }

  /** A PNG of the driven view, base64. */
  screenshot(): Promise<string> {
    return this.command("GET", "/screenshot") as Promise<string>;
  }

  /** Clicks the first element matching a CSS selector, as a user's click (a real gesture). */
  async click(selector: string): Promise<void> {
    const element = (await this.command("POST", "/element", { using: "css selector", value: selector })) as Record<
      string,
      string
    >;
    await this.command("POST", `/element/${Object.values(element)[0]}/click`, {});
  }

  /**
   * Presses and releases the mouse over the middle of the first element matching `selector`, as a
   * user would. For elements that the driver's own click refuses (a `div` with the role of a
   * button, whose interactability WebKit's driver does not work out).
   */
  async pointerClick(selector: string): Promise<void> {
    const centre = await this.executeScript<{ x: number; y: number } | null>(
      `const el = document.querySelector(arguments[0]); if (!el) return null;
       el.scrollIntoView({ block: "nearest" }); const r = el.getBoundingClientRect();
       return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`,
      selector,
    );
    if (!centre) throw new Error(`nothing matches ${selector}`);
    await this.command("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin: "viewport", x: centre.x, y: centre.y },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
    await this.command("DELETE", "/actions");
  }

  /**
   * Clicks, as a user, the first element matching `selector` whose text (or accessible label) is
   * `text`: the page marks it, the mouse clicks the mark.
   */
  async clickText(text: string, selector = "button, [role=button], [role=option], [role=menuitem]"): Promise<void> {
    const marked = await this.executeScript<boolean>(
      `document.querySelectorAll("[data-driver-target]").forEach((e) => e.removeAttribute("data-driver-target"));
       const want = arguments[0];
       const el = [...document.querySelectorAll(arguments[1])].find((e) =>
         e.textContent.trim() === want || e.getAttribute("aria-label") === want);
       if (!el) return false;
       el.setAttribute("data-driver-target", "");
       return true;`,
      text,
      selector,
    );
    if (!marked) throw new Error(`nothing to click with the text ${JSON.stringify(text)}`);
    await this.pointerClick("[data-driver-target]");
  }

  /** Waits until `script` (sync, in the page) returns a truthy value. */
  async waitFor<T = unknown>(script: string, timeoutMs = 30_000): Promise<T> {
    const limit = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.executeScript<T>(script);
      if (value) return value;
      if (Date.now() > limit) throw new Error(`timed out waiting for: ${script}`);
      await sleep(50);
    }
  }

  /** Ends the session (the driver closes the host) and stops the driver. */
  async quit(): Promise<void> {
    try {
      await request(this.base, "DELETE", `/session/${this.sessionId}`);
    } catch {
      // The host may already be gone; the driver is stopped regardless.
    }
    await stop(this.driver);
  }

  /** The driver's process, for tests that need to watch it. */
  get driverProcess(): ChildProcess {
    return this.driver;
  }

  private command(method: string, path: string, body?: unknown): Promise<unknown> {
    return request(this.base, method, `/session/${this.sessionId}${path}`, body);
  }
}

async function waitUntilReady(base: string, limit: number): Promise<void> {
  for (;;) {
    try {
      const status = (await request(base, "GET", "/status")) as { ready?: boolean };
      if (status.ready !== false) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > limit) throw new Error(`WebKitWebDriver did not come up on ${base}`);
    await sleep(50);
  }
}

async function request(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? undefined : { "content-type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed: { value?: unknown } = {};
  try {
    parsed = text ? JSON.parse(text) : {};
  } catch {
    throw new WebDriverError("invalid response", `${response.status} ${text.slice(0, 200)}`, response.status);
  }
  // Errors come with an error status; a successful value may itself hold
  // an "error" field (a page's answer), so the status alone decides.
  if (!response.ok) {
    const value = parsed.value as { error?: string; message?: string } | undefined;
    throw new WebDriverError(value?.error ?? "unknown error", value?.message ?? text, response.status);
  }
  return parsed.value;
}

async function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
  await ended;
  clearTimeout(timer);
}
