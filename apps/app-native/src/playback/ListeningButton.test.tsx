import { Theme } from "@radix-ui/themes";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { MicrophoneAccessStatus, RecorderMessages, RecorderStatus, type Recorder } from "../audio";
import { MicrophoneAccessError } from "../platform";
import { cleanup, render, step } from "../kit/testing/render";
import { ListeningButton, type ListeningButtonProps } from "./ListeningButton";
import { fakeRecorder } from "./testing/fakeRecorder";

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});

afterEach(async () => {
  await cleanup();
});

const { PENDING, GRANTED, DENIED } = MicrophoneAccessStatus;
const { STARTING, STARTED, STOPPING, STOPPED, CANCELLED, FINISHING, FINISHED } = RecorderStatus;

async function renderButton(fields: Partial<Recorder>, props: Partial<ListeningButtonProps> = {}) {
  const recorder = fakeRecorder(fields);
  const { container } = await render(
    <Theme>
      <ListeningButton recorder={recorder} {...props} />
    </Theme>,
  );
  const button = container.querySelector<HTMLElement>("[role=button]")!;
  const label = document.getElementById(button.getAttribute("aria-labelledby")!)!;
  const [topLeft, topRight, bottomLeft, bottomRight] = [...button.children] as HTMLElement[];
  return { recorder, button, label, topLeft, topRight, bottomLeft, bottomRight };
}

/** What a cell shows, by the parts the table names. */
function cellContent(cell: HTMLElement): string {
  if (cell.querySelector("canvas")) return "live waveform";
  if (cell.querySelector("time")) return "time";
  if (cell.querySelector("[role=combobox]")) return "devices";
  if (cell.querySelector("a")) return cell.textContent.trim() + " link";
  if (cell.querySelector("button")) return cell.textContent.trim() + " button";
  if (cell.querySelector("circle")) return "spinner";
  if (cell.querySelectorAll("[class*=circle]").length === 3) return "volume pulse";
  if (cell.querySelector("svg")) return "warning";
  return "nothing";
}

