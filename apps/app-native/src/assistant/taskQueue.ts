// A small queue of asynchronous tasks run a few at a time (one by default), in the order added.
import { platform } from "../platform";

/** A function (its result awaited when it is a promise), or a promise awaited as it stands. */
export type Task = (() => unknown) | Promise<unknown>;

export interface TaskQueue {
  /** Appends the task and starts pending tasks while fewer than `concurrency` run. */
  add(task: Task): void;
  /** Drops every pending task; a running task runs on. */
  clear(): void;
}

export function createTaskQueue({ concurrency = 1 }: { concurrency?: number } = {}): TaskQueue {
  const pending: Task[] = [];
  let running = 0;

  const run = async (task: Task) => {
    try {
      await (typeof task === "function" ? task() : task);
    } catch (failure) {
      // One failed task must not stop the ones behind it.
      platform.logger.error(failure);
    } finally {
      running -= 1;
      startPending();
    }
  };

  function startPending() {
    while (running < concurrency && pending.length > 0) {
      const task = pending.shift()!;
      running += 1;
      void run(task);
    }
  }

  return {
    add(task) {
      pending.push(task);
      startPending();
    },
    clear() {
      pending.length = 0;
    },
  };
}
