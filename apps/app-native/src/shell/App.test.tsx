import { QueryObserver } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, getByText, render } from "../kit/testing/render";
import { AppProviders } from "./App";
import { queryClient } from "./queryClient";
import { bindShellPlatform, resetStores, settle } from "./testing/shellFixtures";

let fakes: ReturnType<typeof bindShellPlatform>;

beforeEach(() => {
  fakes = bindShellPlatform();
  resetStores();
  document.documentElement.className = "";
});

afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  await cleanup();
});

describe("the error boundary", () => {
  let failing = true;

  function Fragile() {
    if (failing) throw new Error("render failed");
    return <p>recovered</p>;
  }

  it("shows the fallback, logs the error, and renders again on Try Again", async () => {
    // React reports the caught error on the console as well.
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    failing = true;
    await render(
      <AppProviders>
        <Fragile />
      </AppProviders>,
    );

    const alert = document.querySelector("[role=alert]")!;
    expect(alert.textContent).toBe(
      "MARVEK encountered an unexpected problem.If it persists, please contact support@marvek.example",
    );
    expect(alert.querySelector("a")!.getAttribute("href")).toBe("mailto:support@marvek.example");
    expect(fakes.log.records.map((record) => [record.level, record.message])).toEqual([
      ["error", "render failed"],
    ]);

    failing = false;
    act(() => getByText(document.body, "Try Again", "button").click());
    expect(document.querySelector("[role=alert]")).toBeNull();
    expect(getByText(document.body, "recovered", "p")).toBeDefined();
  });
});

describe("the theme", () => {
  it.each([
    { stored: null, applied: "light" },
    { stored: "dark", applied: "dark" },
    { stored: "light", applied: "light" },
  ])("applies $applied with $stored stored under 'theme'", async ({ stored, applied }) => {
    if (stored) localStorage.setItem("theme", stored);
    await render(
      <AppProviders>
        <p />
      </AppProviders>,
    );
    await settle();
    const root = document.documentElement;
    expect(root.classList.contains(applied)).toBe(true);
    expect(root.style.colorScheme).toBe(applied);
    // The kit's theme root takes its appearance from that class.
    const themeRoot = document.querySelector<HTMLElement>(".radix-themes")!;
    expect(themeRoot.dataset.accentColor).toBe("teal");
    expect(themeRoot.classList.contains("light") || themeRoot.classList.contains("dark")).toBe(
      false,
    );
  });
});

describe("queryClient", () => {
  it("retries a failed query three times, 1, 2 and 4 seconds apart, then reports its error", async () => {
    vi.useFakeTimers({ now: 0, toFake: ["setTimeout", "clearTimeout", "Date"] });
    const attempts: number[] = [];
    const observer = new QueryObserver(queryClient, {
      queryKey: ["always-failing"],
      queryFn: () => {
        attempts.push(Date.now());
        return Promise.reject(new Error("unavailable"));
      },
    });
    let failure: unknown = null;
    const unsubscribe = observer.subscribe((result) => {
      if (result.isError) failure = result.error;
    });

    await vi.advanceTimersByTimeAsync(6_999);
    expect(attempts).toEqual([0, 1000, 3000]);
    expect(failure).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts).toEqual([0, 1000, 3000, 7000]);
    expect(failure).toEqual(new Error("unavailable"));

    unsubscribe();
    queryClient.clear();
  });
});
