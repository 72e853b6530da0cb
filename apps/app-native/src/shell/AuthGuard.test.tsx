import { StrictMode } from "react";
import { BrowserRouter, Route, Routes, useLocation, type Location } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, getByText, render } from "../kit/testing/render";
import { AppProviders } from "./App";
import { authStore, userStore } from "../session";
import { AuthGuard, redirectSignedOutStart } from "./AuthGuard";
import {
  bindShellPlatform,
  current,
  makeUser,
  renderAt,
  resetStores,
  settle,
  signInAs,
  textOf,
  token,
  update,
} from "./testing/shellFixtures";

let fakes: ReturnType<typeof bindShellPlatform>;

beforeEach(() => {
  fakes = bindShellPlatform();
  resetStores();
});

afterEach(cleanup);

const guarded = (
  <Routes>
    <Route element={<AuthGuard />}>
      <Route path="/chat" element={<p>chat</p>} />
    </Route>
    <Route path="/login" element={<p>login</p>} />
  </Routes>
);

it("narrows the window when the sign-in state changes, not on every render", async () => {
  signInAs();
  // The page renders in strict mode, which renders every component twice.
  await renderAt("/chat", <StrictMode>{guarded}</StrictMode>);

  // Renders of a signed-in guard (profile reloads) never touch the window.
  for (const fetching of [true, false, true, false]) {
    await update(() => (userStore.isFetchingProfile = fetching));
  }
  expect(fakes.window.appWindow.collapse).not.toHaveBeenCalled();

  await update(() => (authStore.token = null));
  await settle();
  expect(current.location!.pathname).toBe("/login");
  expect(fakes.window.appWindow.collapse).toHaveBeenCalledTimes(1);
});

it("ignores a failed collapse and still sends the user to the login screen", async () => {
  fakes.window.appWindow.collapse.mockImplementation(() => Promise.reject(new Error("no window")));
  await renderAt("/chat", guarded);
  await settle();
  expect(current.location!.pathname).toBe("/login");
  expect(fakes.log.records).toEqual([]);
});

it("keeps the signed-in routes back while the profile loads", async () => {
  authStore.token = token();
  userStore.isFetchingProfile = true;
  const { container } = await renderAt("/chat", guarded);
  expect(textOf(container)).toBe(" Loading...");
  expect(container.querySelector("svg")).not.toBeNull();

  await update(() => {
    userStore.user = makeUser();
    userStore.isFetchingProfile = false;
  });
  expect(textOf(container)).toBe("chat");
});

it("explains a failed profile load and offers Retry and Sign out", async () => {
  const { HttpError } = await import("../platform");
  authStore.token = token();
  userStore.fetchProfileError = new HttpError(503, "Failed to fetch user profile");
  const { container } = await renderAt("/chat", guarded);
  const button = (text: string) => getByText(container, text, "button");
  expect(textOf(container)).toContain("There is a problem with your account.");

  fakes.cloud.on("GET", "/v1/users/me", { body: { user: makeUser() } });
  await update(() => button("Retry").click());
  await settle();
  expect(fakes.cloud.requestsTo("GET", "/v1/users/me")).toHaveLength(1);
  expect(textOf(container)).toBe("chat");

  await update(() => {
    userStore.user = null;
    userStore.fetchProfileError = new HttpError(500, "Failed to fetch user profile");
  });
  await update(() => button("Sign out").click());
  await settle();
  expect(authStore.token).toBeNull();
  expect(fakes.auth.service.logout).toHaveBeenCalledOnce();
  expect(current.location!.pathname).toBe("/login");
});

describe("a start on the page's own history", () => {
  let seen: Location | undefined;
  function Seen() {
    seen = useLocation();
    return null;
  }

  /** Starts the page at `path`, redirected before the first render or not, as the page does. */
  async function start(path: string, beforeFirstRender: boolean) {
    window.history.replaceState(null, "", path);
    const entries = window.history.length;
    if (beforeFirstRender) redirectSignedOutStart();
    const { container } = await render(
      <AppProviders>
        <BrowserRouter>
          <Routes>
            <Route element={<AuthGuard />}>
              <Route path="/" element={<p>home</p>} />
            </Route>
            <Route path="/login" element={<p>login</p>} />
            <Route path="*" element={<p>other</p>} />
          </Routes>
          <Seen />
        </BrowserRouter>
      </AppProviders>,
    );
    await settle();
    const from = (seen?.state as { from?: Location } | null)?.from;
    return {
      path: seen?.pathname,
      from: from && { pathname: from.pathname, search: from.search, hash: from.hash },
      newEntries: window.history.length - entries,
      collapses: fakes.window.appWindow.collapse.mock.calls.length,
      text: textOf(container),
    };
  }

  it.each([
    {
      start: "/ without a session",
      path: "/",
      session: false,
      after: {
        path: "/login",
        from: { pathname: "/", search: "", hash: "" },
        newEntries: 1,
        collapses: 1,
        text: "login",
      },
    },
    {
      start: "/ with a session held",
      path: "/",
      session: true,
      after: { path: "/", from: undefined, newEntries: 0, collapses: 0, text: " Loading..." },
    },
    {
      start: "an unguarded path",
      path: "/somewhere",
      session: false,
      after: { path: "/somewhere", from: undefined, newEntries: 0, collapses: 0, text: "other" },
    },
  ])("ends at $start where the guard's redirect ends", async ({ path, session, after }) => {
    const results = [];
    for (const beforeFirstRender of [false, true]) {
      resetStores();
      fakes = bindShellPlatform();
      if (session) authStore.token = token();
      results.push(await start(path, beforeFirstRender));
      await cleanup();
    }
    expect(results).toEqual([after, after]);
  });
});
