// Renders React elements into the test document (happy-dom), each step inside `act` so that
// effects and updates have settled when a test looks.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mounted = new Set<{ root: Root; container: HTMLElement }>();

/** Runs `work` inside `act` and lets the promises it started settle before the test looks. */
export async function step(work: () => unknown): Promise<void> {
  await act(async () => {
    work();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

export interface Rendered {
  container: HTMLElement;
  rerender(ui: ReactNode): Promise<void>;
}

export async function render(ui: ReactNode): Promise<Rendered> {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  mounted.add({ root, container });
  await step(() => root.render(ui));
  return { container, rerender: (next) => step(() => root.render(next)) };
}

/** Unmounts everything `render` mounted; call it after each test. */
export async function cleanup(): Promise<void> {
  for (const entry of mounted) {
    await step(() => entry.root.unmount());
    entry.container.remove();
  }
  mounted.clear();
  document.body.innerHTML = "";
}

/** The first element whose text is exactly `text` (after trimming). */
export function getByText(scope: ParentNode, text: string, selector = "*"): HTMLElement {
  const found = [...scope.querySelectorAll<HTMLElement>(selector)].find(
    (element) => element.textContent?.trim() === text,
  );
  if (!found) throw new Error(`no ${selector} with the text "${text}"`);
  return found;
}
