import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it } from "vitest";
import { step } from "./kit/testing/render";
import { platform } from "./platform";
import { renderPage, SplashPage } from "./Splash";

afterEach(() => {
  document.body.innerHTML = "";
});

function hostAnswers(version: string) {
  platform.bind("appInfo", {
    getName: () => Promise.resolve("MARVEK"),
    getVersion: () => Promise.resolve(version),
    getOs: () => new Promise(() => undefined),
  });
}

describe("the splash window's page", () => {
  it("keeps the drawing the build put into its document and adds only the version line", async () => {
    hostAnswers("1.3.1");
    const container = document.createElement("div");
    container.innerHTML = renderToStaticMarkup(<SplashPage />);
    document.body.append(container);
    const drawing = container.querySelector("svg")!;
    expect(container.textContent).not.toContain("Version");

    await step(() => renderPage(container, Promise.resolve()));

    // The very element that was playing before the scripts ran, not a new one.
    expect(container.querySelector("svg")).toBe(drawing);
    expect(container.querySelectorAll("svg")).toHaveLength(1);
    expect(container.querySelector("[data-splash-version] p")!.textContent).toBe("Version 1.3.1");
  });

  it("draws the whole page into an empty document (the development server's)", async () => {
    hostAnswers("1.3.1");
    const container = document.createElement("div");
    document.body.append(container);

    await step(() => renderPage(container, Promise.resolve()));

    expect(container.querySelector(".radix-themes svg[role=img]")).not.toBeNull();
    expect(container.querySelector("[data-splash-version] p")!.textContent).toBe("Version 1.3.1");
  });
});
