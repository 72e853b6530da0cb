import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, getByText, render } from "../kit/testing/render";
import { HttpError } from "../platform";
import { authStore, userStore } from "../session";
import { LoginError } from "./LoginError";
import { LoginScreen } from "./LoginScreen";
import { bindShellPlatform, renderAt, resetStores, settle, update } from "./testing/shellFixtures";

let fakes: ReturnType<typeof bindShellPlatform>;

beforeEach(() => {
  fakes = bindShellPlatform();
  resetStores();
});

afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  await cleanup();
});

const mail =
  "mailto:support@marvek.example?subject=MARVEK: Account setup&body=Hi, I'm having trouble logging in.";

describe("LoginError", () => {
  it.each([
    {
      name: "401",
      error: new HttpError(401, "expired"),
      color: "orange",
      texts: ["Your session has expired, please login again to continue using MARVEK"],
      links: [],
    },
    {
      name: "408",
      error: new HttpError(408, "timeout"),
      color: "red",
      texts: [
        "We were unable to connect to our servers, this could be due to your firewall or network settings.",
        "You can find out more about this issue in our FAQ's.Please email support@marvek.example if this issue persists.",
      ],
      links: [
        ["FAQ's", "http://localhost:6060/site/faqs/"],
        ["support@marvek.example", mail],
      ],
      greyed: 1,
    },
    {
      name: "403",
      error: new HttpError(403, ""),
      color: "orange",
      texts: ["Your account is still being setup.Please email support@marvek.example"],
      links: [["support@marvek.example", mail]],
    },
    {
      name: "500",
      error: new HttpError(500, "boom"),
      color: "red",
      texts: [
        "There is a problem with your account.Please try again, or email support@marvek.example if this issue persists.",
      ],
      links: [["support@marvek.example", mail]],
    },
    {
      name: "an error without a status code",
      error: new TypeError("Could not connect"),
      color: "red",
      texts: [
        "There is a problem with your account.Please try again, or email support@marvek.example if this issue persists.",
      ],
      links: [["support@marvek.example", mail]],
    },
  ])("explains $name", async ({ error, color, texts, links, greyed }) => {
    const { container } = await render(<LoginError error={error} />);
    const callout = container.firstElementChild as HTMLElement;
    expect(callout.dataset.accentColor).toBe(color);
    const paragraphs = [...callout.querySelectorAll("p")];
    expect(paragraphs.map((p) => p.textContent)).toEqual(texts);
    if (greyed !== undefined) expect(paragraphs[greyed].dataset.accentColor).toBe("gray");
    expect(
      [...callout.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")]),
    ).toEqual(links);
    // Links leave the window for the system browser or mail program.
    for (const a of callout.querySelectorAll("a")) expect(a.target).toBe("_blank");
  });
});

describe("LoginScreen", () => {
  const mainButton = () =>
    [...document.querySelectorAll("button")].find((b) =>
      ["Login", "Try again"].includes(b.textContent),
    )!;

  it("shows the title bar without a menu, the logo and Login", async () => {
    await renderAt("/login", <LoginScreen />);
    expect(document.querySelector("[data-nimbo-drag-region]")).not.toBeNull();
    expect(document.querySelector("[aria-haspopup=menu]")).toBeNull();
    expect(document.querySelector('svg[role="img"]')).not.toBeNull();
    expect(mainButton().textContent).toBe("Login");
    expect(document.querySelector("[role=alert], .rt-CalloutRoot")).toBeNull();
  });

  it.each([
    { name: "a sign-in error", set: () => (authStore.error = new HttpError(408, "timeout")) },
    {
      name: "a profile error",
      set: () => (userStore.fetchProfileError = new HttpError(401, "Failed to fetch user profile")),
    },
  ])("offers to try again after $name", async ({ set }) => {
    set();
    await renderAt("/login", <LoginScreen />);
    expect(mainButton().textContent).toBe("Try again");
    expect(document.querySelector(".rt-CalloutRoot")).not.toBeNull();
  });

  it("prefers the sign-in error over the profile error", async () => {
    authStore.error = new HttpError(408, "timeout");
    userStore.fetchProfileError = new HttpError(403, "");
    await renderAt("/login", <LoginScreen />);
    expect(document.querySelector<HTMLElement>(".rt-CalloutRoot")!.dataset.accentColor).toBe("red");
  });

  it("signs in, and lets the user press again a second later even while the sign-in is pending", async () => {
    await renderAt("/login", <LoginScreen />);
    expect(mainButton().disabled).toBe(false);
    // After the first render: rendering waits on timers of its own.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });

    act(() => mainButton().click());
    expect(fakes.auth.service.login).toHaveBeenCalledTimes(1);
    expect(authStore.isAuthenticating).toBe(true);
    expect(mainButton().disabled).toBe(true);

    act(() => {
      vi.advanceTimersByTime(999);
    });
    expect(mainButton().disabled).toBe(true);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(mainButton().disabled).toBe(false);
    expect(authStore.isAuthenticating).toBe(true);

    // A change of the pending flag sets the button again.
    await update(() => (authStore.isAuthenticating = false));
    expect(mainButton().disabled).toBe(false);
    await update(() => (authStore.isAuthenticating = true));
    expect(mainButton().disabled).toBe(true);
  });

  it("starts disabled while the stored session is being checked", async () => {
    authStore.isAuthenticating = true;
    await renderAt("/login", <LoginScreen />);
    expect(mainButton().disabled).toBe(true);
    await update(() => (authStore.isAuthenticating = false));
    expect(mainButton().disabled).toBe(false);
  });

  it("offers Logout only after a profile failure; it signs out, then reloads the page", async () => {
    authStore.error = new HttpError(500, "denied");
    await renderAt("/login", <LoginScreen />);
    expect(() => getByText(document.body, "Logout", "button")).toThrow();
    await cleanup();

    const reload = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload });
    userStore.fetchProfileError = new TypeError("Could not connect");
    await renderAt("/login", <LoginScreen />);
    act(() => getByText(document.body, "Logout", "button").click());
    await settle();
    expect(fakes.auth.service.logout).toHaveBeenCalledTimes(1);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
