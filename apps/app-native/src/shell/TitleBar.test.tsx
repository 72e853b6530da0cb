import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { connectivityStore } from "../connectivity";
import { cleanup, render } from "../kit/testing/render";
import { App } from "./App";
import { TitleBar, type TitleBarProps } from "./TitleBar";
import {
  bindShellPlatform,
  deferred,
  renderAt,
  resetStores,
  settle,
  signInAs,
} from "./testing/shellFixtures";

// The update button is the updates area's (tested there); here only where the title bar puts it.
vi.mock("../updates", () => ({
  UpdateDialog: () => <span data-screen="UpdateDialog" hidden />,
}));

let fakes: ReturnType<typeof bindShellPlatform>;

// The user menu is a module the title bar loads once there is a user; loaded here beforehand, it
// is in place within the render, as in the page once its chunk has arrived.
beforeAll(() => import("./UserMenu"));

beforeEach(() => {
  fakes = bindShellPlatform();
  resetStores();
});

afterEach(cleanup);

const bar = () => document.querySelector<HTMLElement>("[data-nimbo-drag-region]")!;
const button = (label: string) => document.querySelector<HTMLElement>(`[aria-label="${label}"]`);
const updateSlot = () => document.querySelector('[data-screen="UpdateDialog"]');
const click = (element: HTMLElement) => act(() => element.click());

describe("TitleBar", () => {
  it.each([
    { isOnline: true, isApiAvailable: true, accent: "gray", pill: null, update: true },
    { isOnline: false, isApiAvailable: true, accent: "red", pill: "Offline", update: false },
    { isOnline: false, isApiAvailable: false, accent: "red", pill: "Offline", update: false },
    {
      isOnline: true,
      isApiAvailable: false,
      accent: "red",
      pill: "Unable to reach API",
      update: true,
    },
  ])(
    "online $isOnline, service reachable $isApiAvailable: $accent",
    async ({ isOnline, isApiAvailable, accent, pill, update }) => {
      Object.assign(connectivityStore, { isOnline, isApiAvailable });
      await renderAt("/chat", <TitleBar />);

      expect(bar().dataset.accentColor).toBe(accent);
      const pillText = [...bar().querySelectorAll("button")]
        .map((element) => element.textContent)
        .find((text) => text === "Offline" || text === "Unable to reach API");
      expect(pillText ?? null).toBe(pill);
      expect(updateSlot() !== null).toBe(update);
    },
  );

  it("marks the row and its left item as the window's drag region, and nothing else", async () => {
    signInAs();
    await renderAt("/chat", <TitleBar />);
    const marked = [...document.querySelectorAll("[data-nimbo-drag-region]")];
    expect(marked).toHaveLength(2);
    expect(marked[1].parentElement).toBe(marked[0]);
    // The user menu sits in the left item but is not itself a drag handle.
    expect(marked[1].querySelector("button")!.hasAttribute("data-nimbo-drag-region")).toBe(false);
  });

  it.each<{ props: TitleBarProps; shown: string[] }>([
    { props: {}, shown: ["menu", "Minimize", "Quit"] },
    { props: { disableUserMenu: true }, shown: ["Minimize", "Quit"] },
    { props: { disableMinimize: true, disableClose: true }, shown: ["menu"] },
  ])("shows what is not disabled: $shown", async ({ props, shown }) => {
    signInAs();
    await renderAt("/chat", <TitleBar {...props} />);
    const present = [
      document.querySelector("[aria-haspopup=menu]") && "menu",
      button("Minimize") && "Minimize",
      button("Quit") && "Quit",
    ].filter(Boolean);
    expect(present).toEqual(shown);
  });

  it("minimises the window", async () => {
    await renderAt("/chat", <TitleBar />);
    click(button("Minimize")!);
    expect(fakes.window.appWindow.minimise).toHaveBeenCalledTimes(1);
  });

  it.each([
    { confirmed: false, closes: 0 },
    { confirmed: true, closes: 1 },
  ])("quits only when confirmed ($confirmed)", async ({ confirmed, closes }) => {
    fakes.confirm.mockResolvedValue(confirmed);
    await renderAt("/chat", <TitleBar />);
    click(button("Quit")!);
    await settle();
    expect(fakes.confirm).toHaveBeenCalledWith("Are you sure?", "Quit MARVEK");
    expect(fakes.window.appWindow.close).toHaveBeenCalledTimes(closes);
  });
});

describe("a close asked for by the window manager", () => {
  it("gets the same confirmation, once however often it is asked, and closes when confirmed", async () => {
    window.history.replaceState(null, "", "/splash");
    const answer = deferred<boolean>();
    fakes.confirm.mockReturnValue(answer.promise);
    await render(<App />);
    expect(fakes.window.closeListenerCount()).toBe(1);

    fakes.window.requestClose();
    fakes.window.requestClose();
    await settle();
    expect(fakes.confirm).toHaveBeenCalledTimes(1);
    expect(fakes.confirm).toHaveBeenCalledWith("Are you sure?", "Quit MARVEK");
    expect(fakes.window.appWindow.close).not.toHaveBeenCalled();

    act(() => answer.resolve(true));
    await settle();
    expect(fakes.window.appWindow.close).toHaveBeenCalledTimes(1);
  });

  it("leaves the window open when the user declines, and asks again next time", async () => {
    window.history.replaceState(null, "", "/splash");
    await render(<App />);
    fakes.window.requestClose();
    await settle();
    fakes.window.requestClose();
    await settle();
    expect(fakes.confirm).toHaveBeenCalledTimes(2);
    expect(fakes.window.appWindow.close).not.toHaveBeenCalled();
  });

  it("stops listening when the page's root goes", async () => {
    window.history.replaceState(null, "", "/splash");
    await render(<App />);
    await cleanup();
    expect(fakes.window.closeListenerCount()).toBe(0);
  });
});
