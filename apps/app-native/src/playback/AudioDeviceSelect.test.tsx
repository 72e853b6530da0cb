import { Theme } from "@radix-ui/themes";
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, step } from "../kit/testing/render";
import { AudioDeviceSelect } from "./AudioDeviceSelect";
import { fakeRecorder } from "./testing/fakeRecorder";

afterEach(cleanup);

const device = (deviceId: string, label: string) => ({
  deviceId,
  label,
  groupId: "g",
  kind: "audioinput" as const,
});

describe("AudioDeviceSelect", () => {
  it("waits for the device list, then shows the recorder's device", async () => {
    const recorder = fakeRecorder({ deviceId: "b" });
    const { container } = await render(
      <Theme>
        <AudioDeviceSelect recorder={recorder} />
      </Theme>,
    );
    const trigger = container.querySelector<HTMLButtonElement>("[role=combobox]")!;
    expect(trigger.disabled).toBe(true);
    expect(trigger.textContent).toBe("Fetching devices...");

    await step(() => (recorder.deviceList = [device("a", "Desk"), device("b", "Headset")]));
    expect(trigger.disabled).toBe(false);
    expect(trigger.textContent).toBe("Headset");
  });
});
