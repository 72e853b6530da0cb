import { act, useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup } from "../kit/testing/render";
import { CyclingContent } from "./CyclingContent";
import { recordEvents } from "../monitoring/testing/recordEvents";
import { renderCard } from "./testing/cardFixtures";
import { useSendEventOnce } from "./useSendEventOnce";

afterEach(async () => {
  vi.useRealTimers();
  await cleanup();
  vi.restoreAllMocks();
});

describe("CyclingContent", () => {
  it("shows one child at a time, the next every interval, and starts over", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { container } = await renderCard(
      <CyclingContent intervalMs={8000}>
        <span>one</span>
        <span>two</span>
        <span>three</span>
      </CyclingContent>,
    );
    const seen = [container.textContent];
    for (let tick = 0; tick < 3; tick++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(8000);
      });
      seen.push(container.textContent);
    }
    expect(seen).toEqual(["one", "two", "three", "one"]);
  });
});

describe("useSendEventOnce", () => {
  it("sends each name once per component instance", async () => {
    const recorded = recordEvents();
    function Sender() {
      const send = useSendEventOnce();
      useEffect(() => {
        send("consultation-started");
        send("consultation-patient-name-change");
        send("consultation-started");
      });
      return null;
    }
    const { rerender } = await renderCard(<Sender key="a" />);
    await rerender(<Sender key="a" />);
    expect(recorded.names()).toEqual(["consultation-started", "consultation-patient-name-change"]);

    await rerender(<Sender key="b" />);
    expect(recorded.names()).toHaveLength(4);
  });
});
