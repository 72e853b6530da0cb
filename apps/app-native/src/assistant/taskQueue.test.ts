import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { platform } from "../platform";
import { createRecordingLogger } from "../session/testing/fakes";
import { createTaskQueue } from "./taskQueue";

/** A task that finishes (or fails) when the test says so, noting when it started. */
function gate(name: string, log: string[]) {
  let open: () => void = () => undefined;
  let fail: (reason: unknown) => void = () => undefined;
  const done = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return {
    task: () => {
      log.push(`start ${name}`);
      return done.then(() => void log.push(`end ${name}`));
    },
    open,
    fail,
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let log: ReturnType<typeof createRecordingLogger>;
beforeEach(() => {
  log = createRecordingLogger();
  platform.bind("logger", log.logger);
});
afterEach(() => {
  log.records.length = 0;
});

describe("createTaskQueue", () => {
  it("runs one task at a time by default, in the order added", async () => {
    const events: string[] = [];
    const queue = createTaskQueue();
    const [a, b, c] = ["a", "b", "c"].map((name) => gate(name, events));
    queue.add(a.task);
    queue.add(b.task);
    queue.add(c.task);
    expect(events).toEqual(["start a"]);
    b.open();
    c.open();
    await settle();
    expect(events).toEqual(["start a"]);
    a.open();
    await settle();
    expect(events).toEqual(["start a", "end a", "start b", "end b", "start c", "end c"]);
  });

  it("keeps up to `concurrency` tasks running and starts the next as one settles", async () => {
    const events: string[] = [];
    const queue = createTaskQueue({ concurrency: 2 });
    const [a, b, c] = ["a", "b", "c"].map((name) => gate(name, events));
    [a, b, c].forEach(({ task }) => queue.add(task));
    expect(events).toEqual(["start a", "start b"]);
    b.open();
    await settle();
    expect(events).toEqual(["start a", "start b", "end b", "start c"]);
  });

  it("awaits a promise added as it stands", async () => {
    const events: string[] = [];
    const queue = createTaskQueue();
    const a = gate("a", events);
    queue.add(a.task());
    queue.add(() => void events.push("next"));
    expect(events).toEqual(["start a"]);
    a.open();
    await settle();
    expect(events).toEqual(["start a", "end a", "next"]);
  });

  it("drops the pending tasks on clear while the running one finishes", async () => {
    const events: string[] = [];
    const queue = createTaskQueue();
    const a = gate("a", events);
    queue.add(a.task);
    queue.add(() => void events.push("dropped"));
    queue.clear();
    queue.add(() => void events.push("after clear"));
    a.open();
    await settle();
    expect(events).toEqual(["start a", "end a", "after clear"]);
  });

  it("logs a failed task and goes on with the next", async () => {
    const events: string[] = [];
    const queue = createTaskQueue();
    const a = gate("a", events);
    queue.add(a.task);
    queue.add(() => {
      throw new Error("thrown at once");
    });
    queue.add(() => void events.push("last"));
    a.fail(new Error("rejected"));
    await settle();
    expect(events).toEqual(["start a", "last"]);
    expect(log.messages("error")).toEqual(["rejected", "thrown at once"]);
  });
});
