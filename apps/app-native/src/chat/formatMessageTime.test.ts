import { describe, expect, it } from "vitest";
import { formatMessageTime, timeLabelPositions } from "./formatMessageTime";

describe("timeLabelPositions", () => {
  it.each([
    { name: "no messages", times: [], labels: [] },
    { name: "the first message always", times: [1_000], labels: [0] },
    { name: "4 s apart share one label", times: [0, 4_000], labels: [0] },
    { name: "6 s after the second gets its own", times: [0, 4_000, 10_000], labels: [0, 2] },
    { name: "exactly 5 s is no new label", times: [0, 5_000, 5_001], labels: [0, 2] },
    { name: "the gap counts from the last label", times: [0, 3_000, 6_000, 9_000], labels: [0, 2] },
  ])("$name", ({ times, labels }) => {
    expect([...timeLabelPositions(times)]).toEqual(labels);
  });
});

describe("formatMessageTime", () => {
  const now = new Date(2025, 2, 14, 16, 30).getTime();

  it("shows hour and minute on a 12-hour clock for a message of today", () => {
    const label = formatMessageTime(new Date(2025, 2, 14, 15, 5).getTime(), now);
    expect(label).toMatch(/^3:05\s?PM$/i);
  });

  it.each([
    { name: "yesterday", date: new Date(2025, 2, 13, 9, 7), day: "13" },
    // Same day of the month, another month: still not today.
    { name: "a month ago", date: new Date(2025, 1, 14, 9, 7), day: "14" },
  ])("adds the day and the short month for $name", ({ date, day }) => {
    const label = formatMessageTime(date.getTime(), now);
    expect(label).toMatch(/9:07\s?AM/i);
    expect(label).toContain(day);
    expect(label).toContain(date.toLocaleString(undefined, { month: "short" }));
  });
});
