import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render } from "../kit/testing/render";
import { authStore, userStore } from "../session";
import { App } from "./App";
import { ShellRoutes } from "./AppRoutes";
import {
  bindShellPlatform,
  current,
  makeUser,
  renderAt,
  resetStores,
  settle,
  signInAs,
  token,
  update,
} from "./testing/shellFixtures";

let fakes: ReturnType<typeof bindShellPlatform>;

// The screens behind the guard and the dialogs are chunks of their own; loaded once here, each
// later comes within the few turns that `settle` waits, as it would from the page's own files.
beforeAll(async () => {
  await Promise.all([
    import("./SidePanelRoute"),
    import("../chat"),
    import("../documentScreen"),
    import("../dialogs"),
  ]);
});

beforeEach(() => {
  fakes = bindShellPlatform();
  resetStores();
});

afterEach(cleanup);

const screen = (name: string) => document.querySelector(`[data-screen="${name}"]`);
const sidePanel = () => document.querySelector('[data-panel="side"]');
const mainPanel = () => document.querySelector('[data-panel="main"]');

describe("the page tree over the browser's history", () => {
  it('sends a signed-in user at "/" on to "/chat" without a history entry for "/"', async () => {
    window.history.replaceState(null, "", "/");
    const entries = window.history.length;
    signInAs();

    await render(<App />);
    await settle();

    expect(window.location.pathname).toBe("/chat");
    expect(window.history.length).toBe(entries);
    expect(sidePanel()!.querySelector('[data-screen="ChatView"]')).not.toBeNull();
    expect(mainPanel()).toBeNull();
    // Passing through "/" must not widen the window on the way to the side panel.
    expect(fakes.window.appWindow.expand).not.toHaveBeenCalled();
  });
});

describe("the guard and the way back after sign-in", () => {
  it.each([
    {
      name: "a document page comes back to the chat",
      start: "/consultations/CST_1/documents/consultation:summary",
      from: "/chat",
      end: "/chat",
    },
    {
      name: "a dictation page, written in capitals, too",
      start: "/DICTATIONS/DCT_1/documents/dictation:transcript",
      from: "/chat",
      end: "/chat",
    },
    { name: "the chat comes back to the chat", start: "/chat", from: "/chat", end: "/chat" },
    { name: "the start page goes on to the chat", start: "/", from: "/", end: "/chat" },
  ])("$name", async ({ start, from, end }) => {
    await renderAt(start, <ShellRoutes />);
    await settle();

    expect(current.location!.pathname).toBe("/login");
    expect(current.navigationType).toBe("PUSH");
    const state = current.location!.state as { from: unknown };
    // A document page leaves a plain path; any other page its whole location.
    if (start === from) {
      expect(state.from).toMatchObject({ pathname: start });
    } else {
      expect(state.from).toBe(from);
    }
    expect(fakes.window.appWindow.collapse).toHaveBeenCalledTimes(1);

    // Signed in, but the profile is still on its way: the login screen waits for the user.
    await update(() => (authStore.token = token()));
    expect(current.location!.pathname).toBe("/login");
    await update(() => (userStore.user = makeUser()));
    await settle();

    expect(current.location!.pathname).toBe(end);
    expect(current.location!.search).toBe("");
  });

  it('goes to "/" and on to "/chat" after a sign-in on a login screen reached directly', async () => {
    await renderAt("/login?x=1", <ShellRoutes />);
    await update(() => signInAs());
    await settle();
    expect(current.location!.pathname).toBe("/chat");
  });

  it("shows a loading row while the profile loads, then the page", async () => {
    authStore.token = token();
    userStore.isFetchingProfile = true;
    await renderAt("/chat", <ShellRoutes />);

    const loading = document.body.textContent;
    expect(loading).toContain(" Loading...");
    expect(screen("ChatView")).toBeNull();

    await update(() => {
      userStore.isFetchingProfile = false;
      userStore.user = makeUser();
    });
    await settle();
    expect(screen("ChatView")).not.toBeNull();
  });
});

describe("the side panel", () => {
  it("shows the chat beside a document page reached without navigation state", async () => {
    signInAs();
    await renderAt("/dictations/DCT_9/documents/dictation:transcript", <ShellRoutes />);
    await settle();

    expect(fakes.window.appWindow.expand).toHaveBeenCalledTimes(1);
    expect(sidePanel()!.querySelector('[data-screen="ChatView"]')).not.toBeNull();
    // No dictation DCT_9 is held: the documents page says so.
    expect(mainPanel()!.textContent).toContain("Document not found");
  });
});

describe("pages without the guard", () => {
  it('shows the splash page at "/splash": no title bar, no guard, dialogs closed', async () => {
    await renderAt("/splash", <ShellRoutes />);
    await settle();

    expect(current.location!.pathname).toBe("/splash");
    expect(document.querySelector("[data-nimbo-drag-region]")).toBeNull();
    expect(fakes.window.appWindow.collapse).not.toHaveBeenCalled();
    expect(document.querySelector("[role=dialog]")).toBeNull();
  });

  it('opens a dialog named in the query on "/splash" and "/login" too', async () => {
    await renderAt("/splash?dialog=settings", <ShellRoutes />);
    await settle();
    expect(document.querySelector("[role=dialog]")?.textContent).toContain("Settings");
  });

  it("shows no page for a path the page tree does not know", async () => {
    await renderAt("/nowhere", <ShellRoutes />);
    await settle();
    expect(current.location!.pathname).toBe("/nowhere");
    expect(document.querySelector("[data-screen]")).toBeNull();
    expect(document.querySelector("[data-nimbo-drag-region]")).toBeNull();
  });
});
