// The cards and the chat under test: the fake platform (cloud, logger, inert host services),
// recorders that the test drives by hand, the kit's theme and toasts, and a router in memory
// whose location the test can read.
import { Theme } from "@radix-ui/themes";
import { MotionGlobalConfig } from "motion/react";
import { act, useEffect, type ReactNode } from "react";
import { MemoryRouter, useLocation, type Location } from "react-router-dom";
import { vi, type Mock } from "vitest";
import { MicrophoneAccessStatus, type CreateRecorderOptions, type Recorder } from "../../audio";
import { render } from "../../kit/testing/render";
import { Toast } from "../../kit";
import { monitoring } from "../../monitoring";
import { platform } from "../../platform";
import { defaultFeatureFlags, featureFlagStore, type FeatureFlag } from "../../session";
import { bindFakePlatform, createMemorySecretStore } from "../../session/testing/fakes";
import { createFakeRecorder as createEngineFakeRecorder } from "../../documents/testing/fakeRecorder";

// Entrance animations end at once.
MotionGlobalConfig.skipAnimations = true;

/**
 * The engine's recorder without a microphone, its operations spied on: `start`, `stop` and
 * `finish` move its status as the real one does once it has settled; the test sets the recorded
 * time and grants access.
 */
export function createFakeRecorder(options: CreateRecorderOptions = {}): Recorder {
  const { recorder } = createEngineFakeRecorder(options);
  const spies: RecorderSpies = {
    start: vi.fn(recorder.start.bind(recorder)),
    stop: vi.fn(recorder.stop.bind(recorder)),
    finish: vi.fn(recorder.finish.bind(recorder)),
  };
  recorder.start = () => spies.start();
  recorder.stop = () => spies.stop();
  recorder.finish = (cancel) => spies.finish(cancel);
  recorderSpies.set(recorder, spies);
  return recorder;
}

interface RecorderSpies {
  start: Mock<() => Promise<void>>;
  stop: Mock<() => Promise<void>>;
  finish: Mock<(cancel?: boolean) => Promise<void>>;
}
const recorderSpies = new WeakMap<Recorder, RecorderSpies>();

/** The calls a fake recorder received. */
export function spiesOf(recorder: Recorder) {
  const spies = recorderSpies.get(recorder);
  if (!spies) throw new Error("not a fake recorder");
  return spies;
}

/** The events sent to monitoring, by name with their data. */
export function recordEvents() {
  const events: { name: string; data?: object }[] = [];
  vi.spyOn(monitoring, "sendEvent").mockImplementation((name, data) => {
    events.push(data === undefined ? { name } : { name, data });
  });
  return {
    events,
    names: () => events.map((event) => event.name),
  };
}

/**
 * The host services the engine reaches, inert: transcription requests stay pending unless the
 * test answers them through `transcribe`.
 */
export function bindCardPlatform() {
  const fakes = bindFakePlatform(platform);
  const transcribe = vi.fn(
    (request?: unknown): Promise<{ transcript: string; wordCount?: number }> =>
      new Promise(() => void request),
  );
  platform
    .bind("wakeLock", { request: () => Promise.resolve(), release: () => Promise.resolve() })
    .bind("clipboard", { writeText: () => Promise.resolve() } as never)
    .bind("audio", { transcribeAudio: transcribe } as never)
    .bind("secrets", createMemorySecretStore().store);
  return { ...fakes, transcribe };
}

export function setFlags(flags: Partial<Record<FeatureFlag, boolean>>) {
  featureFlagStore.featureFlags = { ...defaultFeatureFlags, ...flags };
}

export const current: { location?: Location } = {};

function LocationProbe() {
  const location = useLocation();
  useEffect(() => {
    current.location = location;
  });
  return null;
}

/** Renders `ui` inside the kit's theme and toasts, at `path` of a router in memory. */
export async function renderCard(ui: ReactNode, path = "/chat") {
  // One router for the whole test, so that a new element keeps the location.
  const router = (children: ReactNode) => (
    <Theme>
      <Toast.Provider>
        <MemoryRouter initialEntries={[path]}>
          {children}
          <LocationProbe />
        </MemoryRouter>
        <Toast.Viewport />
      </Toast.Provider>
    </Theme>
  );
  const rendered = await render(router(ui));
  return { ...rendered, rerender: (next: ReactNode) => rendered.rerender(router(next)) };
}

/** Grants the microphone: the engine starts a new record's recording by itself. */
export const grantMicrophone = (recorder: Recorder) =>
  update(() => {
    recorder.microphoneAccessStatus = MicrophoneAccessStatus.GRANTED;
  });

/** Lets pending promises, and the renders they cause, run. */
export const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });

/** Changes records inside `act`, so the views follow before the test looks. */
export const update = (change: () => void) =>
  act(async () => {
    change();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

/** The buttons (and other elements) whose trimmed text is exactly `text`. */
export function queryAllByText<E extends HTMLElement = HTMLButtonElement>(
  text: string,
  selector = "button, [role=menuitem]",
): E[] {
  return [...document.querySelectorAll<E>(selector)].filter(
    (element) => element.textContent.trim() === text,
  );
}

export function getByText<E extends HTMLElement = HTMLButtonElement>(
  text: string,
  selector = "button, [role=menuitem]",
): E {
  const [found] = queryAllByText<E>(text, selector);
  if (!found) throw new Error(`no ${selector} with the text "${text}"`);
  return found;
}

export async function click(element: HTMLElement) {
  await act(async () => {
    element.click();
    await Promise.resolve();
  });
  await settle();
}

/** Opens a menu of the component kit (it opens on a pointer press, not a click). */
export async function openMenu(trigger: HTMLElement) {
  act(() => {
    trigger.dispatchEvent(
      new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerType: "mouse" }),
    );
  });
  await settle();
}

/** Polls (letting timers and renders run) until `find` stops throwing; gives its value. */
export async function waitFor<T>(find: () => T, attempts = 100): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return find();
    } catch (failure) {
      if (attempt >= attempts) throw failure;
      await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    }
  }
}

/** What a person would read in the document. */
export const pageText = () => document.body.textContent;
