// The documents screen under test: the engine with the session's fake cloud answering the
// document and template requests, a window docked as the test says, the web clipboard recorded,
// and the pages at a route of a router in memory inside the page's providers.
import { Theme } from "@radix-ui/themes";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { Editor } from "@tiptap/react";
import { act, useEffect, type ReactNode } from "react";
import { MemoryRouter, Route, Routes, useNavigate, type NavigateFunction } from "react-router-dom";
import { vi } from "vitest";
import { Toast } from "../../kit";
import { render } from "../../kit/testing/render";
import { platform, type AppWindowService, type PositionInMonitor } from "../../platform";
import { actionRunner, type Consultation, type Dictation } from "../../documents";
import { bindEngine, settle, transcriptionOf } from "../../documents/testing/engineFixtures";
import { ConsultationDocumentsPage, DictationDocumentsPage } from "../DocumentsPages";
import type { TemplateList } from "../templates";

export const summaryTemplates: TemplateList = {
  templates: [
    { id: "soap", name: "SOAP note", isCustom: false },
    { id: "mine", name: "My clinic", isCustom: true },
  ],
};
export const letterTemplates: TemplateList = {
  templates: [
    { id: "gp-letter", name: "GP letter", isCustom: false },
    { id: "referral", name: "Referral", isCustom: false },
  ],
};

const bodyOf = (body: unknown) => body as Record<string, unknown>;

/** The engine, a cloud that writes documents named after their template, and the window. */
export function bindScreen(positionInMonitor: PositionInMonitor = "left") {
  const engine = bindEngine();
  const { cloud } = engine;
  cloud.on("POST", "/v1/consultations/summary", ({ body }) => ({
    body: {
      format: "html",
      summary: `<section><h2>Plan</h2><p>Summary ${String(bodyOf(body).templateId)}</p></section>`,
      templateId: bodyOf(body).templateId,
    },
  }));
  cloud.on("POST", "/v1/consultations/letter", ({ body }) => ({
    body: {
      format: "html",
      letter: `<p>Letter ${String(bodyOf(body).templateId)}</p>`,
      templateId: bodyOf(body).templateId,
    },
  }));
  cloud.on("GET", "/v1/consultations/summary/templates", { body: summaryTemplates });
  cloud.on("GET", "/v1/consultations/letter/templates", { body: letterTemplates });
  platform.bind("appWindow", { positionInMonitor } as AppWindowService);

  const copied: { html: string; plain: string }[] = [];
  const write = vi.spyOn(navigator.clipboard, "write").mockImplementation(async (items) => {
    const [item] = items;
    copied.push({
      html: await (await item.getType("text/html")).text(),
      plain: await (await item.getType("text/plain")).text(),
    });
  });
  return { ...engine, copied, clipboardWrite: write };
}

export type Screen = ReturnType<typeof bindScreen>;

/** A consultation whose transcript and summary are in. */
export async function completedConsultation(
  screen: Screen,
  transcript = "Hello there.",
): Promise<Consultation> {
  screen.transcribeAudio.mockResolvedValue(transcriptionOf(transcript));
  const consultation = actionRunner.run("create", "consultation", "chat");
  await finishRecording(screen);
  return consultation;
}

export async function completedDictation(screen: Screen, transcript: string): Promise<Dictation> {
  screen.transcribeAudio.mockResolvedValue(transcriptionOf(transcript));
  const dictation = actionRunner.run("create", "dictation", "chat");
  await finishRecording(screen);
  return dictation;
}

async function finishRecording(screen: Screen) {
  const fake = screen.recorders.last();
  fake.grant();
  await settle();
  fake.recorder.durationSeconds = 12;
  await fake.recorder.stop();
  await fake.recorder.finish();
  await settle();
}

export const navigation: { navigate?: NavigateFunction } = {};

function NavigateProbe() {
  const navigate = useNavigate();
  useEffect(() => {
    navigation.navigate = navigate;
  });
  return null;
}

export function createTestQueryClient() {
  return new QueryClient({ defaultOptions: { queries: { retry: false } } });
}

/** The page's providers around `children`. */
export function Providers({ children, client }: { children: ReactNode; client: QueryClient }) {
  return (
    <QueryClientProvider client={client}>
      <Theme>
        <Toast.Provider>
          {children}
          <Toast.Viewport />
        </Toast.Provider>
      </Theme>
    </QueryClientProvider>
  );
}

/** The documents routes at `path`. */
export async function renderDocuments(path: string, client = createTestQueryClient()) {
  const rendered = await render(
    <Providers client={client}>
      <MemoryRouter initialEntries={[path]}>
        <NavigateProbe />
        <Routes>
          <Route path="/chat" element={<p>chat</p>} />
          <Route
            path="/consultations/:consultationId/documents/:documentType"
            element={<ConsultationDocumentsPage />}
          />
          <Route
            path="/dictations/:dictationId/documents/:documentType"
            element={<DictationDocumentsPage />}
          />
        </Routes>
      </MemoryRouter>
    </Providers>,
  );
  await settleScreen();
  return { ...rendered, client };
}

/** Lets renders, microtasks and timers run inside `act`. */
export const settleScreen = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });

/** The editor the page shows. */
export function shownEditor(): Editor {
  const dom = document.querySelector<HTMLElement & { editor?: Editor }>(".ProseMirror");
  if (!dom?.editor) throw new Error("no editor is shown");
  return dom.editor;
}

/** The tab triggers, by their text. */
export const tabs = () =>
  [...document.querySelectorAll<HTMLButtonElement>("[role=tab]")].map((tab) => ({
    // The kit's trigger holds its label twice (the second, hidden, keeps the width).
    text: (tab.querySelector(".rt-TabsTriggerInner") ?? tab).textContent.trim(),
    icon: tab.querySelector("[data-icon]")?.getAttribute("data-icon"),
    disabled: tab.disabled || tab.hasAttribute("data-disabled"),
    element: tab,
  }));

/** Chooses a tab as a pointer does (the tabs react to a press, not a click). */
export async function chooseTab(title: string) {
  const tab = tabs().find((candidate) => candidate.text === title);
  if (!tab) throw new Error(`no tab "${title}"`);
  await act(async () => {
    tab.element.dispatchEvent(
      new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerType: "mouse" }),
    );
    tab.element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    await Promise.resolve();
  });
  await settleScreen();
}
