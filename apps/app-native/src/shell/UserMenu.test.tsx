import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup } from "../kit/testing/render";
import { monitoring } from "../monitoring";
import { RecorderStatus } from "../audio";
import { documentStore, type Consultation } from "../documents";
import { hydrateDocumentStore } from "../documents/testing";
import { createFakeRecorder } from "../documents/testing/fakeRecorder";
import { authStore, featureFlagStore, FeatureFlag, type User } from "../session";
import { UserMenu } from "./UserMenu";
import {
  bindShellPlatform,
  current,
  makeUser,
  renderAt,
  resetStores,
  settle,
  signInAs,
  textOf,
} from "./testing/shellFixtures";

let fakes: ReturnType<typeof bindShellPlatform>;
let events: { name: string; search: string }[];

beforeEach(() => {
  fakes = bindShellPlatform();
  resetStores();
  events = [];
  // Each event with the query as it stood when the event went out.
  vi.spyOn(monitoring, "sendEvent").mockImplementation((name) => {
    events.push({ name, search: current.location!.search });
  });
});

afterEach(async () => {
  await cleanup();
  vi.restoreAllMocks();
});

const trigger = () => document.querySelector<HTMLElement>("[aria-haspopup=menu]")!;

async function openMenu() {
  act(() => {
    trigger().dispatchEvent(
      new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerType: "mouse" }),
    );
  });
  await settle();
}

/** The open menu, top to bottom: item texts, "---" for separators, "(x)" for disabled items. */
function menuEntries(menu = document.querySelector("[role=menu]")!): string[] {
  return [...menu.querySelectorAll("[role=menuitem], [role=separator]")].map((entry) => {
    if (entry.getAttribute("role") === "separator") return "---";
    const text = entry.textContent.trim();
    return entry.hasAttribute("data-disabled") ? `(${text})` : text;
  });
}

