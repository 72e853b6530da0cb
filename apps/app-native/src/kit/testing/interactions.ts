// What a person does with a rendered screen, for tests: find elements by their text, click, open
// the kit's menus, and wait, each inside `act` so that renders have settled when the test looks.
import { act } from "react";

/** Lets pending promises, and the renders they cause, run. */
export const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });

/** Changes records inside `act`, so the views follow before the test looks. */
export const update = (change: () => void) =>
  act(async () => {
    change();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

/** The buttons (and other elements) whose trimmed text is exactly `text`. */
export function queryAllByText<E extends HTMLElement = HTMLButtonElement>(
  text: string,
  selector = "button, [role=menuitem]",
): E[] {
  return [...document.querySelectorAll<E>(selector)].filter(
    (element) => element.textContent.trim() === text,
  );
}

export function getByText<E extends HTMLElement = HTMLButtonElement>(
  text: string,
  selector = "button, [role=menuitem]",
): E {
  const [found] = queryAllByText<E>(text, selector);
  if (!found) throw new Error(`no ${selector} with the text "${text}"`);
  return found;
}

export async function click(element: HTMLElement) {
  await act(async () => {
    element.click();
    await Promise.resolve();
  });
  await settle();
}

/** Opens a menu of the component kit (it opens on a pointer press, not a click). */
export async function openMenu(trigger: HTMLElement) {
  act(() => {
    trigger.dispatchEvent(
      new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerType: "mouse" }),
    );
  });
  await settle();
}

/** Polls (letting timers and renders run) until `find` stops throwing; gives its value. */
export async function waitFor<T>(find: () => T, attempts = 100): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return find();
    } catch (failure) {
      if (attempt >= attempts) throw failure;
      await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    }
  }
}

/** What a person would read in the document. */
export const pageText = () => document.body.textContent;
