import { StrictMode } from "react";
import { Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, expect, it } from "vitest";
import { cleanup, getByText } from "../kit/testing/render";
import { authStore, userStore } from "../session";
import { AuthGuard } from "./AuthGuard";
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