describe("ListeningButton", () => {
  it.each([
    {
      access: PENDING,
      status: STOPPED,
      state: "pending",
      color: "blue",
      label: "Waiting for microphone",
      sub: "Please allow access when prompted",
      cells: ["spinner", "nothing", "nothing"],
    },
    {
      access: PENDING,
      status: STARTED,
      state: "pending",
      color: "blue",
      label: "Waiting for microphone",
      sub: "Please allow access when prompted",
      cells: ["spinner", "nothing", "nothing"],
    },
    {
      // The audio waits for a first click: neither "recording" at 00:00:00 nor a microphone prompt.
      access: GRANTED,
      status: STARTING,
      awaitingGesture: true,
      state: "waiting",
      color: "orange",
      label: "Click to Start Listening",
      sub: "Recording has not started yet",
      cells: ["warning", "nothing", "nothing"],
    },
    {
      access: PENDING,
      status: STOPPED,
      awaitingGesture: true,
      state: "waiting",
      color: "orange",
      label: "Click to Start Listening",
      sub: "Recording has not started yet",
      cells: ["warning", "nothing", "nothing"],
    },
    {
      access: DENIED,
      status: STOPPED,
      state: "error",
      color: "orange",
      label: "Microphone Access Denied",
      sub: "Please enable microphone access",
      cells: ["warning", "Retry button", "Get help with microphone access link"],
    },
    {
      access: GRANTED,
      status: STOPPED,
      state: "idle",
      color: "teal",
      label: "Start Listening",
      sub: "",
      cells: ["volume pulse", "time", "devices"],
    },
    {
      access: GRANTED,
      status: CANCELLED,
      state: "idle",
      color: "teal",
      label: "Continue Listening",
      durationSeconds: 3,
      sub: "",
      cells: ["volume pulse", "time", "devices"],
    },
    {
      access: GRANTED,
      status: STOPPING,
      state: "idle",
      color: "gray",
      label: "Microphone Muted",
      isMuted: true,
      sub: "Please check your settings",
      cells: ["warning", "time", "devices"],
    },
    {
      access: GRANTED,
      status: STARTED,
      state: "recording",
      color: "red",
      label: "Stop Listening",
      sub: "You can resume later",
      cells: ["live waveform", "time", "devices"],
    },
    {
      access: GRANTED,
      status: STARTING,
      state: "recording",
      color: "red",
      label: "End Dictation",
      canPause: false,
      sub: "",
      cells: ["live waveform", "time", "devices"],
    },
    {
      access: GRANTED,
      status: STARTED,
      state: "recording",
      color: "gray",
      label: "Microphone Muted",
      isMuted: true,
      sub: "Please check your settings",
      cells: ["live waveform", "time", "devices"],
    },
    {
      access: GRANTED,
      status: FINISHING,
      state: "processing",
      color: "blue",
      label: "Processing...",
      sub: "",
      cells: ["spinner", "nothing", "nothing"],
    },
    {
      access: GRANTED,
      status: FINISHED,
      state: "processing",
      color: "blue",
      label: "Processing...",
      sub: "",
      cells: ["spinner", "nothing", "nothing"],
    },
    {
      access: GRANTED,
      status: FINISHING,
      errors: { storage: new DOMException("The quota has been exceeded.", "QuotaExceededError") },
      state: "failed",
      color: "orange",
      label: "Recording Not Saved",
      sub: "The disk is full. Free some space, then retry.",
      cells: ["warning", "Retry button", "nothing"],
    },
    {
      access: GRANTED,
      status: FINISHING,
      errors: { storage: new DOMException("Transaction aborted", "AbortError") },
      state: "failed",
      color: "orange",
      label: "Recording Not Saved",
      sub: "It could not be stored. Please retry.",
      cells: ["warning", "Retry button", "nothing"],
    },
    {
      access: GRANTED,
      status: FINISHING,
      errors: { encoding: new Error("Error while encoding -3") },
      state: "failed",
      color: "orange",
      label: "Recording Not Saved",
      sub: "It could not be encoded. Please retry.",
      cells: ["warning", "Retry button", "nothing"],
    },
    {
      access: GRANTED,
      status: STOPPED,
      errors: { encoding: new Error("Unable to load a worklet's module.") },
      state: "error",
      color: "orange",
      label: "Recorder Failed to Start",
      sub: "Please retry",
      cells: ["warning", "Retry button", "nothing"],
    },
    {
      access: GRANTED,
      status: STOPPED,
      durationSeconds: 3,
      errors: { microphoneAccess: new MicrophoneAccessError(RecorderMessages.AUDIO_STREAM_LOST) },
      state: "idle",
      color: "teal",
      label: "Continue Listening",
      sub: RecorderMessages.AUDIO_STREAM_LOST,
      cells: ["volume pulse", "time", "devices"],
    },
    {
      access: GRANTED,
      status: STOPPED,
      durationSeconds: 3,
      errors: { encoding: new Error("Error while encoding -3") },
      state: "idle",
      color: "teal",
      label: "Continue Listening",
      sub: "Some audio could not be encoded.",
      cells: ["volume pulse", "time", "devices"],
    },
  ])(
    "$state ($color): $label",
    async ({
      access,
      status,
      state,
      color,
      label,
      sub,
      cells,
      canPause,
      isMuted = false,
      awaitingGesture = false,
      durationSeconds = 0,
      errors = {},
    }) => {
      const parts = await renderButton(
        {
          microphoneAccessStatus: access,
          status,
          isMuted,
          awaitingGesture,
          durationSeconds,
          errors: { microphoneAccess: null, encoding: null, storage: null, ...errors },
        },
        { canPause, labelStop: canPause === false ? "End Dictation" : undefined },
      );
      expect(parts.button.dataset).toMatchObject({ state, accentColor: color });
      expect(parts.label.textContent).toBe(label);
      expect(parts.topRight.textContent).toBe(label + sub);
      expect([parts.topLeft, parts.bottomLeft, parts.bottomRight].map(cellContent)).toEqual(cells);
    },
  );

  it("links the help page for the microphone in the browser", async () => {
    const { bottomRight } = await renderButton({ microphoneAccessStatus: DENIED });
    const link = bottomRight.querySelector("a")!;
    expect(import.meta.env.VITE_SITE_URL).toMatch(/^https?:\/\//);
    expect(link.getAttribute("href")).toBe(
      `${import.meta.env.VITE_SITE_URL}/faqs?context=microphone-access`,
    );
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noreferrer");
  });

  it.each([
    { status: STOPPED, canPause: true, calls: ["start"] },
    { status: STOPPING, canPause: true, calls: ["start"] },
    { status: STARTED, canPause: true, calls: ["stop"] },
    { status: STARTING, canPause: true, calls: ["stop"] },
    { status: STARTED, canPause: false, calls: ["stop", "finish"] },
    { status: FINISHING, canPause: true, calls: [] },
    { status: FINISHING, canPause: true, storage: new Error("full"), calls: ["finish"] },
  ])(
    "a click while $status (canPause $canPause, store failure $storage) calls $calls",
    async ({ status, canPause, calls, storage = null }) => {
      const onClick = vi.fn();
      const { recorder, button } = await renderButton(
        { status, errors: { microphoneAccess: null, encoding: null, storage } },
        { canPause, onClick },
      );
      const order: string[] = [];
      for (const name of ["start", "stop", "finish"] as const) {
        vi.mocked(recorder[name]).mockImplementation(() => {
          order.push(name);
          return Promise.resolve();
        });
      }
      await step(() => button.click());
      expect(order).toEqual(calls);
      expect(onClick).toHaveBeenCalledExactlyOnceWith(status);
    },
  );

  it("acts on Enter and Space pressed on itself only", async () => {
    const { recorder, button, bottomRight } = await renderButton({ status: STOPPED });
    const press = (target: HTMLElement, key: string) =>
      step(() => target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
    await press(button, "Enter");
    await press(button, " ");
    await press(button, "a");
    await press(bottomRight.querySelector("button")!, "Enter");
    expect(recorder.start).toHaveBeenCalledTimes(2);
  });

  it("keeps clicks on Retry, the help link, the top-left cell and the devices to themselves", async () => {
    const onClick = vi.fn();
    const { recorder, topLeft, bottomLeft, bottomRight } = await renderButton(
      { microphoneAccessStatus: DENIED },
      { onClick },
    );
    await step(() => bottomLeft.querySelector("button")!.click());
    expect(recorder.retryMicrophoneAccess).toHaveBeenCalledOnce();
    const link = bottomRight.querySelector("a")!;
    link.addEventListener("click", (event) => event.preventDefault());
    await step(() => link.click());
    await step(() => topLeft.click());
    recorder.microphoneAccessStatus = GRANTED;
    await step(() => undefined);
    await step(() => bottomRight.querySelector<HTMLElement>("[role=combobox]")!.click());
    expect(onClick).not.toHaveBeenCalled();
    expect(recorder.start).not.toHaveBeenCalled();
  });

  it("leaves a click while the audio waits for it to the recording that then starts", async () => {
    const onClick = vi.fn();
    const { recorder, button } = await renderButton(
      { status: STARTING, awaitingGesture: true },
      { canPause: false, onClick },
    );
    await step(() => button.click());
    expect(recorder.stop).not.toHaveBeenCalled();
    expect(recorder.finish).not.toHaveBeenCalled();
    expect(onClick).not.toHaveBeenCalled();
  });

  it("starts again from Retry when the recorder could not start", async () => {
    const { recorder, bottomLeft } = await renderButton({
      errors: { microphoneAccess: null, encoding: new Error("no worklet"), storage: null },
    });
    await step(() => bottomLeft.querySelector("button")!.click());
    expect(recorder.start).toHaveBeenCalledOnce();
    expect(recorder.retryMicrophoneAccess).not.toHaveBeenCalled();
  });

  it("asks whether someone is speaking while the microphone is quiet, not while muted", async () => {
    const { recorder } = await renderButton({ status: STARTED, isQuiet: true });
    const tooltip = () => document.querySelector("[role=tooltip]")?.textContent ?? null;
    expect(tooltip()).toBe("Are you speaking?Microphone is quiet");
    recorder.isMuted = true;
    await step(() => undefined);
    expect(tooltip()).toBeNull();
  });

  it("follows the recorder from waiting to recording to paused", async () => {
    const { recorder, label } = await renderButton({ microphoneAccessStatus: PENDING });
    const labelNow = () => document.getElementById(label.id)!.textContent;
    expect(labelNow()).toBe("Waiting for microphone");
    const steps: [Partial<Recorder>, string][] = [
      [{ microphoneAccessStatus: GRANTED }, "Start Listening"],
      [{ status: STARTED, durationSeconds: 1 }, "Stop Listening"],
      [{ status: STOPPED }, "Continue Listening"],
    ];
    for (const [fields, expected] of steps) {
      await step(() => Object.assign(recorder, fields));
      expect(labelNow()).toBe(expected);
    }
  });
});
