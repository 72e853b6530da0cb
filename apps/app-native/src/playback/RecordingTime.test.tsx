import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "../kit/testing/render";
import { formatRecordingTime, RecordingTime } from "./RecordingTime";
import { fakeRecorder } from "./testing/fakeRecorder";

afterEach(cleanup);

describe("RecordingTime", () => {
  it("shows the time recorded with its machine-readable value", async () => {
    const { container } = await render(
      <RecordingTime recorder={fakeRecorder({ durationSeconds: 3725 })} />,
    );
    const time = container.querySelector("time")!;
    expect(time.textContent).toBe("01:02:05");
    expect(time.getAttribute("datetime")).toBe("PT01H02M05S");
  });

  it.each([
    { seconds: 0, text: "00:00:00" },
    { seconds: 59.9, text: "00:00:59" },
    { seconds: 90_000, text: "01:00:00" },
  ])("$seconds s reads as $text", ({ seconds, text }) => {
    expect(formatRecordingTime(seconds).text).toBe(text);
  });
});
