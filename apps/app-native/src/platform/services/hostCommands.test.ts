// The thin services: each operation is one or two host commands with fixed names and arguments.
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost, type HostCall } from "../testing/fakeHost";
import { createAppInfo } from "./appInfo";
import { createAppWindow, currentWindow } from "./appWindow";
import { createClipboard } from "./clipboard";
import { createDialog } from "./dialog";
import { createUpdater } from "./updater";
import { createWakeLock } from "./wakeLock";

describe("host commands of the services", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });

  const appWindow = createAppWindow(currentWindow, () => undefined);

  it.each<{ call: () => Promise<unknown>; answer: unknown; result: unknown; sent: HostCall[] }>([
    {
      call: () => createAppInfo().getName(),
      answer: "MARVEK",
      result: "MARVEK",
      sent: [{ cmd: "plugin:app|name", args: {} }],
    },
    {
      call: () => createAppInfo().getVersion(),
      answer: "1.3.1",
      result: "1.3.1",
      sent: [{ cmd: "plugin:app|version", args: {} }],
    },
    {
      call: () => createClipboard().readText(),
      answer: null,
      result: null,
      sent: [{ cmd: "plugin:clipboard|read_text", args: {} }],
    },
    {
      call: () => createClipboard().writeText("Summary"),
      answer: null,
      result: null,
      sent: [{ cmd: "plugin:clipboard|write_text", args: { text: "Summary" } }],
    },
    {
      call: () => createDialog().confirm("Discard the recording?", "Discard"),
      answer: true,
      result: true,
      sent: [
        {
          cmd: "plugin:dialog|confirm",
          args: { message: "Discard the recording?", title: "Discard" },
        },
      ],
    },
    {
      call: () => createDialog().confirm("m", "t"),
      answer: null,
      result: false,
      sent: [{ cmd: "plugin:dialog|confirm", args: { message: "m", title: "t" } }],
    },
    {
      call: () => createUpdater().checkForUpdate("tok"),
      answer: { version: "1.4.0", body: null },
      result: { version: "1.4.0", body: null },
      sent: [{ cmd: "check_for_update", args: { accessToken: "tok" } }],
    },
    {
      call: () => createUpdater().installUpdate("tok", "1.4.0"),
      answer: null,
      result: null,
      sent: [{ cmd: "install_update", args: { accessToken: "tok", version: "1.4.0" } }],
    },
    {
      call: () => createUpdater().relaunch(),
      answer: null,
      result: undefined,
      sent: [],
    },
    {
      call: () => createWakeLock().release(),
      answer: null,
      result: null,
      sent: [{ cmd: "plugin:nosleep|unblock", args: {} }],
    },
    {
      call: () => appWindow.minimise(),
      answer: null,
      result: null,
      sent: [{ cmd: "plugin:window|minimize", args: {} }],
    },
    {
      call: () => appWindow.close(),
      answer: null,
      result: null,
      // The page has already confirmed; a close request would come back to it.
      sent: [{ cmd: "plugin:window|destroy", args: {} }],
    },
  ])("$sent.0.cmd", async ({ call, answer, result, sent }) => {
    for (const { cmd } of sent) host.handle(cmd, () => answer);
    await expect(call()).resolves.toEqual(result);
    expect(host.calls).toEqual(sent);
  });

  it("hears the window manager's close requests until unsubscribed", () => {
    let heard = 0;
    const unlisten = appWindow.onCloseRequested(() => heard++);
    host.emit("nimbo://close-requested", null);
    unlisten();
    host.emit("nimbo://close-requested", null);
    expect(heard).toBe(1);
  });

  describe("wakeLock.request", () => {
    it("asks for both holds at the same time", async () => {
      const pending: (() => void)[] = [];
      host.handle(
        "plugin:nosleep|block",
        () => new Promise<void>((resolve) => pending.push(resolve)),
      );
      const request = createWakeLock().request();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(host.calls.map((call) => call.args)).toEqual([
        { noSleepType: "PreventUserIdleSystemSleep" },
        { noSleepType: "PreventUserIdleDisplaySleep" },
      ]);
      pending.forEach((resolve) => resolve());
      await expect(request).resolves.toBeUndefined();
    });

    it("fails when either hold fails", async () => {
      host.handle("plugin:nosleep|block", (args) => {
        if (args.noSleepType === "PreventUserIdleDisplaySleep") throw "no screen saver on the bus";
        return null;
      });
      await expect(createWakeLock().request()).rejects.toBe("no screen saver on the bus");
    });
  });

  it("the window the geometry acts on is the page's own, through the window plugin", async () => {
    host.handle("plugin:window|scale_factor", () => 1.5);
    host.handle("plugin:window|current_monitor", () => null);
    host.handle("plugin:window|set_size", () => null);
    host.handle("plugin:window|set_position", () => null);
    host.handle("plugin:window|set_min_size", () => null);
    await currentWindow.scaleFactor();
    await currentWindow.currentMonitor();
    await currentWindow.setSize({ width: 1000, height: 730 });
    await currentWindow.setPosition({ x: 820, y: 40 });
    await currentWindow.setMinSize({ width: 660, height: 420 });
    expect(host.calls).toEqual([
      { cmd: "plugin:window|scale_factor", args: {} },
      { cmd: "plugin:window|current_monitor", args: {} },
      { cmd: "plugin:window|set_size", args: { width: 1000, height: 730 } },
      { cmd: "plugin:window|set_position", args: { x: 820, y: 40 } },
      { cmd: "plugin:window|set_min_size", args: { width: 660, height: 420 } },
    ]);
  });
});
