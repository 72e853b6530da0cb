import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { cleanup } from "../kit/testing/render";
import { DialogRouter, type DialogMap, type DialogProps } from "./DialogRouter";
import { bindShellPlatform, current, renderAt, resetStores } from "./testing/shellFixtures";

beforeEach(() => {
  bindShellPlatform();
  resetStores();
});

afterEach(cleanup);

/** A dialog that shows whether it is open and reports the open state it is asked for. */
function fixtureDialog(key: string) {
  return function FixtureDialog({ open, onOpenChange }: DialogProps) {
    return (
      <div data-dialog={key} data-open={String(open)}>
        <button data-action="close" onClick={() => onOpenChange(false)} />
        <button data-action="open" onClick={() => onOpenChange(true)} />
      </div>
    );
  };
}

const keys = ["account", "settings", "profile", "templates", "developer"];
const dialogs: DialogMap = Object.fromEntries(keys.map((key) => [key, fixtureDialog(key)]));

const mounted = () =>
  [...document.querySelectorAll<HTMLElement>("[data-dialog]")].map(
    (element) => `${element.dataset.dialog}:${element.dataset.open}`,
  );

const press = (key: string, action: "open" | "close") =>
  act(() => {
    document
      .querySelector<HTMLElement>(`[data-dialog="${key}"] [data-action="${action}"]`)!
      .click();
  });

it.each([
  { search: "", open: null },
  { search: "?dialog=profile", open: "profile" },
  { search: "?dialog=PROFILE&x=1", open: "profile" },
  { search: "?dialog=Developer&tab=feature-flags", open: "developer" },
  { search: "?dialog=billing", open: null },
  { search: "?tab=usage", open: null },
])(
  "mounts every dialog, in order, and opens the one named by $search",
  async ({ search, open }) => {
    await renderAt({ pathname: "/chat", search }, <DialogRouter dialogs={dialogs} />);
    expect(mounted()).toEqual(keys.map((key) => `${key}:${key === open}`));
    // Nothing touches the query by just reading it; an unknown key stays.
    expect(current.location!.search).toBe(search);
  },
);

it("closes by deleting the dialog parameter in a new entry, keeping the rest", async () => {
  const state = { side: "/chat" };
  await renderAt(
    {
      pathname: "/consultations/CST_1/documents/consultation:letter",
      search: "?a=1&dialog=account&tab=usage",
      state,
    },
    <DialogRouter dialogs={dialogs} />,
  );
  expect(mounted()).toContain("account:true");

  press("account", "close");

  expect(current.location).toMatchObject({
    pathname: "/consultations/CST_1/documents/consultation:letter",
    search: "?a=1&tab=usage",
    state,
  });
  expect(current.navigationType).toBe("PUSH");
  expect(mounted()).toEqual(keys.map((key) => `${key}:false`));
});

it("leaves the query alone when a dialog asks to open itself", async () => {
  await renderAt({ pathname: "/chat", search: "?x=2" }, <DialogRouter dialogs={dialogs} />);
  press("settings", "open");
  expect(current.location!.search).toBe("?x=2");
  expect(current.navigationType).toBe("POP");
  expect(mounted()).toContain("settings:false");
});
