import { Theme } from "@radix-ui/themes";
import {
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
  type MockInstance,
} from "vitest";
import { cleanup, render, step } from "../kit/testing/render";
import { monitoring } from "../monitoring";
import { AudioPlayer, type AudioPlayerProps } from "./AudioPlayer";
import { InlineResampleWorker } from "./testing/fakeWorkers";

beforeAll(() => {
  vi.stubGlobal("Worker", InlineResampleWorker);
});

let events: MockInstance<typeof monitoring.sendEvent>;

beforeEach(() => {
  events = vi.spyOn(monitoring, "sendEvent").mockImplementation(() => undefined);
});

afterEach(async () => {
  await cleanup();
  vi.restoreAllMocks();
});

async function renderPlayer(props: AudioPlayerProps) {
  const rendered = await render(
    <Theme>
      <AudioPlayer {...props} />
    </Theme>,
  );
  const { container } = rendered;
  return {
    ...rendered,
    button: container.querySelector("button")!,
    track: container.querySelector<HTMLElement>("[class*=seekTrack]")!,
    seek: container.querySelector<HTMLInputElement>("input[type=range]")!,
  };
}

describe("AudioPlayer", () => {
  it("is disabled without a source", async () => {
    const { button } = await renderPlayer({});
    expect(button.disabled).toBe(true);
    expect(button.getAttribute("aria-label")).toBe("Play");
  });

  it("shows a progress bar without peaks and a waveform with them", async () => {
    const plain = await renderPlayer({ src: "https://example.test/a.mp3", duration: 10 });
    expect(plain.button.disabled).toBe(false);
    expect(plain.track.className).not.toMatch(/withPeaks/);
    expect(plain.track.querySelector("[class*=seekTrackProgress]")).not.toBeNull();
    expect(plain.seek.max).toBe("10");

    const withPeaks = await renderPlayer({ src: "id-1", peaks: Float32Array.of(0.1, 0.4) });
    expect(withPeaks.track.className).toMatch(/withPeaks/);
    expect(withPeaks.track.querySelector("[class*=waveform]")).not.toBeNull();
  });

  it("seeks when the track is moved and shows the progress", async () => {
    const { seek, track } = await renderPlayer({ src: "https://example.test/a.mp3", duration: 20 });
    await step(() => {
      // Past React's own record of the value, as a person moving the thumb would be.
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(seek, "5");
      seek.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(events).toHaveBeenCalledWith("audio-seek");
    const bar = track.querySelector<HTMLElement>("[class*=seekTrackProgress]")!;
    expect(bar.style.transform).toBe("scaleX(0.25)");
  });

  it("pauses its element when it goes away", async () => {
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause");
    await renderPlayer({ src: "https://example.test/a.mp3" });
    await cleanup();
    expect(pause).toHaveBeenCalled();
    expect(events).toHaveBeenCalledWith("audio-pause");
  });
});
