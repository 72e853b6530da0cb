import { Theme } from "@radix-ui/themes";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, getByText, render, step } from "../kit/testing/render";
import { ConnectivityIndicator } from "./ConnectivityIndicator";
import { connectivityStore } from "./connectivityStore";
import { answers, heldAnswer, resetConnectivityStore, serveHealth } from "./testing/fakeHealth";

let server: ReturnType<typeof serveHealth>;

beforeEach(() => {
  resetConnectivityStore();
  server = serveHealth();
});

afterEach(cleanup);

const show = () =>
  render(
    <Theme>
      <ConnectivityIndicator />
    </Theme>,
  );

/** Lets the check's promises and the re-render run. */
const settle = () => step(() => undefined);

const click = (element: HTMLElement) => step(() => element.click());

describe("ConnectivityIndicator", () => {
  it("shows nothing while online with the service reachable", async () => {
    const { container } = await show();
    expect(container.querySelector("button")).toBeNull();
    expect(container.textContent).toBe("");
  });

  it('shows "Offline" whatever the service, and opens nothing', async () => {
    connectivityStore.isOnline = false;
    connectivityStore.isApiAvailable = false;
    const { container } = await show();
    const pill = getByText(container, "Offline", "button");
    expect(pill.querySelector("svg")).not.toBeNull();
    expect(pill.dataset.accentColor).toBe("red");
    await click(pill);
    expect(document.querySelector("[role=dialog]")).toBeNull();
  });

  it("explains an unreachable service in a dialog that closes with Ok", async () => {
    connectivityStore.isApiAvailable = false;
    const { container } = await show();
    await click(getByText(container, "Unable to reach API", "button"));

    const dialog = document.querySelector<HTMLElement>("[role=dialog]")!;
    expect(getByText(dialog, "Unable to reach MARVEK servers", "h1,h2,h3")).toBeTruthy();
    const text = dialog.querySelector("p")!;
    expect(text.textContent).toBe(
      "MARVEK is unable to reach our servers. This could be due to your firewall or network " +
        "settings.Read our guide on how to fix this issue in our FAQ's.",
    );
    expect(text.querySelector("br")).not.toBeNull();
    const link = getByText(text, "FAQ's", "a") as HTMLAnchorElement;
    const faq = new URL(link.href);
    expect(faq.href.startsWith(import.meta.env.VITE_FAQ_URL)).toBe(true);
    expect(faq.searchParams.get("context")).toBe("network-issues");
    expect([link.target, link.rel]).toEqual(["_blank", "noreferrer"]);
    expect(getByText(dialog, "Ok", "button").dataset.accentColor).toBe("blue");

    await click(getByText(dialog, "Ok", "button"));
    await settle();
    expect(document.querySelector("[role=dialog]")).toBeNull();
    expect(getByText(container, "Unable to reach API", "button")).toBeTruthy();
  });

  it('"Try again" is disabled while it checks; a success takes the pill and dialog away', async () => {
    connectivityStore.isApiAvailable = false;
    const { container } = await show();
    await click(getByText(container, "Unable to reach API", "button"));
    const held = heldAnswer(answers.ok());
    server.answer = held.answer;

    const tryAgain = getByText(document.body, "Try again", "button") as HTMLButtonElement;
    expect(tryAgain.disabled).toBe(false);
    await click(tryAgain);
    expect(tryAgain.disabled).toBe(true);
    expect(tryAgain.querySelector("svg")).not.toBeNull();
    await click(tryAgain);
    expect(server.requests).toEqual(["GET /v1/health"]);

    await step(() => held.release());
    await settle();
    expect(document.querySelector("[role=dialog]")).toBeNull();
    expect(container.querySelector("button")).toBeNull();
  });

  it('"Try again" that fails again keeps the dialog and enables the button', async () => {
    connectivityStore.isApiAvailable = false;
    server.answer = answers.ok(500);
    const { container } = await show();
    await click(getByText(container, "Unable to reach API", "button"));
    const tryAgain = getByText(document.body, "Try again", "button") as HTMLButtonElement;
    await click(tryAgain);
    await settle();
    expect(server.requests).toHaveLength(1);
    expect(tryAgain.disabled).toBe(false);
    expect(tryAgain.querySelector("svg")).toBeNull();
    expect(document.querySelector("[role=dialog]")).not.toBeNull();
  });
});