const item = (text: string) =>
  [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find(
    (entry) => entry.textContent.trim() === text,
  )!;

const choose = async (text: string) => {
  act(() => item(text).click());
  await settle();
};

async function openThemeMenu() {
  act(() => {
    item("Theme").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
  });
  await settle();
  return document.querySelectorAll("[role=menu]")[1];
}

const internal: Partial<User> = { organization: { name: "daroveri", displayName: "Daroveri" } };

describe("UserMenu", () => {
  it("shows nothing while no user is known", async () => {
    const { container } = await renderAt("/chat", <UserMenu />);
    expect(textOf(container)).toBe("");
  });

  it.each([
    {
      name: "a user of another organisation, default flags",
      user: makeUser(),
      flags: {},
      entries: ["Account", "Profile", "Settings", "Theme", "---", "(Clinic North)", "Sign out"],
    },
    {
      name: "with custom templates",
      user: makeUser(),
      flags: { [FeatureFlag.FEATURE_CUSTOM_TEMPLATES]: true },
      entries: [
        "Account",
        "Profile",
        "Settings",
        "Templates",
        "Theme",
        "---",
        "(Clinic North)",
        "Sign out",
      ],
    },
    {
      name: "an internal user",
      user: makeUser(internal),
      flags: {},
      entries: [
        "Account",
        "Profile",
        "Settings",
        "Theme",
        "---",
        "Developer",
        "---",
        "(Daroveri)",
        "Sign out",
      ],
    },
    {
      name: "a user without an organisation",
      user: makeUser({ organization: null }),
      flags: {},
      entries: ["Account", "Profile", "Settings", "Theme", "---", "Sign out"],
    },
  ])("offers the items for $name", async ({ user, flags, entries }) => {
    signInAs(user);
    Object.assign(featureFlagStore.featureFlags, flags);
    await renderAt("/chat", <UserMenu />);
    await openMenu();
    expect(menuEntries()).toEqual(entries);
  });

  it.each([
    { firstName: "Ann", lastName: "Bee", imageUrl: null, avatar: "AB" },
    { firstName: "Ann", lastName: "", imageUrl: null, avatar: "A" },
    { firstName: "", lastName: "Bee", imageUrl: null, avatar: "B" },
    { firstName: "", lastName: "", imageUrl: null, avatar: "Me" },
    { firstName: "", lastName: "", imageUrl: "https://img.example/a.png", avatar: "Me" },
  ])(
    "shows $avatar in the avatar of $firstName $lastName while no picture has loaded",
    async ({ avatar, ...profile }) => {
      signInAs(makeUser({ email: "doc@clinic.example" }, profile));
      await renderAt("/chat", <UserMenu />);
      await settle();
      const initials = trigger().querySelector(".rt-AvatarFallback")!.textContent;
      const name = trigger().querySelector(".rt-Text")!.textContent;
      expect(initials).toBe(avatar);
      expect(name).toBe([profile.firstName, profile.lastName].filter(Boolean).join(" ") || "doc");
    },
  );

  it.each([
    { label: "Account", event: "clicked-account", dialog: "account" },
    { label: "Profile", event: "clicked-profile", dialog: "profile" },
    { label: "Settings", event: "clicked-settings", dialog: "settings" },
    { label: "Templates", event: "clicked-templates", dialog: "templates" },
  ])("sends $event, then opens the $dialog dialog keeping the query", async (row) => {
    signInAs();
    featureFlagStore.featureFlags[FeatureFlag.FEATURE_CUSTOM_TEMPLATES] = true;
    await renderAt({ pathname: "/chat", search: "?x=1", state: { side: "/chat" } }, <UserMenu />);
    await openMenu();
    await choose(row.label);

    expect(events).toEqual([{ name: row.event, search: "?x=1" }]);
    expect(current.location).toMatchObject({
      search: `?x=1&dialog=${row.dialog}`,
      state: { side: "/chat" },
    });
  });

  it("opens the developer dialog without an event", async () => {
    signInAs(makeUser(internal));
    await renderAt("/chat", <UserMenu />);
    await openMenu();
    await choose("Developer");
    expect(events).toEqual([]);
    expect(current.location!.search).toBe("?dialog=developer");
  });

  it("switches the theme, with the theme in force disabled", async () => {
    signInAs();
    await renderAt("/chat", <UserMenu />);
    await openMenu();
    expect(menuEntries(await openThemeMenu())).toEqual(["(Light)", "Dark"]);
    expect(document.documentElement.classList.contains("light")).toBe(true);

    await choose("Dark");
    expect(events.map((event) => event.name)).toEqual(["clicked-dark-theme"]);
    expect(localStorage.getItem("theme")).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(document.documentElement.style.colorScheme).toBe("dark");

    await openMenu();
    expect(menuEntries(await openThemeMenu())).toEqual(["Light", "(Dark)"]);
    await choose("Light");
    expect(events.map((event) => event.name)).toEqual([
      "clicked-dark-theme",
      "clicked-light-theme",
    ]);
    expect(localStorage.getItem("theme")).toBe("light");
  });

  it.each([
    { case: "nothing recorded: no question", seconds: 0, answers: [], asked: 0, signedOut: true },
    { case: "a recording, declined", seconds: 5, answers: [false], asked: 1, signedOut: false },
    { case: "a recording, confirmed", seconds: 5, answers: [true], asked: 1, signedOut: true },
    {
      case: "a recording that cannot be stored, declined then",
      seconds: 5,
      failStore: true,
      answers: [true, false],
      asked: 2,
      signedOut: false,
    },
    {
      case: "a recording that cannot be stored, confirmed then",
      seconds: 5,
      failStore: true,
      answers: [true, true],
      asked: 2,
      signedOut: true,
    },
  ])("signs out: $case", async ({ seconds, failStore, answers, asked, signedOut }) => {
    hydrateDocumentStore(null);
    signInAs();
    const fake = createFakeRecorder();
    const { recorder } = fake;
    Object.assign(recorder, {
      durationSeconds: seconds,
      status: seconds > 0 ? RecorderStatus.STARTED : RecorderStatus.STOPPED,
    });
    if (failStore) recorder.finish = () => Promise.reject(new Error("disk full"));
    const consultation = { id: "CST_1", createdAt: new Date(0), recorder };
    await documentStore.upsert("consultations", consultation as unknown as Consultation);
    for (const answer of answers) fakes.confirm.mockResolvedValueOnce(answer);
    // What the recorder had come to when the session was ended.
    let statusAtSignOut: number | undefined;
    fakes.auth.service.logout.mockImplementation(() => {
      statusAtSignOut = recorder.status;
      return Promise.resolve(null);
    });
    await renderAt("/chat", <UserMenu />);
    await openMenu();
    await choose("Sign out");
    await settle();

    expect(fakes.confirm.mock.calls.map(([message]) => message)).toEqual(
      [
        "A recording has not been saved yet. Save it and sign out?",
        "The recording could not be saved. Sign out anyway and lose it?",
      ].slice(0, asked),
    );
    expect(authStore.token === null).toBe(signedOut);
    if (!signedOut) return;
    expect(fakes.auth.service.logout).toHaveBeenCalledTimes(1);
    if (!failStore) {
      expect(statusAtSignOut).toBe(
        seconds > 0 ? RecorderStatus.FINISHED : RecorderStatus.CANCELLED,
      );
    }
  });
});
