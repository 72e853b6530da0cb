// Test environment for every front-end test (happy-dom).
import "fake-indexeddb/auto";
import { afterEach } from "vitest";
import { uninstallFakeHost } from "./src/platform/testing/fakeHost";

// happy-dom's DragEvent is a bare Event without `dataTransfer`; the web views have the real one.
if (!("dataTransfer" in new DragEvent("drop"))) {
  class TestDragEvent extends MouseEvent {
    readonly dataTransfer: DataTransfer | null;
    constructor(type: string, init: DragEventInit = {}) {
      super(type, init);
      this.dataTransfer = init.dataTransfer ?? null;
    }
  }
  globalThis.DragEvent = TestDragEvent;
  window.DragEvent = globalThis.DragEvent;
}

afterEach(() => {
  uninstallFakeHost();
});
