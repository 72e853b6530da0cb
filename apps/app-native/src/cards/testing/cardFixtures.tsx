// The cards under test (also inside the chat, which shows them): the fake platform (cloud,
// logger, inert host services), recorders that the test drives by hand, the kit's theme and
// toasts, and a router in memory whose location the test can read.
import { Theme } from "@radix-ui/themes";
import { MotionGlobalConfig } from "motion/react";
import { useEffect, type ReactNode } from "react";
import { MemoryRouter, useLocation, type Location } from "react-router-dom";
import { vi, type Mock } from "vitest";
import { MicrophoneAccessStatus, type CreateRecorderOptions, type Recorder } from "../../audio";
import { update } from "../../kit/testing/interactions";
import { render } from "../../kit/testing/render";
import { Toast } from "../../kit";
import { platform } from "../../platform";
import { bindInertHostServices } from "../../platform/testing/inertHost";
import { bindFakePlatform } from "../../session/testing/fakes";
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

/** The fake cloud, and the other host services the engine reaches, inert. */
export function bindCardPlatform() {
  return { ...bindFakePlatform(platform), ...bindInertHostServices(platform) };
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
