import { act } from "react";
import { Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup } from "../kit/testing/render";
import { SideRoute } from "./navigation";
import { SidePanelRoute } from "./SidePanelRoute";
import {
  bindShellPlatform,
  deferred,
  navigateTo,
  renderAt,
  resetStores,
  settle,
  signInAs,
} from "./testing/shellFixtures";

let fakes: ReturnType<typeof bindShellPlatform>;

beforeEach(() => {
  fakes = bindShellPlatform();
  resetStores();
  signInAs();
});

afterEach(cleanup);

const documentPage = "/consultations/CST_1/documents/consultation:summary";
const cardState = { side: SideRoute.CHAT };

const layoutRoutes = (
  <Routes>
    <Route element={<SidePanelRoute />}>
      <Route path="/chat" element={<p data-page="chat" />} />
      <Route
        path="/consultations/:consultationId/documents/:documentType"
        element={<p data-page="documents" />}
      />
    </Route>
  </Routes>
);

const layout = () => document.querySelector<HTMLElement>("[data-mode]")!;
const mainPage = () =>
  document.querySelector<HTMLElement>('[data-panel="main"] [data-page]')?.dataset.page ?? null;

describe("SidePanelLayout", () => {
  it("widens the window first and shows two panels only once the expansion has finished", async () => {
    await renderAt("/chat", layoutRoutes);
    await settle();
    expect(layout().dataset.mode).toBe("one");
    expect(fakes.window.appWindow.collapse).toHaveBeenCalledTimes(1);
    expect(layout().style.getPropertyValue("--side-panel-width")).toBe("");

    const expansion = deferred();
    fakes.window.state.hold = expansion.promise;
    await navigateTo(documentPage, cardState);
    await settle();
    expect(fakes.window.appWindow.expand).toHaveBeenCalledTimes(1);
    expect(layout().dataset.mode).toBe("one");
    expect(mainPage()).toBeNull();

    act(() => expansion.resolve());
    await settle();
    expect(layout().dataset.mode).toBe("two");
    expect(mainPage()).toBe("documents");
    expect(layout().style.getPropertyValue("--side-panel-width")).toBe("350px");

    // Back to the chat: the main panel stays (showing the route's own element) until the
    // window has narrowed.
    const collapse = deferred();
    fakes.window.state.hold = collapse.promise;
    await navigateTo("/chat");
    await settle();
    expect(layout().dataset.mode).toBe("two");
    expect(mainPage()).toBe("chat");

    act(() => collapse.resolve());
    await settle();
    expect(layout().dataset.mode).toBe("one");
    expect(mainPage()).toBeNull();
    expect(fakes.window.appWindow.collapse).toHaveBeenCalledTimes(2);
  });

  it("keeps one panel, and logs, when the window cannot be widened", async () => {
    await renderAt("/chat", layoutRoutes);
    await settle();
    fakes.window.appWindow.expand.mockImplementationOnce(() =>
      Promise.reject(new Error("no monitor")),
    );

    await navigateTo(documentPage, cardState);
    await settle();

    expect(layout().dataset.mode).toBe("one");
    expect(fakes.log.messages("error")).toEqual(["no monitor"]);
  });

  it("lets a newer switch win over one it overtook", async () => {
    await renderAt("/chat", layoutRoutes);
    await settle();
    const expansion = deferred();
    fakes.window.state.hold = expansion.promise;
    await navigateTo(documentPage, cardState);
    fakes.window.state.hold = undefined;
    await navigateTo("/chat");
    await settle();

    act(() => expansion.resolve());
    await settle();
    expect(layout().dataset.mode).toBe("one");
  });

  it("follows a docking side that the window's widening decided", async () => {
    fakes.window.appWindow.expand.mockImplementationOnce(() => {
      fakes.window.state.positionInMonitor = "right";
      return Promise.resolve();
    });
    await renderAt(documentPage, layoutRoutes);
    await settle();
    expect(layout().dataset.mode).toBe("two");
    expect(layout().dataset.docked).toBe("right");
  });

  it.each([
    { side: "left", docked: "left" },
    { side: "right", docked: "right" },
  ] as const)("stands the side panel at the $side when docked there", async ({ side, docked }) => {
    fakes.window.state.positionInMonitor = side;
    await renderAt(documentPage, layoutRoutes);
    await settle();
    expect(layout().dataset.docked).toBe(docked);
    expect(layout().dataset.mode).toBe("two");
  });
});
